// The register map of the TAMZEL mono camera's interface board, as both the
// model class and the simulated board use it. The board is of the TAMRIK V3
// family (single keyed writes, the same frame-count, fan, line-length and
// window registers); its sensor is another one, reached through the write
// port in banks 2, 3, 4, 5, 7 and 8, whose exposure, gain and black level
// change only inside a register hold.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox::usb::wire::tamzel {

inline constexpr uint16_t kChipIdRegister = 0xFFFF;
inline constexpr uint16_t kChipId = 0x230B;
inline constexpr uint16_t kVersionRegister = 0xFEFF;

inline constexpr uint16_t kRegDepth = 0x0200;          // 1: high bit depth
inline constexpr uint16_t kRegFrameCount = 0x0A00;     // 0 stop, n frames, 0xFFFF continuous
inline constexpr uint16_t kRegFan = 0x0C00;            // 0 or 1
inline constexpr uint16_t kRegFrameLengthHigh = 0x4000;
inline constexpr uint16_t kRegFrameLengthLow = 0x5000;
inline constexpr uint16_t kRegLineLength = 0x8000;
inline constexpr uint16_t kRegWindowWidth = 0xA200;    // transfer units
inline constexpr uint16_t kRegWindowHeight = 0xA400;
inline constexpr uint16_t kRegWindowLeft = 0xA600;     // transfer units, from 8 px before the left edge
inline constexpr uint16_t kRegWindowTop = 0xA800;
inline constexpr uint16_t kWindowTopStart = 19;

// Sensor write port: register kSensorPort + bank takes (sensor register
// << 8) + data.
inline constexpr uint16_t kSensorPort = 0x1000;
inline constexpr std::array<uint8_t, 6> kSensorBanks = {2, 3, 4, 5, 7, 8};
inline constexpr uint8_t kBankControl = 2;
inline constexpr uint8_t kBankWindow = 3;
inline constexpr uint8_t kBankAnalog = 4;

// Bank 2.
inline constexpr uint8_t kSensorStandby = 0x00;     // 1 standby, 0 operating
inline constexpr uint8_t kSensorHold = 0x0C;        // 1 while exposure, gain or black level change
inline constexpr uint8_t kSensorStartLineLow = 0x9A;
inline constexpr uint8_t kSensorStartLineHigh = 0x9B;  // bits 8..11
// Bank 3.
inline constexpr uint8_t kSensorWindowTopLow = 0x03;
inline constexpr uint8_t kSensorWindowTopHigh = 0x04;
inline constexpr uint8_t kSensorWindowRowsLow = 0x07;  // window height + 16
inline constexpr uint8_t kSensorWindowRowsHigh = 0x08;
inline constexpr uint32_t kSensorExtraRows = 16;
// Bank 4.
inline constexpr uint8_t kSensorGainLow = 0x04;     // gain in 0.1 dB, 9 bits
inline constexpr uint8_t kSensorGainHigh = 0x05;
inline constexpr uint8_t kSensorBlackLow = 0x58;    // 9 bits
inline constexpr uint8_t kSensorBlackHigh = 0x59;

inline constexpr double kClocksPerUs = 74.9;
inline constexpr uint32_t kTrailerBytes = 4;
inline constexpr uint32_t kWidth = 1920;
inline constexpr uint32_t kHeight = 1200;
// The frame holds the window's rows and this many more.
inline constexpr uint32_t kFrameExtraLines = 54;
inline constexpr uint32_t kMinStartLine = 10;

// Pixels per transfer unit of the window registers: 8 in 8-bit mode, 20/3
// in high bit depth (3 units per 20 pixels), measured from 8 px before the
// window's left edge.
inline constexpr uint32_t kLeftOffset = 8;
inline constexpr uint32_t widthUnits(uint32_t pixels, bool highDepth)
{
    return (highDepth ? 3 * pixels / 20 : pixels >> 3) & 0x3FFF;
}
inline constexpr uint32_t unitsToPixels(uint32_t units, bool highDepth)
{
    return highDepth ? units * 20 / 3 : units * 8;
}

// The depth list: 18 sensor writes whose values depend on the depth.
struct DepthWrite {
    uint16_t port;
    uint16_t value8;
    uint16_t valueHigh;
};
inline constexpr std::array<DepthWrite, 18> kDepthList = {{
    {0x1002, 0xBC30, 0xBC10}, {0x1002, 0xBE45, 0xBE45}, {0x1002, 0xBF40, 0xBF20}, {0x1002, 0xC001, 0xC002},
    {0x1002, 0xC20A, 0xC20A}, {0x1002, 0xC601, 0xC603}, {0x1002, 0xD205, 0xD20F}, {0x1002, 0xD700, 0xD700},
    {0x1004, 0x1240, 0x1220}, {0x1004, 0x1340, 0x1320}, {0x1004, 0x1A0F, 0x1A08}, {0x1004, 0x2534, 0x2534},
    {0x1004, 0x26F3, 0x26F3}, {0x1005, 0x6704, 0x6704}, {0x1005, 0x6822, 0x6811}, {0x1005, 0x6C05, 0x6C05},
    {0x1005, 0x730C, 0x730C}, {0x1005, 0x750B, 0x7515},
}};

}  // namespace pharnox::usb::wire::tamzel
