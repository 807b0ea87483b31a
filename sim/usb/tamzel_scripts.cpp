// The TAMZEL board's operations as the model's programming writes them:
// the start-up with its depth list, the window in transfer units, the
// frame count, the mode change and the stop, and the rules of the values
// the model computes (exposure, gain and black level inside the sensor's
// register hold, line length, window). Every row and value here is written
// from the model description.
#include <algorithm>
#include <array>
#include <cmath>

#include "sim/usb/tamzel_board.h"

namespace pharnox::sim {

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1200;
// Line lengths by USB generation (3, 2) and speed level, {8-bit, high}.
constexpr uint16_t kLines[2][3][2] = {{{740, 1500}, {480, 975}, {370, 750}},
                                      {{8600, 17220}, {5600, 11400}, {4300, 8610}}};
constexpr uint16_t kAboveTable = 1500;
// The highest gain code: 0.1 dB of the models' largest gain (5000 %).
const uint32_t kMaxGainCode = uint32_t(std::trunc(std::log10(50.0) * 200));

// The depth list: write-port register, 8-bit value, high-bit-depth value.
struct DepthRow {
    uint8_t bank;
    uint16_t value8, valueHigh;
};
constexpr DepthRow kDepthList[] = {
    {2, 0xBC30, 0xBC10}, {2, 0xBE45, 0xBE45}, {2, 0xBF40, 0xBF20}, {2, 0xC001, 0xC002}, {2, 0xC20A, 0xC20A},
    {2, 0xC601, 0xC603}, {2, 0xD205, 0xD20F}, {2, 0xD700, 0xD700}, {4, 0x1240, 0x1220}, {4, 0x1340, 0x1320},
    {4, 0x1A0F, 0x1A08}, {4, 0x2534, 0x2534}, {4, 0x26F3, 0x26F3}, {5, 0x6704, 0x6704}, {5, 0x6822, 0x6811},
    {5, 0x6C05, 0x6C05}, {5, 0x730C, 0x730C}, {5, 0x750B, 0x7515},
};

bool anyByte(uint8_t) { return true; }
bool anyValue(uint16_t) { return true; }

}  // namespace

bool TamzelBoard::exposureFits(uint16_t frameLengthLow) const
{
    // Lines of at least 1; base b = frame height + 54; s = b - n and v = b
    // while n < b - 10, else s = 10 and v = n + 10.
    const uint64_t base = uint64_t(reg(0xA400)) + 54;
    const uint32_t start = uint32_t(sensorRegister(2, 0x9B) & 0x0F) << 8 | sensorRegister(2, 0x9A);
    const uint64_t frame = uint64_t(reg(0x4000)) << 16 | frameLengthLow;
    if (frame == base)
        return start >= 10 && start + 1 <= base;
    return frame > base && start == 10;
}

bool TamzelBoard::windowFits(uint16_t startUnits) const
{
    // Width and start in the depth's transfer units: 8 pixels, or 3 units
    // per 20 pixels of a window on the 40-pixel grid; the start counts from
    // 8 pixels before the left edge.
    const uint32_t units = reg(0xA200);
    uint32_t w = 0, x = 0;
    if (highDepth()) {
        if (units % 6 != 0 || startUnits % 6 != 1)
            return false;
        w = units / 6 * 40;
        x = uint32_t(startUnits) / 6 * 40;
    } else {
        if (startUnits == 0)
            return false;
        w = units * 8;
        x = (uint32_t(startUnits) - 1) * 8;
    }
    return w != 0 && x + w <= kWidth;
}

void TamzelBoard::buildScripts()
{
    ScriptBook& b = book_;
    const ScriptStep hold = port(2, 0x0C, 0x01);
    const ScriptStep release = port(2, 0x0C, 0x00);

    // ---- Exposure, gain, black level (inside the hold), speed, fan ---------------------
    const Script& exposure = b.add(
        "bSetExpoTime",
        {hold, port(2, 0x9A, anyByte, "the start line's low byte"),
         port(2, 0x9B, [](uint8_t d) { return d <= 0x0F; }, "bits 8 to 11 of the start line"),
         write(0x4000, anyValue, "frame length >> 16"),
         write(0x5000, [this](uint16_t v) { return exposureFits(v); }, "the frame length that fits the start line"),
         release},
        true);
    const Script& gain = b.add(
        "bSetExpoGain",
        {hold, port(4, 0x04, anyByte, "a gain code's low byte"),
         port(4, 0x05, [this](uint8_t d) { return d <= 1 && (uint32_t(d) << 8 | sensorRegister(4, 0x04)) <= kMaxGainCode; },
              "bit 8 of a gain code trunc(200 log10(g / 100))"),
         release},
        true);
    const Script& blackLevel = b.add(
        "bSetBlackLevel",
        {hold, port(4, 0x58, [this](uint8_t d) { return highDepth() || d % 4 == 0; }, "the level's low byte"),
         port(4, 0x59, [](uint8_t d) { return d <= 1; }, "bit 8 of the level"), release},
        true);
    // The line length follows the format the host will start with, which
    // a camera stopped after a change of bit depth has not programmed yet
    // (the start's SensorInit does): either depth's column of the table.
    const Script& speed = b.add("bSetSpeed", {write(0x8000, [this](uint16_t v) {
        const auto& table = kLines[usb2_ ? 1 : 0];
        return v == kAboveTable || std::any_of(std::begin(table), std::end(table), [&](const auto& level) {
                   return v == level[0] || v == level[1];
               });
    }, "a line length of the table")});
    const Script& fan = b.add("bSetFanSpeed", {write(0x0C00, [](uint16_t v) { return v <= 1; }, "0 or 1")});

    // ---- Frame count, window --------------------------------------------------------------
    auto frameCount = [&](const char* name, Fits n, const char* what) -> const Script& {
        return b.add(name, {write(0x0A00, 0), write(0x0A00, std::move(n), what)});
    };
    const Script& anyCount = frameCount("bSetFrameCount", anyValue, "n");
    const Script& runCount = frameCount("bSetFrameCount(0xFFFF)", [](uint16_t v) { return v == 0xFFFF; }, "0xffff");
    const Script& stopCount = frameCount("bSetFrameCount(0)", [](uint16_t v) { return v == 0; }, "0");

    auto writeWindow = [&](bool full) -> const Script& {
        return b.add(
            full ? "WriteWindow, whole frame" : "WriteWindow",
            {port(3, 0x00, 0x02), port(3, 0x03, [full](uint8_t d) { return !full || d == 0; }, "top's low byte"),
             port(3, 0x04, [full](uint8_t d) { return !full || d == 0; }, "top's high byte"),
             port(3, 0x07, anyByte, "the low byte of height + 16"),
             port(3, 0x08, anyByte, "the high byte of height + 16"),
             write(0xA400, [this, full](uint16_t h) {
                 const uint32_t top = uint32_t(sensorRegister(3, 0x04)) << 8 | sensorRegister(3, 0x03);
                 const uint32_t rows = uint32_t(sensorRegister(3, 0x08)) << 8 | sensorRegister(3, 0x07);
                 return h != 0 && rows == h + 16u && top + h <= kHeight && (!full || h == kHeight);
             }, "the height whose rows + 16 the sensor holds, inside the frame"),
             write(0xA800, 19),
             write(0xA200, [this, full](uint16_t v) {
                 const uint16_t whole = highDepth() ? 3 * kWidth / 20 : kWidth >> 3;
                 return v != 0 && (!full || v == whole);
             }, "width in the depth's transfer units"),
             write(0xA600, [this, full](uint16_t v) {
                 return windowFits(v) && (!full || v == 1);
             }, "(left + 8) in the depth's transfer units, inside the frame"),
             optional(speed)});
    };
    const Script& window = writeWindow(false);
    const Script& wholeWindow = writeWindow(true);

    // ---- Start-up ---------------------------------------------------------------------
    auto flag = [this](uint8_t d, uint8_t base) { return d == base + (highDepth() ? 1 : 0); };
    std::vector<ScriptStep> start = {
        write(0x0200, [](uint16_t v) { return v <= 1; }, "the depth flag"),
        port(2, 0x00, 0x01), hold, port(2, 0x92, 0x10), port(2, 0x93, 0x00), port(2, 0x94, 0x10), port(2, 0x95, 0x00),
        port(2, 0x05, 0x00), port(2, 0x2E, 0x00),
        port(2, 0x14, [flag](uint8_t d) { return flag(d, 0x00); }, "the depth flag"), port(2, 0x15, 0x00),
        port(2, 0x1C, [flag](uint8_t d) { return flag(d, 0x10); }, "0x10 + the depth flag"),
        port(2, 0x1D, 0x01), port(2, 0x1E, 0x02), port(2, 0x1F, 0x00), port(2, 0x21, 0x00), port(2, 0x28, 0x30),
        port(2, 0xA0, 0xA4), port(2, 0xA5, 0x08), port(2, 0xA9, 0x0C)};
    for (const DepthRow& row : kDepthList) {
        start.push_back(write(uint16_t(0x1000 + row.bank), [this, row](uint16_t v) {
            return v == (highDepth() ? row.valueHigh : row.value8);
        }, "the depth list's value for the depth"));
    }
    for (ScriptStep& s : std::vector<ScriptStep>{
             port(5, 0x8F, 0x7C), port(7, 0xB7, 0x04), port(7, 0xC5, 0x85), port(7, 0xD5, 0x5A), port(8, 0x25, 0x10),
             port(8, 0x2B, 0xE0), port(8, 0x2C, 0x0A), port(8, 0x30, 0xAF), port(8, 0x31, 0x10), call(wholeWindow),
             port(4, 0x58, 0x00), port(4, 0x59, 0x00), port(2, 0x00, 0x00), call(runCount), call(stopCount),
             optional(runCount), write(0x0C00, [](uint16_t v) { return v <= 1; }, "the stored fan value, 0 or 1")})
        start.push_back(std::move(s));
    const Script& sensorInit = b.add("SensorInit", std::move(start));

    // ---- Mode change and stop -------------------------------------------------------------
    const Script& applyMode =
        b.add("bApplyMode", {request(0x01, 0), call(sensorInit), request(0x2A), request(0x01, 3)});
    const Script& stopStream = b.add("StopStream", {call(stopCount), port(2, 0x00, 0x01), write(0x0C00, 0)});

    std::vector<const Script*> ops = transportOperations();
    for (const Script* s : deviceSettingOperations())
        ops.push_back(s);
    for (const Script* s : {&sensorInit, &applyMode, &window, &stopStream, &anyCount, &exposure, &gain, &blackLevel,
                            &speed, &fan})
        ops.push_back(s);
    checker_.setOperations(std::move(ops));
}

}  // namespace pharnox::sim
