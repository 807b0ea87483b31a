// The simulated filter wheel's motion and status.
#include "sim/usb/sim_filter_wheel.h"

namespace pharnox::sim {

namespace fw = usb::wire::wheel;

// Nothing moves on its own here: a turn ends only when a call brings a time at or past arrivesMs_.
// The caller must hold mutex_, which is not recursive, so this function cannot lock it again.
void SimFilterWheel::settleLocked(int64_t nowMs)
{
    if (turning_ && nowMs >= arrivesMs_) {
        slot_ = target_;
        turning_ = false;
    }
}

std::optional<usb::wire::AccessoryReply> SimFilterWheel::read(uint16_t reg, int64_t nowMs, uint16_t boardValue)
{
    std::lock_guard lock(mutex_);
    if (reg != fw::kStatusRegister)
        return usb::wire::encodeAccessoryReply(boardValue);
    settleLocked(nowMs);
    if (turning_)
        return usb::wire::AccessoryReply{fw::kTurning, fw::kTurning, usb::wire::kAccessoryStatusOk, 0};
    return usb::wire::AccessoryReply{slot_, 0, usb::wire::kAccessoryStatusOk, 0};
}

void SimFilterWheel::command(uint16_t code, uint16_t argument, int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    settleLocked(nowMs);
    switch (code) {
    case fw::kReset:
        // A reset turns for the full motion time even when the wheel already stands at slot 0,
        // unlike a move to the current slot, which is ignored.
        target_ = 0;
        turning_ = true;
        arrivesMs_ = nowMs + motionMs_;
        break;
    case fw::kMove:
        // A slot the wheel does not have leaves it where it is.
        if (argument < slots_ && argument != slot_) {
            target_ = uint8_t(argument);
            turning_ = true;
            arrivesMs_ = nowMs + motionMs_;
        }
        break;
    case fw::kSlotCount:
        // Another count is ignored and the old one stays, whereas setSlots takes its number
        // unchecked.
        if (argument == 5 || argument == 7 || argument == 8)
            slots_ = argument;
        break;
    default:
        break;
    }
}

void SimFilterWheel::setSlots(uint16_t slots)
{
    std::lock_guard lock(mutex_);
    slots_ = slots;
}

void SimFilterWheel::setMotionMs(int64_t ms)
{
    std::lock_guard lock(mutex_);
    motionMs_ = ms;
}

uint16_t SimFilterWheel::slots() const
{
    std::lock_guard lock(mutex_);
    return slots_;
}

// Takes no time and so does not settle the motion: after a turn is due, this still gives the old
// slot until a status read or a command comes in.
uint8_t SimFilterWheel::standsAt() const
{
    std::lock_guard lock(mutex_);
    return slot_;
}

}  // namespace pharnox::sim
