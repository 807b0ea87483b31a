// The register map of the first TAMRIK interface-board generation (the V3
// cameras), as both the model classes and the simulated board use it:
// interface-board registers, the sensor write port, the readout modes of the
// four resolutions and the window margins of each readout.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox::usb::wire::tamrik_v3 {

inline constexpr uint16_t kChipIdRegister = 0xFFFF;
inline constexpr uint16_t kChipId = 0x183C;
inline constexpr uint16_t kVersionRegister = 0xFEFF;

// Interface-board registers.
inline constexpr uint16_t kRegDepth = 0x0200;        // 1: high bit depth
inline constexpr uint16_t kRegFrameCount = 0x0A00;   // 0 stop, n frames, 0xFFFF continuous
inline constexpr uint16_t kRegFan = 0x0C00;
inline constexpr uint16_t kRegReadout = 0x2000;      // readout mode = resolution index
inline constexpr uint16_t kRegFrameLengthHigh = 0x4000;
inline constexpr uint16_t kRegFrameLengthLow = 0x5000;
inline constexpr uint16_t kRegPacking = 0x5A00;      // (rest in 8-byte units << 8) + whole 512-byte blocks
inline constexpr uint16_t kRegBlocksLow = 0x5C00;    // 512-byte blocks per frame
inline constexpr uint16_t kRegBlocksHigh = 0x5E00;
inline constexpr uint16_t kRegLineLength = 0x8000;   // sensor clocks per line
inline constexpr uint16_t kRegWindowWidth = 0xA200;  // width / 4
inline constexpr uint16_t kRegWindowHeight = 0xA400;
inline constexpr uint16_t kRegWindowLeft = 0xA600;   // left / 4 + margin
inline constexpr uint16_t kRegWindowTop = 0xA800;    // top + margin
inline constexpr uint16_t kRegLongExposure = 0xB600;
inline constexpr uint16_t kRegLongExposureArm = 0xE600;
inline constexpr uint16_t kRegUpdate = 0xE800;       // 0 before a reprogramming, 1 after

// Sensor write port: register kSensorPort + bank takes (sensor register << 8)
// + data.
inline constexpr uint16_t kSensorPort = 0x1000;
inline constexpr std::array<uint8_t, 4> kSensorBanks = {0, 3, 5, 6};

// Bank-0 sensor registers.
inline constexpr uint8_t kSensorState = 0x00;        // 0x03 reset, 0x02 standby, 0x00 running, 0x10 long exposure
inline constexpr uint8_t kSensorLongExposure = 0x08;
inline constexpr uint8_t kSensorGainLow = 0x09;
inline constexpr uint8_t kSensorGainHigh = 0x0A;
inline constexpr uint8_t kSensorStartLineLow = 0x0B;
inline constexpr uint8_t kSensorStartLineHigh = 0x0C;
inline constexpr uint8_t kSensorBlackLevel = 0x45;
inline constexpr uint8_t kSensorWindowTopLow = 0x6F;
inline constexpr uint8_t kSensorWindowTopHigh = 0x70;
inline constexpr uint8_t kSensorCutLow = 0x71;        // half the lines cut from the frame
inline constexpr uint8_t kSensorCutHigh = 0x72;

// Sensor clocks per microsecond of the line length.
inline constexpr uint32_t kClocksPerUs = 48;
// Bytes the board sends after each frame.
inline constexpr uint32_t kTrailerBytes = 20;
inline constexpr uint32_t kFullWidth = 5440;
inline constexpr uint32_t kFullHeight = 3648;
// The exposure start line never goes above the frame's last 15 lines.
inline constexpr uint32_t kMinStartLine = 15;

// One readout mode: sensor bank-0 registers 0x03 to 0x07, the sensor lines
// read per output line, and the margins of the board's window start.
struct Readout {
    std::array<uint8_t, 5> sensor;   // registers 0x03 .. 0x07 (8-bit form at mode 0)
    uint32_t linesPerRow;
    uint32_t leftMargin;             // in units of 4 pixels
    uint32_t topMargin;
};

inline constexpr std::array<Readout, 4> kReadouts = {{
    {{0x00, 0x00, 0x01, 0x20, 0x50}, 1, 30, 41},
    {{0x00, 0x54, 0x41, 0x00, 0x00}, 1, 20, 17},
    {{0x22, 0x19, 0x11, 0x50, 0x00}, 2, 17, 15},
    {{0x33, 0x2E, 0x18, 0x10, 0x00}, 3, 11, 15},
}};

// The sensor's start-up values: 27 writes through banks 0, 3, 5 and 6 as
// (port register, (sensor register << 8) + data).
struct PortWrite {
    uint16_t port;
    uint16_t value;
};
inline constexpr std::array<PortWrite, 27> kSensorStartup = {{
    {0x1000, 0x5837}, {0x1000, 0x5A2B}, {0x1003, 0x1211}, {0x1003, 0x5500}, {0x1003, 0x8100}, {0x1005, 0x2E02},
    {0x1003, 0x5601}, {0x1003, 0x5700}, {0x1003, 0x8206}, {0x1003, 0x8300}, {0x1003, 0x8A01}, {0x1003, 0x8B00},
    {0x1005, 0x2F00}, {0x1005, 0x3005}, {0x1005, 0x3101}, {0x1005, 0x3A13}, {0x1005, 0x3B00}, {0x1005, 0x4C40},
    {0x1005, 0x4D01}, {0x1005, 0x6A0C}, {0x1005, 0x7B24}, {0x1005, 0x8C1E}, {0x1005, 0xB702}, {0x1005, 0xD200},
    {0x1005, 0xD314}, {0x1006, 0x5C01}, {0x1006, 0x5E01},
}};

// Readout mode 0 in high bit depth: registers 0x05 and 0x06 differ.
inline constexpr uint8_t kMode0HighReg05 = 0x03;
inline constexpr uint8_t kMode0HighReg06 = 0x30;

}  // namespace pharnox::usb::wire::tamrik_v3
