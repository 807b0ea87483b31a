// Discovery replies: a known camera is refreshed, a new one is decoded,
// checked and added to the camera map.
#include <algorithm>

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
        // A reply from another address refreshes nothing: anyone can send
        // one under this key. A camera that really moved falls silent at
        // its old address, ages out and is found afresh at its new one.
        if (known->ip() != ip) {
            PHARNOX_LOG_VERBOSE("%s: other address, sid = %s, %s (kept %s)", kTag, head.sid.c_str(), ip.c_str(),
                                known->ip().c_str());
            return;
        }
        known->heard(plat::steadyMs32());
        if (known->rename(head.name)) {
            PHARNOX_TRACE("%s: update name", kTag);
            callHotplug();
        }
        return;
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
    // Listed with its registered model when its record is in the table,
    // else with a record of its own: a model slot is taken only when the
    // camera is opened, so replies alone cannot fill the table.
    ListedModel listed = gige_listed_model(desc.body);
    if (listed.model == nullptr) {
        PHARNOX_LOG_ERROR("%s: no model, sid = %s", kTag, desc.head.sid.c_str());
        return;
    }
    bool dropped = false;
    if (!roomFor(adapter, dropped)) {
        if (dropped)
            callHotplug();
        return;
    }
    const std::string key = desc.head.sid;
    auto cam =
        std::make_shared<GCam>(*this, adapter, hsize, dsize, std::move(desc), listed.model, std::move(listed.own));
    bool inserted;
    {
        std::lock_guard lock(mutex_);
        inserted = cameras_.emplace(key, cam).second;
    }
    if (!inserted) {
        PHARNOX_TRACE("%s: conflict, sid = %s", kTag, key.c_str());
        if (dropped)
            callHotplug();
        return;
    }
    PHARNOX_TRACE("%s: ok, sid = %s", kTag, key.c_str());
    callHotplug();
}

bool GMngr::roomFor(const std::shared_ptr<GAdapter>& adapter, bool& dropped)
{
    static constexpr char kTag[] = "discovery";
    std::shared_ptr<GCam> victim;
    {
        std::lock_guard lock(mutex_);
        size_t kept = 0;
        uint32_t oldest = 0;
        const uint32_t now = plat::steadyMs32();
        for (const auto& [key, cam] : cameras_) {
            (void)key;
            if (cam->adapter() != adapter)
                continue;
            ++kept;
            // Only the map holds it (no camera object, no lookup in
            // progress) and it has no session or stream.
            if (cam.use_count() != 1 || cam->sessionId() != 0 || cam->streaming())
                continue;
            const uint32_t silent = now - cam->lastHeard();
            if (victim == nullptr || silent > oldest) {
                victim = cam;
                oldest = silent;
            }
        }
        if (kept < kCamerasPerAdapter) {
            if (adapter->flooded && kept < kCamerasPerAdapter / 2) {
                PHARNOX_LOG_ERROR("%s: camera bound no longer reached, %s, %llu cameras given up", kTag,
                                  adapter->ip.c_str(), (unsigned long long)adapter->floodDropped);
                adapter->flooded = false;
                adapter->floodDropped = 0;
            }
            return true;
        }
        if (!adapter->flooded) {
            // Once per flood: every camera given up afterwards is counted.
            adapter->flooded = true;
            PHARNOX_LOG_ERROR("%s: camera bound reached, %s, %u cameras", kTag, adapter->ip.c_str(),
                              unsigned(kCamerasPerAdapter));
        }
        ++adapter->floodDropped;
        if (victim == nullptr)
            return false;
        cameras_.erase(victim->sid());
    }
    dropped = true;
    PHARNOX_LOG_VERBOSE("%s: give up, sid = %s", kTag, victim->sid().c_str());
    return true;
}

}  // namespace pharnox::net
