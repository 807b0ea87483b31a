// The register map of the second TAMRIK interface-board generation (the V5
// cameras), as both the model classes and the simulated board use it. The
// sensor, its write port, its start-up writes and its readout rows are the
// first generation's (tamrik_v3.h); the board moves its own registers,
// takes most programming as bulk records, keeps an on-board frame buffer
// the host describes to it and appends a 68-byte trailer to every frame.
#pragma once

#include <array>
#include <cstdint>

#include "usb/wire/frame_buffer.h"
#include "usb/wire/tamrik_v3.h"

namespace pharnox::usb::wire::tamrik_v5 {

inline constexpr uint16_t kChipIdRegister = 0xFF00;
inline constexpr uint16_t kChipId = 0x183A;
inline constexpr uint16_t kVersionRegister = 0xFE00;

// Bulk-record targets: a board register, and (with register 0xFFFF) a pause
// the device itself waits.
inline constexpr uint16_t kTargetBoard = 0x02BA;
inline constexpr uint16_t kTargetPause = 0xFFFF;

inline constexpr uint16_t kRegFrameCount = 0x0100;     // 0 stop, n frames, 0xFFFF continuous
inline constexpr uint16_t kRegDepth = 0x0200;          // 1: high bit depth
inline constexpr uint16_t kRegReadout = 0x0400;        // readout mode (kReadoutMode)
inline constexpr uint16_t kRegFrameLengthHigh = 0x0500;
inline constexpr uint16_t kRegFrameLengthLow = 0x0600;
inline constexpr uint16_t kRegLineLength = 0x0700;
inline constexpr uint16_t kRegWindowWidth = 0x0800;    // width / 4
inline constexpr uint16_t kRegWindowHeight = 0x0900;
inline constexpr uint16_t kRegWindowLeft = 0x0A00;     // (left + margin) / 4
inline constexpr uint16_t kRegWindowTop = 0x0B00;      // top + margin
inline constexpr uint16_t kRegLongExposure = 0x1F03;
inline constexpr uint16_t kRegLongExposureArm = 0x1F0F;
inline constexpr uint16_t kRegRestart = 0xB200;        // pulse 1, then 0
inline constexpr uint16_t kRegFan = 0x4200;
inline constexpr uint16_t kRegFanOn = 0x4900;
inline constexpr uint16_t kRegFanOff = 0x4A00;
inline constexpr uint16_t kRegReady = 0xEE00;          // 1 once the start-up is complete
// A plain board write the continuous start sends after its stop list.
inline constexpr uint16_t kRegStartMark = 0xFFFF;

inline constexpr uint32_t kClocksPerUs = 49;
inline constexpr uint32_t kTrailerBytes = 68;
inline constexpr uint32_t kTrailerSeqFromEnd = 20;
inline constexpr uint32_t kTrailerTicksFromEnd = 12;
inline constexpr double kTicksPerUs = 180.0;
inline constexpr uint32_t kMinStartLine = 15;

// Per resolution: the board's readout mode in 8-bit and in high bit depth,
// the horizontal margin in pixels (added before dividing by 4) and the
// vertical margin in lines (resolution 0 windows its rows in the sensor and
// always starts at line 41).
struct Readout {
    uint16_t mode8;
    uint16_t modeHigh;
    uint32_t leftMargin;
    uint32_t topMargin;
};
inline constexpr std::array<Readout, 4> kReadouts = {{
    {3, 0, 92, 41},
    {3, 3, 100, 17},
    {1, 1, 48, 15},
    {2, 2, 32, 15},
}};

}  // namespace pharnox::usb::wire::tamrik_v5
