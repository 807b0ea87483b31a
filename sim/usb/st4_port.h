// The ST4 relay port of the simulated guide devices (the cameras that have
// one, and the HID guide bridge): a guide command closes one relay for a
// time, or opens them all, and the port answers whether a pulse still runs
// by the host's clock.
#pragma once

#include <cstdint>

#include "platform/usb_device.h"

namespace pharnox::sim {

// Guide command bytes: 0x82 + d, relays d = 0..3, and 0x86 opens them all.
inline constexpr uint8_t kSt4FirstCommand = 0x82;
inline constexpr uint8_t kSt4StopCommand = 0x86;
// The camera's pulse-state request (IN, one byte).
inline constexpr uint8_t kSt4StateRequest = 0x81;

// Not thread-safe: its owner's lock guards it.
class St4Port {
public:
    // Applies a guide command byte; false for a byte that is none.
    bool command(uint8_t code, uint32_t durationMs, int64_t nowMs);
    bool running(int64_t nowMs) const { return relay_ >= 0 && nowMs < endsMs_; }
    // The relay of the last pulse (0..3), -1 after a stop or before any.
    int relay() const { return relay_; }

    // A camera's ST4 requests: 0x81 reads the state, 0x82..0x86 are OUT
    // commands whose time is value x 30 + index ms. Returns the device's
    // error (0 success, 31 stall for anything else).
    uint32_t request(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred, int64_t nowMs);
    static bool isRequest(uint8_t code) { return code >= kSt4StateRequest && code <= kSt4StopCommand; }

private:
    int relay_ = -1;
    int64_t endsMs_ = 0;
};

}  // namespace pharnox::sim
