// The serial programming chain of a simulated camera's logic device, as the
// programming engine drives it: 0x35 enters (index 1) and leaves (index 0)
// programming mode, 0x31 shifts an instruction byte and its data in, 0x34
// answers the status byte (indexes 1 and 3), 0x32 reads back the answer to
// the last instruction (its status byte, then its data).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/usb_backend.h"

namespace pharnox::sim {

// Not thread-safe: the owning camera serialises it under its own mutex.
class SimChain {
public:
    static bool serves(uint8_t request);
    uint32_t handle(const plat::UsbSetupPacket& setup, uint8_t* data, uint32_t* transferred);

    // The device identity the chain reports (0x0F8101CF unless set).
    void setIdentity(uint32_t identity) { identity_ = identity; }
    // Faults: the device refuses to enter programming; its status byte reads
    // 0x99 once it was entered.
    void setRefuseEnter(bool on) { refuseEnter_ = on; }
    void setTimeoutAfterEnter(bool on) { timeoutAfterEnter_ = on; }

    uint32_t framesReceived() const { return frames_; }
    bool inProgrammingMode() const { return programming_; }
    // The instruction bytes shifted in, in order.
    const std::vector<uint8_t>& instructions() const { return instructions_; }

private:
    void answer(uint8_t status, const uint8_t* data, size_t length);

    uint32_t identity_ = 0x0F8101CF;
    bool refuseEnter_ = false;
    bool timeoutAfterEnter_ = false;
    bool programming_ = false;
    bool entered_ = false;
    uint32_t frames_ = 0;
    std::vector<uint8_t> instructions_;
    std::array<uint8_t, 17> reply_{};  // status byte, then up to 16 data bytes
};

}  // namespace pharnox::sim
