// A simulated auto-focuser: a step motor over a travel of steps at a speed,
// busy (register 2) while it moves, a step counter the host can set, and a
// temperature from a thermistor divider or a digital sensor that the test
// sets.
#pragma once

#include <mutex>

#include "sim/usb/accessory_peer.h"

namespace pharnox::sim {

class SimFocuser final : public AccessoryPeer {
public:
    std::optional<usb::wire::AccessoryReply> read(uint16_t reg, int64_t nowMs, uint16_t boardValue) override;
    void command(uint16_t code, uint16_t argument, int64_t nowMs) override;

    // Test settings: the motor's travel (steps) and speed (steps per
    // second); a thermistor's divider reading (register 0 then reads 1;
    // none at first), and the digital sensor in eighths of a degree.
    void setMotor(int32_t travel, int32_t stepsPerSecond);
    void setThermistor(uint16_t divider);
    void removeThermistor();
    void setDigitalTemperature(int16_t eighths);
    void setPosition(int32_t steps);
    int32_t position(int64_t nowMs) const;
    // Temperature reads (registers 0, 9 and 16) so far.
    int temperatureReads() const;

private:
    int32_t positionLocked(int64_t nowMs) const;
    void stopLocked(int64_t nowMs);

    mutable std::mutex mutex_;
    int32_t travel_ = 65535;
    int32_t speed_ = 2000;
    int32_t position_ = 0;     // at moveStartMs_ when moving
    bool moving_ = false;
    int64_t moveStartMs_ = 0;
    int32_t moveSteps_ = 0;    // signed
    uint16_t steps_ = 0;       // prepared move
    uint16_t direction_ = 0;
    uint16_t reverse_ = 0;
    bool thermistor_ = false;
    uint16_t divider_ = 2048;
    int16_t digitalEighths_ = 200;
    int temperatureReads_ = 0;
};

}  // namespace pharnox::sim
