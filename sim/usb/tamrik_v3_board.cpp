// The simulated TAMRIK V3 interface board's decoding and checks.
#include "sim/usb/tamrik_v3_board.h"

#include <algorithm>
#include <cstdio>

#include "usb/wire/tamrik_v3.h"

namespace pharnox::sim {

namespace tv3 = usb::wire::tamrik_v3;

namespace {

// What the link carries at most, bytes per microsecond: the signalling rate
// of USB 2 high speed (480 Mbit/s) and of USB 3 (5 Gbit/s).
constexpr uint64_t kLinkBytesPerUsUsb2 = 60;
// 5 Gbit/s over 8 bits is 625 bytes per microsecond. Nothing is taken off for coding or protocol,
// so this is an upper bound on what a line may need.
constexpr uint64_t kLinkBytesPerUsUsb3 = 625;

// Pixels each readout mode reads out.
constexpr uint32_t kReadoutSize[4][2] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

}  // namespace

// The scripts built here hold lambdas that capture this board, so it must stay at its address
// while they are in use.
TamrikV3Board::TamrikV3Board(bool colour, bool usb2) : colour_(colour), usb2_(usb2)
{
    buildScripts();
}

// Follows the host's writes in order: it notes the window height, decodes sensor port writes, and
// runs the cross-checks when a non-zero frame count arrives after the reset with the sensor state
// at 0.
void TamrikV3Board::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    // Heights written in other readout modes are left out, because exposureFits uses this one as
    // the base for resolution 0 even while another mode is set.
    if (reg == tv3::kRegWindowHeight && board(tv3::kRegReadout) == 0)
        frameHeight_ = value;
    if (decodePort(reg, value)) {
        // A port value carries the sensor register in its high byte and the data in its low byte;
        // this one is the reset that opens the start-up.
        if (reg == tv3::kSensorPort && value == (tv3::kSensorState << 8 | 0x03))
            initialised_ = true;
        return;
    }
    if (reg == tv3::kRegFrameCount && value != 0 && initialised_ && sensorRegister(0, tv3::kSensorState) == 0x00)
        check(board);
}

uint64_t TamrikV3Board::exposureUs(const BoardReader& board) const
{
    const uint64_t frame = uint64_t(board(tv3::kRegFrameLengthHigh)) << 16 | board(tv3::kRegFrameLengthLow);
    const uint64_t start = uint64_t(sensorRegister(0, tv3::kSensorStartLineHigh)) << 8 |
                           sensorRegister(0, tv3::kSensorStartLineLow);
    // A start line at or past the frame's end counts as no exposure instead of wrapping.
    const uint64_t lines = frame > start ? frame - start : 0;
    return lines * board(tv3::kRegLineLength) / tv3::kClocksPerUs;
}

void TamrikV3Board::frameSettings(SceneSettings& s, const BoardReader& board) const
{
    s.exposureScale = exposureScale(exposureUs(board), tamrikGainPercent());
    const Placement p = placement(board);
    s.sensorWidth = p.readoutWidth;
    s.sensorHeight = p.readoutHeight;
    s.left = p.left;
    s.top = p.top;
}

TamrikV3Board::Placement TamrikV3Board::placement(const BoardReader& board) const
{
    const uint16_t mode = board(tv3::kRegReadout);
    // The mode indexes both tables, so an unknown one has to leave here.
    if (mode >= tv3::kReadouts.size())
        return {kReadoutSize[0][0], kReadoutSize[0][1], 0, 0};
    const tv3::Readout& readout = tv3::kReadouts[mode];
    const uint32_t leftReg = board(tv3::kRegWindowLeft);
    const uint32_t topReg = board(tv3::kRegWindowTop);
    Placement p{kReadoutSize[mode][0], kReadoutSize[mode][1], 0, 0};
    // Both starts must reach their margins before either is subtracted; otherwise both offsets
    // stay 0. With a left margin of 30, a register value of 130 means pixel 400.
    if (leftReg >= readout.leftMargin && topReg >= readout.topMargin) {
        p.left = (leftReg - readout.leftMargin) * 4;
        p.top = topReg - readout.topMargin;
    }
    // A sensor that reads only the window's rows starts at its window top;
    // the board's window then starts at the first row it receives.
    if (sensorWindows(mode, board(tv3::kRegDepth) != 0))
        p.top += uint32_t(sensorRegister(0, tv3::kSensorWindowTopHigh) & 0x0F) << 8 |
                 sensorRegister(0, tv3::kSensorWindowTopLow);
    return p;
}

// Records a fault for each rule that is broken and goes on, so one start can yield several. An
// unknown mode ends the checks early, since the remaining ones need its table row.
void TamrikV3Board::check(const BoardReader& board)
{
    // Counted before the checks, so a start with faults counts too.
    ++checkedStarts_;
    const uint16_t mode = board(tv3::kRegReadout);
    if (mode >= tv3::kReadouts.size()) {
        fault(faultText("readout mode %u unknown", mode));
        return;
    }
    const tv3::Readout& readout = tv3::kReadouts[mode];
    const bool high = board(tv3::kRegDepth) != 0;

    // The sensor's readout registers belong to the board's readout mode and
    // depth.
    for (uint8_t i = 0; i < 5; ++i) {
        uint8_t want = readout.sensor[i];
        // Entry i stands for sensor register 0x03 + i, so the two exceptions for high bit depth
        // are registers 0x05 and 0x06.
        if (mode == 0 && high && i == 2)
            want = tv3::kMode0HighReg05;
        if (mode == 0 && high && i == 3)
            want = tv3::kMode0HighReg06;
        const uint8_t got = sensorRegister(0, uint8_t(0x03 + i));
        if (got != want)
            fault(faultText("readout %u: sensor 0x%02x = 0x%02x, want 0x%02x", mode, 0x03 + i, got, want));
    }

    // The window lies inside the readout.
    const uint32_t w = uint32_t(board(tv3::kRegWindowWidth)) * 4;
    const uint32_t h = board(tv3::kRegWindowHeight);
    const uint32_t leftReg = board(tv3::kRegWindowLeft);
    const uint32_t topReg = board(tv3::kRegWindowTop);
    if (w == 0 || h == 0)
        fault(faultText("readout %u: empty window %u x %u", mode, w, h));
    // Tested ahead of the subtractions below, which are unsigned and would wrap for a start before
    // the margin.
    if (leftReg < readout.leftMargin || topReg < readout.topMargin) {
        fault(faultText("readout %u: window start %u, %u before the margins", mode, leftReg, topReg));
    } else {
        const uint32_t x = (leftReg - readout.leftMargin) * 4;
        const uint32_t y = topReg - readout.topMargin;
        if (x + w > kReadoutSize[mode][0] || y + h > kReadoutSize[mode][1])
            fault(faultText("readout %u: window %u x %u at %u outside the readout", mode, w, h, x));
    }
    if (sensorWindows(mode, high)) {
        // The sensor reads only the window's rows: its window start and cut.
        const uint32_t top = uint32_t(sensorRegister(0, tv3::kSensorWindowTopHigh) & 0x0F) << 8 |
                             sensorRegister(0, tv3::kSensorWindowTopLow);
        const uint32_t cut = uint32_t(sensorRegister(0, tv3::kSensorCutHigh) & 0x07) << 8 |
                             sensorRegister(0, tv3::kSensorCutLow);
        // The cut is half of the rows left out: 2160 rows give (3648 - 2160) / 2 = 744. The min
        // keeps the difference from wrapping when h exceeds the full height; the first test
        // already reports that case.
        if (top + h > tv3::kFullHeight || cut != (tv3::kFullHeight - std::min(h, tv3::kFullHeight)) / 2)
            fault(faultText("sensor window: top %u, cut %u for %u rows", top, cut, h));
    }

    // Lines packed in 512-byte blocks.
    const uint32_t lineBytes = w * (high ? 2 : 1);
    // The low byte counts whole 512-byte blocks, the high byte the 8-byte units left over. A
    // 5440-byte line is 10 blocks and 40 units, 0x280A.
    const uint16_t packing = board(tv3::kRegPacking);
    const uint32_t whole = packing & 0xFF;
    const uint32_t rest = packing >> 8;
    const uint32_t blocks = uint32_t(board(tv3::kRegBlocksHigh)) << 16 | board(tv3::kRegBlocksLow);
    // A started block counts as a whole one, so 3648 such lines need 11 * 3648 = 40128 blocks. The
    // block count is judged only once the packing itself fits the line.
    if (whole * 512 + rest * 8 != lineBytes)
        fault(faultText("packing 0x%04x for %u-byte lines", packing, lineBytes));
    else if (blocks != (rest != 0 ? whole + 1 : whole) * h)
        fault(faultText("%u blocks per frame for %u lines of packing 0x%04x", blocks, h, packing));

    // The frame holds the readout and the exposure.
    const uint64_t frame = uint64_t(board(tv3::kRegFrameLengthHigh)) << 16 | board(tv3::kRegFrameLengthLow);
    const uint32_t start = uint32_t(sensorRegister(0, tv3::kSensorStartLineHigh)) << 8 |
                           sensorRegister(0, tv3::kSensorStartLineLow);
    if (frame < uint64_t(h) * readout.linesPerRow)
        fault(faultText("frame length %u shorter than %u rows", unsigned(frame), h * readout.linesPerRow));
    // At least four lines must remain between the start line and the frame's end.
    if (start < tv3::kMinStartLine || frame < uint64_t(start) + 4)
        fault(faultText("exposure start line %u in a frame of %u lines", start, unsigned(frame)));

    // The link carries each line within the line time.
    const uint32_t lineLength = board(tv3::kRegLineLength);
    const uint64_t limit = usb2_ ? kLinkBytesPerUsUsb2 : kLinkBytesPerUsUsb3;
    // Compares bytes per line with link capacity per line time, cross-multiplied to avoid
    // rounding. At one line per row on USB 3, 5440 bytes need 5440 * 48 = 261120, so line length
    // 418 (261250) passes and 417 (260625) does not.
    if (lineLength == 0 ||
        uint64_t(lineBytes) * tv3::kClocksPerUs > limit * lineLength * readout.linesPerRow)
        fault(faultText("line length %u too short for %u-byte lines on the link", lineLength, lineBytes));
}

}  // namespace pharnox::sim
