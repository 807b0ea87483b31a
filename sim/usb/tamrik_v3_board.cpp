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
constexpr uint64_t kLinkBytesPerUsUsb3 = 625;

// Pixels each readout mode reads out.
constexpr uint32_t kReadoutSize[4][2] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

std::string format(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

}  // namespace

void TamrikV3Board::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    if ((reg & 0xFFF0) == tv3::kSensorPort) {
        const uint8_t bank = uint8_t(reg & 0x0F);
        const uint8_t sensorReg = uint8_t(value >> 8);
        sensor_[uint16_t(bank << 8 | sensorReg)] = uint8_t(value);
        if (bank == 0 && sensorReg == tv3::kSensorState && uint8_t(value) == 0x03)
            initialised_ = true;
        return;
    }
    if (reg == tv3::kRegFrameCount && value != 0 && initialised_ && sensorRegister(0, tv3::kSensorState) == 0x00)
        check(board);
}

uint8_t TamrikV3Board::sensorRegister(uint8_t bank, uint8_t reg) const
{
    auto it = sensor_.find(uint16_t(bank << 8 | reg));
    return it == sensor_.end() ? 0 : it->second;
}

uint64_t TamrikV3Board::exposureUs(const BoardReader& board) const
{
    const uint64_t frame = uint64_t(board(tv3::kRegFrameLengthHigh)) << 16 | board(tv3::kRegFrameLengthLow);
    const uint64_t start = uint64_t(sensorRegister(0, tv3::kSensorStartLineHigh)) << 8 |
                           sensorRegister(0, tv3::kSensorStartLineLow);
    const uint64_t lines = frame > start ? frame - start : 0;
    return lines * board(tv3::kRegLineLength) / tv3::kClocksPerUs;
}

uint32_t TamrikV3Board::gainPercent() const
{
    // The host writes -(204800 / percent) in 11 bits: code = 2048 - 204800 / percent.
    const uint32_t code = sensorRegister(0, tv3::kSensorGainLow) | uint32_t(sensorRegister(0, tv3::kSensorGainHigh) & 0x7) << 8;
    return 204800 / (2048 - code);
}

uint32_t TamrikV3Board::exposureScale(const BoardReader& board) const
{
    constexpr uint64_t kReferenceUs = 10000;
    constexpr uint64_t kReferenceGain = 100;
    const uint64_t us = exposureUs(board);
    if (us == 0)
        return 256;
    const uint64_t scale = (us * gainPercent() * 256 + kReferenceUs * kReferenceGain / 2) / (kReferenceUs * kReferenceGain);
    return uint32_t(std::min<uint64_t>(scale, 1u << 20));
}

TamrikV3Board::Placement TamrikV3Board::placement(const BoardReader& board) const
{
    const uint16_t mode = board(tv3::kRegReadout);
    if (mode >= tv3::kReadouts.size())
        return {kReadoutSize[0][0], kReadoutSize[0][1], 0, 0};
    const tv3::Readout& readout = tv3::kReadouts[mode];
    const uint32_t leftReg = board(tv3::kRegWindowLeft);
    const uint32_t topReg = board(tv3::kRegWindowTop);
    Placement p{kReadoutSize[mode][0], kReadoutSize[mode][1], 0, 0};
    if (leftReg >= readout.leftMargin && topReg >= readout.topMargin) {
        p.left = (leftReg - readout.leftMargin) * 4;
        p.top = topReg - readout.topMargin;
    }
    return p;
}

void TamrikV3Board::fault(std::string text)
{
    for (const std::string& f : faults_) {
        if (f == text)
            return;
    }
    faults_.push_back(std::move(text));
}

void TamrikV3Board::check(const BoardReader& board)
{
    ++checkedStarts_;
    const uint16_t mode = board(tv3::kRegReadout);
    if (mode >= tv3::kReadouts.size()) {
        fault(format("readout mode %u unknown", mode));
        return;
    }
    const tv3::Readout& readout = tv3::kReadouts[mode];
    const bool high = board(tv3::kRegDepth) != 0;

    // The sensor's readout registers belong to the board's readout mode and
    // depth.
    for (uint8_t i = 0; i < 5; ++i) {
        uint8_t want = readout.sensor[i];
        if (mode == 0 && high && i == 2)
            want = tv3::kMode0HighReg05;
        if (mode == 0 && high && i == 3)
            want = tv3::kMode0HighReg06;
        const uint8_t got = sensorRegister(0, uint8_t(0x03 + i));
        if (got != want)
            fault(format("readout %u: sensor 0x%02x = 0x%02x, want 0x%02x", mode, 0x03 + i, got, want));
    }

    // The window lies inside the readout.
    const uint32_t w = uint32_t(board(tv3::kRegWindowWidth)) * 4;
    const uint32_t h = board(tv3::kRegWindowHeight);
    const uint32_t leftReg = board(tv3::kRegWindowLeft);
    const uint32_t topReg = board(tv3::kRegWindowTop);
    if (w == 0 || h == 0)
        fault(format("readout %u: empty window %u x %u", mode, w, h));
    if (leftReg < readout.leftMargin || topReg < readout.topMargin) {
        fault(format("readout %u: window start %u, %u before the margins", mode, leftReg, topReg));
    } else {
        const uint32_t x = (leftReg - readout.leftMargin) * 4;
        const uint32_t y = topReg - readout.topMargin;
        if (x + w > kReadoutSize[mode][0] || y + h > kReadoutSize[mode][1])
            fault(format("readout %u: window %u x %u at %u outside the readout", mode, w, h, x));
    }
    if (mode == 0 && !high) {
        // 8-bit resolution 0 reads only the window's rows: the sensor's
        // window start and cut.
        const uint32_t top = uint32_t(sensorRegister(0, tv3::kSensorWindowTopHigh) & 0x0F) << 8 |
                             sensorRegister(0, tv3::kSensorWindowTopLow);
        const uint32_t cut = uint32_t(sensorRegister(0, tv3::kSensorCutHigh) & 0x07) << 8 |
                             sensorRegister(0, tv3::kSensorCutLow);
        if (top + h > tv3::kFullHeight || cut != (tv3::kFullHeight - std::min(h, tv3::kFullHeight)) / 2)
            fault(format("sensor window: top %u, cut %u for %u rows", top, cut, h));
    }

    // Lines packed in 512-byte blocks.
    const uint32_t lineBytes = w * (high ? 2 : 1);
    const uint16_t packing = board(tv3::kRegPacking);
    const uint32_t whole = packing & 0xFF;
    const uint32_t rest = packing >> 8;
    const uint32_t blocks = uint32_t(board(tv3::kRegBlocksHigh)) << 16 | board(tv3::kRegBlocksLow);
    if (whole * 512 + rest * 8 != lineBytes)
        fault(format("packing 0x%04x for %u-byte lines", packing, lineBytes));
    else if (blocks != (rest != 0 ? whole + 1 : whole) * h)
        fault(format("%u blocks per frame for %u lines of packing 0x%04x", blocks, h, packing));

    // The frame holds the readout and the exposure.
    const uint64_t frame = uint64_t(board(tv3::kRegFrameLengthHigh)) << 16 | board(tv3::kRegFrameLengthLow);
    const uint32_t start = uint32_t(sensorRegister(0, tv3::kSensorStartLineHigh)) << 8 |
                           sensorRegister(0, tv3::kSensorStartLineLow);
    if (frame < uint64_t(h) * readout.linesPerRow)
        fault(format("frame length %u shorter than %u rows", unsigned(frame), h * readout.linesPerRow));
    if (start < tv3::kMinStartLine || frame < uint64_t(start) + 4)
        fault(format("exposure start line %u in a frame of %u lines", start, unsigned(frame)));

    // The link carries each line within the line time.
    const uint32_t lineLength = board(tv3::kRegLineLength);
    const uint64_t limit = usb2_ ? kLinkBytesPerUsUsb2 : kLinkBytesPerUsUsb3;
    if (lineLength == 0 ||
        uint64_t(lineBytes) * tv3::kClocksPerUs > limit * lineLength * readout.linesPerRow)
        fault(format("line length %u too short for %u-byte lines on the link", lineLength, lineBytes));
}

}  // namespace pharnox::sim
