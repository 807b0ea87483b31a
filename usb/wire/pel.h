// The register map of the PEL cameras (PELVANM, PELMIRM, PELSOTM), as both
// the model classes and the simulated boards use it: the FPGA block that
// times exposure, frame period, triggers and bursts in FPGA ticks (0xECxx),
// the run, mode and window registers of each board, and the start-up lists.
//
// PELVANM carries the VESDORM sensor and uses its register names and list
// helpers (vesdorm.h); PELMIRM and PELSOTM reach their sensors through the
// write port 0x1000 + page, value (register << 8) | data.
//
// The start-up lists are device data: the rows named here are fixed, the
// rows between them are filler of the same kind as vesdorm.h's, keeping
// every list's size and order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "usb/wire/vesdorm.h"

namespace pharnox::usb::wire::pel {

using vesdorm::Row;
inline constexpr uint16_t kTargetFpga = vesdorm::kTargetFpga;
inline constexpr uint16_t kTargetSensor = vesdorm::kTargetSensor;
inline constexpr uint16_t kTargetPause = vesdorm::kTargetPause;

// ---- Identity ------------------------------------------------------------------------
inline constexpr uint16_t kChipIdPelvanm = 0x492A;
inline constexpr uint16_t kChipIdPelmirm = 0x1291;
inline constexpr uint16_t kChipIdPelsotm = 0x432A;
inline constexpr uint16_t kChipIdRegisterV1 = 0xFFFF;
inline constexpr uint16_t kChipIdRegister = 0xFF00;
inline constexpr uint16_t kVersionRegisterV1 = 0xFEFF;
inline constexpr uint16_t kVersionRegister = 0xFE00;
// First-generation PELVANM boards from this version load the burst counter
// for continuous software triggering (feature bit 0x40).
inline constexpr uint16_t kContinuousBurstVersion = 260;
// PELMIRM boards from this version take the second frame-length pair and
// short single-frame exposures.
inline constexpr uint16_t kPelmirmFrameLengthPairVersion = 1030;
// The protocol level request (IN, one byte) and the level that adds
// feature bit 0x20000.
inline constexpr uint8_t kReqProtocolLevel = 0x10;
inline constexpr uint8_t kProtocolLevelFeature = 56;

// ---- Run control and the trigger block (every PEL board) -------------------------------
inline constexpr uint16_t kRunV1 = 0x0A00;  // first-generation PELVANM: 0xFFFF runs, 0 stops
inline constexpr uint16_t kRun = 0x0100;
inline constexpr uint16_t kDepth = 0x0200;
inline constexpr uint16_t kReadoutV1 = 0x2000;  // first-generation PELVANM readout mode
inline constexpr uint16_t kReadout = 0x0400;
inline constexpr uint16_t kFrameLengthHighV1 = 0x4000;
inline constexpr uint16_t kFrameLengthLowV1 = 0x5000;
inline constexpr uint16_t kFrameLengthHigh = 0x0500;
inline constexpr uint16_t kFrameLengthLow = 0x0600;
inline constexpr uint16_t kLineLengthV1 = 0x8000;
inline constexpr uint16_t kLineLength = 0x0700;
inline constexpr uint16_t kWindowWidth = 0x0800;  // width / 4
inline constexpr uint16_t kWindowHeight = 0x0900;
inline constexpr uint16_t kWindowLeft = 0x0A00;
inline constexpr uint16_t kWindowTop = 0x0B00;  // PELMIRM, PELSOTM: the mode word
inline constexpr uint16_t kCropWidthV1 = 0xA200;
inline constexpr uint16_t kCropHeightV1 = 0xA400;
inline constexpr uint16_t kCropLeftV1 = 0xA600;
inline constexpr uint16_t kCropTopV1 = 0xA800;
inline constexpr uint16_t kBufferReset = 0xB200;
inline constexpr uint16_t kReloadRegister = 0xB400;
inline constexpr uint16_t kReady = 0xEE00;
inline constexpr uint16_t kTemperatureV1 = 0x6000;
inline constexpr uint16_t kTemperature = 0x4000;

inline constexpr uint16_t kArm = 0xEC00;            // 1 armed (trigger modes), 0 free run
inline constexpr uint16_t kTriggerSource = 0xEC01;  // 5: software
inline constexpr uint16_t kBurstLow = 0xEC03;
inline constexpr uint16_t kExpoTicksHigh = 0xEC05;  // bits 32-47
inline constexpr uint16_t kExpoTicksMid = 0xEC06;   // bits 16-31
inline constexpr uint16_t kExpoTicksLowV1 = 0xEC09;
inline constexpr uint16_t kExpoTicksLow = 0xEC10;
inline constexpr uint16_t kPulse = 0xEC0A;          // 0, 1, 0 releases one burst
inline constexpr uint16_t kBurstHighV1 = 0xEC0C;
inline constexpr uint16_t kBurstHigh = 0xEC0E;
inline constexpr uint16_t kMixedV1 = 0xEC30;        // external trigger also takes software triggers
inline constexpr uint16_t kMixed = 0xEC29;
inline constexpr uint16_t kSequencer = 0xEC50;
inline constexpr uint16_t kSequencerIndex = 0xEC52;
inline constexpr uint16_t kLineCount = 0xEC66;
inline constexpr uint16_t kDoubleCount = 0xEC69;    // global reset / long exposure: two counts a frame
inline constexpr uint16_t kSoftwareSource = 5;
inline constexpr uint16_t kContinuous = 0xFFFF;

// ---- Clocks ----------------------------------------------------------------------------
inline constexpr uint32_t kTicksPerUsV1 = 20;  // first-generation PELVANM FPGA
inline constexpr uint32_t kTicksPerUs = 50;
inline constexpr uint32_t kPelmirmLineClockPerUs = 72;  // PELMIRM line lengths
// Trailer time stamps: ticks per microsecond.
inline constexpr double kStampTicksPerUs = 100.0;
inline constexpr double kPelmirmStampTicksPerUs = 180.0;
inline constexpr uint32_t kTrailerBytes = 68;

// ---- PELVANM -----------------------------------------------------------------------------
struct Size {
    uint32_t width, height;
};
inline constexpr std::array<Size, 4> kPelvanmSizesV1 = {{{8256, 5616}, {4128, 2808}, {2048, 1080}, {1360, 720}}};
inline constexpr std::array<Size, 8> kPelvanmSizesV4 = {
    {{8256, 5616}, {4080, 2808}, {7408, 5556}, {3696, 2778}, {8176, 4320}, {4096, 2160}, {2048, 1080}, {1360, 720}}};

// The fourth generation's sensor window by index (0..5); 6 and 7 are FPGA
// crops of a fixed sensor window. crop left and top are the FPGA's.
struct PelvanmWindow {
    vesdorm::WindowScheme scheme;
    uint16_t cropLeft, cropTop;
};
inline constexpr std::array<PelvanmWindow, 6> kPelvanmWindowsV4 = {{
    {{96, 184, 3, 0, 5616, 0x10, 62, 46, 0x1F}, 14, 31},
    {{48, 136, 2, 1, 2808, 0x08, 24, 16, 0x3F}, 7, 16},
    {{96, 184, 3, 0, 5556, 0x20, 48, 16, 0x1F}, 13, 31},
    {{48, 136, 2, 0, 2778, 0x10, 32, 16, 0x3F}, 7, 17},
    {{96, 176, 3, 0, 4320, 0x20, 48, 16, 0x1F}, 17, 31},
    {{48, 128, 2, 0, 2160, 0x08, 24, 16, 0x3F}, 7, 9},
}};
inline constexpr uint16_t kSensorGlobalReset = 0x3008;

// First-generation mode lists: 2x2 169 pairs, the crops 178, full 201.
inline constexpr auto kPelvanmBinnedV1 = vesdorm::deviceList<169>(
    std::array<Row, 8>{{{0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77},
                        {0x3068, 0x1A}, {0x3069, 0x00}, {0x3080, 0x01}}},
    vesdorm::kNoRows);
inline constexpr auto kPelvanmCropV1 = vesdorm::deviceList<178>(
    std::array<Row, 5>{{{0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25}, {0x3064, 0x78}}},
    vesdorm::kNoRows);
inline constexpr auto kPelvanmFullV1 = vesdorm::deviceList<201>(
    std::array<Row, 8>{{{0x3004, 0x1C}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA7}, {0x3047, 0x02},
                        {0x304E, 0x0B}, {0x304F, 0x2A}, {0x3052, 0xEE}}},
    vesdorm::kNoRows);
// Fourth generation: the main list of 205 rows and mode lists by index.
inline constexpr auto kPelvanmMainV4 = vesdorm::deviceList<205>(
    std::array<Row, 5>{{{0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x2A}, {0x3062, 0x25}, {0x3064, 0x78}}},
    std::array<Row, 4>{{{0x3EF6, 0x00}, {0x3EF8, 0x10}, {0x3EFA, 0x00}, {0x3EFC, 0x10}}});
inline constexpr auto kPelvanmModeF = vesdorm::deviceList<56>(vesdorm::kNoRows, vesdorm::kNoRows);
inline constexpr auto kPelvanmMode1 = vesdorm::deviceList<24>(vesdorm::kNoRows, vesdorm::kNoRows);
inline constexpr auto kPelvanmModeB = vesdorm::deviceList<35>(vesdorm::kNoRows, vesdorm::kNoRows);
inline constexpr auto kPelvanmMode4 = vesdorm::deviceList<71>(vesdorm::kNoRows, vesdorm::kNoRows);
inline constexpr auto kPelvanmModeCrop = vesdorm::deviceList<33>(vesdorm::kNoRows, vesdorm::kNoRows);
// The sizes the boards check the mode lists against.
inline constexpr size_t pelvanmModeListSizeV4(uint8_t index)
{
    constexpr size_t sizes[] = {56, 24, 56, 35, 71, 35, 33, 33};
    return sizes[index < 8 ? index : 7];
}
inline constexpr size_t pelvanmModeListSizeV1(uint8_t index)
{
    return index == 1 ? 169 : index == 2 || index == 3 ? 178 : 201;
}

// ---- Sensor write port (PELMIRM, PELSOTM) ------------------------------------------------
inline constexpr uint16_t kSensorPort = 0x1000;  // + page
struct PortRow {
    uint8_t page, reg, data;
};
inline constexpr uint16_t portRegister(uint8_t page) { return uint16_t(kSensorPort + page); }
inline constexpr uint16_t portValue(uint8_t reg, uint8_t data) { return uint16_t(reg << 8 | data); }
// A device pause inside a port list (page 0xFF): data milliseconds.
inline constexpr uint8_t kPausePage = 0xFF;
// Filler rows of the port lists: the sensor's reserved test registers
// 0xF0..0xFF of a page.
inline constexpr PortRow portFiller(uint8_t page, size_t i) { return {page, uint8_t(0xF0 + (i & 0x0F)), 0x00}; }

template <size_t N, size_t H, size_t T>
constexpr std::array<PortRow, N> portList(const std::array<PortRow, H>& head, const std::array<PortRow, T>& tail,
                                          uint8_t firstPage, uint8_t lastPage)
{
    static_assert(H + T <= N);
    std::array<PortRow, N> out{};
    const size_t span = size_t(lastPage - firstPage) + 1;
    for (size_t i = 0; i < N; ++i) {
        if (i < H)
            out[i] = head[i];
        else if (i >= N - T)
            out[i] = tail[i - (N - T)];
        else
            out[i] = portFiller(uint8_t(firstPage + (i * span) / N), i);
    }
    return out;
}

// ---- PELMIRM -------------------------------------------------------------------------------
inline constexpr std::array<Size, 3> kPelmirmSizesV4 = {{{6224, 4168}, {3104, 2084}, {2064, 1386}}};
inline constexpr std::array<Size, 4> kPelmirmSizesV5 = {{{6224, 4168}, {3104, 2084}, {3104, 2084}, {2064, 1386}}};
inline constexpr uint16_t kLongExposureFlag = 0x1F03;
inline constexpr uint16_t kFullOutputFormat = 0x1F02;
inline constexpr uint16_t kPelmirmStartWord = 0x1F04;
inline constexpr uint16_t kShortFlag = 0x1F0C;
inline constexpr uint16_t kFrameLengthPairHigh = 0x1F0A;
inline constexpr uint16_t kFrameLengthPairLow = 0x1F0B;
inline constexpr uint16_t kBinning3Extra = 0x2000;  // the binning-3 table's leading FPGA record
inline constexpr uint32_t kPelmirmTableRows = 125;
// Exposures from this long (microseconds) use the long-exposure mode in
// trigger modes.
inline constexpr uint32_t kLongExposureUs = 5000000;

enum class PelmirmTable : uint8_t { Full8, Full8LowNoise, FullHigh, FullHighLowNoise, Binning2, Binning3 };
// One of the six mode tables: 125 sensor writes over pages 0 to 0x0A (the
// binning-3 table is preceded by its FPGA record, see kBinning3Extra).
// Telling rows: 0:0x01 the readout (0, 1 in low noise, 5 binning 2, 7
// binning 3), 0:0x2A 0x0A full or 4 binned, 2:0xD3 low noise; 48 rows
// differ between the 8-bit and high-depth full tables.
constexpr std::array<PortRow, kPelmirmTableRows> pelmirmTable(PelmirmTable t)
{
    const bool lowNoise = t == PelmirmTable::Full8LowNoise || t == PelmirmTable::FullHighLowNoise;
    const bool binned = t == PelmirmTable::Binning2 || t == PelmirmTable::Binning3;
    const bool high = t == PelmirmTable::FullHigh || t == PelmirmTable::FullHighLowNoise;
    const uint8_t readout = t == PelmirmTable::Binning2 ? 5 : t == PelmirmTable::Binning3 ? 7 : lowNoise ? 1 : 0;
    std::array<PortRow, kPelmirmTableRows> out = portList<kPelmirmTableRows>(
        std::array<PortRow, 3>{{{0, 0x01, readout}, {0, 0x2A, uint8_t(binned ? 0x04 : 0x0A)},
                                {2, 0xD3, uint8_t(lowNoise ? 1 : 0)}}},
        std::array<PortRow, 0>{}, 0x00, 0x0A);
    if (high) {
        for (size_t i = 0; i < 48; ++i)
            out[3 + i].data = 0x01;
    }
    return out;
}

// ---- PELSOTM -------------------------------------------------------------------------------
inline constexpr Size kPelsotmSize = {1600, 1100};
// The sensor initialisation table: 164 sensor writes over pages 2 to 0x19,
// then a device pause of 5 ms.
inline constexpr size_t kPelsotmInitRows = 165;
inline constexpr auto kPelsotmInit = portList<kPelsotmInitRows>(
    std::array<PortRow, 5>{{{4, 0x00, 0x05}, {0x17, 0x03, 0x0F}, {2, 0x05, 0x55}, {0x11, 0x06, 0xF1}, {8, 0x08, 0x4A}}},
    std::array<PortRow, 4>{{{0x10, 0xF5, 0x00}, {0x13, 0xF6, 0x00}, {0x13, 0xF8, 0xFB}, {kPausePage, 0, 5}}}, 0x02,
    0x19);
// The sensor's hold around exposure and gain writes: page 2, register 0x34.
inline constexpr uint8_t kPelsotmHoldPage = 2;
inline constexpr uint8_t kPelsotmHoldReg = 0x34;

}  // namespace pharnox::usb::wire::pel
