// The VESDORM boards' operations as the models' programming writes them:
// the start-ups with their device-data lists, the mode lists, window and
// transfer plans, triggers, the mode change, the stop, cooler, heater and
// fan, and the rules of the values the models compute (exposure, gain,
// black level, line length, window, transfer plan). Every row and value
// here is written from the model description.
//
// The start-up and mode lists are device data: only their rows the
// description quotes, their sizes and their order are fixed. The other rows
// belong to the sensor's register documentation, which the description
// leaves out; the board takes any sensor write in their places.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <memory>

#include "sim/usb/sony_scripts.h"
#include "sim/usb/vesdorm_board.h"

namespace pharnox::sim {

namespace {

// Sizes of each first-generation mode (full, 2x2, 2048 crop, 1360 crop)
// and of the fourth generation's 4K mode.
constexpr uint32_t kModeSize[5][2] = {{8176, 5616}, {4128, 2808}, {2048, 1080}, {1360, 720}, {4096, 2160}};
// Line lengths by speed level and mode row (full, 2x2, 2048 crop, 1360
// crop) as {USB 3 8-bit, USB 3 high, USB 2 8-bit, USB 2 high}.
constexpr uint16_t kLines[3][4][4] = {
    {{2480, 4960, 25500, 42000}, {3900, 7800, 39600, 63000}, {2400, 2400, 12000, 18000}, {1620, 1620, 3200, 6400}},
    {{1650, 3300, 16800, 33600}, {1950, 3900, 19800, 39600}, {1200, 1200, 6000, 12000}, {810, 810, 1920, 3840}},
    {{1320, 2640, 12900, 25800}, {1200, 2400, 12000, 24000}, {720, 720, 3300, 6600}, {520, 520, 1500, 3000}},
};
// Accepted by lineLengthFits beside the entries of kLines, for either USB speed.
constexpr uint32_t kAboveTable = 736;

using sony::Scheme;
// The layouts sensorWindow hands to sony::windowOf. The fifth number is the mode's full height,
// the sixth the one the matching rows get in sony::windowRows (0x20 here, 0x10 for the older 2x2,
// 0x08 for the newer 2x2 and 4K), so a change of either must be made in both places.
constexpr Scheme kFull = {96, 176, 3, 0, 5616, 0x20, 48, 16, 0x1F};
constexpr Scheme kBinnedOld = {48, 88, 2, 0, 2808, 0x10, 32, 16, 0x3F};
constexpr Scheme kBinned = {48, 136, 2, 1, 2808, 0x08, 54, 46, 0x3F};
constexpr Scheme kFourK = {48, 128, 2, 0, 2160, 0x08, 24, 16, 0x3F};

// For rows that cannot be judged alone, such as the low byte of a value: a later row of the same
// script checks the whole. Also for values with no limit, such as the cooler's target.
bool anyValue(uint16_t) { return true; }

// The analogue gain codes the sensor takes for the gains the models accept
// (100 to 16000 percent): 2048 - 2048 / x in whole numbers, 11 bits, for
// the factor x left of the gain. First generation: x = min(160, g / 100)
// halved for each digital step (x2 from 20, x4 from 40, x8 from 80), by
// step; fourth generation: x = g / 100, doubled in high conversion gain,
// by that switch.
using GainCodes = std::array<std::bitset<2048>, 4>;

uint32_t analogueCode(double x)
{
    return uint32_t(int32_t(2048.0 - 2048.0 / x) & 0x7FF);
}

// Runs through each whole percent once and marks the code it gives, so that a rule only has to
// test a bit. The result is shared because the scripts' lambdas are copied and keep it after the
// builder returns.
std::shared_ptr<const GainCodes> gainCodes(bool fourth)
{
    auto codes = std::make_shared<GainCodes>();
    for (uint32_t g = 100; g <= 16000; ++g) {
        double x = g / 100.0;
        // Index 0 holds the codes of low conversion gain, index 1 those of high; 2 and 3 stay
        // empty in this generation.
        if (fourth) {
            (*codes)[0].set(analogueCode(x));
            (*codes)[1].set(analogueCode(2 * x));
            continue;
        }
        x = std::min(160.0, x);
        // The step takes a power of two out of the gain and the analogue code carries the rest.
        // 5000 % is x = 50, so step 2 (x4) leaves 12.5, which is code 1884 in set 2; the same code
        // with another step is a different gain.
        const uint32_t step = x >= 80 ? 3 : x >= 40 ? 2 : x >= 20 ? 1 : 0;
        (*codes)[step].set(analogueCode(x / double(1u << step)));
    }
    return codes;
}

// A step of a sensor write (the board's own sensor() reads a register).
ScriptStep row(uint16_t reg, uint16_t value) { return sensor(reg, value); }
ScriptStep row(uint16_t reg, Fits fits, std::string want) { return sensor(reg, std::move(fits), std::move(want)); }
// The rule of the registers that take only 0 or 1.
bool bit(uint16_t v) { return v <= 1; }

}  // namespace

// The result indexes kModeSize, so both branches limit the register to a known mode before using
// it. The scripts' rules call this when a write is checked, not when the script is built, and so
// follow the mode the host has selected by then.
uint32_t VesdormBoard::mode() const
{
    if (fourth_) {
        // By resolution index: 0 is 2x2, 1 is 4K, 2 and 3 are the crops. Mode 0 does not occur
        // here, so kFull belongs to the first generation alone. An index above 3 counts as 3.
        constexpr uint32_t kModes[4] = {1, 4, 2, 3};
        return kModes[std::min<uint16_t>(reg(0x0400), 3)];
    }
    // The register numbers the first two the other way round: 1 is the full readout (mode 0) and 0
    // the 2x2 one (mode 1). 2 and 3 stand for themselves, and larger values count as 3.
    const uint16_t readout = reg(0x2000);
    return readout == 1 ? 0 : readout == 0 ? 1 : std::min<uint32_t>(readout, 3);
}

// Like the exposure, a speed set while stopped is computed for the mode
// and depth the next start takes: any of them may hold.
bool VesdormBoard::lineLengthFits(uint32_t l) const
{
    // Only the two columns of the board's USB speed count. 25500 passes on USB 2 as the full
    // mode's 8-bit length at the first level, but is refused on USB 3, where no row has it in its
    // first two columns.
    for (const auto& level : kLines) {
        for (const auto& row : level) {
            if (row[usb2_ ? 2 : 0] == l || row[usb2_ ? 3 : 1] == l)
                return true;
        }
    }
    return l == kAboveTable;
}

// The host computes an exposure for the resolution it is about to start
// as well (a software-triggered start programs the sensor only at the
// first trigger): the rule may hold for any mode.
bool VesdormBoard::exposureFits(uint8_t frameLengthTop) const
{
    // First generation: lines n of at least 4; base b by mode with a
    // minimum shutter s0; above 65535 lines the long-exposure pair counts
    // the frame in thousands.
    const uint32_t shutter = uint32_t(sensor(0x302D)) << 8 | sensor(0x302C);
    // 20 bits in all. The top part comes as an argument because the rule runs on the write of
    // 0x30AB itself; the two lower bytes and the shutter must already be in the sensor, which the
    // order of the exposure rows ensures.
    const uint32_t frame = uint32_t(frameLengthTop & 0x0F) << 16 | uint32_t(sensor(0x30AA)) << 8 | sensor(0x30A9);
    if (frameLengthTop > 0x0F)
        return false;
    // The modes are tried in turn and one match is enough, whatever mode() says now.
    for (uint32_t m = 0; m < 4; ++m) {
        // For a window height of 5616 the bases are 5716 lines in full mode, 2908 in 2x2 and 1200
        // in the crops. roiHeight_ must therefore hold the height the exposure was computed for.
        const uint32_t base = m == 0 ? roiHeight_ + 100 : m == 1 ? roiHeight_ / 2 + 100 : 1200;
        const uint32_t s0 = m == 0 ? 12 : 8;
        bool fits = false;
        // Three cases. With the long-exposure pair the shutter rests at s0 and the frame is at
        // least 65. Without it, a frame equal to the base leaves the shutter to set the exposure,
        // from s0 to base - 4 (12 to 5712 for a base of 5716); a longer frame sets the exposure
        // itself, with the shutter at s0 and at most 65535 lines. Any other pair in 0x300E and
        // 0x300F fits nothing.
        if (sensor(0x300E) == 0xE7 && sensor(0x300F) == 3)
            fits = shutter == s0 && frame >= 65;
        else if (sensor(0x300E) == 0 && sensor(0x300F) == 0)
            fits = frame == base ? shutter >= s0 && shutter + 4 <= base : shutter == s0 && frame > base && frame <= 0xFFFF;
        if (fits)
            return true;
    }
    return false;
}

// Called on the write of 0x0600, the last of the exposure: the shutter bytes and the frame
// length's high word in 0x0500 must be stored by then. The frame length is a board register here,
// 32 bits wide, so there is no long-exposure pair to consider.
bool VesdormBoard::exposureFitsV4(uint16_t frameLengthLow) const
{
    const uint32_t h = roiHeight_;
    const uint32_t shutter = uint32_t(sensor(0x302D)) << 8 | sensor(0x302C);
    const uint64_t frame = uint64_t(reg(0x0500)) << 16 | frameLengthLow;
    for (uint32_t index = 0; index < 4; ++index) {
        // For a window height of 2808 the bases are 1479, 1454, 2980 and 1182 lines.
        const uint64_t base = index == 0 ? h / 2 + 75 : index == 1 ? h / 2 + 50 : index == 2 ? h + 172 : 1182;
        const uint32_t s0 = index <= 1 ? 5 : 7;
        // Either the frame stays at the base and the shutter runs from 13 to base - 4, or the
        // shutter rests at s0 and the frame grows from the base upwards. With a base of 1479 and a
        // frame of 1479, shutters 13 to 1475 fit, and 5 as well.
        if ((frame == base && shutter > 12 && shutter + 4 <= base) || (shutter == s0 && frame >= base && frame >= 16))
            return true;
    }
    return false;
}

// The results are written only on success; after false the caller's variables are as they were,
// which is why the callers start them at 0.
bool VesdormBoard::sensorWindow(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h, int validHigh) const
{
    const uint32_t m = mode();
    // Full and 4K have a layout of their own. The rest share the 2x2 layout, whose numbers depend
    // on the board's version through fresh().
    const Scheme& s = m == 0 ? kFull : m == 4 ? kFourK : fresh() ? kBinned : kBinnedOld;
    sony::Window win;
    if (!sony::windowOf(s, [this](uint16_t r) { return sensor(r); }, kModeSize[m][0], kModeSize[m][1], validHigh, win))
        return false;
    x = win.x, y = win.y, w = win.w, h = win.h;
    return true;
}

void VesdormBoard::place(SceneSettings& s) const
{
    const uint32_t m = mode();
    uint32_t x = 0, y = 0, w = 0, h = 0;
    // In the crop modes the position comes from the board's registers, in the others from the
    // sensor's window rows.
    if (m == 2 || m == 3) {
        // The crop modes read a fixed window; the FPGA crops the image from
        // it, its left in the board's width units.
        const uint32_t left = reg(fourth_ ? 0x0A00 : 0xA600), top = reg(fourth_ ? 0x0B00 : 0xA800);
        // Undoes the offsets the crop rules demand: left is stored as units + 4, top as lines +
        // 10. With units of 4, a left of 14 and a top of 30 give x = 40, y = 20; with units of 8
        // the same left gives x = 80. Smaller register values would wrap below zero, so they leave
        // the corner at 0, 0.
        if (left >= 4 && top >= 10)
            x = (left - 4) * (fresh() ? 4 : 8), y = top - 10;
    } else if (!sensorWindow(x, y, w, h)) {
        x = y = 0;
    }
    placeWindow(s, kModeSize[m][0], kModeSize[m][1], x, y);
}

// Collects the transport operations and those of the board's generation and hands them to the
// checker. The list holds plain pointers to scripts that live in book_, so book_ must keep them in
// place for as long as the checker uses them.
void VesdormBoard::buildScripts()
{
    std::vector<const Script*> ops = transportOperations();
    if (fourth_)
        buildFourthGeneration(ops);
    else
        buildFirstGeneration(ops);
    checker_.setOperations(std::move(ops));
}


// Adds each script to book_ before the ones that call it and lists in ops those that may stand
// alone. The lambdas read registers through this when a write is checked; what they need from the
// builder, such as full or the gain codes, they must capture by value, since they outlive this
// call.
void VesdormBoard::buildFirstGeneration(std::vector<const Script*>& ops)
{
    ScriptBook& b = book_;
    const Fits any = anyValue;

    // ---- Exposure, gain, speed, black level, conversion gain ---------------------------
    const Script& exposure = b.add(
        "bSetExpoTime",
        {row(0x302B, 1), row(0x302C, any, "the shutter's low byte"), row(0x302D, any, "its high byte"),
         row(0x300E, [](uint16_t v) { return v == 0 || v == 0xE7; }, "0, or 0xe7 for a long exposure"),
         row(0x300F, [this](uint16_t v) { return v == (sensor(0x300E) == 0xE7 ? 3u : 0u); }, "0, or 3 with 0xe7"),
         row(0x30A9, any, "the frame length's low byte"), row(0x30AA, any, "its middle byte"),
         row(0x30AB, [this](uint16_t v) { return exposureFits(uint8_t(v)); },
                "its top 4 bits, of a frame length that fits the shutter"),
         row(0x302B, 0)},
        true);
    const std::shared_ptr<const GainCodes> codes = gainCodes(false);
    const Script& gain = b.add(
        "bSetExpoGain",
        {row(0x302B, 1), row(0x300A, any, "the analogue code's low byte"),
         row(0x300B, [](uint16_t v) { return v <= 7; }, "its bits 8 to 10"),
         // The step completes the gain: code and step are checked together.
         row(0x3012, [this, codes](uint16_t d) {
             // The limits come before the lookup: d indexes the array of four sets, and
             // bitset::test throws for a position of 2048 or more.
             const uint32_t a = uint32_t(sensor(0x300B)) << 8 | sensor(0x300A);
             return d <= 3 && a < 2048 && (*codes)[d].test(a);
         }, "the digital step of a gain (100 to 16000 %) whose analogue code in 0x300a, 0x300b is "
            "2048 - 2048 / x, x the gain / 100 left of the step"),
         row(0x302B, 0)},
        true);
    // The line length is sent as three equal low bytes and three equal high bytes; the rule sits
    // on the last high byte, when the others are stored. 2480 is 0x09B0, so 0x3084, 0x3086 and
    // 0x30AC hold 0xB0 and the high bytes 0x09.
    const Script& speed = b.add("bSetSpeed", sony::lineLengthRows([this](uint32_t high) {
        const uint32_t low = sensor(0x3084);
        return sensor(0x3086) == low && sensor(0x30AC) == low && sensor(0x3087) == sensor(0x3085) &&
               high == sensor(0x3085) && lineLengthFits(high << 8 | low);
    }));
    // In 8-bit depth the level must be a multiple of 4: 48 passes, 50 does not. In high depth any
    // low byte passes.
    const Script& blackLevel = b.add(
        "bSetBlackLevel", {row(0x3042, [this](uint16_t v) { return high() || v % 4 == 0; }, "the level's low byte")});
    const Script& conversionGain = b.add("bSetConversionGain", {row(0x3092, bit, "0 or 1")});

    // ---- Window and transfer plan -------------------------------------------------------
    auto window = [&](bool full) -> const Script& {
        // The rule for the sensor's window rows: together they must describe one window of the
        // mode, and for the whole frame it must start at 0, 0 and have the mode's full size. It
        // runs with the high part still being written, so that part is passed on instead of read
        // back.
        auto oneWindow = [this, full](uint8_t validHigh) {
            uint32_t x = 0, y = 0, w = 0, h = 0;
            return sensorWindow(x, y, w, h, validHigh) &&
                   (!full || (x == 0 && y == 0 && w == kModeSize[mode()][0] && h == kModeSize[mode()][1]));
        };
        const Script& fullRows = b.add("full-mode window rows", sony::windowRows(oneWindow, 0x20));
        const Script& binnedRowsOld = b.add("2x2 window rows", sony::windowRows(oneWindow, 0x10));
        const Script& binnedRows = b.add("2x2 window rows", sony::windowRows(oneWindow, 0x08));
        // The crop: the window the sensor rows name, or (crop modes) the one
        // the crop registers give.
        auto sensorSize = [this](uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h) { return sensorWindow(x, y, w, h); };
        // The order of these writes matters: left is checked against the width stored in 0xA200
        // and top against the height in 0xA400. In the full and 2x2 modes width and height must
        // also equal the sensor's window, so the sensor rows have to come before the crop.
        const Script& crop = b.add(
            full ? "whole-frame crop" : "crop",
            {write(0xA200, [this, full, sensorSize](uint16_t v) {
                 // A full width of 8176 is 2044 in units of 4 and 1022 in units of 8.
                 const uint32_t w = v * (fresh() ? 4u : 8u);
                 uint32_t x = 0, y = 0, sw = 0, sh = 0;
                 if (mode() >= 2)
                     return w != 0 && w <= kModeSize[mode()][0] && (!full || w == kModeSize[mode()][0]);
                 return sensorSize(x, y, sw, sh) && w == sw;
             }, "the window's width in the board's units"),
             write(0xA400, [this, full, sensorSize](uint16_t h) {
                 uint32_t x = 0, y = 0, sw = 0, sh = 0;
                 if (mode() >= 2)
                     return h != 0 && h <= kModeSize[mode()][1] && (!full || h == kModeSize[mode()][1]);
                 return sensorSize(x, y, sw, sh) && h == sh;
             }, "the window's height"),
             write(0xA600, [this, full](uint16_t v) {
                 // In the full and 2x2 modes the sensor has already cut the window, so left is a
                 // constant; only the crop modes place it here.
                 const uint32_t m = mode();
                 if (m == 0)
                     return v == 8;
                 if (m == 1)
                     return v == (fresh() ? 6 : 2);
                 // Below 4 the subtraction wraps to a huge number; the v >= 4 test in the result
                 // is what refuses such a value. In the 2048 crop with units of 4, a width of 1024
                 // at left 512 is written as 132: x = 512 and 512 + 1024 stays within 2048.
                 const uint32_t x = (uint32_t(v) - 4) * (fresh() ? 4 : 8);
                 return v >= 4 && (!full || x == 0) && x + uint32_t(reg(0xA200)) * (fresh() ? 4 : 8) <= kModeSize[m][0];
             }, "the crop's left (8, 2 or 6, else left / unit + 4)"),
             write(0xA800, [this, full](uint16_t v) {
                 const uint32_t m = mode();
                 if (m == 0)
                     return v == (fresh() ? 36 : 4);
                 if (m == 1)
                     return v == (fresh() ? 16 : 2);
                 // As for left, a value below 10 wraps and is refused by the v >= 10 test. A
                 // height of 1080 in the 2048 crop leaves only y = 0, so 10.
                 const uint32_t y = uint32_t(v) - 10;
                 return v >= 10 && (!full || y == 0) && y + reg(0xA400) <= kModeSize[m][1];
             }, "the crop's top (36, 4, 16 or 2, else top + 10)")});
        // Splits a line into q whole blocks and a remainder r, counts one more block if enough is
        // left over, and multiplies by the lines. 8176 x 5616 on a newer board in 8 bits: q = 7, r
        // = 63, 1008 pixels left over, so 8 blocks a line and 44928 in all; the words are 0x3F07,
        // 44928 and 0. In high depth it is 16 blocks a line, 89856 in all, and the words are
        // 0x3E0F, 24320 and 1.
        auto plan = [this] {
            const uint32_t w = uint32_t(reg(0xA200)) * (fresh() ? 4 : 8), h = reg(0xA400);
            // In the crop modes older boards send two lines as one: 2048 x 1080 is planned as 4096
            // x 540, which in 8 bits gives q = 8, r = 0 and 4320 blocks.
            const bool paired = !fresh() && mode() >= 2;
            const uint32_t W = paired ? 2 * w : w, H = paired ? h / 2 : h;
            uint32_t q, r, last;
            // A block is 512 pixels in 8 bits and 256 in high depth on older boards, 1024 and 512
            // on newer ones. The last branch equals the first but for its remainder test, which
            // there needs at least 4 pixels.
            if (!fresh() && !high())
                q = (W >> 9) & 0x7F, r = (W >> 3) & 0x3F, last = (W & 0x1F8) != 0;
            else if (!fresh())
                q = (W >> 8) & 0xFF, r = (W >> 2) & 0x3F, last = (W & 0xFC) != 0;
            else if (!high())
                q = (W >> 10) & 0x3F, r = (W >> 4) & 0x3F, last = (W & 0x3FF) >= 8;
            else
                q = (W >> 9) & 0x7F, r = (W >> 3) & 0x3F, last = (W & 0x1FF) >= 4;
            return std::array<uint32_t, 3>{r << 8 | q, ((q + last) * H) & 0xFFFF, ((q + last) * H) >> 16};
        };
        // The plan is worked out anew from 0xA200 and 0xA400 at each of the three writes, so the
        // crop must be complete before the first of them.
        const Script& transfer = b.add(
            "transfer plan", {write(0x5A00, [plan](uint16_t v) { return v == plan()[0]; }, "(r << 8) | q of the window"),
                              write(0x5C00, [plan](uint16_t v) { return v == plan()[1]; }, "the blocks' low word"),
                              write(0x5E00, [plan](uint16_t v) { return v == plan()[2]; }, "the blocks' high word")});
        // From the sensor's window to the crop to the transfer plan, each step is checked against
        // the one before. When the sensor rows are left out, the crop is held against the window
        // the sensor already has.
        return b.add(full ? "window, whole frame" : "window",
                     {optional(b.add("sensor window", {choice({&fullRows, &binnedRowsOld, &binnedRows})})), call(crop),
                      call(transfer), optional(speed)});
    };
    const Script& roi = window(false);
    const Script& wholeFrame = window(true);

    // ---- Start-up -----------------------------------------------------------------------
    auto guard = [this](uint32_t m, bool highOnly = false, bool eightOnly = false) {
        // Both 2x2 lists begin with 0 in 0x3004, so the value cannot tell them apart: the depth
        // does, and with it the choice in the start-up takes the right list.
        return [this, m, highOnly, eightOnly](uint16_t v) {
            return mode() == m && (!highOnly || high()) && (!eightOnly || !high()) && v == 0;
        };
    };
    // The first row ties the list to the mode, so the choice in the start-up accepts only the list
    // that belongs to the readout written to 0x2000.
    const Script& modeFull = b.add(
        "full-mode list", sony::deviceList({row(0x3004, [this](uint16_t v) { return mode() == 0 && v == 0x1C; }, "0x1c"),
                                      row(0x3005, 6), row(0x3006, 0), row(0x3007, 0xA7), row(0x3047, 1),
                                      row(0x304E, 0x0B), row(0x304F, 0x2A), row(0x3052, 0xEE)},
                                     31, {}));
    const Script& modeBinned8 = b.add(
        "2x2 list", sony::deviceList({row(0x3004, guard(1, false, true), "0 (2x2, 8-bit)"), row(0x3005, 6),
                                row(0x3006, 0), row(0x3007, 0xA0), row(0x3030, 0x77), row(0x3068, 0x1A),
                                row(0x3069, 0), row(0x3080, 1)},
                               24, {}));
    const Script& modeBinnedHigh = b.add(
        "2x2 list, high bit depth",
        sony::deviceList({row(0x3004, guard(1, true, false), "0 (2x2, high bit depth)"), row(0x3005, 0x0B),
                    row(0x3006, 0), row(0x3007, 0xA0), row(0x3030, 0x77), row(0x3068, 0x44),
                    row(0x3069, 0), row(0x3080, 0)},
                   24, {}));
    const Script& mode2048 = b.add(
        "2048 crop list", sony::deviceList({row(0x3004, [this](uint16_t v) { return mode() == 2 && v == 0x0A; }, "0x0a"),
                                      row(0x3005, 0x26), row(0x3006, 0), row(0x3007, 0xA1), row(0x3030, 0x33)},
                                     32, {}));
    const Script& mode1360 = b.add(
        "1360 crop list", sony::deviceList({row(0x3004, [this](uint16_t v) { return mode() == 3 && v == 0x4F; }, "0x4f"),
                                      row(0x3005, 0x35), row(0x3006, 0), row(0x3007, 0xA0), row(0x3030, 0x77)},
                                     32, {}));
    // The readout and depth come first because the rules behind them depend on these: the choice
    // of the mode list, the black level and the whole-frame window. 0x3000 goes from reset (0x13)
    // through 0x12 and 2 to 0, where the sensor runs. The ready mark is accepted only on newer
    // boards.
    const Script& startup = b.add(
        "sensor start-up",
        sony::concat({{write(0x2000, [](uint16_t v) { return v <= 3; }, "the readout of the resolution"), write(0x0200, bit, "the depth flag"),
                 row(0x3000, 0x13), row(0x3008, 0), row(0x3019, 0), optional(blackLevel),
                 row(0x3092, bit, "the conversion gain"), row(0x3033, 0x30), row(0x303C, 1)},
                sony::listA(),
                {row(0x3000, 0x12), row(0x3A43, 0), row(0x310B, 0)},
                sony::deviceList({row(0x3047, 1), row(0x304E, 0x0B), row(0x304F, 0x24), row(0x3062, 0x25),
                            row(0x3064, 0x78)},
                           227, {row(0x3EF6, 0), row(0x3EF8, 0x10), row(0x3EFA, 0), row(0x3EFC, 0x10)}),
                {choice({&modeFull, &modeBinned8, &modeBinnedHigh, &mode2048, &mode1360}), call(wholeFrame),
                 row(0x3000, 2), row(0x35E5, 0x92), row(0x35E5, 0x9A), row(0x3000, 0), row(0x3033, 0x20),
                 row(0x3017, 0xA8),
                 optional(b.add("board ready", {write(0xEE00, [this](uint16_t v) { return fresh() && v == 1; }, "1")})),
                 write(0x0C00, bit, "the fan value")}}));

    // ---- Triggers, mode change, stop ------------------------------------------------------
    const Script& resetPulse = b.add("buffer reset pulse", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    // The start-up leaves the whole frame set, so the host's own window has to be programmed again
    // after it and before the start request.
    const Script& restart = b.add("stream restart", {call(startup), call(roi), optional(resetPulse), request(0x01, 3)});
    const Script& applyMode = b.add("bApplyMode", {request(0x01, 0), call(restart)});
    // The depth word written first is the inverse one, so 0x0200 no longer tells the depth
    // afterwards. That is why high() uses startupDepth_ in this generation and not the register.
    const Script& triggerMode = b.add(
        "bSetTriggerMode", {write(0x0200, bit, "the inverse depth word"), request(0x01, 0), request(0x2A), optional(restart)});
    // Each software trigger goes through the stop, the whole start-up and the window again, not
    // just a start request.
    const Script& softTrigger =
        b.add("bSoftTrigger", {request(0x01, 0), optional(resetPulse), call(restart)});
    const Script& stopStream = b.add("StopStream", {write(0x0C00, 0), row(0x3033, 0x30)});

    // ---- Cooler, heater, fan, real time, temperature ----------------------------------------
    const Script& tecOff = b.add("bSetTec(0)", {write(0x2700, 0), write(0xF000, 0)});
    // 0x2700 is cleared first and set last, so the cooler is off while the other registers change.
    const Script& tecOn = b.add("bSetTec(1)", {write(0x2700, 0), write(0xB000, 0), write(0xD000, 0), write(0xA000, 48),
                                               write(0x2700, 1)});
    const Script& tecTarget = b.add("bSetTecTarget", {write(0x2600, any, "the target")});
    auto heaterValue = [](uint16_t v) { return v == 350 || v == 250 || v == 150 || v == 0; };
    const Script& heatOff = b.add("bSetHeat(0)", {write(0x2500, 0)});
    const Script& heatOn = b.add("bSetHeat", {write(0x4700, heaterValue, "350, 250, 150 or 0"), write(0x4500, 1)});
    const Script& fanOn = b.add("bSetFanSpeed", {write(0xB000, 0)});
    // Clears 0x2700 too, the register bSetTec(1) sets at its end: switching the fan off takes the
    // cooler with it.
    const Script& fanOff = b.add("bSetFanSpeed(0)", {write(0x2700, 0), write(0xE000, 0), write(0xF000, 0)});
    const Script& realTime = b.add("bSetRealTime", {write(0xB600, [](uint16_t v) { return v <= 0xFF; }, "the mode byte")});
    const Script& temperature = b.add("temperature latch", {write(0x6000, 0), write(0x6000, 0)});

    for (const Script* s : deviceSettingOperations({0xB000}))
        ops.push_back(s);
    // The scripts that may appear on their own. The mode lists, crop, transfer plan, restart and
    // whole-frame window are left out on purpose: they are accepted only inside an operation that
    // calls them.
    for (const Script* s : {&startup, &applyMode, &triggerMode, &softTrigger, &stopStream, &roi, &resetPulse, &exposure,
                            &gain, &speed, &blackLevel, &conversionGain, &tecOff, &tecOn, &tecTarget, &heatOff,
                            &heatOn, &fanOn, &fanOff, &realTime, &temperature})
        ops.push_back(s);
}

// The counterpart of buildFirstGeneration, with the same rules for lambdas and order. The
// differences to keep in mind: the resolution index is in 0x0400, the depth is read straight from
// 0x0200, and frames are run by the count in 0x0100.
void VesdormBoard::buildFourthGeneration(std::vector<const Script*>& ops)
{
    ScriptBook& b = book_;
    const Fits any = anyValue;

    // ---- Exposure, gain, black level, conversion gain ------------------------------------
    const Script& exposure = b.add(
        "bSetExpoTime",
        {row(0x300E, 0), row(0x300F, 0), row(0x302B, 1), row(0x302C, any, "the shutter's low byte"),
         row(0x302D, any, "its high byte"), row(0x302B, 0), write(0x0500, any, "the frame length >> 16"),
         write(0x0600, [this](uint16_t v) { return exposureFitsV4(v); }, "the frame length that fits the shutter")},
        true);
    const std::shared_ptr<const GainCodes> codes = gainCodes(true);
    const Script& gain = b.add(
        "bSetExpoGain",
        {row(0x302B, 1), row(0x300A, any, "the analogue code's low byte"),
         row(0x300B, [this, codes](uint16_t v) {
             // The conversion gain switch picks the set, so it must be in the sensor before the
             // gain. 400 % is code 1536 in low conversion gain and 1792 in high, where x doubles
             // to 8. The limit on v comes first and keeps the position below 2048.
             return v <= 7 && (*codes)[sensor(0x3092) != 0 ? 1 : 0].test(v << 8 | sensor(0x300A));
         }, "bits 8 to 10 of a code 2048 - 2048 / x, x the gain (100 to 16000 %) / 100, doubled in high conversion gain"),
         row(0x302B, 0)},
        true);
    const Script& blackLevel = b.add(
        "bSetBlackLevel", {row(0x3042, [this](uint16_t v) { return high() || v % 4 == 0; }, "the level's low byte")});
    const Script& conversionGain = b.add("bSetConversionGain", {row(0x3092, bit, "0 or 1")});

    // ---- Transfer plan and speed ----------------------------------------------------------
    // The plan for the stored window, in the depth the board holds or (a
    // speed set while stopped) the one the next start takes.
    struct Plan {
        // The bytes of a frame with 4096 added, the rate value derived from them, and the transfer
        // units.
        uint32_t d, r, u;
    };
    auto planOf = [this](bool wide) {
        return [this, wide] {
            // For 4128 x 2808 in 8 bits p is 11591424, D is 11595520, R is 512000000 / D = 44 less
            // 1, so 43, and U is p / 16 + 4 = 724468. High depth doubles the bytes, and so the
            // units before the 4 is added.
            const uint32_t p = uint32_t(reg(0x0800)) * 4 * reg(0x0900);
            const uint32_t d = (wide ? 2 * p : p) + 4096;
            return Plan{d, uint32_t(uint16_t(512000000 / d - 1)), (wide ? p / 8 : p / 16) + 4};
        };
    };
    auto transferOf = [&](bool wide) -> const Script& {
        auto plan = planOf(wide);
        // With the 8-bit numbers above, D is sent as 61184 and 176, R x D = 498607360 as 9472 and
        // 7608, and U as 52 << 8, 11319 and 0. The product words use the computed R even when
        // 0xB600 is 0 for real time.
        return b.add(
            wide ? "frame transfer plan, high bit depth" : "frame transfer plan",
            {write(0xB600, [plan](uint16_t v) { return v == 0 || v == plan().r; }, "the rate value, or 0 in real time"),
             write(0xB800, [plan](uint16_t v) { return v == (plan().d & 0xFFF8); }, "D & 0xfff8"),
             write(0xBA00, [plan](uint16_t v) { return v == plan().d >> 16; }, "D >> 16"),
             write(0xBC00, [plan](uint16_t v) { return v == uint16_t(plan().r * plan().d); }, "(R x D) & 0xffff"),
             write(0xBE00, [plan](uint16_t v) { return v == uint16_t((uint64_t(plan().r) * plan().d) >> 16); },
                   "(R x D) >> 16"),
             write(0x5A00, [plan](uint16_t v) { return v == (plan().u % 64) << 8; }, "(U mod 64) << 8"),
             write(0x5C00, [plan](uint16_t v) { return v == uint16_t(plan().u / 64); }, "U / 64"),
             write(0x5E00, [plan](uint16_t v) { return v == (plan().u / 64) >> 16; }, "(U / 64) >> 16")});
    };
    // Either depth's plan is accepted, whichever the depth flag says, but all eight words must
    // come from the same one.
    const Script& transfer = b.add("frame transfer plan", {choice({&transferOf(false), &transferOf(true)})});
    auto plan = planOf(false);
    auto planHigh = planOf(true);
    const Script& speed = b.add(
        "bSetSpeed",
        sony::concat({{call(transfer), write(0x0700, [this](uint16_t v) { return lineLengthFits(v); }, "a line length of the table")},
                sony::lineLengthRows([this](uint32_t highByte) {
                    // As in the first generation the check runs on the last high byte, and the
                    // repeated bytes must agree.
                    const uint32_t s = highByte << 8 | sensor(0x3084);
                    const uint16_t index = reg(0x0400);
                    // Only index 2 sends the sensor the line length stored in 0x0700. The others
                    // run the sensor at a fixed one: 1280 or 2500 for 2x2 and 4K, 540 or 960 for
                    // the smaller crop, by depth. 0x0700 must still hold a length of the table in
                    // each case.
                    const uint32_t want = index <= 1 ? (high() ? 2500 : 1280) : index == 3 ? (high() ? 960 : 540) : reg(0x0700);
                    return sensor(0x3086) == sensor(0x3084) && sensor(0x30AC) == sensor(0x3084) &&
                           sensor(0x3087) == sensor(0x3085) && highByte == sensor(0x3085) && s == want;
                })}));

    // ---- Window ---------------------------------------------------------------------------
    auto window = [&](bool full) -> const Script& {
        auto oneWindow = [this, full](uint8_t validHigh) {
            uint32_t x = 0, y = 0, w = 0, h = 0;
            return sensorWindow(x, y, w, h, validHigh) &&
                   (!full || (x == 0 && y == 0 && w == kModeSize[mode()][0] && h == kModeSize[mode()][1]));
        };
        const Script& binnedRows = b.add("2x2 window rows", sony::windowRows(oneWindow, 0x08));
        auto sensorSize = [this](uint32_t& w, uint32_t& h) {
            uint32_t x = 0, y = 0;
            return sensorWindow(x, y, w, h);
        };
        // Width and height come before left and top, whose rules read them back from 0x0800 and
        // 0x0900. For indexes 0 and 1 the sensor cuts the window and the crop must match it; for 2
        // and 3 the crop alone defines it.
        const Script& crop = b.add(
            full ? "whole-frame crop" : "crop",
            {write(0x0800, [this, full, sensorSize](uint16_t v) {
                 uint32_t w = 0, h = 0;
                 if (reg(0x0400) >= 2)
                     return v != 0 && v * 4u <= kModeSize[mode()][0] && (!full || v * 4u == kModeSize[mode()][0]);
                 return sensorSize(w, h) && v == ((w >> 2) & 0x3FFF);
             }, "(w >> 2) & 0x3fff"),
             write(0x0900, [this, full, sensorSize](uint16_t v) {
                 uint32_t w = 0, h = 0;
                 if (reg(0x0400) >= 2)
                     return v != 0 && v <= kModeSize[mode()][1] && (!full || v == kModeSize[mode()][1]);
                 return sensorSize(w, h) && v == h;
             }, "the height"),
             write(0x0A00, [this, full](uint16_t v) {
                 const uint16_t index = reg(0x0400);
                 if (index <= 1)
                     return v == (index == 0 ? 6 : 7);
                 // A value below 4 wraps and is refused by the v >= 4 test. In the 2048 crop a
                 // width of 1024 (256 in 0x0800) may go up to left 1024, which is 260.
                 const uint32_t x = (uint32_t(v) - 4) * 4;
                 return v >= 4 && (!full || x == 0) && x + uint32_t(reg(0x0800)) * 4 <= kModeSize[mode()][0];
             }, "6, 7, or left / 4 + 4"),
             write(0x0B00, [this, full](uint16_t v) {
                 const uint16_t index = reg(0x0400);
                 if (index <= 1)
                     return v == (index == 0 ? 16 : 10);
                 // Wraps below 10 in the same way; the v >= 10 test refuses it.
                 const uint32_t y = uint32_t(v) - 10;
                 return v >= 10 && (!full || y == 0) && y + reg(0x0900) <= kModeSize[mode()][1];
             }, "16, 10, or top + 10")});
        return b.add(full ? "window, whole frame" : "window",
                     {optional(binnedRows), call(crop), call(transfer), optional(speed)});
    };
    const Script& roi = window(false);
    const Script& wholeFrame = window(true);

    // ---- Start-up -------------------------------------------------------------------------
    // The mode list: the readout record, then the sensor's rows from 0x3004
    // to 0x3ed1 (2x2 and 4K), or 37 rows (the crops).
    const Script& modeBinned = b.add(
        "mode list",
        sony::concat({{write(0x0400, [this](uint16_t v) { return v <= 1 && v == reg(0x0400); }, "the readout index"),
                 row(0x3004, any, "the list's first row")},
                sony::deviceList({}, 22, {}), {row(0x3ED1, any, "the list's last row")}}));
    const Script& modeCrop = b.add(
        "crop mode list",
        sony::concat({{write(0x0400, [this](uint16_t v) { return v >= 2 && v <= 3 && v == reg(0x0400); }, "the readout index")},
                sony::deviceList({}, 37, {})}));
    // Shared by the start-up and the mode change. The index ranges of the two lists do not
    // overlap, so 0x0400 decides which one fits, and the whole frame follows because its rules
    // need that index.
    const Script& modeList = b.add("mode list and whole frame", {choice({&modeBinned, &modeCrop}), call(wholeFrame)});
    // Index and depth are written right after the reset request, before the mode list and window
    // that are checked against them. The ready mark in 0xEE00 comes last, after the sensor has
    // been set running, since the frame count has no effect until the board is marked ready.
    const Script& startup = b.add(
        "hardware start-up",
        sony::concat({{request(0x25), write(0x0400, [](uint16_t v) { return v <= 3; }, "the resolution index"),
                 write(0x0200, bit, "the depth flag"), row(0x3000, 0x13), row(0x3033, 0x10), row(0x303C, 1)},
                sony::listA(),
                {row(0x3000, 0x12), row(0x3A43, 0), row(0x310B, 0), row(0x3008, 0), row(0x3019, 0),
                 row(0x3042, 0), row(0x3043, 0), call(modeList)},
                sony::deviceList({row(0x3047, 1), row(0x304E, 0x0B), row(0x304F, 0x24)}, 145,
                           {row(0x3142, 0x5F), row(0x3143, 0)}),
                {row(0x3000, 2), row(0x35E5, 0x92), row(0x35E5, 0x9A), devicePause(16), row(0x3033, 0x10),
                 row(0x3000, 0), optional(b.add("run continuously", {write(0x0100, 0xFFFF)})), write(0xEE00, 1)}}));

    // ---- Triggers, mode change, stop ------------------------------------------------------
    const Script& resetPulse = b.add("buffer reset pulse", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    // Changes mode without the hardware start-up. The new depth must come before the rest, as the
    // speed rule reads it, and the buffers are reset before the start request.
    const Script& applyMode =
        b.add("bApplyMode", {request(0x01, 0), write(0x0200, bit, "the depth flag"), call(modeList), call(transfer),
                             optional(speed), call(resetPulse), request(0x01, 3)});
    // The count is cleared before the buffers are reset and written again at the end, so the board
    // does not run in between. Unlike the reset pulse, request 0x2A comes before 0xB200 is raised,
    // so the two sequences are not interchangeable.
    const Script& runChain = b.add("frame count", {write(0x0100, 0), request(0x2A), write(0xB200, 1), write(0xB200, 0),
                                                   write(0x0100, any, "the frame count")});
    const Script& stopStream = b.add("StopStream", {write(0x0100, 0), row(0x3033, 0x30)});

    // ---- Cooler, heater, fan, LED, real time, temperature -----------------------------------
    const Script& tecOff = b.add("bSetTec(0)", {write(0x4200, 0), write(0x4500, 0)});
    // Like the first generation's, with 0x4200 as the switch: cleared first, set last.
    const Script& tecOn = b.add("bSetTec(1)", {write(0x4200, 0), write(0x4900, 0), write(0x4400, 0), write(0x4800, 48),
                                               write(0x4200, 1)});
    const Script& tecTarget = b.add("bSetTecTarget", {write(0x4300, any, "the target")});
    auto heaterValue = [](uint16_t v) { return v == 350 || v == 250 || v == 150 || v == 0; };
    const Script& heatOff = b.add("bSetHeat(0)", {write(0x4D00, 0)});
    // The level is written before the switch in 0x4D00, so the heater starts at the new level.
    const Script& heatOn = b.add("bSetHeat", {write(0x4E00, heaterValue, "350, 250, 150 or 0"), write(0x4D00, 1)});
    const Script& fanOn = b.add("bSetFanSpeed", {write(0x4900, 0)});
    // Clears the cooler's switch 0x4200 as well, so the cooler has to be switched on again after
    // it.
    const Script& fanOff = b.add("bSetFanSpeed(0)", {write(0x4200, 0), write(0x4A00, 0), write(0x4500, 0)});
    // 0x2000 is the readout register in the first generation; here mode() takes the index from
    // 0x0400, so the LED does not disturb it.
    const Script& led = b.add("bSetLedState", {write(0x2000, bit, "0 or 1")});
    // 0 turns real time on; leaving it writes the rate value back, for either depth, worked out
    // from the window stored at that moment.
    const Script& realTime = b.add(
        "bSetRealTime", {write(0xB600, [plan, planHigh](uint16_t v) { return v == 0 || v == plan().r || v == planHigh().r; },
                               "0 or the rate value")});
    const Script& temperature = b.add("temperature latch", {write(0x4000, 0), write(0x4000, 0)});

    for (const Script* s : deviceSettingOperations({0xB000}))
        ops.push_back(s);
    // An operation the host may send by itself has to be in this list; the mode lists, crop and
    // transfer plan count only within the operations that call them.
    for (const Script* s : {&startup, &applyMode, &runChain, &stopStream, &roi, &resetPulse, &exposure, &gain, &speed,
                            &blackLevel, &conversionGain, &tecOff, &tecOn, &tecTarget, &heatOff, &heatOn, &fanOn,
                            &fanOff, &led, &realTime, &temperature})
        ops.push_back(s);
}

}  // namespace pharnox::sim
