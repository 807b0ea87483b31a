// The simulated lens's registers, motor and focus curve.
#include "sim/usb/sim_lens.h"

#include <algorithm>
#include <cmath>

namespace pharnox::sim {

namespace lw = usb::wire::lens;

void SimLens::setLens(uint16_t id, uint16_t focalMin, uint16_t focalMax)
{
    std::lock_guard lock(mutex_);
    id_ = id, focalMin_ = focalMin, focalMax_ = focalMax;
    // The limits must come in ascending order, here and in the other range setters, because
    // std::clamp is undefined for a low bound above the high one.
    focal_ = std::clamp(focal_, focalMin, focalMax);
}

void SimLens::setTravel(int32_t rawNear, int32_t rawFar)
{
    std::lock_guard lock(mutex_);
    rawNear_ = rawNear, rawFar_ = rawFar;
    raw_ = std::clamp(raw_, rawNear, rawFar);
}

void SimLens::setFocal(uint16_t focal)
{
    std::lock_guard lock(mutex_);
    focal_ = focal;
}

void SimLens::setApertureRange(uint8_t widest, uint8_t narrowest)
{
    std::lock_guard lock(mutex_);
    widest_ = widest, narrowest_ = narrowest;
    aperture_ = std::clamp(aperture_, widest, narrowest);
}

void SimLens::setCompletion(bool answersDone, bool reportsCompletion)
{
    std::lock_guard lock(mutex_);
    answersDone_ = answersDone, reportsCompletion_ = reportsCompletion;
}

void SimLens::setCurve(const FocusCurve& curve)
{
    std::lock_guard lock(mutex_);
    curve_ = curve;
}

void SimLens::setHold(bool on)
{
    std::lock_guard lock(mutex_);
    hold_ = on;
}

std::optional<std::array<uint8_t, lw::kMotionReportBytes>> SimLens::write(uint16_t reg, uint16_t value)
{
    std::lock_guard lock(mutex_);
    // Each write restarts the count, even one to a register that does nothing here.
    statusReads_ = 0;
    lastCommand_ = reg;
    bool moved = false, end = false;
    switch (reg) {
    case lw::kZeroAtNear:
        // Zero becomes the near end, not the place where the motor stands, and nothing moves. With
        // the near end at raw 1000, a lens at raw 2000 reads 2000 before this and 1000 after.
        zero_ = rawNear_;
        calibrated_ = true;
        break;
    case lw::kApertureWidest:
        aperture_ = widest_;
        break;
    case lw::kApertureNarrowest:
        aperture_ = narrowest_;
        break;
    case lw::kApertureStep:
        // The step is a signed 16-bit number, so 0xFFFF means one code wider. Adding as int before
        // the clamp keeps the sum from wrapping in a byte: code 14 with a step of -3 gives 11 and
        // stops at 13 when that is the widest.
        aperture_ = uint8_t(std::clamp(int(aperture_) + int(int16_t(value)), int(widest_), int(narrowest_)));
        break;
    case lw::kDriveNear:
        // A drive to an end counts as a move and reports the end even if the motor is already
        // there.
        raw_ = rawNear_, moved = true, end = true;
        break;
    case lw::kDriveFar:
        raw_ = rawFar_, moved = true, end = true;
        break;
    case lw::kFocusStep: {
        const int32_t to = raw_ + int16_t(value);
        raw_ = std::clamp(to, rawNear_, rawFar_);
        moved = true;
        // The end is reported only if the clamp cut the step short. With the far end at 4500, a
        // step of 200 from 4400 reports it, while a step of 100 lands exactly on 4500 and does
        // not.
        end = to != raw_;
        break;
    }
    default:
        if (reg >= lw::kWindowFirst && reg <= lw::kWindowLast)
            window_[reg - lw::kWindowFirst] = value;
        break;
    }
    if (!moved)
        return std::nullopt;
    ++moves_;
    std::array<uint8_t, lw::kMotionReportBytes> report{};
    // The report holds the calibrated position after the move, cut to 16 bits, so a position below
    // zero wraps.
    lw::encodeMotionReport({uint16_t(calibratedLocked()), 0, uint8_t(end ? lw::kEndReached : 0), 0}, report.data());
    return report;
}

uint16_t SimLens::read(uint16_t reg)
{
    std::lock_guard lock(mutex_);
    switch (reg) {
    case lw::kStatus:
        ++statusReads_;
        // The answer follows the test setting alone, so it is the same before any command as after
        // one.
        return answersDone_ ? lw::kDone : 0;
    case lw::kLensId:
        return id_;
    case lw::kFocalMin:
        return focalMin_;
    case lw::kFocalMax:
        return focalMax_;
    case lw::kHold:
        return hold_ ? lw::kHoldBit : 0;
    case lw::kFocalNow:
        return focal_;
    case lw::kApertureWide:
        return widest_;
    case lw::kApertureNarrow:
        return narrowest_;
    case lw::kPosition:
        return uint16_t(calibratedLocked());
    case lw::kWord1:
        return 0x1234;
    case lw::kWord2:
        return 0x5678;
    case lw::kCompletionReport:
        return reportsCompletion_ ? lw::kReportsCompletion : 0;
    default:
        return 0;
    }
}

std::array<uint8_t, lw::kFocusStatisticBytes> SimLens::nextStatistic()
{
    std::lock_guard lock(mutex_);
    // The floor of 1 prevents a division by zero for a curve without width. With the default
    // curve, the value is 5200 at the peak and about 2039 one width away from it.
    const double d = double(calibratedLocked() - curve_.peak) / std::max(1, curve_.width);
    const double value = curve_.base + curve_.height * std::exp(-d * d);
    std::array<uint8_t, lw::kFocusStatisticBytes> out{};
    // The first number is the value times the weight, so dividing by the weight gives the
    // sharpness back: 5200 at weight 15000 is sent as 78000000. The sequence starts at 1 and rises
    // with each call.
    lw::encodeFocusStatistic({uint64_t(value * curve_.weight), curve_.weight, ++sequence_}, out.data());
    return out;
}

std::array<uint16_t, 5> SimLens::window() const
{
    std::lock_guard lock(mutex_);
    return window_;
}

int32_t SimLens::position() const
{
    std::lock_guard lock(mutex_);
    return calibratedLocked();
}

uint8_t SimLens::aperture() const
{
    std::lock_guard lock(mutex_);
    return aperture_;
}

int SimLens::statusReadsSinceCommand() const
{
    std::lock_guard lock(mutex_);
    return statusReads_;
}

int SimLens::moves() const
{
    std::lock_guard lock(mutex_);
    return moves_;
}

bool SimLens::calibrated() const
{
    std::lock_guard lock(mutex_);
    return calibrated_;
}

}  // namespace pharnox::sim
