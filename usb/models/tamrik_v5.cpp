// CTAMRIKCV5 and CTAMRIKMV5: exposure, gain, line length and frame-buffer
// layout, window, frame-count control with the long-exposure mode, start
// and stop, fan, black level and the frame trailer of the TAMRIK V5 cameras.
#include "usb/models/tamrik_v5.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/model_registry.h"
#include "usb/models/tamrik_timing.h"
#include "params/window_frame_bytes.h"
#include "usb/wire/tamrik_v5.h"

namespace pharnox {

namespace tv3 = usb::wire::tamrik_v3;
namespace tv5 = usb::wire::tamrik_v5;
using tamrik::kContinuous;

namespace {

// USB 3 (rows 0), USB 2 (rows 1); per level the four resolutions as
// {8-bit, high bit depth}.
using LineTable = std::array<std::array<std::array<std::array<uint16_t, 2>, 4>, 3>, 2>;
// Indexed as [bus][level][resolution][depth]. Each USB 2 entry is ten times its USB 3 counterpart,
// for example 2160 and 21600, so a value changed in one half needs the same change in the other.
// The largest, 43200, still fits uint16_t.
constexpr LineTable kLines = {{
    {{
        {{{2160, 4320}, {1560, 3150}, {750, 1260}, {600, 600}}},
        {{{1440, 2880}, {1040, 2100}, {500, 840}, {400, 400}}},
        {{{700, 1500}, {480, 1050}, {300, 480}, {200, 200}}},
    }},
    {{
        {{{21600, 43200}, {15600, 31500}, {7500, 12600}, {6000, 6000}}},
        {{{14400, 28800}, {10400, 21000}, {5000, 8400}, {4000, 4000}}},
        {{{7000, 15000}, {4800, 10500}, {3000, 4800}, {2000, 2000}}},
    }},
}};
// Levels 3 and up have no table row and take this length on either bus and at either depth.
constexpr uint32_t kLineLengthAboveTable = 2160;
// Frame-length bases of resolutions 1, 2 and 3; resolution 0 takes the
// window height and this many lines.
constexpr uint32_t kFrameBase[4] = {0, 2240, 3713, 3744};
// At resolution 0 a 3728-row window gives a base of 3728 + 80 = 3808 lines.
constexpr uint32_t kFrameExtraRes0 = 80;
constexpr uint32_t kTrailerBytes = tv5::kTrailerBytes;
constexpr uint32_t kChipIdExtraPauseMs = 30;
// RealRoi widens smaller requests to these sizes; WriteWindow itself does not check them.
constexpr int32_t kMinWindowWidth = 256;
constexpr int32_t kMinWindowHeight = 32;

constexpr HwBulkRecord board(uint16_t reg, uint16_t value) { return {tv5::kTargetBoard, reg, value}; }
// The register number goes in the high byte and the data in the low byte, so sensor(0x01, 0x11)
// carries the value 0x0111.
constexpr HwBulkRecord sensor(uint8_t reg, uint8_t data)
{
    return {tv5::kTargetBoard, tv3::kSensorPort, uint16_t(reg << 8 | data)};
}
// The wait travels inside the list, so it keeps its place between the records before and after it
// without splitting the bulk transfer.
constexpr HwBulkRecord devicePause(uint16_t ms) { return {tv5::kTargetPause, 0xFFFF, ms}; }

// Clears the long exposure on board and sensor before the frame count goes to 0.
constexpr HwBulkRecord kStopList[] = {
    board(tv5::kRegLongExposure, 0), sensor(tv3::kSensorLongExposure, 0), sensor(tv3::kSensorState, 0),
    board(tv5::kRegFrameCount, 0),   devicePause(1),
};
// Same first four records as kStopList, but it ends with the start mark, because bSetFrameCount
// writes a running frame count after it.
constexpr HwBulkRecord kContinuousStopList[] = {
    board(tv5::kRegLongExposure, 0), sensor(tv3::kSensorLongExposure, 0), sensor(tv3::kSensorState, 0),
    board(tv5::kRegFrameCount, 0),   board(tv5::kRegStartMark, 1),
};
// Takes the frame count through 0, 1 and 0 while the long-exposure arm is off, and sets the arm
// again as the last step.
constexpr HwBulkRecord kArmList[] = {
    sensor(tv3::kSensorLongExposure, 0), board(tv5::kRegLongExposureArm, 0), board(tv5::kRegFrameCount, 0),
    board(tv5::kRegFrameCount, 1),       devicePause(10),                    board(tv5::kRegFrameCount, 0),
    devicePause(1),                      board(tv5::kRegLongExposureArm, 1),
};
// Sent after kArmList and a flush. The restart register is raised and lowered between pauses
// before the frame count asks for one frame.
constexpr HwBulkRecord kLongStartList[] = {
    devicePause(1),         sensor(tv3::kSensorLongExposure, 1), board(tv5::kRegLongExposure, 1),
    board(tv5::kRegRestart, 1), devicePause(1),                  board(tv5::kRegRestart, 0),
    devicePause(1),         board(tv5::kRegFrameCount, 1),       devicePause(10),
    board(tv5::kRegLongExposure, 1),
};

// The sensor registers the start list clears after the start-up values.
constexpr uint8_t kClearedSensorRegisters[] = {0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x1A};
// WriteWindow picks these by position: 0 and 1 take the top row, 2 and 3 the cut. Keep the order
// when editing; SensorInit just clears all four.
constexpr uint8_t kWindowSensorRegisters[] = {tv3::kSensorWindowTopLow, tv3::kSensorWindowTopHigh,
                                              tv3::kSensorCutLow, tv3::kSensorCutHigh};

}  // namespace

CTamrikV5::CTamrikV5(bool startListSetsFrameCount, const uint8_t* currentMode, const ModelEntry* model,
                     Implcfg* cfg, const char* path)
    : CSonyCmos(currentMode, model, cfg, path), startListSetsFrameCount_(startListSetsFrameCount)
{
}

bool CTamrikV5::highDepth() const
{
    return params_ != nullptr && params_->IsHighBitDepth();
}

// Gives 0 until a parameter object is attached, which keeps bSetFrameCount out of its
// long-exposure branch.
uint32_t CTamrikV5::currentExposure() const
{
    return params_ != nullptr ? params_->CalcRealExpoTime() : 0;
}

// ---- Exposure, gain, line length ----------------------------------------------

HRESULT CTamrikV5::bSetExpoTime(uint32_t us, uint32_t)
{
    // The result depends on lineLength_ and, at resolution 0, on windowHeight_, so the exposure
    // has to be set again after either changes.
    const uint8_t res = currentResolution();
    const uint64_t base =
        res == 0 ? uint64_t(windowHeight_) + kFrameExtraRes0 : kFrameBase[std::min<uint8_t>(res, 3)];
    const uint64_t n = tamrik::exposureLines(us, lineLength_, tv5::kClocksPerUs, res == 1 ? 8 : 4);
    const tamrik::LineTiming t = tamrik::fitExposure(n, base, tv5::kMinStartLine);
    // The start line is split into two sensor bytes and the frame length into two 16-bit board
    // registers, high half first. One list carries both because fitExposure derives them as a
    // pair.
    const HwBulkRecord list[] = {
        sensor(tv3::kSensorStartLineLow, uint8_t(t.startLine)),
        sensor(tv3::kSensorStartLineHigh, uint8_t(t.startLine >> 8)),
        board(tv5::kRegFrameLengthHigh, uint16_t(t.frameLength >> 16)),
        board(tv5::kRegFrameLengthLow, uint16_t(t.frameLength)),
    };
    return sendRecords(list, std::size(list));
}

HRESULT CTamrikV5::bSetExpoGain(uint16_t percent)
{
    // The gain range starts at 100; 0 would divide by zero.
    if (percent == 0)
        return E_INVALIDARG;
    // Integer division: 100 gives 0, 200 gives 2048 - 1024 = 1024, and 400 gives 1536. From 100 up
    // the code stays below 2048, so three bits in the high register are enough.
    const uint16_t code = uint16_t(2048 - 204800 / percent);
    const HwBulkRecord list[] = {
        sensor(tv3::kSensorGainLow, uint8_t(code)),
        sensor(tv3::kSensorGainHigh, uint8_t((code >> 8) & 0x7)),
    };
    return sendRecords(list, std::size(list));
}

HRESULT CTamrikV5::bSetSpeed(uint16_t level, bool)
{
    // The board's frame-buffer layout depends on window and depth, so it is described again before
    // the line length is set.
    bWriteFrameBuffer(windowWidth_, windowHeight_, highDepth());
    // The clamp keeps the table index in range for a resolution number above 3.
    const uint8_t res = std::min<uint8_t>(currentResolution(), 3);
    uint32_t b = kLineLengthAboveTable;
    if (level < kLines[0].size())
        b = kLines[usb3Timing() ? 0 : 1][level][res][highDepth() ? 1 : 0];
    uint32_t L = b;
    // The window width affects the line length at resolution 0 alone; the other resolutions keep
    // the table value.
    if (currentResolution() == 0)
        L = tamrik::scaledLineLength(windowWidth_, b, tv3::kFullWidth, usb3Timing());
    // Stored even if the register write then fails, since bSetExpoTime computes its line count
    // from this field.
    lineLength_ = L;
    return bWriteReg(tv5::kRegLineLength, uint16_t(L));
}

// ---- Mode, trigger, window -------------------------------------------------------

void CTamrikV5::bApplyMode(bool)
{
    // Restart stays at 1 while depth, readout and the full-frame window are programmed, and drops
    // to 0 before the caller's window is written back.
    bWriteReg(tv5::kRegRestart, 1);
    plat::sleepMs(1);
    bFlushReq();
    plat::sleepMs(1);
    bWriteReg(tv5::kRegDepth, highDepth() ? 1 : 0);
    // The readout programs the full frame; the camera object still expects
    // its region, so the window in force goes back afterwards.
    const uint16_t w = windowWidth_, h = windowHeight_, x = windowLeft_, y = windowTop_;
    // The copies above must come first: this call goes through WriteWindow, which overwrites all
    // four window fields with the full frame.
    ApplyResolution();
    bWriteReg(tv5::kRegRestart, 0);
    WriteWindow(w, h, x, y);
}

void CTamrikV5::bSetTriggerMode(uint8_t)
{
    // Works from triggerMode_, not from the argument: mode 0 runs freely, while the other modes
    // stop at 0 until bSoftTrigger asks for frames.
    bSetFrameCount(triggerMode_ == 0 ? kContinuous : 0);
    plat::sleepMs(20);
    bFlushReq();
    plat::sleepMs(30);
}

HRESULT CTamrikV5::bSoftTrigger(uint16_t count)
{
    // The count passes through unchanged, so 0 stops capture and kContinuous starts free running,
    // just as in bSetTriggerMode.
    return bSetFrameCount(count);
}

CamRect* CTamrikV5::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    CamRect r = requested;
    // Edges move outward, rows to multiples of 4 and columns to multiples of 16, so the result
    // still covers the request. Columns 100 to 500 become 96 to 512.
    r.top = tamrik::alignDown(r.top, 4);
    r.bottom = tamrik::alignUp(r.bottom, 4);
    r.left = tamrik::alignDown(r.left, 16);
    r.right = tamrik::alignUp(r.right, 16);
    const ModelV2* m = model();
    const uint8_t res = currentResolution();
    // Without a model or with a resolution out of range there is no frame size to widen within,
    // and the aligned rectangle is returned as it is.
    if (m != nullptr && res < kMaxResolutions) {
        const int32_t fullW = int32_t(m->res[res].width);
        const int32_t fullH = int32_t(m->res[res].height);
        // An all-zero rectangle asks for the whole frame at the current resolution.
        if (r == CamRect{}) {
            r = {0, 0, fullW, fullH};
        } else {
            if ((r.left == 0 && r.right == 0) || r.right - r.left < kMinWindowWidth)
                tamrik::widen(r.left, r.right, fullW, kMinWindowWidth);
            if (r.bottom - r.top < kMinWindowHeight)
                tamrik::widen(r.top, r.bottom, fullH, kMinWindowHeight);
        }
    }
    *out = r;
    return out;
}

void CTamrikV5::bSetRoi(const CamRect& rect)
{
    // Nothing is aligned here, so the rectangle should already have been through RealRoi.
    const CamRect r = rect == CamRect{} ? wholeFrame() : rect;
    WriteWindow(uint32_t(r.right - r.left), uint32_t(r.bottom - r.top), uint32_t(r.left), uint32_t(r.top));
}

HRESULT CTamrikV5::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // The fields are saved before anything is sent, because the speed call at the end leads to
    // code that reads them for the frame layout, line length and exposure.
    windowWidth_ = uint16_t(w);
    windowHeight_ = uint16_t(h);
    windowLeft_ = uint16_t(x);
    windowTop_ = uint16_t(y);

    const uint8_t res = currentResolution();
    if (res < tv5::kReadouts.size()) {
        const tv5::Readout& r = tv5::kReadouts[res];
        // Resolution 0 fills all eight entries, the others four; a further record needs a larger
        // array.
        HwBulkRecord list[8];
        size_t n = 0;
        // The cut is half the rows left out, so a window 200 rows short of full height gives 100.
        // A height at or above the full height gives 0, which keeps the unsigned subtraction from
        // wrapping.
        if (res == 0) {
            // The sensor reads only the window's rows, centred by the cut.
            const uint32_t c = h < tv3::kFullHeight ? (tv3::kFullHeight - h) / 2 : 0;
            // The top row is sent as 12 bits and the cut as 11, each low byte first.
            list[n++] = sensor(kWindowSensorRegisters[0], uint8_t(y));
            list[n++] = sensor(kWindowSensorRegisters[1], uint8_t((y >> 8) & 0x0F));
            list[n++] = sensor(kWindowSensorRegisters[2], uint8_t(c));
            list[n++] = sensor(kWindowSensorRegisters[3], uint8_t((c >> 8) & 0x07));
        }
        // Width and left edge are in units of four pixels, so 5440 becomes 1360 and the two lowest
        // bits are lost. Height and top stay in rows.
        list[n++] = board(tv5::kRegWindowWidth, uint16_t(w >> 2));
        list[n++] = board(tv5::kRegWindowHeight, uint16_t(h));
        list[n++] = board(tv5::kRegWindowLeft, uint16_t((x + r.leftMargin) >> 2));
        // At resolution 0 the sensor already starts at row y, so adding y here would shift the
        // picture twice. At the other resolutions the sensor gets no window and the board does the
        // offset.
        list[n++] = board(tv5::kRegWindowTop, uint16_t(res == 0 ? r.topMargin : y + r.topMargin));
        (void)sendRecords(list, n);
    }
    // The frame layout and line length follow the window, the exposure both.
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // The returned status is that of the speed call; a failed window list does not show in it.
    return params_->tSetSpeed(params_->speed_, true);
}

// Pulses the restart register to 1 and back to 0 with a pause at each step. bSetFrameCount calls
// it after a flush, before the new frame count is written.
HRESULT CTamrikV5::restartPulse()
{
    HRESULT hr;
    plat::sleepMs(1);
    if (FAILED(hr = bWriteReg(tv5::kRegRestart, 1)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bWriteReg(tv5::kRegRestart, 0)))
        return hr;
    plat::sleepMs(1);
    return 0;
}

HRESULT CTamrikV5::bSetFrameCount(uint16_t n)
{
    const uint32_t exposure = currentExposure();
    HRESULT hr;
    // Stop and continuous first clear any long exposure, flush and restart. The call does not end
    // here: it goes on to the long-exposure check or to the ordinary write below.
    if (n == 0 || n == kContinuous) {
        if (n == 0)
            hr = sendRecords(kStopList, std::size(kStopList));
        else
            hr = sendRecords(kContinuousStopList, std::size(kContinuousStopList));
        if (FAILED(hr) || FAILED(hr = bFlushReq()) || FAILED(hr = restartPulse()))
            return hr;
        if (n == kContinuous && FAILED(hr = bWriteReg(tv5::kRegFrameCount, kContinuous)))
            return hr;
        // The list sent above has already cleared the long-exposure registers, so the block
        // further down can be skipped.
        longExposure_ = 0;
    }

    // An exposure exactly at the limit still takes the ordinary path.
    if (exposure > tamrik::kLongExposureUs) {
        switch (tamrik::longExposureRequest(n)) {
        case tamrik::LongRequest::Done:
            return 0;
        case tamrik::LongRequest::Reject:
            return E_INVALIDARG;
        case tamrik::LongRequest::Arm:
            break;
        }
        // The flush has to come between arming and starting. longExposure_ becomes 1 after all
        // three steps succeed.
        if (FAILED(hr = sendRecords(kArmList, std::size(kArmList))) || FAILED(hr = bFlushReq()) ||
            FAILED(hr = sendRecords(kLongStartList, std::size(kLongStartList))))
            return hr;
        longExposure_ = 1;
        return 0;
    }

    if (longExposure_ != 0) {
        // These are the same clears as at the head of kStopList, sent as single register writes
        // with the sensor register in the high byte and 0 as data.
        if (FAILED(hr = bWriteReg(tv5::kRegLongExposure, 0)) ||
            FAILED(hr = bWriteReg(tv3::kSensorPort, uint16_t(tv3::kSensorLongExposure << 8))) ||
            FAILED(hr = bWriteReg(tv3::kSensorPort, uint16_t(tv3::kSensorState << 8))))
            return hr;
    }
    // The count passes through 0, a flush and a restart pulse before the new value, so a new
    // request starts from a stopped board.
    if (FAILED(hr = bWriteReg(tv5::kRegFrameCount, 0)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bFlushReq()) || FAILED(hr = restartPulse()) || FAILED(hr = bWriteReg(tv5::kRegFrameCount, n)))
        return hr;
    // Cleared last, so that if a step above fails, the next call clears the long-exposure
    // registers again.
    longExposure_ = 0;
    return 0;
}

// ---- Fan, black level, temperature, version ---------------------------------------

HRESULT CTamrikV5::bSetFanSpeed(uint16_t speed)
{
    // The speed acts as on or off: any nonzero value writes the same register. Zero also clears
    // standby_.
    if (speed != 0)
        return bWriteReg(tv5::kRegFanOn, 0);
    standby_ = 0;
    bWriteReg(tv5::kRegFan, 0);
    return bWriteReg(tv5::kRegFanOff, 0);
}

HRESULT CTamrikV5::bSetBlackLevel(uint16_t level)
{
    // The V3 rule: the sensor takes 10-bit units, of which only the low byte
    // is sent.
    const uint16_t v = highDepth() ? uint16_t(level >> 2) : uint16_t(level << 2);
    // At high depth 1023 becomes 255, and at 8 bits 63 becomes 252; these are the largest levels
    // whose result fits the byte.
    return bWriteReg(tv3::kSensorPort, uint16_t(tv3::kSensorBlackLevel << 8 | uint8_t(v)));
}

HRESULT CTamrikV5::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return sensorTemperature(tenthsCelsius);
}

HRESULT CTamrikV5::GetFpgaVersion(uint16_t* out)
{
    // Returns the stored version without asking the device, and accepts a null pointer.
    if (out != nullptr)
        *out = fpgaVersion_;
    return 0;
}

// ---- Open, frames, start and stop ---------------------------------------------------

HRESULT CTamrikV5::OpenUSB(PlBase& params)
{
    // Attached before opening, since depth and exposure are read through the parameter object.
    attachParams(params);
    return openWithChipId({tv5::kChipIdRegister, tv5::kChipId, kChipIdExtraPauseMs, tv5::kVersionRegister});
}

int CTamrikV5::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel)
{
    if (node == nullptr)
        return kGrabFailed;
    // Set before the node is handed to windowFrameBytes and grabFrame.
    node->trailer = kTrailerBytes;
    const uint32_t bytes = windowFrameBytes(params, *node, width, height);
    const int r = grabFrame(params, node, bytes, cancel);
    // The trailer is read for result 1 alone; any other result goes back with the node's trailer
    // unread.
    if (r == 1)
        readTrailer(node, bytes, tv5::kTicksPerUs);
    return r;
}

HRESULT CTamrikV5::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    attachParams(params);
    // The pipeline gets the resolution before SensorInit, which programs the readout from the
    // current resolution.
    params.InitPipeLineStep1(resolution);
    return SensorInit();
}

void CTamrikV5::StopStream(PlBase&)
{
    bWriteReg(tv5::kRegFrameCount, 0);
}

HRESULT CTamrikV5::SensorInit()
{
    const bool high = highDepth();
    // The other records take 20 entries, or 21 when the list sets the frame count, which leaves 27
    // for kSensorStartup. Check this sum before adding to either.
    HwBulkRecord list[48];
    size_t n = 0;
    list[n++] = board(tv5::kRegFrameCount, 0);
    for (const tv3::PortWrite& w : tv3::kSensorStartup)
        list[n++] = {tv5::kTargetBoard, w.port, w.value};
    list[n++] = sensor(tv3::kSensorState, 0x02);
    list[n++] = board(tv5::kRegDepth, high ? 1 : 0);
    list[n++] = sensor(tv3::kSensorLongExposure, 0x00);
    for (const uint8_t reg : kClearedSensorRegisters)
        list[n++] = sensor(reg, 0x00);
    list[n++] = sensor(tv3::kSensorBlackLevel, 0x01);
    for (const uint8_t reg : kWindowSensorRegisters)
        list[n++] = sensor(reg, 0x00);
    // The state register is set to 0x02 again after the settings and goes to 0x00 after 5 ms, with
    // 25 ms more before the last sensor write.
    list[n++] = sensor(tv3::kSensorState, 0x02);
    list[n++] = devicePause(5);
    list[n++] = sensor(tv3::kSensorState, 0x00);
    list[n++] = devicePause(25);
    list[n++] = sensor(0x01, 0x11);
    // The mono board's list sets the frame count last: continuous capture
    // in video mode, none in a trigger mode, so a triggered camera does not
    // run free before its first trigger.
    if (startListSetsFrameCount_)
        list[n++] = board(tv5::kRegFrameCount, triggerMode_ == 0 ? kContinuous : 0);
    HRESULT hr = sendRecords(list, n);
    if (FAILED(hr))
        return hr;

    // Must follow the list, which has just cleared the window registers; this programs readout,
    // window and line length.
    ApplyResolution();

    if (FAILED(hr = bWriteReg(tv5::kRegReady, 1)) || FAILED(hr = bWriteReg(tv5::kRegLongExposureArm, 1)))
        return hr;
    // In a trigger mode the start ends here, and frames wait for bSoftTrigger.
    if (triggerMode_ != 0)
        return 0;
    hr = bSetFrameCount(kContinuous);
    return FAILED(hr) ? hr : 0;
}

HRESULT CTamrikV5::ApplyResolution()
{
    const uint8_t res = currentResolution();
    const bool high = highDepth();
    if (res < tv5::kReadouts.size()) {
        const tv3::Readout& r = tv3::kReadouts[res];
        HwBulkRecord list[7];
        size_t n = 0;
        // Fills sensor registers 0x03 to 0x07. At resolution 0 with high depth, i = 2 and i = 3,
        // which are registers 0x05 and 0x06, take their own values instead.
        for (uint8_t i = 0; i < 5; ++i) {
            uint8_t data = r.sensor[i];
            if (res == 0 && high && i == 2)
                data = tv3::kMode0HighReg05;
            if (res == 0 && high && i == 3)
                data = tv3::kMode0HighReg06;
            list[n++] = sensor(uint8_t(0x03 + i), data);
        }
        const tv5::Readout& mode = tv5::kReadouts[res];
        list[n++] = board(tv5::kRegReadout, high ? mode.modeHigh : mode.mode8);
        list[n++] = board(tv5::kRegDepth, high ? 1 : 0);
        (void)sendRecords(list, n);
    }
    const ModelV2* m = model();
    // Resets the stored window to the full frame, so a caller that wants to keep its window must
    // save it first, as bApplyMode does.
    if (m != nullptr && res < kMaxResolutions)
        WriteWindow(m->res[res].width, m->res[res].height, 0, 0);
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // WriteWindow has normally made this call already; without a model entry this is the one that
    // sets the line length.
    return params_->tSetSpeed(params_->speed_, true);
}

}  // namespace pharnox
