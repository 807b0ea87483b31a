// Models registered for the transport tests: a chosen block size, retry
// count and capability word on an otherwise plain USB camera.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/model_registry.h"

namespace pharnox::testing {

inline const ModelV2* testModel(const std::string& name, uint64_t flags, uint32_t blockSize, uint8_t retries,
                                uint8_t fanOffAtClose = 1)
{
    RuntimeModel m;
    m.name = name;
    m.flags = flags;
    m.previewCount = 1;
    m.resolutions = {ResolutionSource{640, 480, 30, 4, 3}};
    m.priv.usbBlockSize = blockSize;
    m.priv.usbReadCount = retries;
    m.priv.fanOffAtClose = fanOffAtClose;
    const auto reg = modelRegistry().registerRuntime(m, 0);
    return reg.entry != nullptr ? &reg.entry->v2 : nullptr;
}

}  // namespace pharnox::testing
