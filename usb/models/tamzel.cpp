// CTAMZELMV2: exposure and gain under the sensor's register hold, line
// length by speed, the window in transfer units, frame count, start and stop.
#include "usb/models/tamzel.h"

#include <array>
#include <cmath>
#include <iterator>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "usb/models/tamrik_timing.h"
#include "params/window_frame_bytes.h"
#include "usb/wire/tamzel.h"

namespace pharnox {

namespace tz = usb::wire::tamzel;

namespace {

// USB 3 (row 0), USB 2 (row 1); per level {8-bit, high bit depth}.
constexpr std::array<std::array<std::array<uint16_t, 2>, 3>, 2> kLines = {{
    {{{740, 1500}, {480, 975}, {370, 750}}},
    {{{8600, 17220}, {5600, 11400}, {4300, 8610}}},
}};
// Used for level 3 and above on both buses and at both depths.
constexpr uint16_t kLineLengthAboveTable = 1500;
constexpr uint32_t kChipIdExtraPauseMs = 30;
// SensorInit starts with 10 ms; bApplyMode puts the user's exposure back afterwards.
constexpr uint32_t kStartExposureUs = 10000;
// Left and right edges fall on multiples of 40, while top and bottom need only be even.
constexpr int32_t kGrid = 40;
constexpr int32_t kMinWidth = 240;
constexpr int32_t kMinHeight = 64;

// The bank selects the port address, and the value holds the register in its high byte: port(5,
// 0x8F, 0x7C) writes 0x8F7C to kSensorPort + 5.
constexpr RegPair port(uint8_t bank, uint8_t reg, uint8_t data)
{
    return {uint16_t(tz::kSensorPort + bank), uint16_t(reg << 8 | data)};
}
constexpr RegPair control(uint8_t reg, uint8_t data) { return port(tz::kBankControl, reg, data); }
constexpr RegPair pause(uint16_t ms) { return {kRegPause, ms}; }
// Values spread over several registers are written between kHold and kRelease, so the sensor does
// not use a half-written one. A list that sets the hold must also end it.
constexpr RegPair kHold = control(tz::kSensorHold, 1);
constexpr RegPair kRelease = control(tz::kSensorHold, 0);

constexpr RegPair kPowerUp[] = {
    control(tz::kSensorStandby, 1), kHold, control(0x92, 0x10), control(0x93, 0x00), control(0x94, 0x10),
    control(0x95, 0x00), pause(5), control(0x05, 0x00), control(0x2E, 0x00),
};
constexpr RegPair kTiming[] = {
    control(0x1D, 0x01), control(0x1E, 0x02), control(0x1F, 0x00), control(0x21, 0x00),
    control(0x28, 0x30), control(0xA0, 0xA4), control(0xA5, 0x08), control(0xA9, 0x0C),
};
constexpr RegPair kAnalog[] = {
    port(5, 0x8F, 0x7C), port(7, 0xB7, 0x04), port(7, 0xC5, 0x85), port(7, 0xD5, 0x5A), port(8, 0x25, 0x10),
    port(8, 0x2B, 0xE0), port(8, 0x2C, 0x0A), port(8, 0x30, 0xAF), port(8, 0x31, 0x10),
};
// Sent after all other settings, because clearing standby starts the sensor. The closing pause
// gives it 25 ms before the exposure is written.
constexpr RegPair kRun[] = {
    port(tz::kBankAnalog, tz::kSensorBlackLow, 0), port(tz::kBankAnalog, tz::kSensorBlackHigh, 0),
    control(tz::kSensorStandby, 0), pause(25),
};

}  // namespace

CTAMZELMV2::CTAMZELMV2(const uint8_t* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CSonyCmos(currentMode, model, cfg, path)
{
}

bool CTAMZELMV2::highDepth() const
{
    return params_ != nullptr && params_->IsHighBitDepth();
}

// ---- Exposure, gain, line length ----------------------------------------------

HRESULT CTAMZELMV2::writeExposure(uint32_t us)
{
    // One line lasts L / 74.9 microseconds; at least one line.
    const double lines = lineLength_ != 0 ? double(us) * tz::kClocksPerUs / lineLength_ + 0.5 : 0.0;
    // The quotient had 0.5 added, so the cast rounds to nearest: 10000 us at line length 740 is
    // 1012.16 and gives 1012. The range check comes first because converting a double too large
    // for uint64_t is undefined.
    uint64_t n = lines >= 18446744073709551615.0 ? 0 : uint64_t(lines);
    if (n > 0xFFFFFFFFull)
        n = 0;
    // Also covers a line length of 0, for which the division was skipped.
    n = std::max<uint64_t>(n, 1);
    // The base follows frameHeight_, so a new window height needs the exposure written again.
    const tamrik::LineTiming t =
        tamrik::fitExposure(n, uint64_t(frameHeight_) + tz::kFrameExtraLines, tz::kMinStartLine);
    // The start line is sent as 12 bits, the frame length as two 16-bit halves; both change under
    // one hold because they belong together.
    const RegPair list[] = {
        kHold,
        control(tz::kSensorStartLineLow, uint8_t(t.startLine)),
        control(tz::kSensorStartLineHigh, uint8_t((t.startLine >> 8) & 0x0F)),
        {tz::kRegFrameLengthHigh, uint16_t(t.frameLength >> 16)},
        {tz::kRegFrameLengthLow, uint16_t(t.frameLength)},
        kRelease,
    };
    return writeList(list, std::size(list));
}

HRESULT CTAMZELMV2::bSetExpoTime(uint32_t us, uint32_t)
{
    return writeExposure(us);
}

HRESULT CTAMZELMV2::bSetExpoGain(uint16_t percent)
{
    // The gain range starts at 100; 0 has no logarithm.
    if (percent == 0)
        return E_INVALIDARG;
    // The code counts tenths of a decibel: 100 gives 0, 200 gives 60 (60.2 truncated) and 1000
    // gives 200. It needs nine bits, and the ninth goes to the high register.
    const int code = int(std::trunc(std::log10(percent * 0.01) * 200));
    const RegPair list[] = {
        kHold,
        port(tz::kBankAnalog, tz::kSensorGainLow, uint8_t(code)),
        port(tz::kBankAnalog, tz::kSensorGainHigh, uint8_t((code >> 8) & 1)),
        kRelease,
    };
    return writeList(list, std::size(list));
}

HRESULT CTAMZELMV2::bSetSpeed(uint16_t level, bool)
{
    // Unlike on the V5 cameras, the window width plays no part in the line length.
    uint16_t b = kLineLengthAboveTable;
    if (level < kLines[0].size())
        b = kLines[usb3Timing() ? 0 : 1][level][highDepth() ? 1 : 0];
    // writeExposure divides by this field, so the exposure must be set again after a speed change.
    lineLength_ = b;
    return bWriteReg(tz::kRegLineLength, b);
}

HRESULT CTAMZELMV2::bSetBlackLevel(uint16_t level)
{
    // An 8-bit level is multiplied by four: 100 becomes 400, or 0x190, sent as 0x90 and a high bit
    // of 1. At high depth the level goes out as it is.
    const uint16_t v = highDepth() ? level : uint16_t(level << 2);
    const RegPair list[] = {
        kHold,
        port(tz::kBankAnalog, tz::kSensorBlackLow, uint8_t(v)),
        port(tz::kBankAnalog, tz::kSensorBlackHigh, uint8_t((v >> 8) & 1)),
        kRelease,
    };
    return writeList(list, std::size(list));
}

// ---- Mode, trigger, window -------------------------------------------------------

void CTAMZELMV2::bApplyMode(bool)
{
    // The whole start-up again, between the stream's stop and start.
    bLegacyInit(0);
    SensorInit();
    // SensorInit left the sensor at the start-up exposure, so gain and then exposure are applied
    // again from the parameters.
    if (params_ != nullptr) {
        PlBase::CallExpoGain(params_);
        PHARNOX_TRACE("%s", "CallExpoTime");
        params_->ExpoTime(true);
    }
    bFlushReq();
    bLegacyInit(3);
}

void CTAMZELMV2::bSetTriggerMode(uint8_t)
{
    // Reads triggerMode_, not the argument; outside mode 0 the count stays 0 until a software
    // trigger.
    bSetFrameCount(triggerMode_ == 0 ? tamrik::kContinuous : 0);
    plat::sleepMs(20);
    bFlushReq();
    plat::sleepMs(30);
}

HRESULT CTAMZELMV2::bSoftTrigger(uint16_t count)
{
    return bSetFrameCount(count);
}

HRESULT CTAMZELMV2::bSetFrameCount(uint16_t n)
{
    // The count goes through 0 first, so the register changes even when the same count is asked
    // for twice.
    const HRESULT hr = bWriteReg(tz::kRegFrameCount, 0);
    if (FAILED(hr))
        return hr;
    return bWriteReg(tz::kRegFrameCount, n);
}

CamRect* CTAMZELMV2::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    constexpr int32_t fullW = int32_t(tz::kWidth);
    constexpr int32_t fullH = int32_t(tz::kHeight);
    CamRect r = requested;
    // Edges move outward so the request stays covered: rows 101 to 201 become 100 to 202.
    if (r.top % 2 != 0)
        r.top -= 1;
    if (r.bottom % 2 != 0)
        r.bottom += 1;
    // Columns 50 to 250 become 40 to 280. The remainder test keeps a right edge already on the
    // grid from growing by another 40.
    r.left -= r.left % kGrid;
    if (r.right % kGrid != 0)
        r.right += kGrid - r.right % kGrid;
    if ((r.left != 0 || r.right != 0) && r.right - r.left < kMinWidth)
        tamrik::widen(r.left, r.right, fullW, kMinWidth);
    // With all four edges zero the whole frame is meant. With just the columns zero, the window
    // takes columns 0 to 240 and keeps its rows.
    if (r.left == 0 && r.right == 0) {
        if (r.top == 0 && r.bottom == 0) {
            *out = {0, 0, fullW, fullH};
            return out;
        }
        r.right = r.left + kMinWidth;
    }
    if (r.bottom - r.top < kMinHeight)
        tamrik::widen(r.top, r.bottom, fullH, kMinHeight);
    *out = r;
    return out;
}

void CTAMZELMV2::bSetRoi(const CamRect& rect)
{
    CamRect r = rect;
    if (r == CamRect{})
        r = {0, 0, int32_t(tz::kWidth), int32_t(tz::kHeight)};
    WriteWindow(uint32_t(r.right - r.left), uint32_t(r.bottom - r.top), uint32_t(r.left), uint32_t(r.top));
}

HRESULT CTAMZELMV2::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // The sensor reads kSensorExtraRows more than the window, while the board is told the plain
    // height h.
    const uint32_t rows = h + tz::kSensorExtraRows;
    // The sensor does the vertical offset, so its top register gets y and the board's top keeps a
    // constant start value.
    const RegPair list[] = {
        port(tz::kBankWindow, 0x00, 0x02),
        port(tz::kBankWindow, tz::kSensorWindowTopLow, uint8_t(y)),
        port(tz::kBankWindow, tz::kSensorWindowTopHigh, uint8_t(y >> 8)),
        port(tz::kBankWindow, tz::kSensorWindowRowsLow, uint8_t(rows)),
        port(tz::kBankWindow, tz::kSensorWindowRowsHigh, uint8_t(rows >> 8)),
        {tz::kRegWindowHeight, uint16_t(h)},
        {tz::kRegWindowTop, tz::kWindowTopStart},
    };
    (void)writeList(list, std::size(list));
    const bool high = highDepth();
    // Width and left edge are in transfer units that depend on the depth, so both must be written
    // again when the depth changes.
    bWriteReg(tz::kRegWindowWidth, uint16_t(tz::widthUnits(w, high)));
    bWriteReg(tz::kRegWindowLeft, uint16_t(tz::widthUnits(x + tz::kLeftOffset, high)));
    // Has to be set before the speed call, as the exposure computed from there on uses the new
    // height.
    frameHeight_ = uint16_t(h);
    // The line length and exposure follow the new frame height.
    if (params_ == nullptr)
        return E_UNEXPECTED;
    return params_->tSetSpeed(params_->speed_, true);
}

// ---- Fan, version ------------------------------------------------------------------

HRESULT CTAMZELMV2::bSetFanSpeed(uint16_t speed)
{
    // The fan has two states here; any nonzero speed turns it on.
    return bWriteReg(tz::kRegFan, speed != 0 ? 1 : 0);
}

HRESULT CTAMZELMV2::GetFpgaVersion(uint16_t* out)
{
    uint16_t v = 0;
    // Reads the device on each call. The output is written on success and left alone on failure; a
    // null pointer still returns the read's status.
    const HRESULT hr = bReadRegRaw(tz::kVersionRegister, &v);
    if (out != nullptr && SUCCEEDED(hr))
        *out = v;
    return hr;
}

// ---- Open, frames, start and stop ---------------------------------------------------

HRESULT CTAMZELMV2::OpenUSB(PlBase& params)
{
    attachParams(params);
    return openWithChipId({tz::kChipIdRegister, tz::kChipId, kChipIdExtraPauseMs, 0});
}

int CTAMZELMV2::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel)
{
    if (node == nullptr)
        return kGrabFailed;
    // Summed in 64 bits so the trailer cannot wrap the size, then capped at UINT32_MAX for the
    // 32-bit argument.
    const uint64_t bytes = uint64_t(windowFrameBytes(params, *node, width, height)) + tz::kTrailerBytes;
    return grabFrame(params, node, uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)), cancel);
}

HRESULT CTAMZELMV2::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    attachParams(params);
    // Comes before SensorInit, which takes the depth from the attached parameters.
    params.InitPipeLineStep1(resolution);
    return SensorInit();
}

void CTAMZELMV2::StopStream(PlBase&)
{
    // Frames are stopped before the sensor goes into standby, and the fan goes off last.
    bSetFrameCount(0);
    bWriteReg(uint16_t(tz::kSensorPort + tz::kBankControl), tz::kSensorStandby << 8 | 0x01);
    bWriteReg(tz::kRegFan, 0);
}

HRESULT CTAMZELMV2::SensorInit()
{
    const bool high = highDepth();
    const uint8_t flag = high ? 1 : 0;
    plat::sleepMs(100);
    HRESULT hr = bWriteReg(tz::kRegDepth, flag);
    if (FAILED(hr) || FAILED(hr = writeList(kPowerUp, std::size(kPowerUp))))
        return hr;
    // The flag selects the depth, so register 0x1C gets 0x10 for 8-bit and 0x11 for high depth.
    const RegPair depthFlags[] = {control(0x14, flag), control(0x15, 0x00), control(0x1C, uint8_t(0x10 + flag))};
    for (const RegPair& p : depthFlags)
        bWriteReg(p.reg, p.value);
    if (FAILED(hr = writeList(kTiming, std::size(kTiming))))
        return hr;
    // Sized from kDepthList, so the two stay in step; each entry supplies its value for the chosen
    // depth.
    RegPair depth[tz::kDepthList.size()];
    for (size_t i = 0; i < tz::kDepthList.size(); ++i)
        depth[i] = {tz::kDepthList[i].port, high ? tz::kDepthList[i].valueHigh : tz::kDepthList[i].value8};
    if (FAILED(hr = writeList(depth, std::size(depth))) || FAILED(hr = writeList(kAnalog, std::size(kAnalog))))
        return hr;
    // Done while the sensor is still in standby. Through the speed call it also sets the line
    // length that writeExposure needs below.
    WriteWindow(tz::kWidth, tz::kHeight, 0, 0);
    if (FAILED(hr = writeList(kRun, std::size(kRun))))
        return hr;
    (void)writeExposure(kStartExposureUs);
    // Runs freely for 600 ms and stops again before the real mode is set. Video mode then
    // restarts; a trigger mode stays at 0.
    if (FAILED(hr = bSetFrameCount(tamrik::kContinuous)))
        return hr;
    plat::sleepMs(600);
    if (FAILED(hr = bSetFrameCount(0)))
        return hr;
    if (triggerMode_ == 0 && FAILED(hr = bSetFrameCount(tamrik::kContinuous)))
        return hr;
    // StopStream turned the fan off, so the user's setting is applied again on each start.
    return bWriteReg(tz::kRegFan, params_ != nullptr && params_->fan_ != 0 ? 1 : 0);
}

}  // namespace pharnox
