// new_usb: the one factory body every USB camera model instantiates. It
// builds ImplUsb<T> around the camera's settings store, runs the first open
// and turns an exception into the open status instead of letting it end the
// process.
#pragma once

#include "params/implcfg.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "usb/impl_usb.h"

namespace pharnox {

template <typename T> ICam* newUsb(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    static constexpr char kTag[] = "new_usb";
    const ModelEntry* entry = modelRegistry().entryOf(model);
    ImplUsb<T>* object = nullptr;
    try {
        // The store goes to the camera object with its construction, which
        // frees it; nothing here frees it again.
        object = new ImplUsb<T>(entry, cfg, camId);
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: construct, %s", kTag, e.what());
        return nullptr;
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: construct", kTag);
        return nullptr;
    }
    object->FirstOpenGuarded(kTag);
    PHARNOX_TRACE("%s: h = %p", kTag, static_cast<void*>(object->handle()));
    return object->handle();
}

}  // namespace pharnox
