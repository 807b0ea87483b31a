// The simulated TAMRIK V5 interface board's decoding and checks.
#include "sim/usb/tamrik_v5_board.h"

#include <algorithm>

#include "usb/wire/tamrik_v5.h"

namespace pharnox::sim {

namespace tv3 = usb::wire::tamrik_v3;
namespace tv5 = usb::wire::tamrik_v5;

namespace {

// Pixels each resolution's readout reads out, and sensor lines per row.
constexpr uint32_t kReadoutSize[4][2] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

// Joins two 16-bit board registers into one 32-bit value, high word first: 0x0001 and 0x0200 give
// 0x00010200. The cast comes before the shift so that a high word with its top bit set stays
// unsigned.
uint32_t wordPair(const SimBoard::BoardReader& board, uint16_t high, uint16_t low)
{
    return uint32_t(board(high)) << 16 | board(low);
}

}  // namespace

TamrikV5Board::TamrikV5Board(bool mono, bool usb2) : mono_(mono), usb2_(usb2)
{
    // Runs after the initialiser list because the start list depends on mono_. The rules it builds
    // capture this and read usb2_, windowHeight_ and the registers when they are called.
    buildScripts();
}

uint32_t TamrikV5Board::resolution() const
{
    // No match becomes 0, so the result can index the four-entry tables directly. A caller that
    // must tell "none" from resolution 0 has to use readoutOf() instead.
    const int res = readoutOf(highDepth());
    return res < 0 ? 0 : uint32_t(res);
}

void TamrikV5Board::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    if (reg == tv5::kRegWindowHeight)
        windowHeight_ = value;
    // A write that decodePort() takes belongs to the sensor, so it ends here and cannot touch the
    // ready flag or start frames.
    if (decodePort(reg, value)) {
        const tv3::PortWrite& first = tv3::kSensorStartup.front();
        // Each start-up begins with this write; the board is not ready
        // again until the host marks the start-up's end, whatever an
        // earlier start left in the ready register.
        if (reg == first.port && value == first.value) {
            startedUp_ = true;
            ready_ = false;
        }
        return;
    }
    // Worked out before ready_ is updated, since it needs the old state: a second write of 1 to a
    // ready board is no new start, while a value other than 1 clears the flag.
    const bool becomesReady = reg == tv5::kRegReady && value == 1 && !ready_;
    if (reg == tv5::kRegReady)
        ready_ = value == 1;
    // Frames start when the count is set on a ready board, or when the board
    // becomes ready with a count set.
    const bool start = (reg == tv5::kRegFrameCount && value != 0 && ready_) ||
                       (becomesReady && board(tv5::kRegFrameCount) != 0);
    // Before a start-up the sensor registers hold no programming worth comparing, so such starts
    // are not checked.
    if (start && startedUp_)
        check(board);
}

// Until a start-up has been seen, the run register alone decides.
bool TamrikV5Board::sendsFrames(const BoardReader&, bool runRegisterSet) const
{
    // A board that has seen a start-up waits for its end.
    return runRegisterSet && (!startedUp_ || ready_);
}

uint64_t TamrikV5Board::exposureUs(const BoardReader& board) const
{
    const uint64_t frame = wordPair(board, tv5::kRegFrameLengthHigh, tv5::kRegFrameLengthLow);
    const uint64_t start = sensorWord(0, tv3::kSensorStartLineLow, tv3::kSensorStartLineHigh);
    const uint64_t lines = frame > start ? frame - start : 0;
    return lines * board(tv5::kRegLineLength) / tv5::kClocksPerUs;
}

int TamrikV5Board::readoutOf(bool highDepth) const
{
    // Compares sensor registers 0x03 to 0x07 with each resolution's five bytes; the first full
    // match wins, and the inner loop stops at the first byte that differs.
    for (size_t res = 0; res < tv3::kReadouts.size(); ++res) {
        bool match = true;
        for (uint8_t i = 0; i < 5 && match; ++i) {
            uint8_t want = tv3::kReadouts[res].sensor[i];
            // Resolution 0 has a second set of rows for high bit depth that differs in registers
            // 0x05 and 0x06 (i = 2 and 3), so the depth passed in decides which set counts as a
            // match.
            if (res == 0 && highDepth && i == 2)
                want = tv3::kMode0HighReg05;
            if (res == 0 && highDepth && i == 3)
                want = tv3::kMode0HighReg06;
            match = sensorRegister(0, uint8_t(0x03 + i)) == want;
        }
        if (match)
            return int(res);
    }
    return -1;
}

void TamrikV5Board::frameSettings(SceneSettings& s, const BoardReader& board) const
{
    s.exposureScale = exposureScale(exposureUs(board), tamrikGainPercent());
    const int res = readoutOf(board(tv5::kRegDepth) != 0);
    // Without a known readout there are no margins or size to cut by, so s keeps the window it
    // came with and only the exposure scale is updated.
    if (res < 0)
        return;
    const tv5::Readout& r = tv5::kReadouts[size_t(res)];
    // The register counts steps of 4 pixels and includes the readout's margin: with a margin of
    // 92, a value of 30 means 120 - 92 = pixel 28.
    const uint32_t left = uint32_t(board(tv5::kRegWindowLeft)) * 4;
    uint32_t top;
    if (res == 0) {
        top = sensorWord(0, tv3::kSensorWindowTopLow, tv3::kSensorWindowTopHigh, 0x0F);
    } else {
        top = board(tv5::kRegWindowTop);
        top = top >= r.topMargin ? top - r.topMargin : 0;
    }
    // A window the checks refuse is cut from the readout's corner.
    placeWindow(s, kReadoutSize[res][0], kReadoutSize[res][1], left >= r.leftMargin ? left - r.leftMargin : 0, top);
}

void TamrikV5Board::check(const BoardReader& board)
{
    // Counted before any test, so a start that ends early below is included.
    ++checkedStarts_;
    const bool high = board(tv5::kRegDepth) != 0;
    const int res = readoutOf(high);
    // The later checks need this readout's margins and size, so this is the one fault that ends
    // the check. The others carry on, and one start can record several.
    if (res < 0) {
        fault(faultText("sensor readout rows 0x%02x%02x%02x match no readout in depth %u",
                        sensorRegister(0, 0x03), sensorRegister(0, 0x04), sensorRegister(0, 0x05), high));
        return;
    }
    const tv5::Readout& readout = tv5::kReadouts[size_t(res)];
    const uint16_t mode = board(tv5::kRegReadout);
    if (mode != (high ? readout.modeHigh : readout.mode8))
        fault(faultText("readout mode %u for the rows of resolution %u in depth %u", mode, unsigned(res), high));

    // The window lies inside the readout.
    const uint32_t w = uint32_t(board(tv5::kRegWindowWidth)) * 4;
    const uint32_t h = board(tv5::kRegWindowHeight);
    const uint32_t left = uint32_t(board(tv5::kRegWindowLeft)) * 4;
    const uint32_t topReg = board(tv5::kRegWindowTop);
    if (w == 0 || h == 0)
        fault(faultText("resolution %u: empty window %u x %u", unsigned(res), w, h));
    uint32_t y = 0;
    if (res == 0) {
        // Resolution 0 windows its rows in the sensor.
        y = sensorWord(0, tv3::kSensorWindowTopLow, tv3::kSensorWindowTopHigh, 0x0F);
        // The sensor cuts half of the unused rows: with a full height of 3648, a window of 2048
        // rows needs a cut of (3648 - 2048) / 2 = 800. std::min keeps a height above the full one
        // from wrapping the subtraction. The board's own top register has to stay at the margin
        // here.
        const uint32_t cut = sensorWord(0, tv3::kSensorCutLow, tv3::kSensorCutHigh, 0x07);
        if (topReg != readout.topMargin || cut != (tv3::kFullHeight - std::min(h, tv3::kFullHeight)) / 2)
            fault(faultText("sensor window: start %u, cut %u for %u rows", topReg, cut, h));
    } else if (topReg < readout.topMargin) {
        fault(faultText("resolution %u: window top %u before the margin", unsigned(res), topReg));
    } else {
        y = topReg - readout.topMargin;
    }
    if (left < readout.leftMargin) {
        fault(faultText("resolution %u: window left %u before the margin", unsigned(res), left));
    } else {
        const uint32_t x = left - readout.leftMargin;
        // The end may touch the edge: at resolution 1, 4096 pixels wide, x = 96 with w = 4000 fits
        // and x = 100 does not. If the top was before its margin, y is still 0, so the height is
        // tested all the same.
        if (x + w > kReadoutSize[res][0] || y + h > kReadoutSize[res][1])
            fault(faultText("resolution %u: window %u x %u at row %u outside the readout", unsigned(res), w, h, y));
    }

    // The frame buffer holds frames of the window, and each transfer is one.
    const usb::wire::FrameBufferLayout want = usb::wire::frameBufferLayout(w, h, high);
    const uint16_t slots = board(usb::wire::kRegBufferSlots);
    const uint32_t buffer = wordPair(board, usb::wire::kRegBufferTotalHigh, usb::wire::kRegBufferTotalLow);
    // A slot register of 0 is accepted (real-time mode), but the total must still be the frame
    // size times the computed slots. The frame size is split over two registers and its low three
    // bits are dropped: 0x12345 is held as 0x0001 and 0x2340.
    if ((slots != want.slots && slots != 0) || board(usb::wire::kRegBufferSlotBytes) != (want.frameBytes & 0xFFF8) ||
        board(usb::wire::kRegBufferSlotBytesHigh) != want.frameBytes >> 16 || buffer != want.frameBytes * want.slots)
        fault(faultText("frame buffer: %u slots, %u bytes for a %u x %u window", slots,
                        uint32_t(board(usb::wire::kRegBufferSlotBytesHigh)) << 16 | board(usb::wire::kRegBufferSlotBytes), w, h));
    // The register pair counts groups of 64 units and the upper byte of the third register holds
    // the remainder: 130 units are a pair of 2 and a rest of 0x0200. The rest's lower byte has to
    // be 0.
    const uint32_t units = wordPair(board, usb::wire::kRegTransferHigh, usb::wire::kRegTransferLow) * 64 +
                           (board(usb::wire::kRegTransferRest) >> 8);
    if (board(usb::wire::kRegTransferRest) & 0xFF || units != want.transferUnits)
        fault(faultText("transfer of %u units for a %u x %u window in depth %u", units, w, h, high));

    // The frame holds the rows and the exposure.
    const uint64_t frame = wordPair(board, tv5::kRegFrameLengthHigh, tv5::kRegFrameLengthLow);
    const uint32_t start = sensorWord(0, tv3::kSensorStartLineLow, tv3::kSensorStartLineHigh);
    if (frame < h)
        fault(faultText("frame length %u shorter than %u rows", unsigned(frame), h));
    // At least 4 lines must remain after the start line; the sum is made in 64 bits, like the
    // frame length.
    if (start < tv5::kMinStartLine || frame < uint64_t(start) + 4)
        fault(faultText("exposure start line %u in a frame of %u lines", start, unsigned(frame)));
    if (board(tv5::kRegLineLength) == 0)
        fault(faultText("no line length"));
}

}  // namespace pharnox::sim
