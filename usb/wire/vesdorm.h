// The register map of the VESDORM cameras, as both the model classes and
// the simulated boards use it: the Sony sensor's own registers (16-bit
// addresses, 8-bit values) and the FPGA registers of the two board
// generations, the sensor's window scheme, and the start-up lists.
//
// The start-up lists are device data: the rows named here are fixed, the
// rows between them are the sensor's start-up values, which the sensor's
// register documentation supplies. Until it does, those rows are filled by
// fillerRow() with writes to the sensor's reserved test block; every list keeps its size and order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pharnox::usb::wire::vesdorm {

inline constexpr uint16_t kChipIdRegisterV1 = 0xFFFF;
inline constexpr uint16_t kChipIdRegisterV4 = 0xFF00;
inline constexpr uint16_t kChipId = 0x294A;
inline constexpr uint16_t kVersionRegister = 0xFEFF;
// FPGA versions from which the boards change behaviour.
inline constexpr uint16_t kV1NewTransfer = 1024;   // transfer units, buffer reset, 68-byte trailer
inline constexpr uint16_t kV4Taillight = 1056;     // feature bit 16, tail light

// Bulk-record targets.
inline constexpr uint16_t kTargetFpga = 0x02BA;
inline constexpr uint16_t kTargetSensor = 0x0120;
inline constexpr uint16_t kTargetPause = 0xFFFF;

// ---- Sensor registers ----------------------------------------------------------------
inline constexpr uint16_t kSensorFirst = 0x3000;
inline constexpr uint16_t kSensorLast = 0x3EFF;
inline constexpr uint16_t kSensorStandby = 0x3000;   // 0x13 reset, 0x12 programming, 0x02, 0x00 running
inline constexpr uint16_t kSensorGainLow = 0x300A;
inline constexpr uint16_t kSensorGainHigh = 0x300B;
inline constexpr uint16_t kSensorLongLow = 0x300E;   // long-exposure pair: 0xE7, 3 (999)
inline constexpr uint16_t kSensorLongHigh = 0x300F;
inline constexpr uint16_t kSensorDigitalGain = 0x3012;
inline constexpr uint16_t kSensorHold = 0x302B;
inline constexpr uint16_t kSensorShutterLow = 0x302C;
inline constexpr uint16_t kSensorShutterHigh = 0x302D;
inline constexpr uint16_t kSensorOutput = 0x3033;    // 0x30 stopped, 0x20 running, 0x10 reset
inline constexpr uint16_t kSensorBlackLevel = 0x3042;
inline constexpr uint16_t kSensorLineLength = 0x3084;  // low byte; 0x3085 high, repeated at 0x3086 and 0x30AC
inline constexpr uint16_t kSensorLineLength2 = 0x3086;
inline constexpr uint16_t kSensorLineLength3 = 0x30AC;
inline constexpr uint16_t kSensorConversionGain = 0x3092;
inline constexpr uint16_t kSensorFrameLength = 0x30A9;  // 0x30A9, 0x30AA, 0x30AB (4 bits)
inline constexpr uint16_t kSensorReadoutMode = 0x312F;  // 0x20 full, 0x10 or 8 binned 2x2

// Sensor window registers: 14-bit quantities as a low byte and a high part.
inline constexpr uint16_t kSensorHStart = 0x3036;
inline constexpr uint16_t kSensorHEnd = 0x3038;
inline constexpr uint16_t kSensorRowsCut = 0x30DE;
inline constexpr uint16_t kSensorVStart = 0x30E0;
inline constexpr uint16_t kSensorOutputRows = 0x3130;
inline constexpr uint16_t kSensorValidRows = 0x3132;

// The sensor's clock: line length units per microsecond.
inline constexpr uint32_t kClocksPerUsV1 = 60;
inline constexpr uint32_t kClocksPerUsV4 = 48;

// ---- FPGA registers -----------------------------------------------------------------
inline constexpr uint16_t kFpgaFrameCount = 0x0100;  // V4: 0 stop, n frames, 0xFFFF continuous
inline constexpr uint16_t kFpgaDepth = 0x0200;
inline constexpr uint16_t kFpgaReadoutV4 = 0x0400;   // the resolution index
inline constexpr uint16_t kFpgaFrameLengthHigh = 0x0500;
inline constexpr uint16_t kFpgaFrameLengthLow = 0x0600;
inline constexpr uint16_t kFpgaLineLength = 0x0700;
inline constexpr uint16_t kFpgaCropWidthV4 = 0x0800;  // V4 crop: width / 4, height, left, top
inline constexpr uint16_t kFpgaCropHeightV4 = 0x0900;
inline constexpr uint16_t kFpgaCropLeftV4 = 0x0A00;
inline constexpr uint16_t kFpgaCropTopV4 = 0x0B00;
inline constexpr uint16_t kFpgaFan = 0x0C00;          // V1: the fan value of the start-up
inline constexpr uint16_t kFpgaReadoutV1 = 0x2000;    // 1 full, 0 2x2, the index for the crops
inline constexpr uint16_t kFpgaLed = 0x2000;          // V4: LED and tail light
// The transfer registers and (fourth generation) the frame buffer's
// registers 0xB600..0xBE00 are those of frame_buffer.h.
inline constexpr uint16_t kFpgaCropWidthV1 = 0xA200;  // V1 crop: width in units, height, left, top
inline constexpr uint16_t kFpgaCropHeightV1 = 0xA400;
inline constexpr uint16_t kFpgaCropLeftV1 = 0xA600;
inline constexpr uint16_t kFpgaCropTopV1 = 0xA800;
// The hardware reset request (no data).
inline constexpr uint8_t kReqHardwareReset = 0x25;
inline constexpr uint16_t kFpgaBufferReset = 0xB200;
inline constexpr uint16_t kFpgaReady = 0xEE00;
inline constexpr uint16_t kFpgaTemperatureV1 = 0x6000;
inline constexpr uint16_t kFpgaTemperatureV4 = 0x4000;

// ---- Resolutions ------------------------------------------------------------------------
// The sensor's modes, by the first generation's index.
enum class Mode : uint8_t { Full, Binned, Crop2048, Crop1360, FourK };
struct Size {
    uint32_t width, height;
};
inline constexpr std::array<Size, 4> kSizesV1 = {{{8176, 5616}, {4128, 2808}, {2048, 1080}, {1360, 720}}};
inline constexpr std::array<Size, 4> kSizesV4 = {{{4128, 2808}, {4096, 2160}, {2048, 1080}, {1360, 720}}};
inline constexpr Mode modeV1(uint8_t index)
{
    constexpr Mode modes[] = {Mode::Full, Mode::Binned, Mode::Crop2048, Mode::Crop1360};
    return modes[index < 4 ? index : 3];
}
inline constexpr Mode modeV4(uint8_t index)
{
    constexpr Mode modes[] = {Mode::Binned, Mode::FourK, Mode::Crop2048, Mode::Crop1360};
    return modes[index < 4 ? index : 3];
}
inline constexpr bool isCrop(Mode m) { return m == Mode::Crop2048 || m == Mode::Crop1360; }

// One sensor write of a list (register 0xFFFF: a pause of value ms).
struct Row {
    uint16_t reg;
    uint8_t value;
};

// ---- The sensor's window -------------------------------------------------------------
// How the sensor frames a window in each readout: offsets of the horizontal
// start and end, the vertical start's unit and offset, the rows its readout
// covers, the mode word and the extra output and valid rows.
struct WindowScheme {
    uint32_t hStart;       // x + this
    uint32_t hEnd;         // x + w + this
    uint32_t vShift;       // vertical start = (y >> vShift) + vOffset
    uint32_t vOffset;
    uint32_t sensorRows;   // rows cut = (sensorRows - h) >> vShift
    uint8_t mode;
    uint32_t outputRows;   // h + this
    uint32_t validRows;    // h + this
    uint8_t vStartHighMask;
};
inline constexpr WindowScheme kWindowFull = {96, 176, 3, 0, 5616, 0x20, 48, 16, 0x1F};
inline constexpr WindowScheme kWindowBinnedOld = {48, 88, 2, 0, 2808, 0x10, 32, 16, 0x3F};
inline constexpr WindowScheme kWindowBinned = {48, 136, 2, 1, 2808, 0x08, 54, 46, 0x3F};
inline constexpr WindowScheme kWindowFourK = {48, 128, 2, 0, 2160, 0x08, 24, 16, 0x3F};

// The 17 sensor writes that program a window (x, y, w, h) in a scheme.
inline constexpr size_t kWindowRows = 17;
inline constexpr std::array<Row, kWindowRows> windowRows(const WindowScheme& s, uint32_t x, uint32_t y, uint32_t w,
                                                        uint32_t h)
{
    const uint32_t hs = x + s.hStart;
    const uint32_t he = x + w + s.hEnd;
    const uint32_t vs = (y >> s.vShift) + s.vOffset;
    const uint32_t cut = h < s.sensorRows ? (s.sensorRows - h) >> s.vShift : 0;
    const uint32_t out = h + s.outputRows;
    const uint32_t valid = h + s.validRows;
    return {{
        {0x3034, 0x00}, {0x3035, 0x01},
        {kSensorHStart, uint8_t(hs)}, {uint16_t(kSensorHStart + 1), uint8_t((hs >> 8) & 0x3F)},
        {kSensorHEnd, uint8_t(he)}, {uint16_t(kSensorHEnd + 1), uint8_t((he >> 8) & 0x3F)},
        {0x30DD, 0x01},
        {kSensorVStart, uint8_t(vs)}, {uint16_t(kSensorVStart + 1), uint8_t((vs >> 8) & s.vStartHighMask)},
        {kSensorRowsCut, uint8_t(cut)}, {uint16_t(kSensorRowsCut + 1), uint8_t((cut >> 8) & 0x3F)},
        {0x30E2, 0x00},
        {kSensorReadoutMode, s.mode},
        {kSensorOutputRows, uint8_t(out)}, {uint16_t(kSensorOutputRows + 1), uint8_t((out >> 8) & 0x1F)},
        {kSensorValidRows, uint8_t(valid)}, {uint16_t(kSensorValidRows + 1), uint8_t((valid >> 8) & 0x1F)},
    }};
}

// The sensor's line length S in its three register pairs, inside the hold.
inline constexpr std::array<Row, 8> lineLengthRows(uint32_t S)
{
    return {{
        {kSensorHold, 1},
        {kSensorLineLength, uint8_t(S)},  {uint16_t(kSensorLineLength + 1), uint8_t(S >> 8)},
        {kSensorLineLength2, uint8_t(S)}, {uint16_t(kSensorLineLength2 + 1), uint8_t(S >> 8)},
        {kSensorLineLength3, uint8_t(S)}, {uint16_t(kSensorLineLength3 + 1), uint8_t(S >> 8)},
        {kSensorHold, 0},
    }};
}

// ---- Transfer plans -------------------------------------------------------------------
// First generation: per row, q full blocks of 64 units and r units more,
// and B blocks a frame.
struct RowPlan {
    uint32_t q, r, blocks;
};
inline constexpr RowPlan rowPlan(uint32_t W, uint32_t H, bool newTransfer, bool highDepth)
{
    uint32_t q, r, last;
    if (!newTransfer && !highDepth) {
        q = (W >> 9) & 0x7F, r = (W >> 3) & 0x3F, last = (W & 0x1F8) != 0;
    } else if (!newTransfer) {
        q = (W >> 8) & 0xFF, r = (W >> 2) & 0x3F, last = (W & 0xFC) != 0;
    } else if (!highDepth) {
        q = (W >> 10) & 0x3F, r = (W >> 4) & 0x3F, last = (W & 0x3FF) >= 8;
    } else {
        q = (W >> 9) & 0x7F, r = (W >> 3) & 0x3F, last = (W & 0x1FF) >= 4;
    }
    return {q, r, (q + last) * H};
}
// ---- Start-up lists --------------------------------------------------------------------

// List A: the sensor's interface set-up, both generations.
inline constexpr std::array<Row, 11> kListA = {{
    {0x31E8, 0x20}, {0x31E9, 0x01}, {0x3122, 0x02}, {0x3129, 0x90}, {0x312A, 0x02}, {0x311F, 0x00},
    {0x3123, 0x00}, {0x3124, 0x00}, {0x3125, 0x01}, {0x3127, 0x02}, {0x312D, 0x02},
}};
// The fourth generation's second list.
inline constexpr std::array<Row, 7> kListV4Second = {{
    {0x3000, 0x12}, {0x3A43, 0x00}, {0x310B, 0x00}, {0x3008, 0x00}, {0x3019, 0x00}, {0x3042, 0x00},
    {0x3043, 0x00},
}};

// A row of the sensor's start-up values not yet taken from its register
// documentation: the sensor's reserved test block 0x3D00..0x3DFF, which
// no sequence reads.
inline constexpr uint16_t kFillerBlock = 0x3D00;
inline constexpr Row fillerRow(size_t i) { return {uint16_t(kFillerBlock + (i & 0xFF)), 0x00}; }

// A list of n rows: the given head rows, filler, then the given tail rows.
template <size_t N, size_t H, size_t T>
constexpr std::array<Row, N> deviceList(const std::array<Row, H>& head, const std::array<Row, T>& tail)
{
    static_assert(H + T <= N);
    std::array<Row, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = i < H ? head[i] : i >= N - T ? tail[i - (N - T)] : fillerRow(i);
    return out;
}

// The main list: 227 rows (first generation), 145 (fourth).
inline constexpr std::array<Row, 5> kMainHeadV1 = {{{0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25},
                                                    {0x3064, 0x78}}};
inline constexpr std::array<Row, 4> kMainTailV1 = {{{0x3EF6, 0x00}, {0x3EF8, 0x10}, {0x3EFA, 0x00}, {0x3EFC, 0x10}}};
inline constexpr auto kMainV1 = deviceList<227>(kMainHeadV1, kMainTailV1);
inline constexpr std::array<Row, 3> kMainHeadV4 = {{{0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}}};
inline constexpr std::array<Row, 2> kMainTailV4 = {{{0x3142, 0x5F}, {0x3143, 0x00}}};
inline constexpr auto kMainV4 = deviceList<145>(kMainHeadV4, kMainTailV4);

// The first generation's mode lists: full 31 rows, 2x2 24 rows (8-bit and
// high bit depth), the crops 32 rows each.
inline constexpr std::array<Row, 0> kNoRows = {};
inline constexpr auto kModeFullV1 = deviceList<31>(
    std::array<Row, 8>{{{0x3004, 0x1C}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA7}, {0x3047, 0x01},
                        {0x304E, 0x0B}, {0x304F, 0x2A}, {0x3052, 0xEE}}},
    kNoRows);
inline constexpr auto kModeBinned8V1 = deviceList<24>(
    std::array<Row, 8>{{{0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77},
                        {0x3068, 0x1A}, {0x3069, 0x00}, {0x3080, 0x01}}},
    kNoRows);
// High bit depth: the 8-bit list with nine rows replaced.
inline constexpr std::array<Row, 24> binnedHighV1()
{
    std::array<Row, 24> out = kModeBinned8V1;
    out[1] = {0x3005, 0x0B};
    out[5] = {0x3068, 0x44};
    out[7] = {0x3080, 0x00};
    out[8] = {0x30A8, 0x03};
    out[9] = {0x357F, 0x0A};
    out[10] = {0x3580, 0x09};
    out[11] = {0x3581, 0x07};
    out[12] = {0x3583, 0x51};
    out[13] = {0x3600, 0x90};
    return out;
}
inline constexpr auto kModeBinnedHighV1 = binnedHighV1();
inline constexpr auto kModeCrop2048V1 = deviceList<32>(
    std::array<Row, 5>{{{0x3004, 0x0A}, {0x3005, 0x26}, {0x3006, 0x00}, {0x3007, 0xA1}, {0x3030, 0x33}}}, kNoRows);
inline constexpr auto kModeCrop1360V1 = deviceList<32>(
    std::array<Row, 5>{{{0x3004, 0x4F}, {0x3005, 0x35}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}}}, kNoRows);

// The fourth generation's mode lists: an FPGA readout record, then sensor
// rows: 24 from 0x3004 to 0x3ED1 for the 2x2 and 4K modes (three
// variants), 37 for the crops.
inline constexpr std::array<Row, 1> kModeTailV4 = {{{0x3ED1, 0x00}}};
inline constexpr auto kModeBinned8V4 = deviceList<24>(std::array<Row, 1>{{{0x3004, 0x00}}}, kModeTailV4);
inline constexpr auto kModeBinnedHighV4 =
    deviceList<24>(std::array<Row, 2>{{{0x3004, 0x00}, {0x3005, 0x0B}}}, kModeTailV4);
inline constexpr auto kModeFourKV4 = deviceList<24>(std::array<Row, 1>{{{0x3004, 0x1C}}}, kModeTailV4);
inline constexpr auto kModeCrop2048V4 = deviceList<37>(std::array<Row, 1>{{{0x3004, 0x0A}}}, kNoRows);
inline constexpr auto kModeCrop1360V4 = deviceList<37>(std::array<Row, 1>{{{0x3004, 0x4F}}}, kNoRows);

// The fourth generation's post list (a pause of 16 ms in the middle).
inline constexpr uint16_t kPauseRow = 0xFFFF;
inline constexpr std::array<Row, 6> kPostV4 = {{
    {0x3000, 0x02}, {0x35E5, 0x92}, {0x35E5, 0x9A}, {kPauseRow, 16}, {0x3033, 0x10}, {0x3000, 0x00},
}};

// The frame trailer: the first generation's is 12 bytes below FPGA version
// 1024; from there on, and always on the fourth, 68 bytes with a sequence
// number and a time counter.
inline constexpr uint32_t kTrailerShort = 12;
inline constexpr uint32_t kTrailerLong = 68;
inline constexpr double kTicksPerUsV1 = 100.0;
inline constexpr double kTicksPerUsV4 = 180.0;

}  // namespace pharnox::usb::wire::vesdorm
