// The camera registry's operations for the rest of the library: listing,
// lookup by id, serial number or name, release at close and replug.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "genicam/cti_mngr.h"
#include "genicam/cti_port.h"
#include "genicam/tl_register.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Folds "no manager" and "not ready yet" into null, so that listing cameras then simply adds
// nothing.
const CtiMngr* readyManager()
{
    const CtiMngr* manager = ctiManager();
    return manager != nullptr && manager->ready() ? manager : nullptr;
}

// Executes a command node of the interface's node map as replug does.
HRESULT writeCommand(const CtiApi& api, void* handle, const TLXml& xml, const char* name)
{
    const TLNode* node = xml.findNode(name);
    if (node == nullptr) {
        PHARNOX_TRACE("%s: notimpl, %s", "TLWriteCommand", name);
        return E_NOTIMPL;
    }
    // Only a command node's commandValue is used: executing the command means writing that value
    // to the node's register.
    if (node->kind != TLNodeKind::Command) {
        PHARNOX_TRACE("%s: invalidarg, %s", "TLWriteCommand", name);
        return E_INVALIDARG;
    }
    return WriteIntegral(ctiWritePort(api, handle), *node, node->commandValue);
}

}  // namespace

void CtiModule::enumerate(std::vector<PharnoxDeviceV2>& list) const
{
    const uint32_t g = generation();
    std::lock_guard lock(mapMutex_);
    for (const auto& [id, record] : cams_) {
        // Records of another type and those from an older generation are passed over. Older ones
        // can stay in the map until release erases them.
        const auto* cam = dynamic_cast<const CtiCam*>(record.get());
        if (cam != nullptr && cam->generation() >= g)
            list.push_back(cam->device());
    }
}

std::shared_ptr<CtiCam> CtiModule::find(std::string_view id) const
{
    // The returned reference keeps the record alive after the lock is gone, even if release erases
    // it from the map. The generation is not checked, so an older record is still found.
    std::lock_guard lock(mapMutex_);
    const auto it = cams_.find(id);
    return it != cams_.end() ? std::dynamic_pointer_cast<CtiCam>(it->second) : nullptr;
}

std::shared_ptr<CtiCam> CtiModule::findIf(const std::function<bool(const CtiCam&)>& match) const
{
    // The match function runs under this lock, so it should stay short and not call back into
    // methods that lock the map. With several matches the first in map order wins.
    std::lock_guard lock(mapMutex_);
    for (const auto& [id, record] : cams_) {
        auto cam = std::dynamic_pointer_cast<CtiCam>(record);
        if (cam && match(*cam))
            return cam;
    }
    return nullptr;
}

std::shared_ptr<CtiCam> CtiModule::FindBySerial(std::string_view serial) const
{
    return findIf([serial](const CtiCam& cam) { return cam.remote()->identity().deviceid == serial; });
}

std::shared_ptr<CtiCam> CtiModule::FindByName(std::string_view name) const
{
    return findIf([name](const CtiCam& cam) {
        const std::string& userid = cam.remote()->identity().userid;
        // Without the test for empty, a search for "name:" with nothing after it would return the
        // first camera that has no user id.
        return !userid.empty() && userid == name;
    });
}

void CtiModule::release(std::string_view id)
{
    PHARNOX_TRACE("%s: id = %.*s", "release", int(id.size()), id.data());
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the record is torn down with the mutex already free.
    std::shared_ptr<CtiCamBase> dropped;
    std::lock_guard lock(mapMutex_);
    const auto it = cams_.find(id);
    if (it == cams_.end())
        return;
    // Gives back the permit that bOpen acquired, so this must run once per successful acquire. An
    // unknown id returns above without touching it.
    it->second->iface()->available.release();
    // A record from an older generation is erased only now, when its camera closes.
    if (it->second->generation() < generation()) {
        PHARNOX_TRACE("%s: erase, id = %.*s", "release", int(id.size()), id.data());
        dropped = std::move(it->second);
        cams_.erase(it);
    }
}

HRESULT CtiModule::replug(std::string_view idView)
{
    const std::string id(idView);
    if (!vendor_.magewell) {
        PHARNOX_LOG_ERROR("%s: notimpl, %s", "replug", id.c_str());
        return E_NOTIMPL;
    }
    // The record is copied out under the lock, so that the loading, waiting and sleeping below do
    // not block the map for others.
    std::shared_ptr<CtiCamBase> record;
    {
        std::lock_guard lock(mapMutex_);
        const auto it = cams_.find(id);
        if (it == cams_.end())
            return E_INVALIDARG;
        record = it->second;
    }
    CtiInterface& iface = *record->iface();
    const auto xml = LoadNodeMap(api_, iface.handle, TLIfFeatures());
    if (!xml)
        return E_INVALIDARG;
    // Power is switched only while holding the interface's permit. If a camera on it is open, this
    // gives up after 100 ms. The node map was loaded first, so its failure has no permit to
    // return.
    if (!iface.available.try_acquire_for(std::chrono::milliseconds(100))) {
        PHARNOX_LOG_ERROR("%s: timeout, %s", "replug", id.c_str());
        return RPC_E_TIMEOUT;
    }
    // Off, a 30 ms pause, then automatic again; if switching off fails, the second command is not
    // sent. Both outcomes reach the release below.
    HRESULT hr = writeCommand(api_, iface.handle, *xml, "CxpPoCxpTurnOff");
    if (SUCCEEDED(hr)) {
        plat::sleepMs(30);
        hr = writeCommand(api_, iface.handle, *xml, "CxpPoCxpAuto");
    }
    iface.available.release();
    PHARNOX_TRACE("%s: %s, hr = 0x%08x", "replug", id.c_str(), unsigned(hr));
    return hr;
}

void cticam_enum(std::vector<PharnoxDeviceV2>& list)
{
    if (const CtiMngr* manager = readyManager())
        for (const auto& module : manager->modules())
            module->enumerate(list);
}

std::shared_ptr<CtiCam> cticam_find(std::string_view id)
{
    CtiMngr* manager = ctiManager();
    // The test for an empty id must come before id.front(), which needs at least one character.
    if (manager == nullptr || !manager->ready() || id.empty())
        return nullptr;
    const auto& modules = manager->modules();
    if (id.front() == '^') {
        // For "^2^dev" the second '^' is at 2, so the digits are "2" and the third module is
        // asked, with the whole id as key.
        const size_t end = id.find('^', 1);
        if (end == std::string_view::npos)
            return nullptr;
        const std::string_view digits = id.substr(1, end - 1);
        // Ids made here carry at most three digits; anything longer or not
        // a plain decimal number names no module.
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return nullptr;
        // The copy supplies the terminator strtoul needs, and seven digits at most cannot overflow
        // the result.
        const unsigned long index = std::strtoul(std::string(digits).c_str(), nullptr, 10);
        if (index >= modules.size())
            return nullptr;
        return modules[index]->find(id);
    }
    const bool serial = id.starts_with("sn:");
    if (!serial && !id.starts_with("name:"))
        return nullptr;
    // 3 and 5 are the lengths of "sn:" and "name:".
    const std::string_view text = id.substr(serial ? 3 : 5);
    // Held across all modules while each search takes its module's map lock, so the order is
    // manager first, then module.
    std::lock_guard lock(manager->mutex());
    for (const auto& module : modules) {
        auto cam = serial ? module->FindBySerial(text) : module->FindByName(text);
        if (cam)
            return cam;
    }
    return nullptr;
}

}  // namespace pharnox
