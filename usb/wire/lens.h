// What the lens controller inside a camera with an EF-mount lens adapter
// speaks, shared by the library's lens controller and the simulated lens:
// the command and result registers (written and read as camera registers)
// and the two lens events the camera sends on its event pipe, the motion
// report and the focus statistic.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace pharnox::usb::wire::lens {

// Commands: written with the value given, then completed when the status
// register reads kDone.
enum CommandRegister : uint16_t {
    kStartup1 = 0x3001,       // 0x0900
    kStartup2 = 0x3002,       // 0x0B00
    kZeroAtNear = 0x3003,     // 0x0C00: the near end becomes position 0
    kStartup4 = 0x3004,       // 0x0D00
    kStartup5 = 0x3005,       // 0x0E00
    kStartup6 = 0x3006,       // 0x0F00
    kQueryId = 0x3007,        // 0x800A: lens id and focal range
    kQueryHold = 0x300A,      // 0x9000
    kQueryFocal = 0x300B,     // 0xA000
    kQueryAperture = 0x300C,  // 0xB000
    kQueryPosition = 0x300D,  // 0xC000
    kQueryWords = 0x300E,     // 0xC200
    kPrepare = 0x300F,        // 0x500F: after identification
    kApertureWidest = 0x3010,   // 0x1380
    kApertureNarrowest = 0x3011,  // 0x137F
    kApertureStep = 0x3012,   // signed change in eighths of a stop
    kDriveNear = 0x3013,      // 0x0600
    kDriveFar = 0x3014,       // 0x0500
    kFocusStep = 0x3015,      // signed steps, negative toward the near end
    kIdentifyDone = 0x3016,   // 0xF000
    // The AF window: left / 4, top from the bottom, width / 4, height.
    kWindowFirst = 0x3030,
    kWindowLast = 0x3034,
};

inline constexpr uint16_t kStartupValues[] = {0x0900, 0x0B00, 0x0D00, 0x0E00, 0x0F00};

enum ResultRegister : uint16_t {
    kStatus = 0x3100,        // kDone when the last command has completed
    kLensId = 0x3108,
    kFocalMin = 0x3109,
    kFocalMax = 0x310A,
    kHold = 0x310E,          // bit 7
    kFocalNow = 0x3110,
    kApertureWide = 0x3113,  // low byte
    kApertureNarrow = 0x3114,
    kPosition = 0x3116,
    kWord1 = 0x3118,
    kWord2 = 0x3119,
    kCompletionReport = 0x311A,  // kReportsCompletion: the status is to be waited for
};

inline constexpr uint16_t kDone = 0x91;
inline constexpr uint16_t kReportsCompletion = 0x6666;
inline constexpr uint8_t kHoldBit = 0x80;

// Event codes (the first byte of a message).
inline constexpr uint8_t kMotionReport = 3;
inline constexpr uint8_t kFocusStatistic = 4;
inline constexpr uint32_t kMotionReportBytes = 6;
inline constexpr uint32_t kFocusStatisticBytes = 17;
inline constexpr uint8_t kEndReached = 0x10;  // flags bit 4
// The motion byte of network cameras while the lens still moves.
inline constexpr uint8_t kStillMoving = 1;

// Motion report: code, position big-endian, motion byte, flags, one byte.
struct MotionReport {
    uint16_t position = 0;
    uint8_t motion = 0;
    uint8_t flags = 0;
    uint8_t last = 0;
    bool endReached() const { return (flags & kEndReached) != 0; }
};

// Focus statistic: code, u64 sum, u32 weight, i32 sequence, little-endian.
struct FocusStatistic {
    uint64_t sum = 0;
    uint32_t weight = 0;
    int32_t sequence = 0;
};

inline void encodeMotionReport(const MotionReport& r, uint8_t out[kMotionReportBytes])
{
    out[0] = kMotionReport;
    out[1] = uint8_t(r.position >> 8);
    out[2] = uint8_t(r.position);
    out[3] = r.motion;
    out[4] = r.flags;
    out[5] = r.last;
}

inline std::optional<MotionReport> decodeMotionReport(std::span<const uint8_t> m)
{
    if (m.size() < kMotionReportBytes || m[0] != kMotionReport)
        return std::nullopt;
    return MotionReport{uint16_t(m[1] << 8 | m[2]), m[3], m[4], m[5]};
}

inline void encodeFocusStatistic(const FocusStatistic& s, uint8_t out[kFocusStatisticBytes])
{
    out[0] = kFocusStatistic;
    for (int i = 0; i < 8; ++i)
        out[1 + i] = uint8_t(s.sum >> (8 * i));
    for (int i = 0; i < 4; ++i)
        out[9 + i] = uint8_t(s.weight >> (8 * i));
    for (int i = 0; i < 4; ++i)
        out[13 + i] = uint8_t(uint32_t(s.sequence) >> (8 * i));
}

inline std::optional<FocusStatistic> decodeFocusStatistic(std::span<const uint8_t> m)
{
    if (m.size() < kFocusStatisticBytes || m[0] != kFocusStatistic)
        return std::nullopt;
    FocusStatistic s;
    for (int i = 0; i < 8; ++i)
        s.sum |= uint64_t(m[1 + i]) << (8 * i);
    for (int i = 0; i < 4; ++i)
        s.weight |= uint32_t(m[9 + i]) << (8 * i);
    uint32_t seq = 0;
    for (int i = 0; i < 4; ++i)
        seq |= uint32_t(m[13 + i]) << (8 * i);
    s.sequence = int32_t(seq);
    return s;
}

}  // namespace pharnox::usb::wire::lens
