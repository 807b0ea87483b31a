// The 36-byte self-trigger settings record an application hands to the
// camera and reads back unchanged; compared as raw bytes, so it has no
// padding.
#pragma once

#include <cstdint>

namespace pharnox {

struct SelfTriggerParams {
    uint8_t first[16];
    uint8_t second[16];
    uint32_t value;
};
static_assert(sizeof(SelfTriggerParams) == 36);

}  // namespace pharnox
