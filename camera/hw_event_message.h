// Messages of a camera's hardware-event pipe: the first byte is the code,
// the fields follow. A read may bring fewer bytes than a message of its code
// needs; such a message is dropped rather than read past what arrived.
#pragma once

#include <cstdint>

namespace pharnox {

inline constexpr uint8_t kHwEventMotion = 3;     // motion report of the lens motor
inline constexpr uint8_t kHwEventFocusStat = 4;  // focus statistic of a frame
inline constexpr uint8_t kHwEventNone = 255;     // filler, skipped

// Bytes a message of this code occupies, code byte included (1 for codes
// without fields).
constexpr uint32_t hwEventMessageLength(uint8_t code)
{
    switch (code) {
    case kHwEventMotion:
        return 6;
    case kHwEventFocusStat:
        return 17;
    default:
        return 1;
    }
}

// Whether a message of got bytes (the pipe read's result; negative is a
// failure) may be handed on: it has its code, is not filler, and holds all
// the fields of its code.
constexpr bool hwEventMessageUsable(const uint8_t* message, int32_t got)
{
    if (message == nullptr || got < 1 || message[0] == kHwEventNone)
        return false;
    return uint32_t(got) >= hwEventMessageLength(message[0]);
}

}  // namespace pharnox
