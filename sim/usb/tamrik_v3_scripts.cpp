// The TAMRIK V3 board's operations as the model's programming writes them:
// the start-up, readout and window sequences, the frame-count routine with
// its long-exposure branches, the mode change, and the rules of the values
// the model computes (exposure, gain, black level, line length, window,
// packing). Every row and value here is written from the model description.
#include <algorithm>
#include <array>

#include "sim/usb/tamrik_scripts.h"
#include "sim/usb/tamrik_v3_board.h"

namespace pharnox::sim {

namespace {

// Line lengths b by USB generation (3, 2), speed level and resolution, as
// {8-bit, high bit depth}; the mono camera's cells that differ follow.
using LineTable = std::array<std::array<std::array<std::array<uint16_t, 2>, 4>, 4>, 2>;
// Indexed by USB generation, speed level, resolution and depth in that order: [1][2][1] is USB 2,
// level 2, resolution 1, with 6900 in 8 bits and 14000 in high bit depth.
constexpr LineTable kColourLines = {{
    {{{{{2160, 4320}, {1560, 3150}, {750, 1260}, {600, 600}}},
      {{{1440, 2880}, {1040, 2100}, {500, 840}, {400, 400}}},
      {{{1080, 2160}, {690, 1400}, {380, 630}, {300, 300}}},
      {{{720, 1440}, {520, 1050}, {250, 420}, {200, 200}}}}},
    {{{{{21600, 43200}, {15600, 31500}, {6000, 12000}, {2400, 4800}}},
      {{{14400, 28800}, {10400, 21000}, {4000, 8000}, {1600, 3200}}},
      {{{10800, 21600}, {6900, 14000}, {3000, 6000}, {1200, 2400}}},
      {{{7200, 14400}, {5200, 10500}, {2000, 4000}, {800, 1600}}}}},
}};
// Starts from the colour table and replaces five cells, so a change to any other colour cell
// changes the mono table too.
constexpr LineTable monoLines()
{
    LineTable t = kColourLines;
    t[0][2][0] = {750, 1500};
    t[0][3][0] = {500, 1000};
    t[0][3][1] = {400, 800};
    t[1][2][0] = {7500, 15000};
    t[1][3][0] = {5000, 10000};
    return t;
}
constexpr LineTable kMonoLines = monoLines();
// A base that lineLengthFits accepts at every resolution in addition to the table's cells.
constexpr uint32_t kAboveTable = 2160;
// Window start margins per resolution: left in units of 4 pixels, top in
// lines (resolution 0's sensor window always starts at line 41).
constexpr uint32_t kLeftMargin[4] = {30, 20, 17, 11};
constexpr uint32_t kTopMargin[4] = {41, 17, 15, 15};
// Frame-length bases of resolutions 1 to 3.
constexpr uint32_t kFrameBase[4] = {0, 2240, 3713, 3744};

// This and anyByte serve writes that carry just part of a value; a later step judges the whole.
bool anyValue(uint16_t) { return true; }
bool anyByte(uint8_t) { return true; }

}  // namespace

// Like the exposure, a speed set while stopped is computed for the
// resolution and depth the next start takes: any of them may hold.
bool TamrikV3Board::lineLengthFits(uint16_t value) const
{
    // Tries nine bases for each resolution, the extra one and two depths at four speed levels, and
    // accepts the value if one of them gives it exactly. The speed level and depth in force are
    // not consulted.
    const LineTable& table = colour_ ? kColourLines : kMonoLines;
    const uint32_t width = uint32_t(reg(0xA200)) * 4;
    const uint32_t floor = usb2_ ? 7200 : 720;
    for (uint32_t res = 0; res < 4; ++res) {
        std::vector<uint32_t> bases = {kAboveTable};
        for (const auto& level : table[usb2_ ? 1 : 0]) {
            // One at a time: GCC 12 reports a false overflow
            // (-Wstringop-overflow) for a list inserted at the end.
            bases.push_back(level[res][0]);
            bases.push_back(level[res][1]);
        }
        for (const uint32_t b : bases) {
            // On the colour camera at resolution 0 the base shrinks with the window width, plus
            // 32, down to a floor. Width 2720 with base 2160 gives 1080 + 32 = 1112. With base 720
            // on USB 3, width 1360 gives 212, which the floor raises to 720. In the other cases
            // the base is the line length.
            const uint32_t l =
                colour_ && res == 0 ? std::max(floor, 32 + uint32_t(double(width) * b / double(tamrik::kFullWidth))) : b;
            if (l == value)
                return true;
        }
    }
    return false;
}

// The host computes an exposure for the resolution it is about to start as
// well (a resolution changed while stopped): the rule may hold for any.
bool TamrikV3Board::exposureFits(uint16_t frameLengthLow) const
{
    // Joins the start line and the frame length's high word from registers already written with
    // the low word now being checked, so the low word has to come last.
    const uint32_t start = uint32_t(sensorRegister(0, 0x0C)) << 8 | sensorRegister(0, 0x0B);
    const uint64_t frame = uint64_t(reg(0x4000)) << 16 | frameLengthLow;
    for (uint16_t res = 0; res < 4; ++res) {
        // At resolution 0 the base follows the last window height noted in onWrite: 3648 rows give
        // 3728 on the colour camera and 3708 on the mono one.
        const uint64_t base = res == 0 ? uint64_t(frameHeight_) + (colour_ ? 80 : 60) : kFrameBase[res];
        if (tamrik::exposureFits(start, frame, base, res >= 3 ? 8 : 4))
            return true;
    }
    return false;
}

// Builds the scripts from the bottom up, because a step can refer only to a script that already
// exists. The helper lambdas run during this call and may capture locals by reference; the checks
// stored in steps run later, so they capture this and copies. At the end the operations the host
// may start are handed to the checker; the other scripts are reached through them.
void TamrikV3Board::buildScripts()
{
    ScriptBook& b = book_;
    const Fits any = anyValue;

    // ---- Frame count ----------------------------------------------------------------
    const Script& stopList =
        b.add("stop list", {write(0xB600, 0), port(0, 0x08, 0x00), port(0, 0x00, 0x00), write(0x0A00, 0)});
    // Shared by the count routines below: 0xE800 goes to 0 and back to 1.
    const Script& restartList = b.add("restart list", {write(0xE800, 0), write(0xE800, 1)});
    // The stop list without its last row. framesCount writes that 0x0A00 = 0 itself, whether or
    // not this list came first.
    const Script& leaveList = b.add("leave list", {write(0xB600, 0), port(0, 0x08, 0x00), port(0, 0x00, 0x00)});
    // 0x0A00 goes 0, 1, 0 while 0xE600 is held at 0; the order of these rows is part of what is
    // checked.
    const Script& armList = b.add("arm list", {port(0, 0x08, 0x00), write(0xE600, 0), write(0x0A00, 0),
                                               write(0x0A00, 1), write(0x0A00, 0), write(0xE600, 1)});
    const Script& longStartList =
        b.add("long-exposure start list", {port(0, 0x08, 0x01), write(0xB600, 1), write(0xE800, 0), write(0xE800, 1),
                                           write(0x0A00, 1), port(0, 0x00, 0x10), write(0xB600, 1)});
    // Adds a new script for each call, ending in the count n. stopCount and runCount allow it as a
    // second pass that repeats their own final count.
    auto countTail = [&](const char* name, uint16_t n) -> const Script& {
        return b.add(name, {write(0x0A00, 0), request(0x2A), call(restartList), write(0x0A00, n)});
    };
    // Has no final count row of its own: the zero already stands at the end of the stop list.
    const Script& stopCount = b.add("bSetFrameCount(0)", {call(stopList), request(0x2A), call(restartList),
                                                          optional(countTail("frame count 0", 0))});
    const Script& runCount =
        b.add("bSetFrameCount(0xFFFF)", {call(stopList), request(0x2A), call(restartList), write(0x0A00, 0xFFFF),
                                         optional(countTail("frame count 0xFFFF", 0xFFFF))});
    const Script& armCount = b.add("bSetFrameCount(1) above 5 s", {call(armList), request(0x2A), call(longStartList)});
    // Excludes 0 and 0xFFFF, which belong to stopCount and runCount, so a final count cannot match
    // the wrong routine. The leading list is optional.
    const Script& framesCount =
        b.add("bSetFrameCount(n)", {optional(leaveList), write(0x0A00, 0), request(0x2A), call(restartList),
                                    write(0x0A00, [](uint16_t v) { return v != 0 && v != 0xFFFF; }, "n")});

    // ---- Speed, exposure, gain, black level, fan ---------------------------------------
    const Script& speed =
        b.add("bSetSpeed", {write(0x8000, [this](uint16_t v) { return lineLengthFits(v); }, "a line length of the table")});
    const Script& exposure = b.add(
        "bSetExpoTime",
        {port(0, 0x0B, anyByte, "the start line's low byte"), port(0, 0x0C, anyByte, "its high byte"),
         write(0x4000, any, "frame length >> 16"),
         write(0x5000, [this](uint16_t v) { return exposureFits(v); }, "the frame length that fits the start line")},
        true);
    // The callback reads this board's bank registers, so the high bits are checked against the low
    // byte written just before.
    const Script& gain = b.add(
        "bSetExpoGain", tamrik::gainSteps([this](uint8_t bank, uint8_t r) { return sensorRegister(bank, r); }), true);
    const Script& blackLevel = b.add("bSetBlackLevel", tamrik::blackLevelSteps([this] { return highDepth(); }));
    const Script& fan = b.add("bSetFanSpeed", {write(0x0C00, [](uint16_t v) { return v <= 2; }, "a fan value 0 to 2")});

    // ---- Window -----------------------------------------------------------------------
    // The window of the board at resolutions 1 to 3 (and of the colour
    // camera at resolution 0 in high bit depth, where the board cuts the
    // rows); full: the resolution's whole frame.
    auto boardWindow = [&](bool full) -> const Script& {
        // The same four writes serve both forms; full narrows them to the exact size at zero
        // offset. Each later check relies on the registers written before it, so width and height
        // must precede left and top.
        return b.add(
            full ? "whole-frame window" : "window",
            {write(0xA200,
                   [this, full](uint16_t v) {
                       const uint16_t res = resolution();
                       // Refuses this form when the sensor cuts the rows itself. The first step of
                       // sensorWindow tests the opposite condition, so at resolutions 0 to 3 just
                       // one of the two can match.
                       const bool here = (res >= 1 && res <= 3) || (res == 0 && !sensorWindows(0, highDepth()));
                       return here && v != 0 && (!full || v * 4u == tamrik::kResolutions[std::min<uint16_t>(res, 3)][0]);
                   },
                   "width / 4"),
             write(0xA400, [this, full](uint16_t v) {
                 // The resolution register can hold any 16-bit value; the clamp keeps the table
                 // index within its four rows.
                 return v != 0 && (!full || v == tamrik::kResolutions[std::min<uint16_t>(resolution(), 3)][1]);
             }, "height"),
             write(0xA600, [this, full](uint16_t v) {
                 const uint32_t res = std::min<uint32_t>(resolution(), 3);
                 // May wrap for a start before the margin, but the comparison in the return comes
                 // first and discards it. At resolution 1, v = 120 gives x = 400, and a width of
                 // 3600 ends at 4000, within 4096.
                 const uint32_t x = (uint32_t(v) - kLeftMargin[res]) * 4;
                 return v >= kLeftMargin[res] && (!full || x == 0) &&
                        x + uint32_t(reg(0xA200)) * 4 <= tamrik::kResolutions[res][0];
             }, "left / 4 + the margin, inside the readout"),
             write(0xA800, [this, full](uint16_t v) {
                 const uint32_t res = std::min<uint32_t>(resolution(), 3);
                 // Wraps in the same way as x above and is guarded by the same kind of test.
                 const uint32_t y = uint32_t(v) - kTopMargin[res];
                 return v >= kTopMargin[res] && (!full || y == 0) && y + reg(0xA400) <= tamrik::kResolutions[res][1];
             }, "top + the margin, inside the readout")});
    };
    // Resolution 0 with the sensor's window (always on the mono camera, in
    // 8-bit mode on the colour one): start line and half the cut rows.
    auto sensorWindow = [&](bool full) -> const Script& {
        // The four port writes come first and are checked just for depth, resolution and field
        // width. Whether top and cut suit the window is decided at the height write, when all
        // three values are known.
        return b.add(
            full ? "whole-frame sensor window" : "sensor window",
            {port(0, 0x6F, [this](uint8_t) { return sensorWindows(resolution(), highDepth()); }, "top's low byte"),
             port(0, 0x70, [](uint8_t d) { return d <= 0x0F; }, "bits 8 to 11 of top"),
             port(0, 0x71, anyByte, "the low byte of (3648 - h) / 2"),
             port(0, 0x72, [](uint8_t d) { return d <= 0x07; }, "bits 8 to 10 of (3648 - h) / 2"),
             write(0xA200, [full](uint16_t v) { return v != 0 && (!full || v * 4u == tamrik::kFullWidth); }, "width / 4"),
             write(0xA400, [this, full](uint16_t h) {
                 const uint32_t top = uint32_t(sensorRegister(0, 0x70)) << 8 | sensorRegister(0, 0x6F);
                 const uint32_t cut = uint32_t(sensorRegister(0, 0x72)) << 8 | sensorRegister(0, 0x71);
                 // The height is bounded before it is subtracted. The half is rounded down, so
                 // 2160 rows need cut 744 and 2161 rows need 743. A whole frame needs top 0 and,
                 // by the same formula, cut 0.
                 return h != 0 && h <= tamrik::kFullHeight && cut == (tamrik::kFullHeight - h) / 2 &&
                        top + h <= tamrik::kFullHeight && (!full || (h == tamrik::kFullHeight && top == 0));
             }, "height, cut (3648 - h) / 2 in the sensor"),
             write(0xA600, [this, full](uint16_t v) {
                 // 30 is the left margin of resolution 0, the one resolution this form is used at.
                 const uint32_t x = (uint32_t(v) - 30) * 4;
                 return v >= 30 && (!full || x == 0) && x + uint32_t(reg(0xA200)) * 4 <= tamrik::kFullWidth;
             }, "left / 4 + 30, inside the readout"),
             write(0xA800, 41)});
    };
    // Lines in 512-byte blocks: k whole blocks and r 8-byte units more.
    auto lineBlocks = [this](uint32_t& k, uint32_t& r) {
        // Returns the blocks of the whole window and hands back k and r for one line. In high bit
        // depth a pixel takes two bytes, hence the shifts one smaller. Width 2736 is then 5472
        // bytes: k = 10, r = 44, and 11 blocks a line, or 20064 for 1824 lines.
        const uint32_t w = uint32_t(reg(0xA200)) * 4;
        k = highDepth() ? w >> 8 : w >> 9;
        r = highDepth() ? (w >> 2) & 0x3F : (w >> 3) & 0x3F;
        return (r != 0 ? k + 1 : k) * uint32_t(reg(0xA400));
    };
    // Frames are stopped first and the window is written before the packing, because lineBlocks
    // reads width and height back from the registers. The packing writes stand between 0xE800 = 0
    // and 0xE800 = 1, and running again is optional.
    auto writeWindow = [&](bool full) -> const Script& {
        return b.add(
            full ? "WriteWindow, whole frame" : "WriteWindow",
            {call(stopCount), request(0x2A), choice({&boardWindow(full), &sensorWindow(full)}), optional(speed),
             write(0xE800, 0),
             write(0x5A00, [lineBlocks](uint16_t v) {
                 uint32_t k = 0, r = 0;
                 lineBlocks(k, r);
                 return v == (r << 8 | k);
             }, "(r << 8) + k for the window's lines"),
             write(0x5C00, [lineBlocks](uint16_t v) {
                 // The count can exceed 16 bits: 5440 x 3648 in high bit depth needs 22 * 3648 =
                 // 80256 blocks, written as 0x3980 here and 1 in the next register.
                 uint32_t k = 0, r = 0;
                 return v == (lineBlocks(k, r) & 0xFFFF);
             }, "the window's blocks & 0xFFFF"),
             write(0x5E00, [lineBlocks](uint16_t v) {
                 uint32_t k = 0, r = 0;
                 return v == lineBlocks(k, r) >> 16;
             }, "the window's blocks >> 16"),
             write(0xE800, 1), optional(runCount)});
    };
    const Script& window = writeWindow(false);
    // Used when a resolution is applied; mode changes and the host's own window operation take the
    // unrestricted form.
    const Script& wholeWindow = writeWindow(true);

    // ---- Readout and start-up -----------------------------------------------------------
    auto steps = [](std::vector<ScriptStep> rows, std::initializer_list<ScriptStep> more) {
        rows.insert(rows.end(), more);
        return rows;
    };
    // At resolution 0 the rows and the depth flag must agree, so each depth has its own list. The
    // resolution and depth registers are written here, before the window checks that read them.
    const Script& readout0 =
        b.add("readout list 0", steps(tamrik::readoutRows(0, false), {write(0x2000, 0), write(0x0200, 0)}));
    const Script& readout0High =
        b.add("readout list 0, high bit depth", steps(tamrik::readoutRows(0, true), {write(0x2000, 0), write(0x0200, 1)}));
    std::vector<const Script*> readouts = {&readout0, &readout0High};
    for (uint8_t res = 1; res <= 3; ++res) {
        // The rows do not depend on depth at these resolutions, so one list accepts either flag.
        readouts.push_back(&b.add("readout list", steps(tamrik::readoutRows(res, false),
                                                        {write(0x2000, res), write(0x0200, [](uint16_t v) { return v <= 1; }, "0 or 1")})));
    }
    // The readout list has to come first: the whole-frame checks take their size, margins and
    // window form from the resolution and depth it sets.
    const Script& applyResolution =
        b.add("ApplyResolution", {choice(readouts), call(wholeWindow), optional(speed)});

    // This write is the one onWrite recognises as the reset, without which no later start is
    // checked.
    std::vector<ScriptStep> start = {port(0, 0x00, 0x03)};
    for (ScriptStep& s : tamrik::startupValues(b))
        start.push_back(std::move(s));
    // A named vector type instead of a bare list gives elements that are not const, so the steps
    // can be moved out.
    for (ScriptStep& s : std::vector<ScriptStep>{
             write(0x0200, [](uint16_t v) { return v <= 1; }, "the depth flag"), port(0, 0x02, 0x00), port(0, 0x08, 0x00),
             port(0, 0x1A, 0x00), call(applyResolution), port(0, 0x00, 0x02), port(0, 0x00, 0x00), port(0, 0x01, 0x11),
             optional(runCount), write(0x0C00, [](uint16_t v) { return v <= 2; }, "the stored fan value")})
        start.push_back(std::move(s));
    const Script& sensorInit = b.add("SensorInit", std::move(start));

    // ---- Mode change and stop -----------------------------------------------------------
    const Script& applyMode0 = b.add(
        "bApplyMode",
        {port(0, 0x05, [this](uint8_t d) { return resolution() == 0 && d == 0x01; }, "0x01"), port(0, 0x06, 0x20),
         port(0, 0x07, 0x50), write(0x0200, 0), call(window)});
    // Differs from the 8-bit form in registers 0x05 and 0x06 and the flag. The colour camera then
    // has to use the board's window, the mono one still the sensor's.
    const Script& applyMode0High = b.add(
        "bApplyMode, high bit depth",
        {port(0, 0x05, [this](uint8_t d) { return resolution() == 0 && d == 0x03; }, "0x03"), port(0, 0x06, 0x30),
         port(0, 0x07, 0x50), write(0x0200, 1), call(window)});
    // Here the sensor rows are the same for both depths, so the flag is enough. Resolution 0 is
    // refused because its rows would have to change as well.
    const Script& applyModeOther = b.add(
        "bApplyMode at resolutions 1 to 3",
        {write(0x0200, [this](uint16_t v) { return resolution() != 0 && v <= 1; }, "the depth flag"), call(window)});
    const Script& stopStream = b.add("StopStream", {write(0x0C00, 0), call(stopCount)});

    std::vector<const Script*> ops = transportOperations();
    for (const Script* s : deviceSettingOperations())
        ops.push_back(s);
    // Lists what the host may start by itself. Scripts such as applyResolution and the readout
    // lists are absent and match only inside sensorInit.
    for (const Script* s : {&sensorInit, &applyMode0, &applyMode0High, &applyModeOther, &window, &stopStream, &stopCount,
                            &runCount, &armCount, &framesCount, &speed, &exposure, &gain, &blackLevel, &fan})
        ops.push_back(s);
    checker_.setOperations(std::move(ops));
}

}  // namespace pharnox::sim
