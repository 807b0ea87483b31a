// The factories of the USB camera models and their binding to the model
// registry: each builds the model's composite camera object ImplUsb<T>,
// opens the device in FirstOpen and hands back the camera handle.
#pragma once

#include "sdk/model_registry.h"

namespace pharnox {

// Binds the factory of every USB camera model built so far to its registry
// descriptors (a USB 3 model and its USB 2 twin), and those of the
// accessories (newUsb of their device classes). Idempotent and safe to
// call from several threads; start-up and the USB open path both call it
// before any camera is built.
void bindUsbModelFactories();

// The factories of the camera models (the registry's "new_usb" callback):
// never null once the object is built. A device that does not open (busy,
// wrong chip id) and an exception from the first open both end up as the
// object's open status. Null only when the object itself cannot be built.
ICam* newTamrikCV3(const char* camId, Implcfg* cfg, const ModelV2* model);
ICam* newTamrikMV3(const char* camId, Implcfg* cfg, const ModelV2* model);
ICam* newTamrikCV5(const char* camId, Implcfg* cfg, const ModelV2* model);
ICam* newTamrikMV5(const char* camId, Implcfg* cfg, const ModelV2* model);

}  // namespace pharnox
