// The 36-byte self-trigger settings record an application hands to the
// camera and reads back unchanged; compared as raw bytes, so it has no
// padding. SelfTriggerFields reads the values the camera checks out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pharnox {

struct SelfTriggerParams {
    uint8_t first[16];
    uint8_t second[16];
    uint32_t value;
};
static_assert(sizeof(SelfTriggerParams) == 36);

// The record's values at their fixed offsets: the sensing window, two
// thresholds, the exposure used while waiting (microseconds, gain) and two
// frame counts; two bytes of padding end it.
struct SelfTriggerFields {
    uint32_t x, y, width, height;
    uint32_t threshold[2];
    uint32_t expoTime;
    uint16_t expoGain;
    uint16_t count[2];
};
static_assert(sizeof(SelfTriggerFields) == sizeof(SelfTriggerParams));
static_assert(offsetof(SelfTriggerFields, expoGain) == 28 && offsetof(SelfTriggerFields, count) == 30);

inline SelfTriggerFields selfTriggerFields(const SelfTriggerParams& p)
{
    SelfTriggerFields f;
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace pharnox
