// The 16-bit register key both ends of a USB session derive from the session
// value announced at open. Register numbers and values of keyed requests
// travel combined with it by exclusive-or; replies come back plain.
#pragma once

#include <cstdint>

namespace pharnox::usb::wire {

// A fixed mix of the session value: an odd multiply and xor-shifts over 16
// bits, so neighbouring session values give unrelated keys.
constexpr uint16_t registerKey(uint16_t session)
{
    uint32_t x = session ^ 0x5A3Cu;
    x = (x * 0x9E5Bu + 0x2F17u) & 0xFFFFu;
    x ^= x >> 7;
    x = (x * 0x6C8Du) & 0xFFFFu;
    x ^= x >> 9;
    return static_cast<uint16_t>(x);
}

// Combines a register number or value with the key (and undoes it).
constexpr uint16_t applyKey(uint16_t word, uint16_t key)
{
    return static_cast<uint16_t>(word ^ key);
}

}  // namespace pharnox::usb::wire
