// The PEL boards' operations as the models' programming writes them: the
// start-ups with their device-data lists and mode tables, windows,
// transfer plans and bandwidth, trigger-mode programming, software
// triggers, mode changes, the still switch, the stop, the sequencer, the
// cooler, heater and fan and the I/O lines, and the rules of the values the
// models compute (exposure timing, gain codes, black level, line length,
// window, transfer plan). Every row and value here is written from the
// model descriptions.
//
// The start-up lists and mode tables are device data: only their rows the
// descriptions quote, their sizes and their order are fixed; the others
// belong to the sensor's register documentation, which the descriptions
// leave out, and the board takes any sensor write in their places. Values
// that follow the application's precise frame rate (the frame length of
// PELMIRM and PELSOTM) are checked for how they fit together, not against
// the rate, which the board does not see.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "sim/usb/pel_board.h"
#include "sim/usb/sony_scripts.h"

namespace pharnox::sim {

namespace {

// Builds the scripts that say which register writes, sensor writes and requests a PEL host may
// send, and in which order. buildScripts collects the transport, shared and model operations in
// one list and gives it to checker_; scripts refer to one another through call, choice and
// optional. The value tests are mostly lambdas that read registers stored by earlier writes, so
// the order of steps is part of each rule. The lookups of size, window place and line length serve
// these tests and also the placing of the drawn scene.
bool anyValue(uint16_t) { return true; }
bool anyByte(uint8_t) { return true; }
bool bit(uint16_t v) { return v <= 1; }
// Shorthand for a write to the PELVANM sensor's own register space; the PELMIRM and PELSOTM
// scripts use port steps instead.
ScriptStep row(uint16_t reg, uint16_t value) { return sensor(reg, value); }
ScriptStep row(uint16_t reg, Fits fits, std::string want) { return sensor(reg, std::move(fits), std::move(want)); }

// Joins three register words, highest first, into 48 bits: 1, 2, 3 gives 0x000100020003. The casts
// have to come before the shifts, because a plain uint16_t is promoted to int, where a shift by 32
// is undefined.
uint64_t word3(uint16_t a, uint16_t b, uint16_t c)
{
    return uint64_t(a) << 32 | uint64_t(b) << 16 | c;
}

// ---- PELVANM ---------------------------------------------------------------------------------
constexpr uint32_t kPelvanmSizeV1[4][2] = {{8256, 5616}, {4128, 2808}, {2048, 1080}, {1360, 720}};
// Width and height by resolution index. Indexes 0 to 5 place their window in the sensor and have a
// scheme below; 6 and 7 are crops made by the FPGA.
constexpr uint32_t kPelvanmSizeV4[8][2] = {{8256, 5616}, {4080, 2808}, {7408, 5556}, {3696, 2778},
                                            {8176, 4320}, {4096, 2160}, {2048, 1080}, {1360, 720}};
// The fourth generation's sensor window per index 0..5, and the FPGA crop
// start of every index.
constexpr sony::Scheme kPelvanmSchemesV4[6] = {
    {96, 184, 3, 0, 5616, 0x10, 62, 46, 0x1F}, {48, 136, 2, 1, 2808, 0x08, 24, 16, 0x3F},
    {96, 184, 3, 0, 5556, 0x20, 48, 16, 0x1F}, {48, 136, 2, 0, 2778, 0x10, 32, 16, 0x3F},
    {96, 176, 3, 0, 4320, 0x20, 48, 16, 0x1F}, {48, 128, 2, 0, 2160, 0x08, 24, 16, 0x3F},
};
// The left and top words the FPGA crop must hold for indexes 0 to 5. They stay the same wherever
// the window lies, since in these modes the sensor's own window moves.
constexpr uint16_t kPelvanmCropV4[6][2] = {{14, 31}, {7, 16}, {13, 31}, {7, 17}, {17, 31}, {7, 9}};
constexpr sony::Scheme kPelvanmFullV1 = {96, 176, 3, 0, 5616, 0x20, 48, 16, 0x1F};
constexpr sony::Scheme kPelvanmBinnedV1 = {48, 88, 2, 0, 2808, 0x10, 32, 16, 0x3F};
// First-generation line lengths by level: full and 2x2 (8-bit, high), 2048
// crop, 1360 crop; twelve times these on USB 2.
constexpr uint16_t kPelvanmLinesV1[3][4] = {{1760, 3520, 1000, 720}, {880, 1760, 500, 360}, {440, 880, 250, 180}};
// Fourth generation by level and index: USB 3 (8-bit, high), USB 2 (8-bit, high).
constexpr uint16_t kPelvanmLinesV4[3][8][4] = {
    {{4000, 8000, 40000, 60000}, {2400, 4800, 24000, 48000}, {4000, 8000, 40000, 60000}, {2200, 4400, 22000, 44000},
     {4000, 8000, 40000, 60000}, {2640, 5280, 26400, 52800}, {1440, 1440, 4920, 9840}, {1040, 1040, 2240, 4480}},
    {{2340, 4680, 23400, 46800}, {1596, 3192, 15960, 31920}, {2340, 4680, 23400, 46800}, {1464, 2928, 14640, 29280},
     {2340, 4680, 23400, 46800}, {1756, 3512, 17560, 35120}, {958, 958, 3272, 6544}, {692, 692, 1500, 3000}},
    {{1048, 2096, 11700, 23400}, {1130, 2260, 12000, 24000}, {1048, 1600, 10500, 21000}, {1060, 2120, 11000, 22000},
     {1048, 1500, 12000, 24000}, {1172, 2344, 13200, 26400}, {650, 650, 2460, 4920}, {475, 500, 1120, 2240}},
};
// Fourth-generation mode list sizes by index.
constexpr size_t kPelvanmModeSizesV4[8] = {56, 24, 56, 35, 71, 35, 33, 33};

// ---- PELMIRM ---------------------------------------------------------------------------------
constexpr uint32_t kPelmirmSizeV4[3][2] = {{6224, 4168}, {3104, 2084}, {2064, 1386}};
// Indexes 1 and 2 give the same size through different readouts: at 1 the camera bins a full
// readout, at 2 the readout itself is binned. Code that needs to tell them apart has to use
// pelmirmKind, not the size.
constexpr uint32_t kPelmirmSizeV5[4][2] = {{6224, 4168}, {3104, 2084}, {3104, 2084}, {2064, 1386}};

// ---- PELSOTM --------------------------------------------------------------------------------
constexpr uint32_t kPelsotmSize[2] = {1600, 1100};

// ---- Where a window lies in the readout ---------------------------------------------------
const uint32_t* pelvanmSize(bool v1, uint16_t i)
{
    // The index comes straight from a register and may be any 16-bit value, so it is clamped to
    // the last entry to stay inside the table; index 9 on the fourth generation gives 1360 x 720.
    return v1 ? kPelvanmSizeV1[std::min<uint16_t>(i, 3)] : kPelvanmSizeV4[std::min<uint16_t>(i, 7)];
}
const sony::Scheme& pelvanmScheme(bool v1, uint16_t i)
{
    if (v1)
        return i == 1 ? kPelvanmBinnedV1 : kPelvanmFullV1;
    // The table has six entries, so the crop indexes 6 and 7 get the scheme of index 5. On the
    // first generation the crop indexes 2 and 3 use the full scheme above.
    return kPelvanmSchemesV4[std::min<uint16_t>(i, 5)];
}
// PELVANM's crop modes read a fixed sensor window which the FPGA crops:
// its left register counts 4 pixels from cropLeft, its top rows from
// cropTop.
bool pelvanmCropped(bool v1, uint16_t i) { return v1 ? (i == 2 || i == 3) : (i == 6 || i == 7); }
// Example for the fourth generation at index 6: a left register of 2 means x = 0, and 10 means x =
// (10 - 2) * 4 = 32.
uint32_t pelvanmCropLeft(bool v1, uint16_t i) { return v1 ? 6 : i == 6 ? 2 : 1; }
uint32_t pelvanmCropTop(bool v1) { return v1 ? 9 : 8; }

const uint32_t* pelmirmSize(bool v5, uint16_t i)
{
    return v5 ? kPelmirmSizeV5[std::min<uint16_t>(i, 3)] : kPelmirmSizeV4[std::min<uint16_t>(i, 2)];
}
// PELMIRM's kinds of readout: 0 full, 1 full binned by the camera (V5), 2
// binning 2, 3 binning 3.
int pelmirmKind(bool v5, uint16_t i)
{
    // V5 has one index more than V4, the full readout binned by the camera, which moves the two
    // binning modes up by one. An index past the last mode counts as binning 3, in line with the
    // clamping in pelmirmSize.
    if (i == 0)
        return 0;
    if (v5)
        return i == 1 ? 1 : i == 2 ? 2 : 3;
    return i == 1 ? 2 : 3;
}
// The sensor's start row of a window at row y, by kind: y x rows + first.
struct StartRow {
    uint32_t rows, first;
};
// Example: a window whose top is row 100 starts at sensor row 125 in the full readout, at 225 when
// binned by two in either way, and at 327 in binning 3.
constexpr StartRow kPelmirmStartRow[4] = {{1, 25}, {2, 25}, {2, 25}, {3, 27}};
// The FPGA's left of the binning kinds: (x + this) / 4.
uint32_t pelmirmLeftOffset(int kind) { return kind == 2 ? 24 : 16; }

// The eight frame-size words of the board's window, each as `values`
// computes it from the window then set (the first may also be 0).
std::vector<ScriptStep> frameSizeSteps(const std::function<std::array<uint32_t, 8>()>& values)
{
    // The order is the order in which the host has to write the words, and the array returned by
    // values follows it index by index.
    const uint16_t regs[8] = {0xB600, 0xB800, 0xBA00, 0xBC00, 0xBE00, 0x5A00, 0x5C00, 0x5E00};
    std::vector<ScriptStep> steps;
    for (size_t i = 0; i < 8; ++i) {
        // Each step keeps its own copy of values, because the steps outlive this call. All eight
        // words are computed again at each test, so a later change of window is followed without
        // rebuilding the script.
        steps.push_back(write(regs[i], [values, i](uint16_t v) { return v == values()[i] || (i == 0 && v == 0); },
                              "the frame size's word for the window"));
    }
    return steps;
}

}  // namespace

// ---- Rules ------------------------------------------------------------------------------------

// PELVANM: the timing list read back against itself. Lines n = the ticks in
// lines of the line length (at least 4), the shutter offset also in the
// sensor, the FPGA's shutter time and readout or frame period in ticks, and
// the frame that holds the exposure.
bool PelBoard::pelvanmExposureFits(uint16_t lineCount) const
{
    const bool v1 = firstGen();
    // lineLength gives the stored line length, or a default when none is stored. A start programs
    // its exposure before its speed, so the rule has to work with the length in force at this
    // moment.
    const uint64_t L = lineLength();
    const uint64_t ticks = word3(reg(0xEC05), reg(0xEC06), reg(v1 ? 0xEC09 : 0xEC10));
    const uint64_t n = uint64_t(reg(0xEC62)) << 16 | reg(0xEC63);
    const uint64_t shutter = uint64_t(reg(0xEC64)) << 16 | reg(0xEC65);
    const uint64_t frame = uint64_t(reg(v1 ? 0x4000 : 0x0500)) << 16 | reg(v1 ? 0x5000 : 0x0600);
    const uint64_t sensorShutter = uint64_t(sonySensor(0x302D)) << 8 | sonySensor(0x302C);
    uint64_t lines = 4;
    // The exposure is rounded to the nearest line and is at least 4 lines: 10000 ticks at a line
    // length of 1760 give (10000 + 880) / 1760 = 6. The first generation rounds in integers, the
    // fourth in floating point.
    if (L != 0)
        lines = std::max<uint64_t>(v1 ? (ticks + L / 2) / L : uint64_t(std::floor(double(ticks) / double(L) + 0.5)), 4);
    const uint64_t shutterTicks = uint64_t(reg(v1 ? 0xEC2A : 0xEC30)) << 16 | reg(v1 ? 0xEC2B : 0xEC31);
    const uint64_t span = word3(reg(0xEC24), reg(v1 ? 0xEC29 : 0xEC0C), reg(0xEC25));
    // The first generation stores the frame period here, the fourth the readout time of lineCount
    // rows. The product is cut to the 48 bits the three registers can hold: 4000 ticks by 5616
    // rows is 22464000.
    const uint64_t wantSpan = (L * (v1 ? frame : lineCount)) & 0xFFFFFFFFFFFFull;
    const uint64_t s0 = shutter;
    // The shutter offset is the frame less the lines, or its minimum (a
    // lengthened frame; global reset keeps it there too).
    const bool offsetFits = shutter == frame - n || (shutter <= 12 && frame >= n + shutter);
    // If the frame is shorter than n, frame - n wraps to a 64-bit value that the 32-bit shutter
    // word cannot equal, so that case fails. With a frame of 6000 lines and n = 2000 the offset
    // must be 4000. Since the offset must also equal the sensor's two bytes, it cannot go beyond
    // 65535.
    return n == lines && shutter == sensorShutter && shutterTicks == ((L * s0) & 0xFFFFFFFF) && span == wantSpan &&
           offsetFits;
}

// PELMIRM: what the timing list holds besides the frame length the precise
// rate gives: the tail of 30 ms, the readout time of H + 88 lines, the line
// count, the exposure lines from the ticks.
bool PelBoard::pelmirmTimingFits(uint16_t shortFlag) const
{
    const uint64_t L = lineLength();
    const uint64_t vmax = uint64_t(reg(0x0500)) << 16 | reg(0x0600);
    const uint64_t tail = uint64_t(reg(0x1F06)) << 16 | reg(0x1F07);
    const uint64_t readout = word3(reg(0xEC24), reg(0xEC0C), reg(0xEC25));
    const uint32_t h = reg(0x0900);
    // The index of binning 3, which is the last one on both models.
    const uint16_t smallest = variant_ == PelVariant::PelmirmV5 ? 3 : 2;
    // 2160000 ticks are the 30 ms. At a line length of 1200 they are 1800 lines, so a frame of
    // 5000 lines has its tail at 3200. The result is cut to 32 bits: a frame shorter than the tail
    // wraps, and the wrapped words are what the registers must hold.
    const uint64_t wantTail = L != 0 ? uint32_t(vmax - 2160000 / L) : uint32_t(vmax);
    // The product is truncated after the floating-point scaling: 4168 rows at 1200 give 4256 *
    // 1200 * 0.69444, stored as 3546666. Changing the order of the factors or the rounding could
    // move the result by one and refuse a correct list.
    const uint64_t wantReadout = uint64_t(double(h + 88) * double(L) * 0.6944444444444444);
    const uint16_t lineCount = reg(0xEC66);
    // Binning 3 expects 1442 lines, its full 1386 rows plus 56, even when the window is lower. The
    // other modes follow the window: 1000 rows expect 1056.
    return shortFlag <= 1 && tail == wantTail && readout == wantReadout &&
           lineCount == (index() == smallest ? 1442 : uint16_t(h + 56));
}

// PELSOTM: the offset m in the sensor and the FPGA's shutter time, the
// lines from the ticks, the frame that holds them, the readout of H + 76
// lines.
bool PelBoard::pelsotmTimingFits(uint16_t lineCount) const
{
    const uint64_t L = lineLength();
    const uint64_t vmax = uint64_t(reg(0x0500)) << 16 | reg(0x0600);
    // The offset m is spread over three sensor registers, lowest byte at 0x40. They are written
    // ahead of the timing words, so they are already stored when this runs on the closing write.
    const uint64_t m = uint64_t(sensorRegister(4, 0x42)) << 16 | uint64_t(sensorRegister(4, 0x41)) << 8 |
                       sensorRegister(4, 0x40);
    const uint64_t shutterTicks = uint64_t(reg(0xEC30)) << 16 | reg(0xEC31);
    const uint64_t ticks = word3(reg(0xEC05), reg(0xEC06), reg(0xEC10));
    // The registers hold the lines plus one. A stored 0 wraps to the largest 64-bit value, which
    // no line count from 48-bit ticks can reach, so it fails.
    const uint64_t h = (uint64_t(reg(0xEC62)) << 16 | reg(0xEC63)) - 1;
    const uint64_t readout = word3(reg(0xEC24), reg(0xEC0C), reg(0xEC25));
    const uint32_t rows = reg(0x0900);
    uint64_t lines = 1;
    if (L != 0)
        lines = std::max<uint64_t>((ticks + L / 2) / L, 1);
    // Both cases ask for a frame of h + m lines, and an offset below 16 does not fit at all.
    // Example at line length 640 and 1100 rows: 64000 ticks are 100 lines, stored as 101; with m =
    // 16 the frame is 116 lines, the shutter time 10240, the line count 1176 and the readout time
    // 752640.
    const bool frameFits = (m > 16 && vmax == h + m) || (m == 16 && vmax == h + 16);
    return lineCount == rows + 76 && h == lines && shutterTicks == ((L * m) & 0xFFFFFFFF) &&
           readout == ((uint64_t(rows + 76) * L) & 0xFFFFFFFFFFFFull) && frameFits;
}

bool PelBoard::pelmirmLineLengthFits(uint16_t l) const
{
    // L = B x 100 / b (b 1 to 100 %), at most 65534, even; B by resolution,
    // depth, low noise and window: any of the model's bases may hold (the
    // speed is set for the next start too).
    const uint32_t w = uint32_t(reg(0x0800)) * 4;
    std::vector<uint32_t> bases = {14400, 4712, 2952, 28800, 9424, 5904, 5000, 2500, 1200, 906, 790, 460};
    // These two bases shrink with the window's width but not below 450: a width of 3112 gives 600
    // and 1203. They are computed from the width register as it is now, so the window has to be
    // written before the line length.
    bases.push_back(std::max<uint32_t>(uint32_t(1200.0 * w / 6224), 450));
    bases.push_back(std::max<uint32_t>(uint32_t(1200.0 * w / 3104), 450));
    // PELSOTM shares this rule but none of the bases above, so its list replaces them instead of
    // being added.
    if (variant_ == PelVariant::PelsotmV4)
        bases = {3320, 6640, 436};
    for (const uint32_t base : bases) {
        for (uint32_t b = 1; b <= 100; ++b) {
            // An odd result is raised to the next even number: base 1200 at 90 percent is 1333 and
            // becomes 1334, while at 70 percent it is 1714 and stays. The cap is even itself, so
            // the step up cannot leave the 16-bit range.
            uint32_t L = std::min<uint32_t>(base * 100 / b, 65534);
            if (L % 2 != 0)
                ++L;
            if (L == l)
                return true;
        }
    }
    return false;
}

uint16_t PelBoard::lineLength() const
{
    // The result is not 0 on either path, so the timing rules can divide by it even before the
    // host has set a speed.
    if (const uint16_t l = reg(firstGen() ? 0x8000 : 0x0700); l != 0)
        return l;
    return pelvanm() ? 430 : pelmirm() ? 1200 : 640;
}

// ---- The window ------------------------------------------------------------------------------

std::array<uint32_t, 2> PelBoard::readoutSize() const
{
    const uint32_t* s = pelvanm()   ? pelvanmSize(firstGen(), index())
                        : pelmirm() ? pelmirmSize(variant_ == PelVariant::PelmirmV5, index())
                                    : kPelsotmSize;
    return {s[0], s[1]};
}

bool PelBoard::pelmirmTop(uint32_t& y) const
{
    const StartRow r = kPelmirmStartRow[pelmirmKind(variant_ == PelVariant::PelmirmV5, index())];
    const uint32_t start = sensorWord(0, 0x08, 0x09, 0x3F);
    // The order of the two tests matters: a start row below the first would wrap in the unsigned
    // subtraction. In binning 3, row 327 is window row 100, while 328 lies between two window rows
    // and is refused. On false, y is left untouched.
    if (start < r.first || (start - r.first) % r.rows != 0)
        return false;
    y = (start - r.first) / r.rows;
    return true;
}

uint32_t PelBoard::pelmirmSensorLeft() const
{
    // In 16 columns of the full readout: 8 pixels of the image the camera
    // bins from it.
    const uint32_t columns = (sensorRegister(0, 0xA9) & 1u) << 8 | sensorRegister(0, 0xA8);
    // The stored value has nine bits; 10 means column 160 at full resolution and column 80 in the
    // image the camera bins from it.
    return columns << (pelmirmKind(variant_ == PelVariant::PelmirmV5, index()) == 0 ? 4 : 3);
}

bool PelBoard::windowOrigin(uint32_t& x, uint32_t& y) const
{
    const uint16_t i = index();
    if (pelvanm()) {
        const bool v1 = firstGen();
        if (pelvanmCropped(v1, i)) {
            const uint32_t left = reg(v1 ? 0xA600 : 0x0A00), top = reg(v1 ? 0xA800 : 0x0B00);
            // Refused before the subtraction below, which would otherwise wrap in unsigned
            // arithmetic and place the window far outside the readout.
            if (left < pelvanmCropLeft(v1, i) || top < pelvanmCropTop(v1))
                return false;
            x = (left - pelvanmCropLeft(v1, i)) * 4;
            y = top - pelvanmCropTop(v1);
            return true;
        }
        const uint32_t* s = pelvanmSize(v1, i);
        sony::Window win;
        // The window is worked out from the stored sensor registers alone, so -1 stands where the
        // start-up rules pass the byte being written.
        if (!sony::windowOf(pelvanmScheme(v1, i), [this](uint16_t r) { return sonySensor(r); }, s[0], s[1], -1, win))
            return false;
        x = win.x;
        y = win.y;
        return true;
    }
    if (pelmirm()) {
        const int k = pelmirmKind(variant_ == PelVariant::PelmirmV5, i);
        if (!pelmirmTop(y))
            return false;
        // Full readouts move their left edge in the sensor. The binning kinds have no left edge in
        // the sensor's window rows, so theirs comes from the FPGA's register below.
        if (k <= 1) {
            x = pelmirmSensorLeft();
            return true;
        }
        // Example for binning 2: a register value of 10 is 40 pixels, less the offset of 24 makes
        // x = 16.
        const uint32_t left = uint32_t(reg(0x0A00)) * 4;
        if (left < pelmirmLeftOffset(k))
            return false;
        x = left - pelmirmLeftOffset(k);
        return true;
    }
    // PELSOTM stores the window's place directly, without offset or scaling, so no register value
    // is refused here; the window script checks that it lies inside the readout.
    x = sensorWord(3, 0x20, 0x21, 0x1F);
    y = sensorWord(3, 0x22, 0x23, 0x0F);
    return true;
}

// ---- Building ---------------------------------------------------------------------------------

void PelBoard::buildScripts()
{
    // Runs from the constructor, when variant_ and usb2_ are already set; the choice of scripts
    // depends on both and is not made again later.
    std::vector<const Script*> ops = transportOperations();
    addShared(ops);
    if (pelvanm())
        buildPelvanm(ops);
    else if (pelmirm())
        buildPelmirm(ops);
    else
        buildPelsotm(ops);
    checker_.setOperations(std::move(ops));
}

void PelBoard::addShared(std::vector<const Script*>& ops)
{
    // The references returned by add are kept while further scripts are added, and the steps and
    // the operation list hold on to them. ScriptBook must therefore not move a script once it is
    // added.
    ScriptBook& b = book_;
    const Fits any = anyValue;
    for (const Script* s : deviceSettingOperations({0xB000}))
        ops.push_back(s);
    // In onWrite the closing 0 releases the burst, after the 1 has raised the pulse. The opening 0
    // has no effect as long as the pulse is low.
    const Script& pulse = b.add("trigger pulse", {write(0xEC0A, 0), write(0xEC0A, 1), write(0xEC0A, 0)});
    const uint16_t burstHigh = burstHighRegister();
    const Script& burst = b.add("SetBurstCounter", {write(burstHigh, any, "the count >> 16"),
                                                    write(0xEC03, any, "the count's low word")});
    const Script& sequencer = b.add("bSetSequencerOnOff", {write(0xEC50, bit, "0 or 1")});
    ops.insert(ops.end(), {&pulse, &burst, &sequencer});
    // The I/O lines: each setting a register of the block, any value the
    // application chose.
    std::vector<uint16_t> io = {0xEC01, 0xEC02, 0xEC03, 0xEC04, 0xEC07, 0xEC08, 0xEC09, 0xEC0B, 0xEC0D,
                                0xEC0F, 0xEC22, 0xEC23, 0xEC27, 0xEC37, 0xEC55, 0xEC56, 0xEC57, 0xEC58,
                                0xEC59, 0xEC61, 0xEC67, 0xEC68, 0xEC70};
    for (uint16_t r = 0xEC11; r <= 0xEC21; ++r)
        io.push_back(r);
    for (uint16_t r = 0xEC75; r <= 0xEC7D; ++r)
        io.push_back(r);
    // Each register becomes an operation of its own, so the host may set the lines in any order
    // and leave any of them out. With the two ranges above this makes 49 one-step scripts.
    for (const uint16_t r : io)
        ops.push_back(&b.add("I/O line setting", {write(r, any, "a setting")}));
    if (firstGen()) {
        // The first generation keeps the Sony-sensor models' fan, cooler and
        // temperature of the first board generation.
        const Script* first[] = {
            &b.add("bSetFanSpeed", {write(0xB000, 0)}),
            &b.add("bSetFanSpeed(0)", {write(0x2700, 0), write(0xE000, 0), write(0xF000, 0)}),
            &b.add("bSetTec(0)", {write(0x2700, 0), write(0xF000, 0)}),
            &b.add("bSetTec(1)", {write(0x2700, 0), write(0xB000, 0), write(0xD000, 0), write(0xA000, 48),
                                  write(0x2700, 1)}),
            &b.add("bSetTecTarget", {write(0x2600, any, "the target")}),
            &b.add("temperature latch", {write(0x6000, 0), write(0x6000, 0)}),
            &b.add("bSetRealTime", {write(0xB600, [](uint16_t v) { return v <= 0xFF; }, "the mode byte")}),
        };
        ops.insert(ops.end(), std::begin(first), std::end(first));
        // The two lists must not be mixed, because the generations give the same addresses
        // different uses: 0x4000 is a temperature latch in the list below, but the high word of
        // the frame length on the first generation.
        return;
    }
    auto heaterValue = [](uint16_t v) { return v == 350 || v == 250 || v == 150 || v == 0; };
    const Script* fourth[] = {
        &b.add("bSetFanSpeed", {write(0x4900, 0)}),
        &b.add("bSetFanSpeed(0)", {write(0x4200, 0), write(0x4A00, 0), write(0x4500, 0)}),
        &b.add("bSetTec(0)", {write(0x4200, 0), write(0x4500, 0)}),
        &b.add("bSetTec(1)", {write(0x4200, 0), write(0x4900, 0), write(0x4400, 0), write(0x4800, 48), write(0x4200, 1)}),
        &b.add("bSetTecTarget", {write(0x4300, any, "the target")}),
        &b.add("bSetHeat(0)", {write(0x4D00, 0)}),
        &b.add("bSetHeat", {write(0x4E00, heaterValue, "350, 250, 150 or 0"), write(0x4D00, 1)}),
        &b.add("temperature latch", {write(0x4000, 0), write(0x4000, 0)}),
        &b.add("bSetRealTime", {write(0xB600, any, "0, or the frames the memory holds")}),
    };
    ops.insert(ops.end(), std::begin(fourth), std::end(fourth));
}

void PelBoard::buildPelvanm(std::vector<const Script*>& ops)
{
    ScriptBook& b = book_;
    const Fits any = anyValue;
    const bool v1 = firstGen();
    const uint16_t run = runRegister();
    const uint16_t mixed = mixedRegister();
    // The two requests have opposite senses: request 0x01 stops with 0 and starts with 3, while
    // request 0x89 pauses with 1 and resumes with 0.
    const ScriptStep streamStop = v1 ? request(0x01, 0) : request(0x89, 1);
    const ScriptStep streamStart = v1 ? request(0x01, 3) : request(0x89, 0);
    auto size = [v1](uint16_t i) { return pelvanmSize(v1, i); };

    // ---- Run control, reset pulse, triggers ------------------------------------------
    const Script& reset = b.add("buffer reset pulse", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    // The reset lies between leaving the old mode and entering the new one, so frames released
    // earlier and not yet sent are dropped and do not turn up in the new mode.
    const Script& runFree = b.add("free run", {write(0xEC00, 0), call(reset), write(run, 0xFFFF)});
    // Arming comes last. If the board were armed before the reset, a burst released in between
    // would be thrown away by it.
    const Script& runArmed = b.add("armed", {write(run, 0), call(reset), write(0xEC00, 1)});
    const Script& burst = b.add("burst count", {write(burstHighRegister(), any, "the count >> 16"),
                                                write(0xEC03, any, "the count's low word")});
    // Going back to video undoes what the other modes may have set: sensor register 0x3008 and
    // double counting, which bSetGlobalReset sets together, then the arming, the mixed flag and
    // the sequencer.
    std::vector<ScriptStep> video = {row(0x3008, 0), write(0xEC69, 0), write(0xEC00, 0), call(reset),
                                     optional(b.add("run", {write(run, 0xFFFF)})), write(mixed, 0), write(0xEC50, 0)};
    // The first generation writes this register twice in a row, and the second write is a required
    // step of the script.
    if (v1)
        video.push_back(write(0xEC50, 0));
    const Script& videoMode = b.add("video mode", std::move(video));
    const Script& softwareMode =
        b.add("software trigger mode", {write(run, 0), call(reset), optional(b.add("arm", {write(0xEC00, 1)})),
                                        write(0xEC01, 5)});
    // The trigger source is not written here; it belongs to the I/O line settings, which the host
    // may send as separate operations.
    const Script& externalMode = b.add("external trigger mode", {call(runArmed), write(mixed, bit, "the mixed flag")});
    const Script& triggerMode = b.add("bSetTriggerMode", {streamStop, choice({&videoMode, &softwareMode, &externalMode}),
                                                          call(reset), streamStart});
    std::vector<const Script*> stops = {&b.add("bSoftTrigger(0)", {streamStop, call(runFree), call(runArmed),
                                                                   optional(burst), call(reset), streamStart})};
    // On the fourth generation a stop inside a trigger mode may also be this short form. Its
    // disarm cancels the running burst in onWrite, and arming again makes the board ready for the
    // next trigger, without touching the run register or resetting the buffer.
    if (!v1) {
        stops.push_back(&b.add("bSoftTrigger(0) in a trigger mode",
                               {write(0x0500, any, "the frame length >> 16"), write(0x0600, any, "its low word"),
                                write(0xEC00, 0), write(0xEC00, 1)}));
    }
    const Script& stopTrigger = b.add("bSoftTrigger(0)", {choice(stops)});

    // ---- Exposure, gain, speed ------------------------------------------------------
    std::vector<ScriptStep> expo = {row(0x302B, 1), row(0x302C, any, "the shutter's low byte"),
                                    row(0x302D, any, "its high byte"), row(0x302B, 0)};
    // Both lists have the same fourteen positions, the frame length first and the lines and
    // shutter offset last; what differs between the generations is some of the addresses.
    const std::vector<uint16_t> timing =
        v1 ? std::vector<uint16_t>{0x4000, 0x5000, 0xEC05, 0xEC06, 0xEC09, 0xEC2A, 0xEC2B, 0xEC24, 0xEC29, 0xEC25,
                                   0xEC62, 0xEC63, 0xEC64, 0xEC65}
           : std::vector<uint16_t>{0x0500, 0x0600, 0xEC05, 0xEC06, 0xEC10, 0xEC30, 0xEC31, 0xEC24, 0xEC0C, 0xEC25,
                                   0xEC62, 0xEC63, 0xEC64, 0xEC65};
    for (const uint16_t r : timing)
        expo.push_back(write(r, any, "a timing word"));
    // The words before this one are taken with any value, since they can only be judged together.
    // By this last write they are all stored, so a mistake in any of them is reported at this step
    // and not where it was written.
    expo.push_back(write(0xEC66, [this](uint16_t v) { return pelvanmExposureFits(v); },
                         "the rows, with timing words that fit together"));
    const Script& exposure = b.add("bSetExpoTime", std::move(expo), true);
    std::vector<ScriptStep> gainSteps = {row(0x302B, 1), row(0x300A, any, "the code's low byte")};
    if (v1) {
        gainSteps.push_back(row(0x300B, [](uint16_t v) { return v <= 7; }, "its bits 8 to 10"));
        // Both bytes of the analogue code are stored by now. Codes go up to 1945, and a digital
        // step of 1 to 3 needs at least 1843, stored as 0x33 and 0x07; at 1842 the step must be 0.
        gainSteps.push_back(row(0x3012, [this](uint16_t d) {
            const uint32_t a = uint32_t(sonySensor(0x300B)) << 8 | sonySensor(0x300A);
            return d <= 3 && a <= 1945 && (d == 0 || a >= 1843);
        }, "the digital step that goes with the analogue code"));
    } else {
        // The low byte comes first, so the whole code can be judged on the high one. A gain of 200
        // percent is 1024, stored as low byte 0 and high byte 4, and 5000 percent gives the limit
        // of 2007.
        gainSteps.push_back(row(0x300B, [this](uint16_t v) {
            // (1 - 100 / g) x 2048 for g up to the model's 5000 %.
            return v <= 7 && (uint32_t(v) << 8 | sonySensor(0x300A)) <= 2007;
        }, "bits 8 to 10 of (1 - 100 / g) x 2048"));
    }
    gainSteps.push_back(row(0x302B, 0));
    const Script& gain = b.add("bSetExpoGain", std::move(gainSteps), true);

    auto lineLengthFits = [this, v1](uint32_t l) {
        if (v1) {
            // The length may come from any level, mode and depth; it is not tied to the index now
            // set. On USB 2 the full mode's 1760 becomes 21120.
            for (const auto& level : kPelvanmLinesV1) {
                for (const uint16_t t : level) {
                    if (l == t * (usb2_ ? 12u : 1u))
                        return true;
                }
            }
            return false;
        }
        if (l == 1030)
            return true;
        // In each cell entries 0 and 1 are USB 3 and 2 and 3 are USB 2, 8 bits before high depth.
        // As on the first generation, a match in any cell is enough, whatever the present index.
        for (const auto& level : kPelvanmLinesV4) {
            for (const auto& cell : level) {
                if (l == cell[usb2_ ? 2 : 0] || l == cell[usb2_ ? 3 : 1])
                    return true;
            }
        }
        return false;
    };
    // Transfer plans for the stored window: the first generation's per row,
    // the fourth's per frame (five buffer records, then three writes).
    auto rowPlan = [this](bool wide) {
        const uint32_t W = uint32_t(reg(0xA200)) * 4, H = reg(0xA400);
        // Example for 8256 x 5616 in 8 bits: q = 16 and r = 8, so the first word is 0x0810. The
        // started block makes 17 a row, 95472 in all, split into 0x74F0 and 1. In high depth q =
        // 32 and r = 16 give 0x1020.
        const uint32_t q = wide ? (W >> 8) & 0xFF : (W >> 9) & 0x7F, r = wide ? (W >> 2) & 0x3F : (W >> 3) & 0x3F;
        const uint32_t blocks = (r != 0 ? q + 1 : q) * H;
        return std::array<uint32_t, 3>{r << 8 | q, blocks & 0xFFFF, blocks >> 16};
    };
    auto framePlan = [this](bool wide) {
        const uint32_t p = uint32_t(reg(0x0800)) * 4 * reg(0x0900);
        // One frame's slot in the buffer: its bytes plus 4096. The addition also keeps the
        // division in the next line defined while no window is stored and p is 0.
        const uint32_t d = (wide ? 2 * p : p) + 4096;
        // The slots that fit, less one: 8256 x 5616 in 8 bits takes 46369792 bytes, which fits 11
        // times, so r is 10.
        const uint32_t r = uint16_t(512000000 / d - 1);
        // For the same window u is 2897860: 45279 blocks of 64 with a rest of 4, so the rest word
        // is 0x0400.
        const uint32_t u = (wide ? p / 8 : p / 16) + 4;
        return std::array<uint32_t, 8>{r, d & 0xFFF8, d >> 16, uint16_t(r * d), uint16_t((uint64_t(r) * d) >> 16),
                                       (u % 64) << 8, uint16_t(u / 64), (u / 64) >> 16};
    };
    auto plan = [&](bool wide) -> const Script& {
        if (v1) {
            return b.add(wide ? "transfer plan, high bit depth" : "transfer plan",
                         {write(0x5A00, [rowPlan, wide](uint16_t v) { return v == rowPlan(wide)[0]; }, "(r << 8) | q"),
                          write(0x5C00, [rowPlan, wide](uint16_t v) { return v == rowPlan(wide)[1]; }, "blocks & 0xffff"),
                          write(0x5E00, [rowPlan, wide](uint16_t v) { return v == rowPlan(wide)[2]; }, "blocks >> 16")});
        }
        const uint16_t regs[8] = {0xB600, 0xB800, 0xBA00, 0xBC00, 0xBE00, 0x5A00, 0x5C00, 0x5E00};
        std::vector<ScriptStep> steps;
        for (size_t i = 0; i < 8; ++i) {
            // The first word may also be 0, because the same register carries the real-time
            // setting, for which the shared operations accept 0 as well. The index i is copied,
            // since the step is tested long after the loop has ended.
            steps.push_back(write(regs[i], [framePlan, wide, i](uint16_t v) {
                return v == framePlan(wide)[i] || (i == 0 && v == 0);
            }, "the plan's word for the window"));
        }
        return b.add(wide ? "frame transfer plan, high bit depth" : "frame transfer plan", std::move(steps));
    };
    // Either depth's plan is accepted here without looking at the depth flag. Whether the plan
    // goes with the depth is checked by checkTransfer when a frame has been sent.
    const Script& transfer = b.add("transfer plan", {choice({&plan(false), &plan(true)})});
    const Script& speed = b.add(
        "bSetSpeed",
        sony::concat({v1 ? std::vector<ScriptStep>{write(0x8000, lineLengthFits, "a line length of the table")}
                         : std::vector<ScriptStep>{call(transfer), write(0x0700, lineLengthFits, "a line length of the table")},
                      sony::lineLengthRows([this, v1](uint32_t high) {
                          // The line length is stored in the sensor more than once, and its low
                          // bytes at 0x3084, 0x3086 and 0x30AC have to agree, as do its high
                          // bytes. The first generation takes 0, 2500 or 1320; the fourth must
                          // repeat the value that this same script has just written to 0x0700.
                          const uint32_t s = high << 8 | sonySensor(0x3084);
                          const bool pairs = sonySensor(0x3086) == sonySensor(0x3084) &&
                                             sonySensor(0x30AC) == sonySensor(0x3084) &&
                                             sonySensor(0x3087) == sonySensor(0x3085) && high == sonySensor(0x3085);
                          return pairs && (v1 ? (s == 0 || s == 2500 || s == 1320) : s == reg(0x0700));
                      })}));

    // ---- Window ----------------------------------------------------------------------
    auto window = [&](bool full) -> const Script& {
        auto schemeOf = [v1](uint16_t i) { return pelvanmScheme(v1, i); };
        auto oneWindow = [this, full, size, schemeOf](uint8_t validHigh) {
            // The index is read at the time of the test, so one script serves all resolutions. The
            // whole-frame variant also insists on origin 0, 0 and the full size of the mode, which
            // the start-up relies on.
            const uint16_t i = index();
            sony::Window win;
            const auto s = size(i);
            return sony::windowOf(schemeOf(i), [this](uint16_t r) { return sonySensor(r); }, s[0], s[1], validHigh, win) &&
                   (!full || (win.x == 0 && win.y == 0 && win.w == s[0] && win.h == s[1]));
        };
        std::vector<const Script*> rows;
        // These are the mode bytes the window schemes use, each with a list of rows of its own.
        for (const uint8_t mode : {uint8_t(0x20), uint8_t(0x10), uint8_t(0x08)})
            rows.push_back(&b.add("sensor window rows", sony::windowRows(oneWindow, mode)));
        auto sensorWindow = [this, schemeOf, size](sony::Window& win) {
            const auto s = size(index());
            return sony::windowOf(schemeOf(index()), [this](uint16_t r) { return sonySensor(r); }, s[0], s[1], -1, win);
        };
        auto cropped = [v1](uint16_t i) { return pelvanmCropped(v1, i); };
        const uint16_t wReg = v1 ? 0xA200 : 0x0800, hReg = v1 ? 0xA400 : 0x0900;
        const uint16_t xReg = v1 ? 0xA600 : 0x0A00, yReg = v1 ? 0xA800 : 0x0B00;
        const Script& crop = b.add(
            full ? "whole-frame crop" : "crop",
            {write(wReg, [this, full, size, cropped, sensorWindow](uint16_t v) {
                 // A crop mode takes any width up to the mode's size in steps of 4. In the other
                 // modes the width has to be the one the sensor's registers describe, so the
                 // sensor rows must be written before the crop.
                 const auto s = size(index());
                 if (cropped(index()))
                     return v != 0 && v * 4u <= s[0] && (!full || v * 4u == s[0]);
                 sony::Window win;
                 return sensorWindow(win) && v == win.w >> 2;
             }, "width / 4"),
             write(hReg, [this, full, size, cropped, sensorWindow](uint16_t v) {
                 const auto s = size(index());
                 if (cropped(index()))
                     return v != 0 && v <= s[1] && (!full || v == s[1]);
                 sony::Window win;
                 return sensorWindow(win) && v == win.h;
             }, "the height"),
             write(xReg, [this, v1, full, size, cropped, wReg](uint16_t v) {
                 // Modes without a crop must hold the fixed word of their index here; the window's
                 // place is then in the sensor.
                 const uint16_t i = index();
                 if (!cropped(i))
                     return v == (v1 ? (i == 1 ? 4 : 8) : kPelvanmCropV4[std::min<uint16_t>(i, 5)][0]);
                 const uint32_t offset = pelvanmCropLeft(v1, i);
                 // This wraps when v is below the offset, which is harmless because the return
                 // tests v first. Example at index 6: v = 130 gives x = 512, and with a width of
                 // 1024 the window ends at 1536 of 2048.
                 const uint32_t x = (uint32_t(v) - offset) * 4;
                 return v >= offset && (!full || x == 0) && x + uint32_t(reg(wReg)) * 4 <= size(i)[0];
             }, "the crop's left"),
             write(yReg, [this, v1, full, size, cropped, hReg](uint16_t v) {
                 const uint16_t i = index();
                 if (!cropped(i))
                     return v == (v1 ? 4 : kPelvanmCropV4[std::min<uint16_t>(i, 5)][1]);
                 const uint32_t offset = pelvanmCropTop(v1);
                 // The same wrap as for the left, with rows counted singly. The height was written
                 // two steps earlier, so the lower edge can be tested here.
                 const uint32_t y = uint32_t(v) - offset;
                 return v >= offset && (!full || y == 0) && y + reg(hReg) <= size(i)[1];
             }, "the crop's top")});
        // The sensor rows may be left out; the crop is then judged against the window the sensor
        // already holds.
        std::vector<ScriptStep> steps = {optional(b.add("sensor window", {choice(rows)})), call(crop)};
        // The first generation sends its transfer plan with the window. The fourth has it inside
        // the speed script, so adding it here as well would demand it twice.
        if (v1)
            steps.push_back(call(transfer));
        steps.push_back(optional(speed));
        return b.add(full ? "window, whole frame" : "window", std::move(steps));
    };
    const Script& roi = window(false);
    const Script& wholeFrame = window(true);

    // ---- Start-up -------------------------------------------------------------------
    const ScriptStep readout = write(v1 ? 0x2000 : 0x0400, [v1](uint16_t v) { return v <= (v1 ? 3 : 7); },
                                     "the resolution index");
    // The last write sets kReady, and until then sendsFrames refuses to send. Everything a frame
    // depends on is therefore in place before the first one goes out.
    const Script& postStart = b.add(
        "start in a trigger mode or video",
        {choice({&b.add("start in a trigger mode", {streamStop, call(runFree), call(triggerMode), streamStart}),
                 &runFree}),
         write(0xEE00, 1)});
    std::vector<ScriptStep> start;
    if (v1) {
        auto mode = [&](const char* name, uint16_t i, std::vector<ScriptStep> head, size_t n) -> const Script* {
            // The list's first row gets a second condition, that the index now set belongs to this
            // list, and keeps its own test as first. That ties each of the three lists to its
            // resolutions, so the host cannot send the 2x2 list in full mode.
            head.front().fits = [this, i, first = head.front().fits](uint16_t v) {
                const uint16_t at = index();
                // Index 1 is the 2x2 list, 2 and 3 share the crop list, and everything else takes
                // the full-mode list.
                const uint16_t group = at == 1 ? 1 : at == 2 || at == 3 ? 2 : 0;
                return group == i && first(v);
            };
            return &b.add(name, sony::deviceList(std::move(head), n, {}));
        };
        const Script* modes[] = {
            mode("full-mode list", 0, {row(0x3004, 0x1C), row(0x3005, 6), row(0x3006, 0), row(0x3007, 0xA7),
                                       row(0x3047, 2), row(0x304E, 0x0B), row(0x304F, 0x2A), row(0x3052, 0xEE)}, 201),
            mode("2x2 list", 1, {row(0x3004, 0), row(0x3005, 6), row(0x3006, 0), row(0x3007, 0xA0), row(0x3030, 0x77),
                                 row(0x3068, 0x1A), row(0x3069, 0), row(0x3080, 1)}, 169),
            mode("crop list", 2, {row(0x3047, 1), row(0x304E, 0x0B), row(0x304F, 0x24), row(0x3062, 0x25),
                                  row(0x3064, 0x78)}, 178),
        };
        // The resolution index is written near the beginning, because the mode lists and the
        // whole-frame window read it back. Were it to come later, they would be judged by the
        // previous resolution.
        start = sony::concat({{request(0x25), readout, write(0x0200, bit, "the depth flag"), row(0x3000, 0x13),
                               row(0x3033, 0x10), row(0x303C, 1)},
                              sony::listA(),
                              {row(0x3000, 0x12), row(0x3A43, 0), row(0x310B, 0), row(0x3008, 0), row(0x3019, 0),
                               row(0x3042, 0), choice({modes[0], modes[1], modes[2]}), call(wholeFrame), row(0x3000, 2),
                               row(0x35E5, 0x92), row(0x35E5, 0x9A), row(0x3000, 0), call(postStart)}});
    } else {
        std::vector<const Script*> modes;
        for (uint16_t i = 0; i < 8; ++i) {
            // All rows of a mode list take any value, so the first row's test is replaced by one
            // on the index alone. Only the length and that index tell the eight lists apart, and a
            // list must have at least one row for front() to be valid.
            std::vector<ScriptStep> rows = sony::deviceList({}, kPelvanmModeSizesV4[i], {});
            rows.front().fits = [this, i](uint16_t) { return index() == i; };
            modes.push_back(&b.add("mode list", std::move(rows)));
        }
        start = sony::concat(
            {{devicePause(50), readout, devicePause(10), write(0x0200, bit, "the depth flag"), row(0x3000, 0x13),
              row(0x3008, 0), row(0x3019, 0), row(0x303C, 1)},
             sony::listA(),
             {row(0x3000, 0x12), row(0x3A43, 0), row(0x310B, 0)},
             sony::deviceList({row(0x3047, 1), row(0x304E, 0x0B), row(0x304F, 0x2A), row(0x3062, 0x25), row(0x3064, 0x78)},
                              205, {row(0x3EF6, 0), row(0x3EF8, 0x10), row(0x3EFA, 0), row(0x3EFC, 0x10)}),
             {choice(modes), call(wholeFrame),
              row(0x3092, [this](uint16_t v) {
                  const uint16_t i = index();
                  return (i == 0 || i == 2 || i == 4) ? v == 1 : v <= 1;
              }, "1 in the full-rate modes, else the conversion gain"),
              devicePause(20), row(0x3000, 2), row(0x35E5, 0x92), row(0x35E5, 0x9A), row(0x3000, 0), devicePause(10),
              row(0x3033, 0x10), row(0x3017, 0xAB), call(postStart)}});
    }
    const Script& startup = b.add("start-up", std::move(start));

    // ---- Mode change, stop, still switch, global reset, sequencer ----------------------
    const Script& applyMode = b.add("bApplyMode", {streamStop, write(0x0200, bit, "the depth flag"), call(transfer),
                                                   optional(speed), call(reset), streamStart});
    const Script& stopStream = b.add("StopStream", {row(0x3000, 0x13), call(stopTrigger)});
    // The sensor flag and double counting have to change together. With both on, a count of 5
    // releases 3 frames, so the same number of images needs another count, which may follow here.
    const Script& globalReset =
        b.add("bSetGlobalReset", {row(0x3008, bit, "0 or 1"),
                                  write(0xEC69, [this](uint16_t v) { return v == sonySensor(0x3008); }, "the same"),
                                  optional(burst)});
    // The two generations differ in the order of the step's timing registers as well as in their
    // addresses, so one list cannot be turned into the other by a fixed offset.
    const std::vector<uint16_t> stepRegs = v1 ? std::vector<uint16_t>{0xEC41, 0xEC46, 0xEC42, 0xEC43, 0xEC45, 0xEC44, 0xEC38, 0xEC39}
                                              : std::vector<uint16_t>{0xEC44, 0xEC45, 0xEC46, 0xEC48, 0xEC49, 0xEC4A, 0xEC40, 0xEC41};
    std::vector<ScriptStep> step = {write(0xEC52, any, "the step")};
    for (const uint16_t r : stepRegs)
        step.push_back(write(r, any, "the step's timing"));
    const Script& sequencerExposure = b.add("bSetSequencerExpoTime", std::move(step), true);
    const Script& sequencerGain = b.add("bSetSequencerExpoGain",
                                        {write(0xEC52, any, "the step"), write(v1 ? 0xEC53 : 0xEC43, any, "its gain code")}, true);
    // These are the operations a host may begin with. Scripts such as runArmed, wholeFrame and
    // postStart are left out on purpose, being valid only as parts of others; a new script has to
    // be added here or be called by one that is.
    ops.insert(ops.end(), {&startup, &applyMode, &triggerMode, &stopTrigger, &stopStream, &roi, &reset, &runFree,
                           &exposure, &gain, &speed, &globalReset, &sequencerExposure, &sequencerGain});
    if (!v1) {
        ops.push_back(&b.add("bSetConversionGain", {row(0x3092, bit, "0 or 1")}));
        // In 8 bits the low byte must be a multiple of 4, so 8 passes and 10 does not; in high
        // depth any value is accepted. The depth is the one stored when the level is written.
        ops.push_back(&b.add("bSetBlackLevel", {row(0x3042, [this](uint16_t v) { return high() || v % 4 == 0; },
                                                    "the level's low byte")}));
        // The still switch: stop, reset pulse, the whole start-up again.
        ops.push_back(&b.add("still resolution switch", {write(0x0100, 0), call(reset), call(startup)}));
    }
}

void PelBoard::buildPelmirm(std::vector<const Script*>& ops)
{
    ScriptBook& b = book_;
    const Fits any = anyValue;
    const bool v5 = variant_ == PelVariant::PelmirmV5;
    auto size = [v5](uint16_t i) { return pelmirmSize(v5, i); };
    auto kind = [v5](uint16_t i) { return pelmirmKind(v5, i); };

    const Script& reset = b.add("flush", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    // On means triggered here: the free run ends, the buffer is flushed and the board is armed.
    // The counterpart below starts the free run and disarms.
    const Script& switchOn = b.add("stream switch on", {write(0x0100, 0), call(reset), write(0xEC00, 1)});
    const Script& switchOff = b.add("stream switch off", {call(reset), write(0x0100, 0xFFFF), write(0xEC00, 0)});
    const Script& burst = b.add("burst count", {write(0xEC0E, any, "the count >> 16"), write(0xEC03, any, "its low word")});
    // The shutter offset goes to the sensor before the source, so the first trigger after the
    // change already finds it in place.
    const Script& triggerSource = b.add(
        "WriteTriggerSource", {port(0, 0x18, anyByte, "the shutter's low byte"),
                               port(0, 0x19, [](uint8_t d) { return d <= 0x7F; }, "its high bits"),
                               write(0xEC01, any, "the trigger source")});

    // ---- Frame size and bandwidth ---------------------------------------------------
    auto frameSize = [&](bool wide) -> const Script& {
        auto values = [this, wide] {
            const uint32_t c = uint32_t(reg(0x0800)) * 4 * reg(0x0900);
            // Example for 6224 x 4168 in 8 bits: the slot is 25945728 bytes, fits 19 times into
            // the buffer, and d is 18. In high depth the slot is 51887360 bytes and d is 8.
            const uint32_t slot = (wide ? 2 * c : c) + 4096;
            const uint32_t d = uint16_t(512000000 / slot - 1);
            const uint32_t q = wide ? (c + 32) / 512 : (c + 64) / 1024;
            // Unlike the PELVANM and PELSOTM plans, the rest is written as it is and not shifted
            // into the high byte.
            const uint32_t r = wide ? ((c + 32) % 512) / 8 : ((c + 64) % 1024) / 16;
            return std::array<uint32_t, 8>{d, slot & 0xFFF8, slot >> 16, uint16_t(d * slot),
                                           uint16_t((uint64_t(d) * slot) >> 16), r, q & 0xFFFF, q >> 16};
        };
        return b.add(wide ? "frame size, high bit depth" : "frame size", frameSizeSteps(values));
    };
    const Script& size8 = frameSize(false);
    const Script& sizeHigh = frameSize(true);
    // Both frame sizes are open here because the host may write the depth flag after the
    // bandwidth, as bApplyMode does. The line length has to come after the window, whose width
    // enters two of its bases.
    const Script& bandwidth = b.add(
        "ApplyBandwidth",
        {choice({&size8, &sizeHigh}),
         write(0x0700, [this](uint16_t v) { return pelmirmLineLengthFits(v); }, "B x 100 / b, even"),
         write(0x1A00, [](uint16_t v) { return v == 2000 || v == 400; }, "2000 with high bit depth, else 400")});

    // ---- Exposure, gain, black level ------------------------------------------------
    const Script& leave = b.add("long-exposure leave", {write(0x1F03, 0), port(0, 0x03, 0x10), write(0xEC69, 0),
                                                        port(1, 0xEE, 0x01), optional(burst)});
    // Entering sets double counting and leaving clears it, and that changes how many frames a
    // stored count releases. Hence either one may be followed by a new burst count.
    const Script& enter =
        b.add("long-exposure enter", {port(0, 0x03, 0x11), write(0xEC69, 1), write(0x1F03, 1), optional(burst)});
    const Script& shutterOld = b.add("shutter offset", {port(0, 0x18, anyByte, "S's low byte"),
                                                        port(0, 0x19, [](uint8_t d) { return d <= 0x7F; }, "S's high bits")});
    // Differs from the short form by the frame length, which goes to 0x1F0A and 0x1F0B ahead of
    // the sensor's shutter bytes. Either form may follow with or without a long-exposure switch.
    const Script& shutterNew =
        b.add("shutter offset and frame pair", {write(0x1F0A, any, "the frame's high word"), write(0x1F0B, any, "its low word"),
                                                port(0, 0x18, anyByte, "S's low byte"),
                                                port(0, 0x19, [](uint8_t d) { return d <= 0x7F; }, "S's high bits")});
    std::vector<ScriptStep> expo = {optional(b.add("long-exposure switch", {choice({&leave, &enter})})),
                                    choice({&shutterOld, &shutterNew})};
    for (const uint16_t r : {0x0500, 0x0600, 0x1F06, 0x1F07, 0xEC05, 0xEC06, 0xEC10, 0xEC30, 0xEC31, 0xEC24, 0xEC0C,
                             0xEC25, 0xEC62, 0xEC63, 0xEC66})
        expo.push_back(write(uint16_t(r), any, "a timing word"));
    // The short flag closes the list because it is the first point where all words are stored. The
    // rule uses the line length in force now, which is the default of 1200 when no speed has been
    // set yet.
    expo.push_back(write(0x1F0C, [this](uint16_t v) { return pelmirmTimingFits(v); },
                         "the short flag, with timing words that fit together"));
    const Script& exposure = b.add("bSetExpoTime", std::move(expo), true);
    auto codeFits = [](uint32_t code) {
        // code = 4095 - 409500 / g for g of 100 to 10000.
        if (code > 4095)
            return false;
        // Inverts the formula to see whether a whole g leads to this code. Code 2048 gives q =
        // 2047, and g = 200 is the one value that does. Code 1 gives q = 4094, for which the
        // lowest g would be 101 and the highest 100, so no gain produces it; after 0 the next real
        // code is 41, for g = 101.
        const uint32_t q = 4095 - code;
        const uint32_t lowest = std::max<uint32_t>(100, q == 4095 ? 100 : 409500 / (q + 1) + 1);
        const uint32_t highest = q == 0 ? 0 : std::min<uint32_t>(10000, 409500 / q);
        return lowest <= highest;
    };
    const Script& gain = b.add(
        "bSetExpoGain",
        {port(0, 0x30, anyByte, "the code's low byte"), port(0, 0x31, [](uint8_t d) { return d <= 0x0F; }, "its high bits"),
         port(0, 0x32, [this](uint8_t d) { return d == sensorRegister(0, 0x30); }, "the low byte again"),
         port(0, 0x33, [this, codeFits](uint8_t d) {
             // The code is complete at this write, so its range is tested here and not at the
             // first pair. Both pairs must hold the same number, and 4055, for g = 10000, is the
             // highest that passes.
             return d == sensorRegister(0, 0x31) && codeFits(uint32_t(d) << 8 | sensorRegister(0, 0x30));
         }, "the high bits again, of a code 4095 - 409500 / g"),
         port(0, 0x2F, [this](uint8_t d) {
             // Bit 0x10 has to be set exactly when the code is 3580 or more, which starts at g =
             // 794. Bit 0x01 is free, since it carries the conversion gain, and any other bit is
             // refused.
             const uint32_t code = uint32_t(sensorRegister(0, 0x33)) << 8 | sensorRegister(0, 0x32);
             return (d & ~0x11) == 0 && ((d & 0x10) != 0) == (code >= 3580);
         }, "0x10 from code 3580, and the conversion gain"),
         port(0, 0x4F, [this](uint8_t d) {
             // Example: g = 199 is code 2038 and needs 0, g = 200 is code 2048 and needs 2, g =
             // 794 is code 3580 and needs 4.
             const uint32_t code = uint32_t(sensorRegister(0, 0x33)) << 8 | sensorRegister(0, 0x32);
             return d == (code >= 3580 ? 4 : code >= 2043 ? 2 : 0);
         }, "4, 2 or 0 by the code")},
        true);
    // Written alone, 0x10 is not compared with the gain code. A host that switches the conversion
    // gain has to keep the bit as the gain left it, as both share this register.
    const Script& conversionGain =
        b.add("bSetConversionGain", {port(0, 0x2F, [](uint8_t d) { return (d & ~0x11) == 0; }, "0x10 and the switch")});
    // The level goes into two register pairs, and the second must repeat the first. In 8 bits the
    // low byte is 0, so the level is a multiple of 256.
    const Script& blackLevel = b.add(
        "bSetBlackLevel",
        {port(0, 0x42, [this](uint8_t d) { return high() || d == 0; }, "the level's low byte (0 in 8 bits)"),
         port(0, 0x43, anyByte, "its high byte"),
         port(0, 0x44, [this](uint8_t d) { return d == sensorRegister(0, 0x42); }, "the low byte again"),
         port(0, 0x45, [this](uint8_t d) { return d == sensorRegister(0, 0x43); }, "the high byte again")});

    // ---- Window and mode tables -----------------------------------------------------
    auto window = [&](bool full, bool afterTable) -> const Script& {
        auto telling = [this, kind](uint16_t i) {
            // The table's telling rows: 0:0x2A 0x0A at full resolution and 4
            // binned; 2:0xD3 1 in low noise (the readout row 1).
            const bool binned = kind(i) >= 2;
            return sensorRegister(0, 0x2A) == (binned ? 0x04 : 0x0A) &&
                   sensorRegister(2, 0xD3) == (sensorRegister(0, 0x01) == 1 ? 1 : 0);
        };
        // The table's rows are taken with any value, so what they stored can only be judged at the
        // next write, which is the first one of the window. This test therefore also ties the
        // window's form to the readout: 1 for the kinds 0 and 1, 0 for the binning kinds.
        auto guard = [this, kind, afterTable, telling](bool fullKind) {
            return [this, kind, afterTable, telling, fullKind](uint8_t d) {
                const int k = kind(index());
                return (k <= 1) == fullKind && d == (fullKind ? 1 : 0) && (!afterTable || telling(index()));
            };
        };
        const char* const kRowsWant = "their high bits, after a start row y + 25, 2y + 25 or 3y + 27 by the readout";
        auto rowsFit = [this, kind, full](uint8_t highBits) {
            // Example for the whole frame at full resolution: start row 25, and 4168 + 40 = 4208
            // rows, stored as 0x70 and 0x10. Fewer than 40 rows are refused here, before later
            // steps subtract the margin.
            const StartRow r = kPelmirmStartRow[kind(index())];
            const uint32_t start = uint32_t(sensorRegister(0, 0x09)) << 8 | sensorRegister(0, 0x08);
            const uint32_t rows = uint32_t(highBits) << 8 | sensorRegister(0, 0x0A);
            return rows >= 40 && start >= r.first && (start - r.first) % r.rows == 0 && (!full || start == r.first);
        };
        const Script& fullRows = b.add(
            "full-readout window",
            {port(0, 0xA7, guard(true), "0x01"), port(1, 0xD8, 0x04), port(0, 0x08, anyByte, "the start's low byte"),
             port(0, 0x09, [](uint8_t d) { return d <= 0x3F; }, "its high bits"),
             port(0, 0x0A, anyByte, "the rows' low byte"),
             port(0, 0x0B, [rowsFit](uint8_t d) { return d <= 0x3F && rowsFit(d); }, kRowsWant),
             port(0, 0xA8, anyByte, "the left's byte"), port(0, 0xA9, [](uint8_t d) { return d <= 1; }, "its high bit"),
             port(1, 0xDD, anyByte, "the columns' low byte"),
             port(1, 0xDE, [](uint8_t d) { return d <= 0x7F; }, "their high bits")});
        // The binning kinds set rows but no left edge or columns in the sensor; their horizontal
        // window is made by the FPGA registers that follow.
        const Script& binnedRows = b.add(
            "binned window", {port(0, 0xA7, guard(false), "0x00"), port(1, 0xD8, 0x00),
                              port(0, 0x08, anyByte, "the start's low byte"),
                              port(0, 0x09, [](uint8_t d) { return d <= 0x3F; }, "its high bits"),
                              port(0, 0x0A, anyByte, "the rows' low byte"),
                              port(0, 0x0B, [rowsFit](uint8_t d) { return d <= 0x3F && rowsFit(d); }, kRowsWant)});
        const Script& fpga = b.add(
            "window registers",
            {write(0x0800, [this, kind, size, full](uint16_t v) {
                 const int k = kind(index());
                 // The margin of 40 is taken off first; a stored value below 40 wraps and matches
                 // no width. In kind 1 the sensor must read twice the columns, so 6208 + 40 belong
                 // to a width of 3104. The binning kinds have no columns to compare.
                 const uint32_t columns = (uint32_t(sensorRegister(1, 0xDE)) << 8 | sensorRegister(1, 0xDD)) - 40;
                 const uint32_t w = uint32_t(v) * 4;
                 const bool sensorWidth = k == 0 ? columns == w : k == 1 ? columns == 2 * w : true;
                 return v != 0 && w <= size(index())[0] && sensorWidth && (!full || w == size(index())[0]);
             }, "w / 4, as wide as the sensor reads"),
             write(0x0900, [this, kind, size, full](uint16_t h) {
                 const int k = kind(index());
                 const uint32_t rows = (uint32_t(sensorRegister(0, 0x0B)) << 8 | sensorRegister(0, 0x0A)) - 40;
                 uint32_t y = 0;
                 // pelmirmTop sets y inside this condition, so it has to stay ahead of the test
                 // that adds y to h.
                 return h != 0 && rows == (k == 1 ? 2u * h : h) && pelmirmTop(y) && y + h <= size(index())[1] &&
                        (!full || h == size(index())[1]);
             }, "h, as many rows as the sensor reads, inside the readout"),
             write(0x0A00, [this, kind, size, full](uint16_t v) {
                 const int k = kind(index());
                 const uint32_t w = uint32_t(reg(0x0800)) * 4;
                 if (k <= 1)
                     return v == (k == 0 ? 6 : 3) && pelmirmSensorLeft() + w <= size(index())[0];
                 const uint32_t offset = pelmirmLeftOffset(k);
                 // Wraps when the register is below the offset, which the next line refuses before
                 // using x. In binning 3 a value of 10 gives 40 - 16 = 24.
                 const uint32_t x = uint32_t(v) * 4 - offset;
                 return uint32_t(v) * 4 >= offset && (!full || x == 0) && x + w <= size(index())[0];
             }, "6, 3, or (x + 24) / 4, (x + 16) / 4, of a window inside the readout"),
             write(0x0B00, [this, kind](uint16_t v) {
                 const int k = kind(index());
                 // The kinds 0 and 1 have two valid words each, the same four that bLowNoise may
                 // write later; the binning kinds have a single one.
                 return k == 0 ? (v == 43 || v == 45) : k == 1 ? (v == 17 || v == 19) : v == (k == 2 ? 23 : 21);
             }, "the mode word of the readout")});
        return b.add(full ? "window, whole frame" : "window",
                     {choice({&fullRows, &binnedRows}), call(fpga)});
    };
    const Script& roi = window(false, false);
    // The table's window must be the whole frame, and its first write also verifies what the table
    // has stored. A smaller window is a separate step afterwards.
    const Script& tableWindow = window(true, true);
    // One mode table: the readout row, 124 sensor writes over pages 0 to
    // 0x0a, each a write of register 0x1000 + page of any value (binning 3:
    // after its record 0x2000 = 2).
    std::vector<const Script*> anyPage;
    for (uint8_t page = 0; page <= 0x0A; ++page)
        anyPage.push_back(&b.add("mode table row", {write(uint16_t(0x1000 + page), any, "a row of the table")}));
    auto table = [&](const char* name, std::function<bool(uint8_t)> readout, int wantKind, bool extra) -> const Script& {
        std::vector<ScriptStep> steps;
        // This record stands in front of the readout row, so the first write already sets the
        // binning-3 table apart from the others.
        if (extra)
            steps.push_back(write(0x2000, 2));
        // The readout row ties the table to the resolution index, which must be stored by then;
        // wantKind 0 covers both kinds that read the full sensor.
        steps.push_back(port(0, 0x01, [this, kind, readout, wantKind](uint8_t d) {
            const int k = kind(index());
            return (wantKind == 0 ? k <= 1 : k == wantKind) && readout(d);
        }, "the readout of the table"));
        // The window that follows is written through the same port registers as these rows, so the
        // number of rows is what marks the end of the table. With one row too few, the first
        // window write would be taken as a table row.
        for (int i = 0; i < 124; ++i)
            steps.push_back(choice(anyPage));
        return b.add(name, std::move(steps));
    };
    const Script& fullTable = b.add(
        "full-resolution table", {write(0x1F02, [this](uint16_t v) { return v == (high() ? 3 : 1); }, "3 or 1 by the depth"),
                                  call(table("full-resolution table", [](uint8_t d) { return d <= 1; }, 0, false))});
    // The index comes first, because the choice of table, the size and the start row are all
    // judged by it. The sensor rows and registers of the whole-frame window then follow in the
    // same operation.
    const Script& modeInit = b.add(
        "ModeInit", {write(0x0400, [](uint16_t v) { return v <= 3; }, "the resolution index"),
                     choice({&fullTable, &table("binning-2 table", [](uint8_t d) { return d == 5; }, 2, false),
                             &table("binning-3 table", [](uint8_t d) { return d == 7; }, 3, true)}),
                     call(tableWindow)});

    // ---- Start-up, post-start, mode change, low noise, still switch, stop -------------
    // The start's black level comes before its depth flag, which then
    // tells whether the low byte had to be 0.
    const Script& startBlackLevel = b.add(
        "black level", {port(0, 0x42, anyByte, "the level's low byte"), port(0, 0x43, anyByte, "its high byte"),
                        port(0, 0x44, [this](uint8_t d) { return d == sensorRegister(0, 0x42); }, "the low byte again"),
                        port(0, 0x45, [this](uint8_t d) { return d == sensorRegister(0, 0x43); }, "the high byte again")});
    // The depth flag has to be stored before ModeInit, as the full-resolution table begins with a
    // word that is 3 in high depth and 1 in 8 bits.
    const Script& sensorInit = b.add(
        "SensorInit", {port(1, 0xEE, 0x01), port(0, 0x00, 0x04), port(0, 0x03, 0x10), port(0, 0x07, 0x01),
                       port(0, 0x51, 0x08), port(1, 0x13, 0x00), write(0x1F04, 238), optional(startBlackLevel),
                       write(0x0200, [this](uint16_t v) { return v == 1 || (v == 0 && sensorRegister(0, 0x42) == 0); },
                             "the depth flag (1 for a black level of 8 bits x 256)"),
                       call(modeInit)});
    const Script& postStart = b.add(
        "bReapplyExpo", {choice({&switchOn, &switchOff}), call(triggerSource), write(0xEE00, 1)});
    // The depth flag is last here, so the frame size in the bandwidth step is sent while the old
    // depth is still stored. A full-resolution table sent in the first step is judged by that old
    // depth too.
    const Script& applyMode = b.add("bApplyMode", {optional(modeInit), call(roi), call(bandwidth),
                                                   write(0x0200, bit, "the depth flag")});
    // Calls the table itself and not ModeInit, so the depth word, the index and the window are not
    // sent again. The bandwidth follows because the line length may change with the readout.
    const Script& lowNoise = b.add(
        "bLowNoise", {optional(b.add("full-resolution table", {call(table("full-resolution table",
                                                                          [](uint8_t d) { return d <= 1; }, 0, false))})),
                      write(0x0B00, [](uint16_t v) { return v == 43 || v == 45 || v == 17 || v == 19; }, "the mode word"),
                      call(bandwidth)});
    // Sensor register 0:0x00 is 1 while the table is loaded and goes back to 0 after it, and the
    // run register is 0 for all but the last write. No free-running frame can therefore be sent
    // from a half-written mode.
    const Script& stillSwitch = b.add(
        "still resolution switch", {write(0x0100, 0), port(0, 0x00, 0x01), call(modeInit), port(0, 0x00, 0x00),
                                    call(bandwidth), write(0x0100, 0xFFFF)});
    const Script& stopStream = b.add("StopStream", {write(0x0100, 0), port(0, 0x00, 0x01)});
    const Script& setRoi = b.add("bSetRoi", {call(roi), call(bandwidth)});

    // ---- Triggers ---------------------------------------------------------------------
    const Script& dummy = b.add(
        "one dummy frame", {write(0x0700, 750), write(0xEC03, 1), write(0xEC0A, 0), write(0xEC0A, 1), write(0xEC0A, 0),
                            write(0xEC03, [](uint16_t v) { return v >= 1; }, "the stored count"), call(reset),
                            write(0x0700, [this](uint16_t v) { return pelmirmLineLengthFits(v); }, "the line length")});
    // If a long exposure was active, its flags are taken back before the free run starts. The
    // mixed flag and the sequencer are cleared last.
    const Script& videoMode = b.add(
        "video mode", {optional(b.add("long exposure left", {write(0x1F03, 0), port(0, 0x03, 0x10), write(0xEC69, 0),
                                                             port(1, 0xEE, 0x01), optional(burst)})),
                       call(switchOff), write(0xEC29, 0), write(0xEC50, 0)});
    // The dummy frame sets a burst of 1 and a line length of 750, pulses once, and then puts the
    // count and the line length back. The flush inside it drops the dummy if it has not been sent,
    // so it cannot be taken for the answer to a real trigger.
    const Script& triggered = b.add(
        "trigger modes", {call(switchOn), call(triggerSource), call(dummy),
                          optional(b.add("external trigger", {port(0, 0x18, anyByte, "S's low byte"),
                                                              port(0, 0x19, [](uint8_t d) { return d <= 0x7F; }, "S's high bits"),
                                                              write(0xEC29, bit, "the mixed flag"), call(triggerSource)}))});
    // The stream is paused around the change, and the flush comes before it resumes, so frames of
    // the old mode do not reach the host after the switch.
    const Script& triggerMode =
        b.add("bSetTriggerMode", {request(0x89, 1), choice({&videoMode, &triggered}), call(reset), request(0x89, 0)});
    // The write of 0 to 0xEC00 is what ends a running burst. The board then passes briefly through
    // the free run before it is armed again, with a flush on either side, and the paused stream
    // resumes at the end.
    const Script& stopTrigger = b.add(
        "bSoftTrigger(0)", {request(0x89, 1), call(reset), write(0x0100, 0xFFFF), write(0xEC00, 0), call(switchOn),
                            call(reset), request(0x89, 0)});
    const Script& sequencerExposure =
        b.add("bSetSequencerExpoTime", {write(0xEC52, any, "the step"), write(0xEC44, any, "ticks"), write(0xEC45, any, "ticks"),
                                        write(0xEC46, any, "ticks"), write(0xEC48, any, "S"), write(0xEC49, any, "VMAX"),
                                        write(0xEC4A, any, "VMAX"), write(0xEC40, any, "the shutter time"),
                                        write(0xEC41, any, "the shutter time")},
                                        true);
    const Script& sequencerGain = b.add(
        "bSetSequencerExpoGain", {write(0xEC52, any, "the step"), write(0xEC42, any, "the mode bytes"),
                                  write(0xEC43, any, "code + 1")},
        true);
    // ModeInit and the windows are missing here because they are valid only inside larger
    // operations: a window alone would leave the frame size words describing the old one.
    ops.insert(ops.end(), {&sensorInit, &postStart, &applyMode, &lowNoise, &stillSwitch, &stopStream, &setRoi,
                           &bandwidth, &triggerMode, &stopTrigger, &switchOn, &switchOff, &triggerSource, &exposure,
                           &gain, &conversionGain, &blackLevel, &sequencerExposure, &sequencerGain});
}

void PelBoard::buildPelsotm(std::vector<const Script*>& ops)
{
    ScriptBook& b = book_;
    const Fits any = anyValue;
    const Script& reset = b.add("flush", {write(0xB200, 1), request(0x2A), write(0xB200, 0)});
    const Script& switchOn = b.add("stream switch on", {write(0x0100, 0), call(reset), write(0xEC00, 1)});
    const Script& switchOff = b.add("stream switch off", {call(reset), write(0x0100, 0xFFFF), write(0xEC00, 0)});

    // ---- Frame size, bandwidth, exposure, gain ------------------------------------------
    auto frameSize = [&](bool wide) -> const Script& {
        auto values = [this, wide] {
            // Until it first programs the window after opening the device
            // (a bandwidth or speed set before the first start), the host
            // sizes frames for its initial window of 3200 x 2200; each start
            // programs the window and the frame size again.
            const uint32_t c = windowSet_ ? uint32_t(reg(0x0800)) * 4 * reg(0x0900) : 3200u * 2200u;
            // Example for 1600 x 1100 in 8 bits: the slot is 1764096 bytes, and it fits 290 times,
            // so d is 289. k is 110004, that is 1718 blocks and a rest of 52, written as 0x3400.
            const uint32_t slot = (wide ? 2 * c : c) + 4096;
            const uint32_t d = uint16_t(512000000 / slot - 1);
            const uint32_t k = (wide ? c / 8 : c / 16) + 4;
            return std::array<uint32_t, 8>{d, slot & 0xFFF8, slot >> 16, uint16_t(d * slot),
                                           uint16_t((uint64_t(d) * slot) >> 16), (k % 64) << 8, uint16_t(k / 64), (k / 64) >> 16};
        };
        return b.add(wide ? "frame size, high bit depth" : "frame size", frameSizeSteps(values));
    };
    const Script& frameSize8 = frameSize(false);
    const Script& frameSizeHigh = frameSize(true);
    // No depth-dependent word follows the line length, unlike on PELMIRM. The line length rule is
    // shared but uses PELSOTM's own three bases.
    const Script& bandwidth = b.add(
        "ApplyBandwidth", {choice({&frameSize8, &frameSizeHigh}),
                           write(0x0700, [this](uint16_t v) { return pelmirmLineLengthFits(v); }, "B x 100 / b, even")});
    // The three bytes of m are written between 1 and 0 in 2:0x34, the hold that onWrite looks for
    // when registers 0x40 to 0x42 of page 4 change. Without it the sensor could take up a
    // half-written offset.
    std::vector<ScriptStep> expo = {port(2, 0x34, 0x01), port(4, 0x40, anyByte, "m's low byte"),
                                    port(4, 0x41, anyByte, "its middle byte"), port(4, 0x42, anyByte, "its top byte"),
                                    port(2, 0x34, 0x00)};
    for (const uint16_t r : {0x0500, 0x0600, 0xEC30, 0xEC31, 0xEC05, 0xEC06, 0xEC10, 0xEC24, 0xEC0C, 0xEC25, 0xEC62, 0xEC63})
        expo.push_back(write(uint16_t(r), any, "a timing word"));
    // Last, because the rule needs the sensor's m as well as all the words before it. The row
    // count of the window enters too, so the window must be set before the exposure.
    expo.push_back(write(0xEC66, [this](uint16_t v) { return pelsotmTimingFits(v); },
                         "H + 76, with timing words that fit together"));
    const Script& exposure = b.add("bSetExpoTime", std::move(expo), true);
    // trunc(200 log10(g / 100)) for g up to 25000 %: at most 479.
    const Script& gain = b.add(
        "bSetExpoGain",
        {port(2, 0x34, 0x01), port(7, 0x14, anyByte, "the code's low byte"),
         port(7, 0x15, [this](uint8_t d) { return d <= 1 && (uint32_t(d) << 8 | sensorRegister(7, 0x14)) <= 479; },
              "bit 8 of a code trunc(200 log10(g / 100))"),
         port(2, 0x34, 0x00)},
        true);

    // ---- Window ------------------------------------------------------------------------
    auto window = [&](bool full) -> const Script& {
        // The sensor's eight window bytes come first, since the FPGA's width and height are judged
        // against them. The frame size follows both because it is computed from them, and the
        // flush drops frames of the old window.
        return b.add(
            full ? "window, whole frame" : "window",
            {port(3, 0x04, 0x03), port(3, 0x20, anyByte, "x's low byte"),
             port(3, 0x21, [](uint8_t d) { return d <= 0x1F; }, "x's high bits"), port(3, 0x22, anyByte, "y's low byte"),
             port(3, 0x23, [](uint8_t d) { return d <= 0x0F; }, "y's high bits"),
             port(3, 0x24, anyByte, "(w + 16)'s low byte"),
             port(3, 0x25, [](uint8_t d) { return d <= 0x1F; }, "its high bits"),
             port(3, 0x26, anyByte, "(h + 8)'s low byte"),
             port(3, 0x27, [](uint8_t d) { return d <= 0x0F; }, "its high bits"),
             write(0x0800, [this, full](uint16_t v) {
                 const uint32_t x = uint32_t(sensorRegister(3, 0x21)) << 8 | sensorRegister(3, 0x20);
                 // The sensor's width has a margin of 16: 800 columns at x = 400 are stored as
                 // 816, bytes 0x30 and 0x03, and need 200 in the FPGA's register. A stored value
                 // below 16 wraps and matches nothing.
                 const uint32_t w = (uint32_t(sensorRegister(3, 0x25)) << 8 | sensorRegister(3, 0x24)) - 16;
                 return v * 4u == w && x + w <= kPelsotmSize[0] && (!full || (w == kPelsotmSize[0] && x == 0));
             }, "w / 4 of the sensor's window"),
             write(0x0900, [this, full](uint16_t v) {
                 const uint32_t y = uint32_t(sensorRegister(3, 0x23)) << 8 | sensorRegister(3, 0x22);
                 // The height has a margin of 8 and is compared in single rows, while the width
                 // above is in units of 4.
                 const uint32_t h = (uint32_t(sensorRegister(3, 0x27)) << 8 | sensorRegister(3, 0x26)) - 8;
                 return v == h && y + h <= kPelsotmSize[1] && (!full || (h == kPelsotmSize[1] && y == 0));
             }, "h of the sensor's window"),
             write(0x0A00, 1), write(0x0B00, 35), choice({&frameSize8, &frameSizeHigh}), call(reset)});
    };
    const Script& roi = window(false);
    const Script& wholeFrame = window(true);

    // ---- Start-up --------------------------------------------------------------------
    // The initialisation table: 164 sensor writes over pages 2 to 0x19, the
    // five opening and three closing ones fixed, then a device pause of 5.
    std::vector<const Script*> anyPage;
    // These 24 one-step scripts, one for each page, are shared by all free rows of the table.
    for (uint8_t page = 2; page <= 0x19; ++page)
        anyPage.push_back(&b.add("initialisation row", {write(uint16_t(0x1000 + page), any, "a row of the table")}));
    std::vector<ScriptStep> init = {port(4, 0x00, 0x05), port(0x17, 0x03, 0x0F), port(2, 0x05, 0x55),
                                    port(0x11, 0x06, 0xF1), port(8, 0x08, 0x4A)};
    // With five fixed rows before and three after, 156 are left free. The number matters, as the
    // closing rows go through the same port registers and a free row would accept them too.
    for (int i = 0; i < 164 - 8; ++i)
        init.push_back(choice(anyPage));
    for (const ScriptStep& s : {port(0x10, 0xF5, 0x00), port(0x13, 0xF6, 0x00), port(0x13, 0xF8, 0xFB), devicePause(5)})
        init.push_back(s);
    // The depth flag and index 0 come before the window. The final write sets kReady, without
    // which sendsFrames sends nothing, so the host's first frame cannot start on a half-programmed
    // sensor.
    for (const ScriptStep& s :
         {port(4, 0x20, 0x50), port(4, 0x21, 0x16), port(4, 0x24, 0x50), port(4, 0x25, 0x16), devicePause(10),
          write(0x0200, bit, "the depth flag"), port(2, 0xDC, 0x00), port(7, 0x02, 0x09), port(6, 0x3C, 0xF0),
          port(4, 0x04, 0x00), port(6, 0x44, 0x02), port(6, 0x45, 0x03), port(6, 0x00, 0x00), port(4, 0x26, 0x93),
          port(7, 0xC0, 0x10), port(7, 0xC1, 0x00), port(7, 0x10, [](uint8_t d) { return d <= 1; }, "the conversion gain"),
          port(2, 0x34, 0x01), port(2, 0x3C, 0x00), port(2, 0xE2, 0x0C), port(2, 0xE3, 0x0C), port(2, 0x34, 0x00),
          write(0x0400, 0), call(wholeFrame), port(7, 0x20, 0x1F), port(7, 0x40, 0x00), port(7, 0x98, 0x3F),
          port(2, 0x00, 0x00), devicePause(25), port(2, 0x00, 0x00), write(0x0400, 0), write(0xEE00, 1)})
        init.push_back(s);
    const Script& sensorInit = b.add("SensorInit", std::move(init));

    // ---- Post-start, triggers, mode change, stop ---------------------------------------
    const Script& postStart = b.add(
        "bReapplyExpo", {choice({&b.add("post-start in a trigger mode", {write(0x0100, 0), call(reset), write(0xEC00, 1),
                                                                          write(0xEC01, 5)}),
                                 &switchOff}),
                         write(0xEE00, 1), call(reset)});
    const Script& videoMode = b.add("video mode", {call(switchOff), write(0xEC29, 0), write(0xEC50, 0)});
    // Selects source 5, with which onWrite lets a pulse release the burst.
    const Script& softwareMode = b.add("software trigger mode", {call(switchOn), write(0xEC01, 5)});
    // Leaves the trigger source alone, since that is one of the I/O line settings. With the mixed
    // flag at 1, software pulses release frames as well, whatever the source.
    const Script& externalMode = b.add("external trigger mode", {call(switchOn), write(0xEC29, bit, "the mixed flag")});
    const Script& triggerMode =
        b.add("bSetTriggerMode", {request(0x89, 1), choice({&videoMode, &softwareMode, &externalMode}), call(reset),
                                  request(0x89, 0)});
    // Switching off disarms the board and so cancels what was released; switching on ends the free
    // run again and arms it for the next trigger.
    const Script& stopTrigger = b.add("bSoftTrigger(0)", {request(0x89, 1), call(switchOff), call(switchOn), call(reset),
                                                          request(0x89, 0)});
    const Script& pulseList = b.add("trigger pulse", {write(0xEC0A, 0), write(0xEC0A, 1), write(0xEC0A, 0)});
    // The buffer reset stays at 1 while the depth and the frame size change and is lowered at the
    // end, in place of a whole flush before or after. Frames released under the old depth are
    // dropped at the first write.
    const Script& applyMode = b.add("bApplyMode", {write(0xB200, 1), request(0x2A), write(0x0200, bit, "the depth flag"),
                                                   call(bandwidth), write(0xB200, 0)});
    // The window script already contains a frame size, and the bandwidth sends it again with the
    // line length; both must match the new window.
    const Script& setRoi = b.add("bSetRoi", {call(roi), call(bandwidth)});
    const Script& stopStream = b.add("StopStream", {port(2, 0x00, 0x01)});
    const Script& conversionGain = b.add("bSetConversionGain", {port(7, 0x10, [](uint8_t d) { return d <= 1; }, "0 or 1")});
    const Script& sequencerExposure =
        b.add("bSetSequencerExpoTime", {write(0xEC52, any, "the step"), write(0xEC44, any, "ticks"), write(0xEC46, any, "ticks"),
                                        write(0xEC47, any, "m"), write(0xEC48, any, "m"), write(0xEC49, any, "VMAX"),
                                        write(0xEC4A, any, "VMAX"), write(0xEC40, any, "L x m"), write(0xEC41, any, "L x m")},
                                        true);
    // The second word must be 0 on this model, where PELMIRM takes any value for its mode bytes.
    const Script& sequencerGain = b.add(
        "bSetSequencerExpoGain", {write(0xEC52, any, "the step"), write(0xEC42, 0), write(0xEC43, any, "code + 1")}, true);
    // The windows and frame sizes are not listed, as they are reached through bSetRoi, the
    // bandwidth or the start-up.
    ops.insert(ops.end(), {&sensorInit, &postStart, &triggerMode, &stopTrigger, &switchOn, &switchOff, &pulseList,
                           &applyMode, &setRoi, &bandwidth, &stopStream, &exposure, &gain, &conversionGain,
                           &sequencerExposure, &sequencerGain});
}

}  // namespace pharnox::sim
