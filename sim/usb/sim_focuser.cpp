// The simulated auto-focuser's motor and sensors.
#include "sim/usb/sim_focuser.h"

#include <algorithm>

namespace pharnox::sim {

namespace zw = usb::wire::focuser;

// Works out the position from the time since the move began and stores nothing, so reads may come
// at any interval. The caller must hold mutex_.
int32_t SimFocuser::positionLocked(int64_t nowMs) const
{
    if (!moving_)
        return position_;
    // At 2000 steps per second, 250 ms give 500 steps. The cap at the commanded distance lets the
    // motor rest at its goal however late the read comes.
    const int64_t done = std::min<int64_t>(std::abs(moveSteps_), (nowMs - moveStartMs_) * speed_ / 1000);
    const int64_t p = position_ + (moveSteps_ < 0 ? -done : done);
    return int32_t(std::clamp<int64_t>(p, 0, travel_));
}

void SimFocuser::stopLocked(int64_t nowMs)
{
    // The position must be taken while moving_ is still true; once it is false, positionLocked
    // returns the start of the move and the distance covered would be lost.
    position_ = positionLocked(nowMs);
    moving_ = false;
}

std::optional<usb::wire::AccessoryReply> SimFocuser::read(uint16_t reg, int64_t nowMs, uint16_t)
{
    std::lock_guard lock(mutex_);
    uint16_t v = 0;
    switch (reg) {
    case zw::kThermistorPresent:
        ++temperatureReads_;
        v = thermistor_ ? 1 : 0;
        break;
    case zw::kPosition:
        v = uint16_t(positionLocked(nowMs));
        break;
    case zw::kBusy: {
        const int32_t p = positionLocked(nowMs);
        // Reaching an end finishes a move early: from 100 with -500 steps, the motor is at 0 after
        // 50 ms and no longer busy, though 400 steps remain. moving_ itself stays true until a
        // stop, so busy has to be worked out here.
        const bool atEnd = (moveSteps_ < 0 && p == 0) || (moveSteps_ > 0 && p == travel_);
        v = moving_ && !atEnd && (nowMs - moveStartMs_) * speed_ / 1000 < std::abs(moveSteps_) ? 1 : 0;
        break;
    }
    case zw::kDigitalTemperature:
        ++temperatureReads_;
        // The reading sits in the upper 11 bits: 200 eighths, or 25 degrees, become 0x1900. Going
        // through uint16_t keeps the sign bits of a negative reading, so -8 becomes 0xFF00.
        v = uint16_t(uint16_t(digitalEighths_) << 5);
        break;
    case zw::kThermistorDivider:
        ++temperatureReads_;
        v = divider_;
        break;
    default:
        return std::nullopt;
    }
    return usb::wire::encodeAccessoryReply(v);
}

void SimFocuser::command(uint16_t code, uint16_t argument, int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    switch (code) {
    case zw::kSteps:
        steps_ = argument;
        break;
    case zw::kDirection:
        direction_ = argument & 1;
        break;
    case zw::kReverse:
        reverse_ = argument & 1;
        break;
    case zw::kRun:
        // A running move is first folded into position_, so the new one starts from where the
        // motor is. With argument 0 this is the whole command, a stop.
        stopLocked(nowMs);
        if (argument != 0 && steps_ != 0) {
            // Direction 1 runs toward lower positions; the reverse flag
            // swaps the motor's wiring.
            const bool down = (direction_ ^ reverse_) != 0;
            moveSteps_ = down ? -int32_t(steps_) : int32_t(steps_);
            moveStartMs_ = nowMs;
            moving_ = true;
        }
        break;
    case zw::kSetCounter:
        // Without the stop, the progress of a running move would be added to the new counter
        // value.
        stopLocked(nowMs);
        position_ = argument;
        break;
    default:
        break;
    }
}

void SimFocuser::setMotor(int32_t travel, int32_t stepsPerSecond)
{
    std::lock_guard lock(mutex_);
    // Speed applies to the whole time since a move began, so a change in mid-move shifts the
    // current position too. A resting position is not clamped to the new travel.
    travel_ = travel;
    speed_ = stepsPerSecond;
}

void SimFocuser::setThermistor(uint16_t divider)
{
    std::lock_guard lock(mutex_);
    thermistor_ = true;
    divider_ = divider;
}

void SimFocuser::removeThermistor()
{
    std::lock_guard lock(mutex_);
    thermistor_ = false;
}

void SimFocuser::setDigitalTemperature(int16_t eighths)
{
    std::lock_guard lock(mutex_);
    digitalEighths_ = eighths;
}

void SimFocuser::setPosition(int32_t steps)
{
    std::lock_guard lock(mutex_);
    moving_ = false;
    position_ = steps;
}

int32_t SimFocuser::position(int64_t nowMs) const
{
    std::lock_guard lock(mutex_);
    return positionLocked(nowMs);
}

int SimFocuser::temperatureReads() const
{
    std::lock_guard lock(mutex_);
    return temperatureReads_;
}

}  // namespace pharnox::sim
