// A simulated filter wheel: a count of slots (5, 7 or 8), a slot it stands
// at, and a motion time during which its status reads 0xFF 0xFF.
#pragma once

#include <mutex>

#include "sim/usb/accessory_peer.h"

namespace pharnox::sim {

class SimFilterWheel final : public AccessoryPeer {
public:
    std::optional<usb::wire::AccessoryReply> read(uint16_t reg, int64_t nowMs, uint16_t boardValue) override;
    void command(uint16_t code, uint16_t argument, int64_t nowMs) override;

    // Test settings and state.
    void setSlots(uint16_t slots);
    void setMotionMs(int64_t ms);
    uint16_t slots() const;
    uint8_t standsAt() const;

private:
    // Moves and resets end at their due time; stepped on every request.
    void settleLocked(int64_t nowMs);

    mutable std::mutex mutex_;
    uint16_t slots_ = 7;
    int64_t motionMs_ = 300;
    uint8_t slot_ = 0;
    uint8_t target_ = 0;
    bool turning_ = false;
    int64_t arrivesMs_ = 0;  // when a turn ends
};

}  // namespace pharnox::sim
