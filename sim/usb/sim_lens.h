// A simulated EF-mount lens behind a camera's lens adapter: the command and
// result registers of the lens controller, a focus motor between two ends
// that sends a motion report for every move, a zoom and an aperture range
// the test sets, and for every frame a focus statistic from a focus curve
// the test picks. The virtual camera maps its registers and events; tests
// of the library's lens controller can also drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "usb/wire/lens.h"

namespace pharnox::sim {

// The sharpness the camera measures at a focus position: base plus a peak
// of height at peak (in calibrated positions, near end 0), falling off over
// width steps; height 0 gives a flat scene.
struct FocusCurve {
    double base = 200;
    double height = 5000;
    int32_t peak = 1500;
    int32_t width = 300;
    uint32_t weight = 15000;  // the statistic's weight
};

// Thread-safe.
class SimLens {
public:
    static constexpr uint16_t kFirstRegister = 0x3000;
    static constexpr uint16_t kLastRegister = 0x311A;
    static bool owns(uint16_t reg) { return reg >= kFirstRegister && reg <= kLastRegister; }

    // Test settings. The motor's ends are raw positions until the host
    // makes the near end 0.
    void setLens(uint16_t id, uint16_t focalMin, uint16_t focalMax);
    void setTravel(int32_t rawNear, int32_t rawFar);
    void setFocal(uint16_t focal);
    void setApertureRange(uint8_t widest, uint8_t narrowest);
    // answersDone: the status register reads 0x91 after a command;
    // reportsCompletion: 0x311A reads 0x6666.
    void setCompletion(bool answersDone, bool reportsCompletion);
    void setCurve(const FocusCurve& curve);
    void setHold(bool on);

    // The camera's side: a register write (a motion report to send, for
    // focus moves), a register read, and the statistic of the next frame.
    std::optional<std::array<uint8_t, usb::wire::lens::kMotionReportBytes>> write(uint16_t reg, uint16_t value);
    uint16_t read(uint16_t reg);
    std::array<uint8_t, usb::wire::lens::kFocusStatisticBytes> nextStatistic();

    // State the tests read: the position (calibrated), the aperture code,
    // status reads since the last command, commands seen, and the AF window
    // registers as last written (enable, left / 4, rows below, width / 4,
    // height).
    int32_t position() const;
    std::array<uint16_t, 5> window() const;
    uint8_t aperture() const;
    int statusReadsSinceCommand() const;
    int moves() const;
    bool calibrated() const;

private:
    int32_t calibratedLocked() const { return raw_ - zero_; }

    mutable std::mutex mutex_;
    uint16_t id_ = 241, focalMin_ = 50, focalMax_ = 50, focal_ = 50;
    int32_t rawNear_ = 1000, rawFar_ = 4500;
    int32_t raw_ = 2000;
    int32_t zero_ = 0;
    bool calibrated_ = false;
    uint8_t widest_ = 13, narrowest_ = 82, aperture_ = 32;
    bool answersDone_ = true, reportsCompletion_ = false;
    bool hold_ = false;
    FocusCurve curve_;
    int32_t sequence_ = 0;
    int statusReads_ = 0;
    int moves_ = 0;
    uint16_t lastCommand_ = 0;
    std::array<uint16_t, 5> window_{};
};

}  // namespace pharnox::sim
