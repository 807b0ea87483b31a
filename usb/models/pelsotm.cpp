// CPELSOTMV4: exposure, gain, window, bandwidth, start-up, triggers and
// sequencer of the PELSOTM camera.
#include "usb/models/pelsotm.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {

namespace pel = usb::wire::pel;

namespace {

// 50 MHz line clock x 10 (the precise rate counts tenths of a frame per
// second); the longest frame the minimum rate allows.
constexpr PelBandwidthClock kClock{500000000, 16777214, pel::kStampTicksPerUs, 2};
constexpr uint32_t kExtraLines = 76;   // VMIN = H + 76
constexpr uint32_t kMinOffset = 16;    // shutter offset m at the least
// The sensor counts from 5 us on; shorter exposures are the shortest.
constexpr uint32_t kMinExposureUs = 6;
// Taken off after the clamp to kMinExposureUs, so the shortest exposure still counts 1 us and the
// unsigned subtraction in timing() can't wrap.
constexpr uint32_t kExposureDeadUs = 5;
constexpr uint32_t kBaseUsb2 = 3320;
constexpr uint32_t kBaseFast = 436;
constexpr int32_t kMinWidth = 256;
constexpr int32_t kMinHeight = 32;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFFull;

constexpr HwBulkRecord hold(bool on) { return portRecord(pel::kPelsotmHoldPage, pel::kPelsotmHoldReg, on ? 1 : 0); }
// A wait carried inside a record list: the register field is a filler and the value is the time in
// milliseconds, so a batch can space out its own writes.
constexpr HwBulkRecord pause(uint16_t ms) { return {pel::kTargetPause, 0xFFFF, ms}; }

}  // namespace

CPELSOTMV4::CPELSOTMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CPelBandwidthModel(kClock, 640, 3200, 2200, 2256, 640, currentMode, model, cfg, path)
{
}

uint64_t CPELSOTMV4::GetFeatures()
{
    return featuresWith(0x30000003);
}

// ---- Exposure and gain ---------------------------------------------------------------------

CPELSOTMV4::Timing CPELSOTMV4::timing(uint32_t us) const
{
    // Turns microseconds into 50 MHz ticks, whole lines, a frame length and a shutter offset. The
    // exposure runs from the offset to the end of the frame, so frame - offset equals lines in
    // both branches below, short of the 32-bit cap.
    Timing t{};
    const uint64_t exposed = uint64_t(std::max(us, kMinExposureUs) - kExposureDeadUs);
    const uint64_t L = uint32_t(lineLength_);
    t.ticks = exposed * pel::kTicksPerUs;
    // The line length can still be 0 before applyBandwidth has run; the guard avoids a division by
    // zero and leaves the one-line minimum.
    if (L != 0) {
        // Adding half a line rounds to the nearest one: with L = 400, 1000 ticks are 2.5 lines and
        // give 1200 / 400 = 3.
        t.lines = (t.ticks + L / 2) / L;
        if (t.lines > kAllOnes32)
            t.lines = 0;
    }
    t.lines = std::max<uint64_t>(t.lines, 1);
    t.frame = frameLinesFor(uint32_t(L));
    // A short exposure keeps the frame and moves the shutter; a long one stretches the frame. With
    // a frame of 1176 lines, 100 lines give offset 1076. 1170 lines leave less than 16 spare, so
    // the frame grows to 1186 with offset 16.
    if (t.lines + kMinOffset < t.frame) {
        t.offset = t.frame - t.lines;
    } else {
        t.frame = std::min(t.lines + kMinOffset, kAllOnes32);
        t.offset = kMinOffset;
    }
    return t;
}

HRESULT CPELSOTMV4::bSetExpoTime(uint32_t us, uint32_t)
{
    const Timing t = timing(us);
    const uint32_t L = uint32_t(lineLength_);
    PHARNOX_TRACE("%s: vmax = %u, precise = %u, initlength = %u", "bSetExpoTime", unsigned(t.frame),
                  unsigned(precise()), unsigned(L));
    // The offset again in clock ticks for the FPGA, while the sensor takes it in lines.
    const uint32_t shutter = uint32_t(uint64_t(L) * t.offset);
    // The time to read the window plus its 76 extra lines. It depends on the window and not on the
    // exposure, so it stays the same when a long exposure stretches the frame.
    const uint64_t readout = uint64_t(roiHeight_ + kExtraLines) * L;
    // The sensor's offset spans three byte registers, so they are written inside the hold to take
    // effect together. The FPGA values follow in the same batch because both sides must agree on
    // frame and shutter. The readout's three words go to registers that aren't in address order:
    // 0xEC24 high, 0xEC0C middle, 0xEC25 low.
    const HwBulkRecord list[] = {
        hold(true),
        portRecord(4, 0x40, uint8_t(t.offset)),
        portRecord(4, 0x41, uint8_t(t.offset >> 8)),
        portRecord(4, 0x42, uint8_t(t.offset >> 16)),
        hold(false),
        fpgaRecord(pel::kFrameLengthHigh, uint16_t(t.frame >> 16)),
        fpgaRecord(pel::kFrameLengthLow, uint16_t(t.frame)),
        fpgaRecord(0xEC30, uint16_t(shutter >> 16)),
        fpgaRecord(0xEC31, uint16_t(shutter)),
        fpgaRecord(pel::kExpoTicksHigh, uint16_t(t.ticks >> 32)),
        fpgaRecord(pel::kExpoTicksMid, uint16_t(t.ticks >> 16)),
        fpgaRecord(pel::kExpoTicksLow, uint16_t(t.ticks)),
        fpgaRecord(0xEC24, uint16_t(readout >> 32)),
        fpgaRecord(0xEC0C, uint16_t(readout >> 16)),
        fpgaRecord(0xEC25, uint16_t(readout)),
        fpgaRecord(0xEC62, uint16_t((t.lines + 1) >> 16)),
        fpgaRecord(0xEC63, uint16_t(t.lines + 1)),
        fpgaRecord(pel::kLineCount, uint16_t(roiHeight_ + kExtraLines)),
    };
    return sendRecords(list, std::size(list));
}

uint16_t CPELSOTMV4::gainCode(uint16_t percent)
{
    // The sensor's gain in 0.1 dB; below unity it reads as a negative code.
    const double db = 200.0 * std::log10(std::max<uint16_t>(percent, 1) * 0.01);
    // Truncates toward zero: 200 percent is 60.2 and gives 60, 50 percent is -60.2 and gives -60,
    // held as 0xFFC4. The step through int32_t is needed because converting a negative double
    // straight to an unsigned type is undefined. The floor of 1 percent above keeps log10 away
    // from zero.
    return uint16_t(int32_t(std::trunc(db)));
}

HRESULT CPELSOTMV4::bSetExpoGain(uint16_t percent)
{
    // The sensor takes nine bits, the low byte and one more bit that serves as the sign for gains
    // below unity: -60 goes out as 0xC4 and 1, 1000 percent (code 200) as 0xC8 and 0.
    const uint16_t code = gainCode(percent);
    const HwBulkRecord list[] = {
        hold(true),
        portRecord(7, 0x14, uint8_t(code)),
        portRecord(7, 0x15, uint8_t((code >> 8) & 1)),
        hold(false),
    };
    return sendRecords(list, std::size(list));
}

HRESULT CPELSOTMV4::bSetConversionGain(uint8_t gain)
{
    (void)bWriteReg(pel::portRegister(7), pel::portValue(0x10, gain != 0 ? 1 : 0));
    // The stored gain is written again after the switch, and its result is what the caller sees.
    // Without attached parameters the switch itself has still been sent, but the call returns
    // E_UNEXPECTED.
    return params_ != nullptr ? PlBase::CallExpoGain(params_) : E_UNEXPECTED;
}

HRESULT CPELSOTMV4::GetTecVoltage()
{
    return HRESULT(bWriteRegTwice(0x4600));
}

// ---- Window, frame size, bandwidth ---------------------------------------------------------

CamRect* CPELSOTMV4::RealRoi(CamRect* out, const CamRect& requested)
{
    // Works out the region only and writes nothing to the camera; bSetRoi does the programming.
    if (out == nullptr)
        return nullptr;
    *out = alignRegion(requested, 16, {int32_t(pel::kPelsotmSize.width), int32_t(pel::kPelsotmSize.height)},
                       {kMinWidth, kMinHeight});
    return out;
}

void CPELSOTMV4::writeFrameSize(uint32_t w, uint32_t h)
{
    writeFrameSlots(w, h);
    const uint32_t c = w * h;
    // Sixteen pixels make a unit in 8-bit and eight in high bit depth, plus 4 units for each
    // frame. A full 1600 x 1100 frame in 8-bit gives 110004 units: 1718 blocks of 64 and a rest of
    // 52, which goes in the upper byte of its register. The result changes with the depth, so it
    // must be written again after a depth switch.
    const uint32_t units = (highDepth() ? c / 8 : c / 16) + 4;
    bWriteReg(usb::wire::kRegTransferRest, uint16_t((units % 64) << 8));
    bWriteReg(usb::wire::kRegTransferLow, uint16_t(units / 64));
    bWriteReg(usb::wire::kRegTransferHigh, uint16_t((units / 64) >> 16));
}

HRESULT CPELSOTMV4::writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // Kept for the later calls: bSetExpoTime and applyBandwidth take the number of rows from here
    // and not from the camera.
    roiWidth_ = w;
    roiHeight_ = h;
    // The sensor reads 16 columns and 8 rows more than asked, and the FPGA cuts the image out of
    // that from its own offsets. Width 1600 is sent to the sensor as 1616 (0x50, then 0x06) and to
    // the FPGA as 400, since it counts groups of four pixels.
    const HwBulkRecord list[] = {
        portRecord(3, 0x04, 0x03),
        portRecord(3, 0x20, uint8_t(x)),
        portRecord(3, 0x21, uint8_t((x >> 8) & 0x1F)),
        portRecord(3, 0x22, uint8_t(y)),
        portRecord(3, 0x23, uint8_t((y >> 8) & 0x0F)),
        portRecord(3, 0x24, uint8_t(w + 16)),
        portRecord(3, 0x25, uint8_t(((w + 16) >> 8) & 0x1F)),
        portRecord(3, 0x26, uint8_t(h + 8)),
        portRecord(3, 0x27, uint8_t(((h + 8) >> 8) & 0x0F)),
        fpgaRecord(pel::kWindowWidth, uint16_t(w / 4)),
        fpgaRecord(pel::kWindowHeight, uint16_t(h)),
        fpgaRecord(pel::kWindowLeft, 1),
        fpgaRecord(pel::kWindowTop, 35),
    };
    (void)sendRecords(list, std::size(list));
    writeFrameSize(w, h);
    return bFlush();
}

void CPELSOTMV4::bSetRoi(const CamRect& rect)
{
    // An all-zero rectangle stands for the whole sensor.
    if (rect == CamRect{})
        writeWindow(pel::kPelsotmSize.width, pel::kPelsotmSize.height, 0, 0);
    else
        writeWindow(uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top), uint32_t(rect.left),
                    uint32_t(rect.top));
    // A new height changes the shortest frame and the transfer size, so the line length and the
    // frame rate are worked out again for it.
    applyBandwidth(params_ != nullptr ? params_->bandwidth_ : 100, true, false);
}

HRESULT CPELSOTMV4::applyBandwidth(uint32_t percent, bool reapply, bool)
{
    // The height-dependent values come first, then the base line length, then the line length
    // itself, and the precise rate last, so that anything timed afterwards counts in the new line
    // length.
    vmin_ = roiHeight_ + kExtraLines;
    writeFrameSize(roiWidth_, roiHeight_);
    // High bit depth doubles the line time on USB 2 (6640 against 3320); on a fast link the base
    // is 436 for both depths.
    base_ = fastLink() ? kBaseFast : highDepth() ? 2 * kBaseUsb2 : kBaseUsb2;
    const uint32_t L = lineLengthFor(percent);
    lineLength_ = int32_t(L);
    bWriteReg(pel::kLineLength, uint16_t(L));
    if (reapply && params_ != nullptr)
        params_->SetPrecise(params_->precise_);
    return 0;
}

// ---- Start, modes, triggers ------------------------------------------------------------------

HRESULT CPELSOTMV4::sensorInit()
{
    HRESULT hr;
    std::vector<HwBulkRecord> table;
    // The table mixes register rows with pauses: a row on the pause page carries a wait in its
    // data field and becomes a pause record in the same batch, which keeps the waits at their
    // place between the writes.
    for (const pel::PortRow& row : pel::kPelsotmInit)
        table.push_back(row.page == pel::kPausePage ? pause(row.data) : portRecord(row.page, row.reg, row.data));
    if (FAILED(hr = sendRecords(table.data(), table.size())))
        return hr;
    const HwBulkRecord timing[] = {portRecord(4, 0x20, 0x50), portRecord(4, 0x21, 0x16), portRecord(4, 0x24, 0x50),
                                   portRecord(4, 0x25, 0x16), pause(10)};
    if (FAILED(hr = sendRecords(timing, std::size(timing))))
        return hr;
    if (FAILED(hr = bWriteReg(pel::kDepth, highDepth() ? 1 : 0)))
        return hr;
    const HwBulkRecord setup[] = {
        portRecord(2, 0xDC, 0x00), portRecord(7, 0x02, 0x09), portRecord(6, 0x3C, 0xF0), portRecord(4, 0x04, 0x00),
        portRecord(6, 0x44, 0x02), portRecord(6, 0x45, 0x03), portRecord(6, 0x00, 0x00), portRecord(4, 0x26, 0x93),
        portRecord(7, 0xC0, 0x10), portRecord(7, 0xC1, 0x00),
    };
    if (FAILED(hr = sendRecords(setup, std::size(setup))))
        return hr;
    (void)bWriteReg(pel::portRegister(7), pel::portValue(0x10, params_ != nullptr && params_->GetCG() != 0 ? 1 : 0));
    const HwBulkRecord held[] = {hold(true), portRecord(2, 0x3C, 0x00), portRecord(2, 0xE2, 0x0C),
                                 portRecord(2, 0xE3, 0x0C), hold(false), fpgaRecord(pel::kReadout, 0)};
    (void)sendRecords(held, std::size(held));
    // Start-up programs the full frame, which also resets the stored window size.
    writeWindow(pel::kPelsotmSize.width, pel::kPelsotmSize.height, 0, 0);
    // Writing 0 to page 2, register 0x00 sets the sensor going, and StopStream writes 1 there; it
    // therefore comes after the tables and the window, with 25 ms to settle.
    const HwBulkRecord run[] = {portRecord(7, 0x20, 0x1F), portRecord(7, 0x40, 0x00), portRecord(7, 0x98, 0x3F),
                                portRecord(2, 0x00, 0x00), pause(25)};
    if (FAILED(hr = sendRecords(run, std::size(run))))
        return hr;
    (void)bWriteReg(pel::portRegister(2), pel::portValue(0x00, 0x00));
    (void)bWriteReg(pel::kReadout, currentResolution());
    // Written last, once the sensor, window and readout are set; an earlier failure that returns
    // leaves it unwritten.
    return bWriteReg(pel::kReady, 1);
}

void CPELSOTMV4::bApplyMode(bool highBitDepth)
{
    // The buffer reset is held while depth and transfer size change, and let go only after
    // applyBandwidth has written the sizes for the new depth.
    bWriteReg(pel::kBufferReset, 1);
    plat::sleepMs(1);
    bFlushReq();
    plat::sleepMs(1);
    bWriteReg(pel::kDepth, highBitDepth ? 1 : 0);
    applyBandwidth(params_ != nullptr ? params_->bandwidth_ : 100, true, false);
    bWriteReg(pel::kBufferReset, 0);
}

void CPELSOTMV4::bSetTriggerMode(uint8_t)
{
    bPause(1);
    plat::sleepMs(10);
    // The new mode must already stand in triggerMode_; the previous one passed in isn't used. The
    // switch happens while the stream is paused.
    switch (triggerMode_) {
    case 0:
        streamSwitch(false);
        bWriteReg(pel::kMixed, 0);
        bWriteReg(pel::kSequencer, 0);
        // Back in free run with the sequencer off, the stored exposure and gain are written again.
        if (params_ != nullptr)
            PlBase::CallExpoBoth(params_);
        break;
    case 1:
        streamSwitch(true);
        SetTriggerSourceIo(pel::kSoftwareSource);
        break;
    default:
        streamSwitch(true);
        bWriteReg(pel::kMixed, triggerMix() != 0 ? 1 : 0);
        break;
    }
    bFlush();
    bPause(0);
    plat::sleepMs(10);
}

HRESULT CPELSOTMV4::bReapplyExpo()
{
    HRESULT hr;
    // Restarts the stream in its present mode and writes no exposure itself. In a trigger mode the
    // run stops before the flush and arming follows; in free run the flush comes before the run
    // starts. The first failure ends the sequence.
    if (triggerMode_ != 0) {
        if (FAILED(hr = bWriteReg(pel::kRun, 0)) || FAILED(hr = bFlush()) || FAILED(hr = bWriteReg(pel::kArm, 1)) ||
            FAILED(hr = SetTriggerSourceIo(pel::kSoftwareSource)))
            return hr;
        plat::sleepMs(5);
    } else if (FAILED(hr = bFlush()) || FAILED(hr = bWriteReg(pel::kRun, pel::kContinuous)) ||
               FAILED(hr = bWriteReg(pel::kArm, 0))) {
        return hr;
    }
    if (FAILED(hr = bWriteReg(pel::kReady, 1)))
        return hr;
    return bFlush();
}

// ---- Sequencer -------------------------------------------------------------------------------

HRESULT CPELSOTMV4::bSetSequencerExpoTime(uint32_t step, uint32_t us)
{
    const Timing t = timing(us);
    // The step's exposure registers hold 32 bits of ticks (about 85 s):
    // a longer step would wrap to a short one.
    if (t.ticks > kAllOnes32)
        return E_INVALIDARG;
    const uint32_t ticks = uint32_t(t.ticks);
    const uint32_t shutter = uint32_t(uint64_t(uint32_t(lineLength_)) * t.offset);
    // The step index goes first because it selects the step the registers after it belong to. No
    // sensor register is touched: the FPGA gets offset, frame and gain for the step.
    const HwBulkRecord list[] = {
        fpgaRecord(pel::kSequencerIndex, uint16_t(step)),
        fpgaRecord(0xEC44, uint16_t(ticks >> 16)),
        fpgaRecord(0xEC46, uint16_t(ticks)),
        fpgaRecord(0xEC47, uint16_t(t.offset >> 16)),
        fpgaRecord(0xEC48, uint16_t(t.offset)),
        fpgaRecord(0xEC49, uint16_t(t.frame >> 16)),
        fpgaRecord(0xEC4A, uint16_t(t.frame)),
        fpgaRecord(0xEC40, uint16_t(shutter >> 16)),
        fpgaRecord(0xEC41, uint16_t(shutter)),
    };
    return sendRecords(list, std::size(list));
}

HRESULT CPELSOTMV4::bSetSequencerExpoGain(uint32_t step, uint16_t gain)
{
    // The step register takes the gain code plus one, so 100 percent is stored as 1 and 200
    // percent as 61. The length passed on is in bytes.
    const RegPair pairs[] = {
        {pel::kSequencerIndex, uint16_t(step)}, {0xEC42, 0}, {0xEC43, uint16_t(gainCode(gain) + 1)}};
    return bWriteRegBulk(uint32_t(sizeof pairs), pairs);
}

// ---- Open, start, stop -----------------------------------------------------------------------

HRESULT CPELSOTMV4::OpenUSB(PlBase& params)
{
    attachParams(params);
    HRESULT hr = openWithChipId({pel::kChipIdRegister, pel::kChipIdPelsotm, 0, 0});
    if (FAILED(hr))
        return hr;
    uint8_t level = 0;
    // The protocol level is optional: if the request fails, the level stays as it was and opening
    // goes on. The version read decides the result.
    if (SUCCEEDED(VenReq({1, pel::kReqProtocolLevel, 0, 0}, &level, 1, nullptr, true)))
        setProtocolLevel(level);
    return bReadRegRaw(pel::kVersionRegister, &fpgaVersion_);
}

HRESULT CPELSOTMV4::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    // The parameters must be attached before sensorInit, which takes the conversion gain from
    // them, and the pipeline step runs ahead of it with the new resolution.
    attachParams(params);
    params.InitPipeLineStep1(resolution);
    return sensorInit();
}

void CPELSOTMV4::StopStream(PlBase&)
{
    (void)bWriteReg(pel::portRegister(2), pel::portValue(0x00, 0x01));
    plat::sleepMs(10);
}

}  // namespace pharnox
