// GenTL device discovery: the polling pass over a module's interfaces, the
// camera records it makes, and the producer-specific settings written
// through node maps while a device is probed.
#include <algorithm>
#include <cstring>

#include "genicam/cti_mngr.h"
#include "genicam/cti_port.h"
#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Capacity of the stack buffer in which loopiface receives one device id.
constexpr size_t kDeviceIdBytes = 256;

}  // namespace

// Fills the public device record from the finished base id and the model. The model pointer is
// dereferenced here, so it must not be null; probe returns early when registration yields none.
CtiCam::CtiCam(CtiModule& module, CtiInterface* iface, std::string id, std::shared_ptr<const TLCamXml> remote,
               std::shared_ptr<const TLXml> devModule, const ModelV2* model)
    : CtiCamBase(std::move(id), iface), module_(module), model_(model), remote_(std::move(remote)),
      devModule_(std::move(devModule))
{
    // The parameter id was moved into the base and hides the accessor of the same name, so the
    // body has to read this->id().
    PHARNOX_TRACE("%s: id = %s", "CtiCam", this->id().c_str());
    // The caller has checked that the id fits with its terminating zero.
    std::memcpy(device_.id, this->id().c_str(), std::min(this->id().size() + 1, sizeof device_.id));
    device_.model = model_;
    // strncpy writes no terminator when it runs out of room. Copying one byte less than the field
    // keeps the last zero of the value-initialised device_, so a longer name is cut but still
    // terminated.
    std::strncpy(device_.displayname, model_->name != nullptr ? model_->name : "", sizeof device_.displayname - 1);
}

CtiCam::~CtiCam()
{
    PHARNOX_TRACE("%s: id = %s", "~CtiCam", id().c_str());
}

void ResetConnectionConfig(const CtiCam& cam, void* handle)
{
    const TLCamXml* xml = cam.remote().get();
    const TLNode* node = xml->findNode("ConnectionConfig");
    // With fewer than two entries there is no other value to switch to.
    if (node == nullptr || node->enumeration.entries.size() < 2)
        return;
    const CtiApi& api = cam.module().api();
    const TLPort read = ctiReadPort(api, handle);
    uint32_t value = 0, def = 0;
    // Both values must be known before anything is written; if either read fails, the setting
    // stays as it is.
    if (FAILED(TLReadIntegral(read, xml, "ConnectionConfig", &value)) ||
        FAILED(TLReadIntegral(read, xml, "ConnectionConfigDefault", &def)))
        return;
    PHARNOX_TRACE("%s: val = 0x%08x, default = 0x%08x", "ConnectionConfig", value, def);
    if (value == def)
        return;
    // The result is only traced, so a failed write does not cost the caller its camera.
    const HRESULT hr = TLWriteIntegral(ctiWritePort(api, handle), xml, "ConnectionConfig", def);
    PHARNOX_TRACE("%s: hr = 0x%08x", "ConnectionConfig", unsigned(hr));
}

// Selects the "GenCP" entry on a Camera Link interface, through the interface's own node map
// rather than a device's. Other vendors or interface types, a missing map, node or entry, and a
// node of another kind all leave the link unchanged.
void SetCLLinkConfiguration(const CtiModule& module, const CtiInterface& iface)
{
    if (!module.vendor().magewell || iface.tltype != "CL")
        return;
    const auto xml = LoadNodeMap(module.api(), iface.handle, TLIfFeatures());
    if (!xml)
        return;
    constexpr const char* kNode = "CLLinkConfiguration";
    const TLNode* node = xml->findNode(kNode);
    if (node == nullptr) {
        PHARNOX_TRACE("%s: notimpl, %s", "TLWriteEnum", kNode);
        return;
    }
    if (node->kind != TLNodeKind::Enumeration) {
        PHARNOX_TRACE("%s: invalidarg, %s", "TLWriteEnum", kNode);
        return;
    }
    const auto& entries = node->enumeration.entries;
    // Looked up by name, so the number written is the one this producer's own description gives
    // the entry.
    const auto it = std::find_if(entries.begin(), entries.end(), [](const TLEnumEntry& e) { return e.name == "GenCP"; });
    if (it == entries.end()) {
        PHARNOX_TRACE("%s: invalidarg, %s, %s", "TLWriteEnum", kNode, "GenCP");
        return;
    }
    WriteIntegral(ctiWritePort(module.api(), iface.handle), *node, it->value);
}

// Stamps the interface's records as seen without asking the producer, so that the sweep at the end
// of loopiface keeps them.
void CtiModule::keepAlive(const CtiInterface& iface, uint32_t generation)
{
    std::lock_guard lock(mapMutex_);
    for (auto& [id, cam] : cams_)
        if (cam->iface()->handle == iface.handle)
            cam->setGeneration(generation);
}

// One polling pass, as mark and sweep: records seen or kept alive get generation g + 1, and the
// rest leave the map. True when a usable camera was added or removed.
bool CtiModule::loopiface()
{
    const uint32_t g = generation_.load(std::memory_order_acquire);
    bool changed = false;
    for (const auto& ifacePtr : ifaces_) {
        CtiInterface& iface = *ifacePtr;
        // Camera Link grabbers list their cameras once; polling them again
        // disturbs a running link.
        if (g != 0 && iface.tltype == "CL") {
            keepAlive(iface, g + 1);
            continue;
        }
        // Held by an open camera of this interface (or a replug): its
        // devices stay as they are.
        if (!iface.available.try_acquire()) {
            keepAlive(iface, g + 1);
            continue;
        }
        // If the update or the count fails, no device of this interface is stamped in this pass,
        // so its records fall to the sweep below.
        int32_t err = api_.IFUpdateDeviceList(iface.handle, nullptr, GENTL_INFINITE);
        uint32_t count = 0;
        if (err < 0) {
            PHARNOX_LOG_ERROR("%s: IFUpdateDeviceList, err = %d", "loopiface", err);
        } else if ((err = api_.IFGetNumDevices(iface.handle, &count)) < 0) {
            PHARNOX_LOG_ERROR("%s: IFGetNumDevices, err = %d", "loopiface", err);
        } else {
            if (count > kMaxCtiDevices) {
                PHARNOX_LOG_ERROR("%s: %u devices reported, the first %u listed, %s", "loopiface", count,
                                  kMaxCtiDevices, iface.id.c_str());
                count = kMaxCtiDevices;
            }
            for (uint32_t i = 0; i < count; ++i) {
                char id[kDeviceIdBytes] = {};
                size_t size = sizeof id;
                if ((err = api_.IFGetDeviceID(iface.handle, i, id, &size)) < 0) {
                    PHARNOX_LOG_ERROR("%s: IFGetDeviceID, err = %d", "loopiface", err);
                    // Skips this device only; the remaining indexes are still asked.
                    continue;
                }
                if (newcam(iface, producerText(id, sizeof id, size), g + 1))
                    changed = true;
            }
        }
        iface.available.release();
    }
    generation_.exchange(g + 1, std::memory_order_acq_rel);

    // Dropped outside the lock: a record's destructor logs.
    std::vector<std::shared_ptr<CtiCamBase>> dropped;
    {
        std::lock_guard lock(mapMutex_);
        for (auto it = cams_.begin(); it != cams_.end();) {
            // With g = 4, records seen in this pass carry 5 and stay, while one still at 4 goes.
            // Erasing drops only the map's reference, so another shared owner keeps its record
            // alive.
            if (it->second->generation() < g + 1) {
                // A device that never yielded a camera was never listed.
                if (dynamic_cast<const CtiCam*>(it->second.get()) != nullptr)
                    changed = true;
                dropped.push_back(std::move(it->second));
                it = cams_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return changed;
}

// Stamps or creates the record for one reported device. True only when a usable camera enters the
// map, either as a new entry or in place of a plain record.
bool CtiModule::newcam(CtiInterface& iface, const std::string& deviceId, uint32_t generation)
{
    // Appended piece by piece: GCC 12 takes "^" + std::to_string(...) for an
    // overlapping copy (-Wrestrict) in an optimised build.
    std::string id = "^";
    // Only the low byte of the index is used: index 258 and device "A" give "^2^A".
    id += std::to_string(index_ & 0xFF);
    id += '^';
    id += deviceId;
    {
        std::lock_guard lock(mapMutex_);
        const auto it = cams_.find(id);
        if (it != cams_.end()) {
            it->second->setGeneration(generation);
            // A device that yielded no camera is probed again each pass.
            if (dynamic_cast<const CtiCam*>(it->second.get()) != nullptr)
                return false;
        }
    }
    // Runs without mapMutex_, since opening a device and reading its description would hold up
    // everyone who needs the map.
    std::shared_ptr<CtiCam> cam = probe(iface, id, deviceId.c_str(), generation);
    std::lock_guard lock(mapMutex_);
    // Inserts an empty slot when the id is new; both paths below leave it filled.
    auto& slot = cams_[id];
    if (cam) {
        // The map was unlocked during the probe, so a camera may have been listed meanwhile. That
        // one stays and the new record is discarded.
        if (slot && dynamic_cast<const CtiCam*>(slot.get()) != nullptr)
            return false;
        slot = std::move(cam);
        return true;
    }
    // Remembered while listed, so that a device busy elsewhere does not
    // count as a change every pass.
    if (!slot) {
        // A plain base record fails the dynamic_cast above, which is what makes the next pass
        // probe the device again.
        slot = std::make_shared<CtiCamBase>(id, &iface);
        slot->setGeneration(generation);
    }
    return false;
}

// Opens the device read-only, loads its node maps and registers its model. Null when a required
// step fails; the device is closed again either way.
std::shared_ptr<CtiCam> CtiModule::probe(CtiInterface& iface, const std::string& id, const char* deviceId,
                                         uint32_t generation)
{
    void* dev = nullptr;
    int32_t err = api_.IFOpenDevice(iface.handle, deviceId, DEVICE_ACCESS_READONLY, &dev);
    if (err < 0) {
        PHARNOX_LOG_ERROR("%s: IFOpenDevice, err = %d", "newcam", err);
        return nullptr;
    }
    std::shared_ptr<CtiCam> cam;
    // A single-pass loop: each break skips the remaining steps but still reaches DevClose.
    do {
        std::shared_ptr<const TLXml> devModule;
        if (!vendor_.matrox) {
            auto xml = LoadNodeMap(api_, dev, vendor_.magewell ? TLClDevFeatures() : TLDevFeatures());
            // The device module's map is optional: without a usable one, devModule stays null and
            // the probe goes on.
            if (xml && xml->status() >= 0)
                devModule = std::move(xml);
        }
        if (devModule && vendor_.magewell && iface.tltype == "CXP") {
            constexpr const char* kNode = "CxpCtrlPktPayloadSize";
            if (const TLNode* node = devModule->findNode(kNode))
                WriteIntegral(ctiWritePort(api_, dev), *node, uint32_t{1024});
            else
                PHARNOX_TRACE("%s: notimpl, %s", "TLWriteIntegral", kNode);
        }
        void* port = nullptr;
        // A success code with a null port counts as a failure too.
        if ((err = api_.DevGetPort(dev, &port)) < 0 || port == nullptr) {
            PHARNOX_LOG_ERROR("%s: DevGetPort, err = %d", "newcam", err);
            break;
        }
        const std::string xml = getxml(api_, port);
        if (xml.empty())
            break;
        auto remote = std::make_shared<const TLCamXml>(xml, ctiReadPort(api_, port));
        // An unparsed or incomplete description has no model to list.
        if (remote->status() < 0) {
            PHARNOX_LOG_ERROR("%s: node map, hr = 0x%08x, %s", "newcam", unsigned(remote->status()), id.c_str());
            break;
        }
        // An id exactly as long as the field is refused as well, because its terminating zero
        // would not fit.
        if (id.size() >= sizeof(PharnoxDeviceV2::id)) {
            PHARNOX_LOG_ERROR("%s: id too long, %s", "newcam", id.c_str());
            break;
        }
        // Comes after the other checks, so a rejected device registers no model.
        const ModelV2* model = RegisterCameraModel(*remote, "newcam");
        if (model == nullptr)
            break;
        cam = std::make_shared<CtiCam>(*this, &iface, id, std::move(remote), std::move(devModule), model);
        // Stamped before newcam puts it in the map; left at generation 0, it would be swept at the
        // end of this same pass.
        cam->setGeneration(generation);
        // Goes through the cam because remote has been moved from, and must come before DevClose
        // while dev is still open.
        if (!vendor_.magewell)
            ResetConnectionConfig(*cam, dev);
    } while (false);
    api_.DevClose(dev);
    return cam;
}

}  // namespace pharnox
