// Discovery replies: a known camera is refreshed, a new one is decoded,
// checked and added to the camera map.
#include "netcam/gige_model.h"
#include "netcam/gmngr.h"
#include "netcam/wire/gdesc_checks.h"
#include "platform/clock.h"
#include "sdk/log.h"

namespace pharnox::net {

void GMngr::unpack(std::span<const uint8_t> bytes, const std::shared_ptr<GAdapter>& adapter,
                   const plat::Ipv4Endpoint& sender)
{
    static constexpr char kTag[] = "discovery";
    GDescHead head;
    std::string ip;
    if (!decodeHead(bytes, head) || !fix_sn(head, ip, sender.addr, int(adapter->ifindex)))
        return;
    // The key must fit the id field of the enumeration record ("~" + key),
    // or the camera could be listed but never opened.
    if (head.sid.size() + 1 >= sizeof(PharnoxDeviceV2::id)) {
        PHARNOX_LOG_ERROR("%s: key too long, %s", kTag, head.sid.c_str());
        return;
    }

    std::shared_ptr<GCam> known;
    {
        std::lock_guard lock(mutex_);
        if (auto it = cameras_.find(head.sid); it != cameras_.end())
            known = it->second;
    }
    if (known != nullptr) {
        if (known->adapter()->mac != adapter->mac) {
            PHARNOX_TRACE("%s: conflict, sid = %s", kTag, head.sid.c_str());
            return;
        }
        if (known->ip() == ip || known->sessionId() != 0) {
            known->heard(plat::steadyMs32());
            if (known->rename(head.name)) {
                PHARNOX_TRACE("%s: update name", kTag);
                callHotplug();
            }
            return;
        }
        // A new address (a new lease): the camera's sockets still point at
        // the old one, so it is dropped and discovered afresh.
        PHARNOX_TRACE("%s: new address, sid = %s, %s -> %s", kTag, head.sid.c_str(), known->ip().c_str(),
                      ip.c_str());
        eraseCamera(head.sid);
        callHotplug();
        cleanadapter(false);
    }

    GDesc desc;
    if (!decodeDesc(bytes, desc)) {
        // Never accepted, lenient or not: the record is incomplete.
        PHARNOX_LOG_ERROR("%s: failed, ip = %s", "gige_unpack", ip.c_str());
        return;
    }
    desc.ip = ip;
    if (desc.endmark != kEndMark)
        PHARNOX_TRACE("%s: bad magic", "gige_unpack");
    const int hsize = hsizeOf(desc.body.hdrsel);
    PHARNOX_TRACE("%s: ip = %s, pdate = %s, model = %s, hwver = %s, fwver = %s, fpgaver = %s, res = %u, hsize = %d",
                  "gige_unpack", ip.c_str(), desc.head.pdate.c_str(), desc.body.model.c_str(),
                  desc.body.hwver.c_str(), desc.body.fwver.c_str(), desc.body.fpgaver.c_str(),
                  unsigned(desc.body.reslist.size()), hsize);
    if (!descUsable(desc) || !fix_camera(desc, sender.addr, int(adapter->ifindex)))
        return;
    const uint32_t dsize = streamPayloadSize(adapter->mtu, hsize, desc.body.flags, desc.body.flags2);
    const ModelV2* model = gige_model(desc.body);
    if (model == nullptr) {
        PHARNOX_LOG_ERROR("%s: no model slot, sid = %s", kTag, desc.head.sid.c_str());
        return;
    }
    const std::string key = desc.head.sid;
    auto cam = std::make_shared<GCam>(*this, adapter, hsize, dsize, std::move(desc), model);
    bool inserted;
    {
        std::lock_guard lock(mutex_);
        inserted = cameras_.emplace(key, cam).second;
    }
    if (!inserted) {
        PHARNOX_TRACE("%s: conflict, sid = %s", kTag, key.c_str());
        return;
    }
    PHARNOX_TRACE("%s: ok, sid = %s", kTag, key.c_str());
    callHotplug();
}

}  // namespace pharnox::net
