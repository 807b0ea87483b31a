// BaseImpl: the first open of a new camera object: transport open, the
// capability report and the restore of the saved settings (EEPROM settings
// image, still resolution, parameter object, I/O lines).
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "camera/base_impl.h"
#include "camera/cio.h"
#include "camera/io_control_table.h"
#include "camera/camera_eeprom.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

void BaseImpl::FirstOpenGuarded(const char* tag)
{
    try {
        FirstOpen();
    } catch (...) {
        HRESULT hr = E_FAIL;
        try {
            throw;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
        }
        PHARNOX_LOG_ERROR("%s: firstopen, hr = 0x%08x", tag, unsigned(hr));
        if (cam() != nullptr)
            cam()->setOpenStatus(hr);
    }
}

HRESULT BaseImpl::FirstOpen()
{
    LazyOpen();
    const HRESULT hr = openStatus();
    PHARNOX_TRACE("%s: hropen = 0x%08x", "FirstOpen", unsigned(hr));
    if ((logFlags() & kFlagMinimalOpen) == 0 && SUCCEEDED(hr) && params_ != nullptr) {
        params_->PlbFirstOpen1();
        LogCaps();
        if (!isAccessory()) {
            Implcfg* store = cfg();
            const ModelEntry* model = modelEntry();
            if (store != nullptr && store->tree() != nullptr) {
                CameraEeprom port(*this);
                store->init_eeprom(port);
                // The parameter object read its presets before the EEPROM
                // image was loaded; a table still empty is read again, so no
                // later change rewrites the saved one from nothing.
                if (params_->presets().empty())
                    params_->PgtLoad();
                if (model != nullptr && model->v2.still > 1)
                    stillResolution_ = uint8_t(
                        store->GetUIntRange("StillSize", stillResolution_, 0, model->v2.still - 1));
            }
            params_->PlbFirstOpen2();
            RestoreRoi();
            if (store != nullptr && store->tree() != nullptr && model != nullptr && model->v2.iolines != 0 &&
                io_ != nullptr) {
                // The source goes to the device at every open, the default
                // (5, software triggers allowed) when none was stored.
                io_->bSetTriggerSource(store->GetUChar(ioStoreKey(0, kIoTriggerSource), 5, 0, 5));
                for (uint32_t line = 0; line < model->v2.iolines; ++line) {
                    for (const IoControlType& row : kIoControlTypes) {
                        if (row.persist == 0 || (row.lineIndependent != 0 && line > 0))
                            continue;
                        const std::string key = ioStoreKey(line, row.code);
                        // Line 0 brings every function to its kept value or
                        // its default; later lines get back only what was
                        // kept for them, so that a function the device holds
                        // once for all its lines (the exposure-active start
                        // line on USB cameras) keeps its value instead of
                        // taking a later line's default.
                        uint32_t kept = 0;
                        if (line > 0 && !store->TryGetUIntRange(key, kept, 0, UINT32_MAX))
                            continue;
                        const uint32_t value = store->GetUIntRange(key, row.minimum, row.minimum, row.maximum);
                        const HRESULT hr = IoControl(line, row.code, int32_t(value), nullptr);
                        // A function the transport does not have, or not on
                        // this line, is passed over; a device that fails ends
                        // the line's walk.
                        if (hr == E_NOTIMPL || hr == E_INVALIDARG)
                            continue;
                        if (FAILED(hr))
                            break;
                    }
                }
            }
        }
    }
    return cam() != nullptr ? cam()->bPostOpen() : E_UNEXPECTED;
}

}  // namespace pharnox
