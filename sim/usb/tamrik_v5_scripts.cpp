// The TAMRIK V5 board's operations as the model's programming writes them:
// the start list, readout, window and frame-layout sequences, the
// frame-count routine with its long-exposure branches, the mode change,
// and the rules of the values the model computes (exposure, gain, black
// level, line length, window, frame layout and transfer size). Every row
// and value here is written from the model description.
#include <algorithm>
#include <array>

#include "sim/usb/tamrik_scripts.h"
#include "sim/usb/tamrik_v5_board.h"

namespace pharnox::sim {

namespace {

// Line lengths b by USB generation (3, 2), speed level and resolution, as
// {8-bit, high bit depth}.
using LineTable = std::array<std::array<std::array<std::array<uint16_t, 2>, 4>, 3>, 2>;
constexpr LineTable kLines = {{
    {{{{{2160, 4320}, {1560, 3150}, {750, 1260}, {600, 600}}},
      {{{1440, 2880}, {1040, 2100}, {500, 840}, {400, 400}}},
      {{{700, 1500}, {480, 1050}, {300, 480}, {200, 200}}}}},
    {{{{{21600, 43200}, {15600, 31500}, {7500, 12600}, {6000, 6000}}},
      {{{14400, 28800}, {10400, 21000}, {5000, 8400}, {4000, 4000}}},
      {{{7000, 15000}, {4800, 10500}, {3000, 4800}, {2000, 2000}}}}},
}};
constexpr uint32_t kAboveTable = 2160;
// The board's readout mode per resolution, 8-bit and high bit depth.
constexpr uint16_t kReadoutMode[4][2] = {{3, 0}, {3, 3}, {1, 1}, {2, 2}};
// Window start margins per resolution: pixels added to left, lines to top
// (resolution 0 windows its rows in the sensor and starts at line 41).
constexpr uint32_t kLeftMargin[4] = {92, 100, 48, 32};
constexpr uint32_t kTopMargin[4] = {41, 17, 15, 15};
constexpr uint32_t kFrameBase[4] = {0, 2240, 3713, 3744};
constexpr uint64_t kBufferBytes = 512000000;

bool anyByte(uint8_t) { return true; }
bool anyValue(uint16_t) { return true; }

}  // namespace

// Like the exposure, a speed set while stopped is computed for the
// resolution and depth the next start takes: any of them may hold.
bool TamrikV5Board::lineLengthFits(uint16_t value) const
{
    const uint32_t width = uint32_t(reg(0x0800)) * 4;
    const uint32_t floor = usb2_ ? 7200 : 720;
    for (uint32_t res = 0; res < 4; ++res) {
        std::vector<uint32_t> bases = {kAboveTable};
        for (const auto& level : kLines[usb2_ ? 1 : 0]) {
            // One at a time: GCC 12 reports a false overflow
            // (-Wstringop-overflow) for a list inserted at the end.
            bases.push_back(level[res][0]);
            bases.push_back(level[res][1]);
        }
        for (const uint32_t b : bases) {
            const uint32_t l = res == 0 ? std::max(floor, 32 + uint32_t(double(width) * b / double(tamrik::kFullWidth))) : b;
            if (l == value)
                return true;
        }
    }
    return false;
}

// The host computes an exposure for the resolution it is about to start as
// well (a resolution changed while stopped): the rule may hold for any.
bool TamrikV5Board::exposureFits(uint16_t frameLengthLow) const
{
    const uint32_t start = uint32_t(sensorRegister(0, 0x0C)) << 8 | sensorRegister(0, 0x0B);
    const uint64_t frame = uint64_t(reg(0x0500)) << 16 | frameLengthLow;
    for (uint32_t res = 0; res < 4; ++res) {
        const uint64_t base = res == 0 ? uint64_t(windowHeight_) + 80 : kFrameBase[res];
        if (tamrik::exposureFits(start, frame, base, res == 1 ? 8 : 4))
            return true;
    }
    return false;
}

void TamrikV5Board::buildScripts()
{
    ScriptBook& b = book_;

    // ---- Frame count ----------------------------------------------------------------
    const Script& restart = b.add("restart pulse", {write(0xB200, 1), write(0xB200, 0)});
    auto tail = [&](const char* name, uint16_t n) -> const Script& {
        return b.add(name, {write(0x0100, 0), request(0x2A), call(restart), write(0x0100, n)});
    };
    const Script& stopCount =
        b.add("bSetFrameCount(0)", {write(0x1F03, 0), port(0, 0x08, 0x00), port(0, 0x00, 0x00), write(0x0100, 0),
                                    devicePause(1), request(0x2A), call(restart), optional(tail("frame count 0", 0))});
    const Script& runCount = b.add(
        "bSetFrameCount(0xFFFF)", {write(0x1F03, 0), port(0, 0x08, 0x00), port(0, 0x00, 0x00), write(0x0100, 0),
                                   write(0xFFFF, 1), request(0x2A), call(restart), write(0x0100, 0xFFFF),
                                   optional(tail("frame count 0xFFFF", 0xFFFF))});
    const Script& armCount = b.add(
        "bSetFrameCount(1) above 5 s",
        {port(0, 0x08, 0x00), write(0x1F0F, 0), write(0x0100, 0), write(0x0100, 1), devicePause(10), write(0x0100, 0),
         devicePause(1), write(0x1F0F, 1), request(0x2A), devicePause(1), port(0, 0x08, 0x01), write(0x1F03, 1),
         write(0xB200, 1), devicePause(1), write(0xB200, 0), devicePause(1), write(0x0100, 1), devicePause(10),
         write(0x1F03, 1)});
    const Script& leave = b.add("long-exposure leave", {write(0x1F03, 0), port(0, 0x08, 0x00), port(0, 0x00, 0x00)});
    const Script& framesCount =
        b.add("bSetFrameCount(n)", {optional(leave), write(0x0100, 0), request(0x2A), call(restart),
                                    write(0x0100, [](uint16_t v) { return v != 0 && v != 0xFFFF; }, "n")});

    // ---- Frame layout, speed, exposure, gain, black level, fan --------------------------
    // The frame buffer and transfer for the stored window, in the depth the
    // board holds or (a speed set while stopped) the one the next start
    // takes.
    struct Layout {
        uint32_t d, e, t;
    };
    auto layoutOf = [this](bool wide) {
        return [this, wide] {
            const uint32_t c = uint32_t(reg(0x0800)) * 4 * reg(0x0900);
            const uint32_t d = (wide ? 2 * c : c) + 4096;
            return Layout{d, uint32_t(uint16_t(kBufferBytes / d - 1)), (wide ? c / 8 : c / 16) + 4};
        };
    };
    auto frameLayout = [&](bool wide) -> const Script& {
        auto layout = layoutOf(wide);
        return b.add(
            wide ? "frame layout, high bit depth" : "frame layout",
            {write(0xB600, [layout](uint16_t v) { return v == layout().e || v == 0; }, "the slots, or 0 in real-time mode"),
             write(0xB800, [layout](uint16_t v) { return v == (layout().d & 0xFFF8); }, "frame bytes & 0xFFF8"),
             write(0xBA00, [layout](uint16_t v) { return v == layout().d >> 16; }, "frame bytes >> 16"),
             write(0xBC00, [layout](uint16_t v) { return v == uint16_t(layout().d * layout().e); }, "slot bytes & 0xFFFF"),
             write(0xBE00, [layout](uint16_t v) { return v == uint16_t((uint64_t(layout().d) * layout().e) >> 16); },
                   "bits 16 to 31 of the slot bytes"),
             write(0x5A00, [layout](uint16_t v) { return v == (layout().t % 64) << 8; }, "(transfers mod 64) << 8"),
             write(0x5C00, [layout](uint16_t v) { return v == uint16_t(layout().t / 64); }, "transfers / 64"),
             write(0x5E00, [layout](uint16_t v) { return v == (layout().t / 64) >> 16; }, "(transfers / 64) >> 16")});
    };
    const Script& speed = b.add(
        "bSetSpeed", {choice({&frameLayout(false), &frameLayout(true)}),
                      write(0x0700, [this](uint16_t v) { return lineLengthFits(v); }, "a line length of the table")});
    const Script& exposure = b.add(
        "bSetExpoTime",
        {port(0, 0x0B, anyByte, "the start line's low byte"), port(0, 0x0C, anyByte, "its high byte"),
         write(0x0500, anyValue, "frame length >> 16"),
         write(0x0600, [this](uint16_t v) { return exposureFits(v); }, "the frame length that fits the start line")},
        true);
    const Script& gain = b.add(
        "bSetExpoGain", tamrik::gainSteps([this](uint8_t bank, uint8_t r) { return sensorRegister(bank, r); }), true);
    const Script& blackLevel = b.add("bSetBlackLevel", tamrik::blackLevelSteps([this] { return highDepth(); }));
    const Script& fanOn = b.add("bSetFanSpeed", {write(0x4900, 0)});
    const Script& fanOff = b.add("bSetFanSpeed(0)", {write(0x4200, 0), write(0x4A00, 0)});

    // ---- Window -----------------------------------------------------------------------
    auto windowRules = [&](bool full) {
        return std::vector<ScriptStep>{
            write(0x0800, [this, full](uint16_t v) {
                return v != 0 && (!full || v * 4u == tamrik::kResolutions[resolution()][0]);
            }, "width / 4"),
            write(0x0900, [this, full](uint16_t h) {
                const uint32_t res = resolution();
                bool fits = h != 0 && h <= tamrik::kResolutions[res][1] && (!full || h == tamrik::kResolutions[res][1]);
                if (res == 0) {
                    const uint32_t top = uint32_t(sensorRegister(0, 0x70)) << 8 | sensorRegister(0, 0x6F);
                    const uint32_t cut = uint32_t(sensorRegister(0, 0x72)) << 8 | sensorRegister(0, 0x71);
                    fits = fits && cut == (tamrik::kFullHeight - h) / 2 && top + h <= tamrik::kFullHeight &&
                           (!full || top == 0);
                }
                return fits;
            }, "height (resolution 0: the sensor cuts (3648 - h) / 2)"),
            write(0x0A00, [this, full](uint16_t v) {
                const uint32_t res = resolution();
                const uint32_t x = uint32_t(v) * 4 - kLeftMargin[res];
                return uint32_t(v) * 4 >= kLeftMargin[res] && (!full || x == 0) &&
                       x + uint32_t(reg(0x0800)) * 4 <= tamrik::kResolutions[res][0];
            }, "(left + the margin) / 4, inside the readout"),
            write(0x0B00, [this, full](uint16_t v) {
                const uint32_t res = resolution();
                if (res == 0)
                    return v == kTopMargin[0];
                const uint32_t y = uint32_t(v) - kTopMargin[res];
                return v >= kTopMargin[res] && (!full || y == 0) && y + reg(0x0900) <= tamrik::kResolutions[res][1];
            }, "top + the margin, inside the readout"),
        };
    };
    auto writeWindow = [&](bool full) -> const Script& {
        std::vector<ScriptStep> rows = windowRules(full);
        const Script& boardOnly =
            b.add(full ? "whole-frame window" : "window", std::vector<ScriptStep>(rows.begin(), rows.end()));
        std::vector<ScriptStep> sensorRows = {
            port(0, 0x6F, [this](uint8_t) { return resolution() == 0; }, "top's low byte"),
            port(0, 0x70, [](uint8_t d) { return d <= 0x0F; }, "bits 8 to 11 of top"),
            port(0, 0x71, anyByte, "the low byte of (3648 - h) / 2"),
            port(0, 0x72, [](uint8_t d) { return d <= 0x07; }, "bits 8 to 10 of (3648 - h) / 2")};
        sensorRows.insert(sensorRows.end(), rows.begin(), rows.end());
        const Script& withSensor = b.add(full ? "whole-frame sensor window" : "sensor window", std::move(sensorRows));
        return b.add(full ? "WriteWindow, whole frame" : "WriteWindow",
                     {choice({&boardOnly, &withSensor}), optional(speed)});
    };
    const Script& window = writeWindow(false);
    const Script& wholeWindow = writeWindow(true);

    // ---- Readout, start-up, mode change -------------------------------------------------
    std::vector<const Script*> readouts;
    for (uint8_t res = 0; res < 4; ++res) {
        for (const bool high : {false, true}) {
            if (res != 0 && high)
                break;
            std::vector<ScriptStep> rows = tamrik::readoutRows(res, high);
            rows.push_back(write(0x0400, [res, high](uint16_t v) {
                return v == kReadoutMode[res][high ? 1 : 0] || (res != 0 && v == kReadoutMode[res][0]);
            }, "the readout mode of the resolution"));
            if (res == 0)
                rows.push_back(write(0x0200, high ? 1 : 0));
            else
                rows.push_back(write(0x0200, [](uint16_t v) { return v <= 1; }, "0 or 1"));
            readouts.push_back(&b.add("readout list", std::move(rows)));
        }
    }
    const Script& applyResolution =
        b.add("ApplyResolution", {choice(readouts), call(wholeWindow), optional(speed)});

    std::vector<ScriptStep> start = {write(0x0100, 0)};
    for (ScriptStep& s : tamrik::startupValues(b))
        start.push_back(std::move(s));
    for (ScriptStep& s : std::vector<ScriptStep>{
             port(0, 0x02, 0x00), write(0x0200, [](uint16_t v) { return v <= 1; }, "the depth flag"),
             port(0, 0x08, 0x00), port(0, 0x0D, 0x00), port(0, 0x0E, 0x00), port(0, 0x0F, 0x00), port(0, 0x10, 0x00),
             port(0, 0x11, 0x00), port(0, 0x1A, 0x00), port(0, 0x45, 0x01), port(0, 0x6F, 0x00), port(0, 0x70, 0x00),
             port(0, 0x71, 0x00), port(0, 0x72, 0x00), port(0, 0x00, 0x02), devicePause(5), port(0, 0x00, 0x00),
             devicePause(25), port(0, 0x01, 0x11)})
        start.push_back(std::move(s));
    // The mono camera's list starts continuous capture; in a trigger mode
    // the library leaves the count at 0 instead, so that a triggered camera
    // sends no frame nobody triggered.
    if (mono_)
        start.push_back(write(0x0100, [](uint16_t v) { return v == 0xFFFF || v == 0; },
                              "0xffff (0 in a trigger mode)"));
    for (ScriptStep& s : std::vector<ScriptStep>{call(applyResolution), write(0xEE00, 1), write(0x1F0F, 1),
                                                 optional(runCount)})
        start.push_back(std::move(s));
    const Script& sensorInit = b.add("SensorInit", std::move(start));

    const Script& applyMode =
        b.add("bApplyMode", {write(0xB200, 1), request(0x2A), write(0x0200, [](uint16_t v) { return v <= 1; }, "0 or 1"),
                             call(applyResolution), write(0xB200, 0), call(window)});
    const Script& stopStream = b.add("StopStream", {write(0x0100, 0)});

    std::vector<const Script*> ops = transportOperations();
    for (const Script* s : deviceSettingOperations())
        ops.push_back(s);
    for (const Script* s : {&sensorInit, &applyMode, &window, &stopStream, &stopCount, &runCount, &armCount, &framesCount,
                            &speed, &exposure, &gain, &blackLevel, &fanOn, &fanOff})
        ops.push_back(s);
    checker_.setOperations(std::move(ops));
}

}  // namespace pharnox::sim
