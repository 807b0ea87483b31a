// The simulated VESDORM boards' run state, decoding and checks.
#include "sim/usb/vesdorm_board.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "usb/wire/frame_buffer.h"
#include "usb/wire/vesdorm.h"

namespace pharnox::sim {

namespace vd = usb::wire::vesdorm;
namespace fb = usb::wire;

namespace {

// Boards other than the fourth start and stop by this one request, and its value picks the action.
// onRequest leaves the run state alone for any value other than 3 and 0.
constexpr uint16_t kLegacyRequest = 0x01;
constexpr uint16_t kLegacyStart = 3;
constexpr uint16_t kLegacyStop = 0;
constexpr uint8_t kHardwareReset = usb::wire::vesdorm::kReqHardwareReset;

// Gives null outside 0 to 3. checkWindow uses the result without a test, so its callers must pass
// only those four numbers; the array's order is what ties each number to its scheme.
const vd::WindowScheme* schemeOf(int scheme)
{
    static constexpr const vd::WindowScheme* kSchemes[] = {&vd::kWindowFull, &vd::kWindowBinnedOld,
                                                           &vd::kWindowBinned, &vd::kWindowFourK};
    return scheme >= 0 && scheme < 4 ? kSchemes[scheme] : nullptr;
}

}  // namespace

VesdormBoard::VesdormBoard(bool fourth, bool usb2) : fourth_(fourth), usb2_(usb2)
{
    buildScripts();
}

uint8_t VesdormBoard::sensor(uint16_t reg) const
{
    // Registers outside the mirrored range read as 0, so callers need no range test of their own.
    return reg >= vd::kSensorFirst && reg < vd::kSensorFirst + sizeof sensor_ ? sensor_[reg - vd::kSensorFirst] : 0;
}

// Joins consecutive registers, lowest byte first, and masks only the top byte of a multi-byte
// value. With bytes 0x34, 0x12, 0xF1 and mask 0x0F the result is 0x011234.
uint32_t VesdormBoard::sensorWord(uint16_t low, int bytes, uint32_t highMask) const
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | (i == bytes - 1 && bytes > 1 ? sensor(uint16_t(low + i)) & highMask : sensor(uint16_t(low + i)));
    return v;
}

bool VesdormBoard::sensorRuns() const
{
    // A standby register of 0 is not enough: the 0x13 write must have been seen first, and a later
    // write of 0 then lets the sensor run.
    return sensorReset_ && sensor(vd::kSensorStandby) == 0;
}

bool VesdormBoard::newTransfer(const BoardReader& board) const
{
    return fourth_ || board(vd::kVersionRegister) >= vd::kV1NewTransfer;
}

bool VesdormBoard::highDepth(const BoardReader& board) const
{
    // Older boards answer from the depth caught during start-up, not from the register's present
    // content.
    return fourth_ ? board(vd::kFpgaDepth) != 0 : startupDepth_ != 0;
}

uint32_t VesdormBoard::imageWidth(const BoardReader& board) const
{
    if (fourth_)
        return uint32_t(board(vd::kFpgaCropWidthV4)) * 4;
    // The crop width register counts 4 pixels with the new transfer and 8 before it, so 240 means
    // 960 or 1920 pixels.
    return uint32_t(board(vd::kFpgaCropWidthV1)) * (newTransfer(board) ? 4 : 8);
}

uint32_t VesdormBoard::imageHeight(const BoardReader& board) const
{
    return board(fourth_ ? vd::kFpgaCropHeightV4 : vd::kFpgaCropHeightV1);
}

bool VesdormBoard::latches(uint16_t reg) const
{
    return reg == (fourth_ ? vd::kFpgaTemperatureV4 : vd::kFpgaTemperatureV1);
}

void VesdormBoard::onSensorWrite(uint16_t reg, uint16_t value, const BoardReader&)
{
    if (reg >= vd::kSensorFirst && reg < vd::kSensorFirst + sizeof sensor_)
        sensor_[reg - vd::kSensorFirst] = uint8_t(value);
    if (reg == vd::kSensorStandby && value == 0x13)
        sensorReset_ = true;
}

void VesdormBoard::onWrite(uint16_t reg, uint16_t value, const BoardReader& board)
{
    if (reg == (fourth_ ? vd::kFpgaCropHeightV4 : vd::kFpgaCropHeightV1))
        roiHeight_ = value;
    if (!fourth_) {
        // The start-up writes the readout mode, then the depth.
        if (reg == vd::kFpgaReadoutV1) {
            // Arms the capture of just the next depth write. After readout, depth 1, depth 0, the
            // start-up depth stays 1 until the readout mode is written again.
            depthNext_ = true;
        } else if (reg == vd::kFpgaDepth && depthNext_) {
            startupDepth_ = value;
            depthNext_ = false;
        }
        return;
    }
    // Frame count and ready flag may arrive in either order, and the write that completes the pair
    // is the start. The register being written is judged by its new value and the other by the
    // board's content. Another nonzero count while ready is 1 counts as a start again.
    const bool start = (reg == vd::kFpgaFrameCount && value != 0 && board(vd::kFpgaReady) == 1) ||
                       (reg == vd::kFpgaReady && value == 1 && board(vd::kFpgaFrameCount) != 0);
    if (start && startedUp_)
        check(board);
}

void VesdormBoard::onRequest(uint8_t request, uint16_t value, const BoardReader& board)
{
    if (fourth_) {
        if (request == kHardwareReset)
            startedUp_ = true;
        return;
    }
    if (request != kLegacyRequest)
        return;
    if (value == kLegacyStart) {
        streaming_ = true;
        // A sensor left stopped (software trigger mode) sends nothing to check.
        if (sensorRuns())
            check(board);
    } else if (value == kLegacyStop) {
        streaming_ = false;
    }
}

bool VesdormBoard::sendsFrames(const BoardReader& board, bool runRegisterSet) const
{
    // Older boards ignore the run register; the start request and the sensor's own state decide.
    // The fourth also needs its ready flag, but only once the hardware reset request was seen.
    if (!fourth_)
        return streaming_ && sensorRuns();
    return runRegisterSet && (!startedUp_ || board(vd::kFpgaReady) == 1);
}

uint64_t VesdormBoard::exposureUs(const BoardReader& board) const
{
    const uint64_t shutter = sensorWord(vd::kSensorShutterLow, 2);
    if (fourth_) {
        const uint64_t frame = uint64_t(board(vd::kFpgaFrameLengthHigh)) << 16 | board(vd::kFpgaFrameLengthLow);
        // Exposed lines are the frame length less the shutter line, so 1000 and 200 give 800. A
        // shutter at or past the frame's end gives 0 instead of wrapping around.
        return (frame > shutter ? frame - shutter : 0) * board(vd::kFpgaLineLength) / vd::kClocksPerUsV4;
    }
    uint64_t frame = sensorWord(vd::kSensorFrameLength, 3, 0x0F);
    // This marker stretches the frame a thousandfold: 1125 lines become 1125000. framePeriodUs
    // must apply the same factor, or the exposure could come out longer than the frame period.
    if (sensor(vd::kSensorLongLow) == 0xE7)
        frame *= 1000;
    return (frame > shutter ? frame - shutter : 0) * sensorWord(vd::kSensorLineLength, 2) / vd::kClocksPerUsV1;
}

int64_t VesdormBoard::framePeriodUs(const BoardReader&) const
{
    if (fourth_)
        return -1;
    uint64_t frame = sensorWord(vd::kSensorFrameLength, 3, 0x0F);
    if (sensor(vd::kSensorLongLow) == 0xE7)
        frame *= 1000;
    return int64_t(frame * sensorWord(vd::kSensorLineLength, 2) / vd::kClocksPerUsV1);
}

uint32_t VesdormBoard::trailerBytes(const BoardReader& board) const
{
    if (fourth_)
        return 0;
    return newTransfer(board) ? vd::kTrailerLong : vd::kTrailerShort;
}

void VesdormBoard::frameSettings(SceneSettings& s, const BoardReader& board) const
{
    s.width = imageWidth(board);
    s.height = imageHeight(board);
    s.wideSamples = highDepth(board);
    s.bitDepth = s.wideSamples ? 14 : 8;
    const uint32_t code = sensorWord(vd::kSensorGainLow, 2, 0x07);
    // The mask keeps the code at 2047 or less, so the divisor never reaches 0. Code 1024 gives a
    // gain of 2, passed on as 200 percent; a digital gain step of 1 on an older board doubles it
    // to 400.
    double gain = 2048.0 / (2048 - code);
    if (!fourth_)
        gain *= double(1u << std::min<uint8_t>(sensor(vd::kSensorDigitalGain), 3));
    s.exposureScale = exposureScale(exposureUs(board), uint32_t(std::lround(gain * 100)));
    place(s);
}

void VesdormBoard::check(const BoardReader& board)
{
    ++checkedStarts_;
    if (fourth_)
        checkV4(board);
    else
        checkV1(board);
    // Also catches a line length of 0 and exposures that round down to 0 microseconds.
    if (exposureUs(board) == 0)
        fault(faultText("no exposure: shutter %u", sensorWord(vd::kSensorShutterLow, 2)));
}

// scheme: 0 full, 1 2x2 before version 1024, 2 2x2, 3 4K. The sensor's
// window must be the FPGA's crop of w x h.
void VesdormBoard::checkWindow(const BoardReader&, int scheme, uint32_t w, uint32_t h)
{
    const vd::WindowScheme* s = schemeOf(scheme);
    const uint32_t hs = sensorWord(vd::kSensorHStart, 2, 0x3F);
    const uint32_t vs = sensorWord(vd::kSensorVStart, 2, s->vStartHighMask);
    // Must come before the subtractions below, which are unsigned and would wrap.
    if (hs < s->hStart || vs < s->vOffset) {
        fault(faultText("sensor window starts at %u, %u", hs, vs));
        return;
    }
    const uint32_t x = hs - s->hStart;
    const uint32_t y = (vs - s->vOffset) << s->vShift;
    // The origin is recovered from the sensor's own start registers, then every row is computed
    // anew from it and the crop size. Any origin the rows reproduce passes, while a size that
    // differs from the crop shows up. Only the first mismatch is reported.
    const auto want = vd::windowRows(*s, x, y, w, h);
    for (const vd::Row& r : want) {
        if (sensor(r.reg) != r.value) {
            fault(faultText("sensor window 0x%04x = 0x%02x, want 0x%02x for %u rows", r.reg, sensor(r.reg), r.value,
                            h));
            return;
        }
    }
}

void VesdormBoard::checkV1(const BoardReader& board)
{
    const bool fresh = newTransfer(board);
    const bool high = startupDepth_ != 0;
    const uint16_t readout = board(vd::kFpgaReadoutV1);
    const uint32_t w = imageWidth(board), h = imageHeight(board);
    if (readout > 3 || w == 0 || h == 0) {
        fault(faultText("readout %u with a %u x %u crop", readout, w, h));
        return;
    }
    const bool crop = readout >= 2;
    // Readouts 2 and 3 skip the sensor window comparison. Readout 1 is the full window, and
    // readout 0 is 2x2 in the form the board's version calls for.
    if (!crop)
        checkWindow(board, readout == 1 ? 0 : fresh ? 2 : 1, w, h);
    const bool paired = !fresh && crop;
    // Before the new transfer, a cropped readout is planned as two rows in one: 1920 x 1080 is
    // planned as 3840 x 540.
    const vd::RowPlan plan = vd::rowPlan(paired ? 2 * w : w, paired ? h / 2 : h, fresh, high);
    const uint32_t blocks = uint32_t(board(fb::kRegTransferHigh)) << 16 | board(fb::kRegTransferLow);
    // The rest register packs r above q: 2 and 5 make 0x0205.
    if (board(fb::kRegTransferRest) != (plan.r << 8 | plan.q) || blocks != plan.blocks)
        fault(faultText("transfer plan 0x%04x, %u blocks for %u x %u", board(fb::kRegTransferRest), blocks, w, h));
    const uint32_t frame = sensorWord(vd::kSensorFrameLength, 3, 0x0F);
    const uint32_t shutter = sensorWord(vd::kSensorShutterLow, 2);
    if (frame <= shutter || shutter < 8)
        fault(faultText("shutter %u in a frame of %u lines", shutter, frame));
    if (sensorWord(vd::kSensorLineLength, 2) == 0)
        fault(faultText("no line length"));
}

void VesdormBoard::checkV4(const BoardReader& board)
{
    const bool high = board(vd::kFpgaDepth) != 0;
    const uint16_t index = board(vd::kFpgaReadoutV4);
    const uint32_t w = imageWidth(board), h = imageHeight(board);
    if (index > 3 || w == 0 || h == 0) {
        fault(faultText("readout %u with a %u x %u crop", index, w, h));
        return;
    }
    if (index <= 1) {
        checkWindow(board, index == 0 ? 2 : 3, w, h);
        const uint16_t left = board(vd::kFpgaCropLeftV4), top = board(vd::kFpgaCropTopV4);
        // The crop start is fixed for each of these readouts, so a window is moved through the
        // sensor's start registers, which checkWindow compares.
        if (left != (index == 0 ? 6 : 7) || top != (index == 0 ? 16 : 10))
            fault(faultText("crop start %u, %u at readout %u", left, top, index));
    }
    const fb::FrameBufferLayout want = fb::frameBufferLayout(w, h, high);
    const uint16_t slots = board(fb::kRegBufferSlots);
    // Whole blocks count 64 units each and the rest register's high byte adds the remainder: 100
    // blocks and 0x0500 make 6405 units.
    const uint32_t units = (uint32_t(board(fb::kRegTransferHigh)) << 16 | board(fb::kRegTransferLow)) * 64 +
                           (board(fb::kRegTransferRest) >> 8);
    // A slot count of 0 is accepted too. The slot size register holds the low 16 bits of the frame
    // size, rounded down to a multiple of 8: 0x12345F is expected as 0x3458.
    if ((slots != want.slots && slots != 0) || board(fb::kRegBufferSlotBytes) != (want.frameBytes & 0xFFF8) ||
        units != want.transferUnits)
        fault(faultText("transfer plan of %u units, %u slots for %u x %u", units, slots, w, h));
    const uint32_t frame = uint32_t(board(vd::kFpgaFrameLengthHigh)) << 16 | board(vd::kFpgaFrameLengthLow);
    const uint32_t shutter = sensorWord(vd::kSensorShutterLow, 2);
    if (frame <= shutter || shutter < 5)
        fault(faultText("shutter %u in a frame of %u lines", shutter, frame));
    if (board(vd::kFpgaLineLength) == 0)
        fault(faultText("no line length"));
}

}  // namespace pharnox::sim
