// The simulated TAMZEL interface board's decoding and checks.
#include "sim/usb/tamzel_board.h"

#include <algorithm>
#include <cmath>

#include "usb/wire/tamzel.h"

namespace pharnox::sim {

namespace tz = usb::wire::tamzel;

namespace {

// These registers are halves of two-byte values, written one byte at a time. Going from 0x00FF to
// 0x0100 low byte first passes through 0x0000, which a running sensor would use if the change were
// not held.
bool heldRegister(uint8_t bank, uint8_t reg)
{
    if (bank == tz::kBankControl)
        return reg == tz::kSensorStartLineLow || reg == tz::kSensorStartLineHigh;
    return bank == tz::kBankAnalog && (reg == tz::kSensorGainLow || reg == tz::kSensorGainHigh ||
                                       reg == tz::kSensorBlackLow || reg == tz::kSensorBlackHigh);
}

}  // namespace

TamzelBoard::TamzelBoard(bool usb2) : usb2_(usb2)
{
    buildScripts();
}

void TamzelBoard::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    // The port address carries the bank in its low four bits, and the value carries the register
    // in its high byte and the data in its low byte: 0x0A3C sent to bank 2's port puts 0x3C into
    // register 0x0A.
    if ((reg & 0xFFF0) == tz::kSensorPort) {
        const uint8_t bank = uint8_t(reg & 0x0F);
        const uint8_t sensorReg = uint8_t(value >> 8);
        // An unknown bank is recorded as a fault, but the write still goes on to decodePort().
        if (std::find(tz::kSensorBanks.begin(), tz::kSensorBanks.end(), bank) == tz::kSensorBanks.end())
            fault(faultText("sensor bank %u does not exist", bank));
        // A running sensor takes these only inside the hold; in standby
        // they wait for the start anyway.
        if (heldRegister(bank, sensorReg) && sensorRegister(tz::kBankControl, tz::kSensorHold) != 1 &&
            sensorRegister(tz::kBankControl, tz::kSensorStandby) == 0)
            fault(faultText("bank %u register 0x%02x written outside the hold", bank, sensorReg));
        // Decoded after the checks above, so that they see the hold and standby registers as they
        // stood before this write.
        decodePort(reg, value);
        // Putting the sensor into standby marks the beginning of a start-up. The flag is not
        // cleared here afterwards, so later starts stay subject to check().
        if (bank == tz::kBankControl && sensorReg == tz::kSensorStandby && uint8_t(value) == 1)
            startedUp_ = true;
        return;
    }
    // A nonzero count is checked only when the sensor is out of standby, as the registers may
    // still be changing before that.
    if (reg == tz::kRegFrameCount && value != 0 && startedUp_ &&
        sensorRegister(tz::kBankControl, tz::kSensorStandby) == 0)
        check(board);
}

uint64_t TamzelBoard::exposureUs(const BoardReader& board) const
{
    const uint64_t frame = uint64_t(board(tz::kRegFrameLengthHigh)) << 16 | board(tz::kRegFrameLengthLow);
    const uint64_t start = sensorWord(tz::kBankControl, tz::kSensorStartLineLow, tz::kSensorStartLineHigh, 0x0F);
    // A frame that ends at or before the start line has no exposure; clamping to 0 avoids an
    // unsigned wrap. The product is then taken in double and cut to whole microseconds.
    const uint64_t lines = frame > start ? frame - start : 0;
    return uint64_t(double(lines) * board(tz::kRegLineLength) / tz::kClocksPerUs);
}

void TamzelBoard::frameSettings(SceneSettings& s, const BoardReader& board) const
{
    // The depth sets how many pixels one window unit stands for, so it is needed before either the
    // width or the left edge can be converted.
    const bool high = board(tz::kRegDepth) != 0;
    s.width = tz::unitsToPixels(board(tz::kRegWindowWidth), high);
    // The gain code is in 0.1 dB.
    const uint32_t code = sensorWord(tz::kBankAnalog, tz::kSensorGainLow, tz::kSensorGainHigh, 0x01);
    // Turns the code into percent, where 100 is no gain. Dividing by 200 combines tenths of a dB
    // with 20 dB per factor of ten: code 0 gives 100, code 60 (6 dB) gives 200 and code 200 (20
    // dB) gives 1000.
    const uint32_t gain = uint32_t(std::lround(100.0 * std::pow(10.0, code / 200.0)));
    s.exposureScale = exposureScale(exposureUs(board), gain);
    const uint32_t left = tz::unitsToPixels(board(tz::kRegWindowLeft), high);
    // The top row comes from the sensor because the board's top register stays at a fixed start
    // value, which check() enforces.
    placeWindow(s, tz::kWidth, tz::kHeight, left >= tz::kLeftOffset ? left - tz::kLeftOffset : 0,
                sensorWord(tz::kBankWindow, tz::kSensorWindowTopLow, tz::kSensorWindowTopHigh));
}

void TamzelBoard::check(const BoardReader& board)
{
    ++checkedStarts_;
    const bool high = board(tz::kRegDepth) != 0;
    // Each list entry is a port write with one value per depth. The expected register and data are
    // both unpacked from that value, so 0x0501 means register 0x05 must hold 0x01. Each mismatch
    // gets its own fault.
    for (const tz::DepthWrite& d : tz::kDepthList) {
        const uint8_t bank = uint8_t(d.port & 0x0F);
        const uint16_t want = high ? d.valueHigh : d.value8;
        if (sensorRegister(bank, uint8_t(want >> 8)) != uint8_t(want))
            fault(faultText("depth list: bank %u register 0x%02x = 0x%02x in depth %u", bank, want >> 8,
                            sensorRegister(bank, uint8_t(want >> 8)), high));
    }

    const uint32_t h = board(tz::kRegWindowHeight);
    const uint32_t rows = sensorWord(tz::kBankWindow, tz::kSensorWindowRowsLow, tz::kSensorWindowRowsHigh);
    const uint32_t top = sensorWord(tz::kBankWindow, tz::kSensorWindowTopLow, tz::kSensorWindowTopHigh);
    // The sensor reads out kSensorExtraRows more than the board's height, but only the h rows of
    // the image have to end inside the sensor.
    if (h == 0 || rows != h + tz::kSensorExtraRows || top + h > tz::kHeight)
        fault(faultText("sensor window of %u rows at %u for a board height of %u", rows, top, h));
    if (board(tz::kRegWindowTop) != tz::kWindowTopStart)
        fault(faultText("window top %u", board(tz::kRegWindowTop)));

    // The width register counts the depth's transfer units.
    const uint32_t units = board(tz::kRegWindowWidth);
    const uint32_t startUnits = board(tz::kRegWindowLeft);
    const uint32_t w = tz::unitsToPixels(units, high);
    const uint32_t left = tz::unitsToPixels(startUnits, high);
    // The start counts from 8 px before the left edge, rounded down to a
    // unit: at least one unit, and the window ends inside the sensor.
    const uint32_t x = left > tz::kLeftOffset ? left - tz::kLeftOffset : 0;
    // Converting the width to pixels and back must return the same count, which rejects a count
    // that no pixel width produces. A start of 0 units is tested separately, since x is clamped to
    // 0 and would hide it.
    if (w == 0 || tz::widthUnits(w, high) != units || startUnits == 0 || x + w > tz::kWidth)
        fault(faultText("window of %u units at %u units in depth %u", units, startUnits, high));

    const uint64_t frame = uint64_t(board(tz::kRegFrameLengthHigh)) << 16 | board(tz::kRegFrameLengthLow);
    const uint32_t start = sensorWord(tz::kBankControl, tz::kSensorStartLineLow, tz::kSensorStartLineHigh, 0x0F);
    if (frame < h)
        fault(faultText("frame length %u shorter than %u rows", unsigned(frame), h));
    // One line after the start line is enough here: with a valid start line of s, a frame of s
    // lines faults and one of s + 1 passes.
    if (start < tz::kMinStartLine || frame <= start)
        fault(faultText("exposure start line %u in a frame of %u lines", start, unsigned(frame)));
    // exposureUs() multiplies by this register, so 0 would make each exposure 0.
    if (board(tz::kRegLineLength) == 0)
        fault(faultText("no line length"));
}

}  // namespace pharnox::sim
