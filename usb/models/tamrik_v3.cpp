// CTAMRIKCV3 and CTAMRIKMV3: exposure, gain, line length by speed, window,
// frame-count control with the long-exposure mode, start and stop sequences,
// fan, black level and temperature of the TAMRIK V3 cameras.
#include "usb/models/tamrik_v3.h"

#include <algorithm>
#include <cmath>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "usb/models/tamrik_timing.h"
#include "params/window_frame_bytes.h"
#include "usb/wire/tamrik_v3.h"

namespace pharnox {

namespace tv3 = usb::wire::tamrik_v3;

namespace {

// USB 3 (rows 0), USB 2 (rows 1); per level the four resolutions as
// {8-bit, high bit depth}.
constexpr TamrikLineTable kColourLines = {{
    {{
        {{{2160, 4320}, {1560, 3150}, {750, 1260}, {600, 600}}},
        {{{1440, 2880}, {1040, 2100}, {500, 840}, {400, 400}}},
        {{{1080, 2160}, {690, 1400}, {380, 630}, {300, 300}}},
        {{{720, 1440}, {520, 1050}, {250, 420}, {200, 200}}},
    }},
    {{
        {{{21600, 43200}, {15600, 31500}, {6000, 12000}, {2400, 4800}}},
        {{{14400, 28800}, {10400, 21000}, {4000, 8000}, {1600, 3200}}},
        {{{10800, 21600}, {6900, 14000}, {3000, 6000}, {1200, 2400}}},
        {{{7200, 14400}, {5200, 10500}, {2000, 4000}, {800, 1600}}},
    }},
}};

// The mono sensor reads the full frame faster at the two fastest levels.
constexpr TamrikLineTable monoLines()
{
    // The indices are USB generation, speed level, resolution and depth, so t[0][2][0] is USB 3,
    // level 2, resolution 0. There the 8-bit line drops from 1080 clocks to 750; entries not
    // assigned here keep the colour values.
    TamrikLineTable t = kColourLines;
    t[0][2][0] = {750, 1500};
    t[0][3][0] = {500, 1000};
    // Resolution 1 is shortened only on USB 3 at level 3, from 520 to 400 clocks in 8-bit; its USB
    // 2 row stays as in the colour table.
    t[0][3][1] = {400, 800};
    t[1][2][0] = {7500, 15000};
    t[1][3][0] = {5000, 10000};
    return t;
}
constexpr TamrikLineTable kMonoLines = monoLines();

// Levels above the table: one line length for every resolution and depth.
constexpr uint32_t kLineLengthAboveTable = 2160;
// Frame-length bases of resolutions 1, 2 and 3 (and above).
constexpr uint32_t kFrameBase[4] = {0, 2240, 3713, 3744};
using tamrik::kContinuous;

// The register goes in the high byte and its data in the low byte of one port write:
// sensorPair(0x01, 0x11) sends 0x0111.
constexpr RegPair sensorPair(uint8_t reg, uint8_t data)
{
    return {tv3::kSensorPort, uint16_t(reg << 8 | data)};
}
constexpr RegPair pause(uint16_t ms) { return {kRegPause, ms}; }

// Clears the long-exposure settings before the frame count, so bSetFrameCount can use the same
// list to stop an ordinary run and a long exposure.
constexpr RegPair kStopList[] = {
    {tv3::kRegLongExposure, 0}, sensorPair(tv3::kSensorLongExposure, 0), sensorPair(tv3::kSensorState, 0),
    {tv3::kRegFrameCount, 0},   pause(1),
};
constexpr RegPair kRestartList[] = {
    pause(1), {tv3::kRegUpdate, 0}, pause(1), {tv3::kRegUpdate, 1}, pause(1),
};
// The frame count is pulsed to 1 for the 10 ms pause and back to 0 while the arm register is 0.
// Only then is the arm register set, and bSetFrameCount flushes before it sends kLongStartList.
constexpr RegPair kArmList[] = {
    sensorPair(tv3::kSensorLongExposure, 0), {tv3::kRegLongExposureArm, 0}, {tv3::kRegFrameCount, 0},
    {tv3::kRegFrameCount, 1}, pause(10), {tv3::kRegFrameCount, 0}, pause(1), {tv3::kRegLongExposureArm, 1},
};
constexpr RegPair kLongStartList[] = {
    pause(1), sensorPair(tv3::kSensorLongExposure, 1), {tv3::kRegLongExposure, 1}, {tv3::kRegUpdate, 0}, pause(1),
    {tv3::kRegUpdate, 1}, pause(1), {tv3::kRegFrameCount, 1}, pause(10), sensorPair(tv3::kSensorState, 0x10),
    {tv3::kRegLongExposure, 1},
};
// The long-exposure part of kStopList without its frame-count write, because bSetFrameCount writes
// the count itself right after this list.
constexpr RegPair kLeaveLongList[] = {
    {tv3::kRegLongExposure, 0}, sensorPair(tv3::kSensorLongExposure, 0), sensorPair(tv3::kSensorState, 0),
};
constexpr RegPair kRunList[] = {
    sensorPair(tv3::kSensorState, 0x02), pause(10), sensorPair(tv3::kSensorState, 0x00), pause(30),
    sensorPair(0x01, 0x11),
};

using tamrik::alignDown;
using tamrik::alignUp;

}  // namespace

// With 3648 rows at resolution 0 the frame-length base is 3648 + 80 = 3728 lines here and 3648 +
// 60 = 3708 for the mono row below.
const TamrikV3Variant kTamrikCV3 = {80, true, true, 160, &kColourLines};
const TamrikV3Variant kTamrikMV3 = {60, false, false, 32, &kMonoLines};

// Only a reference to the variant is kept, so it must outlive the camera; the two rows above do,
// being namespace-scope constants.
CTamrikV3::CTamrikV3(const TamrikV3Variant& variant, const uint8_t* currentMode, const ModelEntry* model,
                     Implcfg* cfg, const char* path)
    : CSonyCmos(currentMode, model, cfg, path), variant_(variant)
{
}

// Until a parameter object is attached the camera counts as 8-bit, and currentExposure answers 0,
// which keeps bSetFrameCount on its ordinary path.
bool CTamrikV3::highDepth() const
{
    return params_ != nullptr && params_->IsHighBitDepth();
}

uint32_t CTamrikV3::currentExposure() const
{
    return params_ != nullptr ? params_->CalcRealExpoTime() : 0;
}

HRESULT CTamrikV3::sensorWrite(uint8_t reg, uint8_t data)
{
    return bWriteReg(tv3::kSensorPort, uint16_t(reg << 8 | data));
}

// ---- Exposure, gain, line length ----------------------------------------------

HRESULT CTamrikV3::bSetExpoTime(uint32_t us, uint32_t)
{
    const uint8_t res = currentResolution();
    // Resolution 0 takes its base from the rows WriteWindow last programmed, so a smaller window
    // gives a shorter frame. The other resolutions use fixed bases, and anything above 3 shares
    // the last one.
    uint64_t base = res == 0 ? uint64_t(frameHeight_) + variant_.frameLengthExtra : kFrameBase[std::min<uint8_t>(res, 3)];
    const uint64_t n = tamrik::exposureLines(us, lineLength_, tv3::kClocksPerUs, res >= 3 ? 8 : 4);
    const tamrik::LineTiming t = tamrik::fitExposure(n, base, tv3::kMinStartLine);
    const RegPair list[] = {
        sensorPair(tv3::kSensorStartLineLow, uint8_t(t.startLine)),
        sensorPair(tv3::kSensorStartLineHigh, uint8_t(t.startLine >> 8)),
        {tv3::kRegFrameLengthHigh, uint16_t(t.frameLength >> 16)},
        {tv3::kRegFrameLengthLow, uint16_t(t.frameLength)},
    };
    return writeList(list, std::size(list));
}

HRESULT CTamrikV3::bSetExpoGain(uint16_t percent)
{
    // The gain range starts at 100; 0 would divide by zero.
    if (percent == 0)
        return E_INVALIDARG;
    // The code is 2048 minus 204800 / percent, kept to 11 bits: 100 gives 0, 200 gives 1024
    // (0x400) and 400 gives 1536 (0x600). The low byte is sent first, then the upper three bits.
    const uint32_t code = uint32_t(-(204800 / int32_t(percent))) & 0x7FF;
    sensorWrite(tv3::kSensorGainLow, uint8_t(code));
    return sensorWrite(tv3::kSensorGainHigh, uint8_t((code >> 8) & 0x7));
}

// Picks the line length and keeps it in lineLength_, which bSetExpoTime divides by. The exposure
// registers are not touched here, so they must be written again after a speed change to keep the
// same time.
HRESULT CTamrikV3::bSetSpeed(uint16_t level, bool)
{
    const uint8_t res = std::min<uint8_t>(currentResolution(), 3);
    const bool high = highDepth();
    uint32_t b = kLineLengthAboveTable;
    if (level <= 3)
        b = (*variant_.lineLengths)[usb3() ? 0 : 1][level][res][high ? 1 : 0];
    uint32_t L = b;
    // Only the colour variant scales. With the USB 3 table value 2160, a 2720-pixel window gives
    // 32 + 1080 = 1112 clocks, while a 240-pixel one would give 127 and is raised to the floor of
    // 720.
    if (variant_.scaleLineLength && currentResolution() == 0)
        L = tamrik::scaledLineLength(windowWidth_, b, tv3::kFullWidth, usb3());
    lineLength_ = L;
    return bWriteReg(tv3::kRegLineLength, uint16_t(L));
}

// ---- Mode, trigger, window -------------------------------------------------------

void CTamrikV3::bApplyMode(bool highBitDepth)
{
    // Resolution 0 is the only one whose sensor readout registers differ by depth; ApplyResolution
    // makes the same choice for 0x05 and 0x06 when it writes the full set.
    if (currentResolution() == 0) {
        const bool high = highDepth();
        sensorWrite(0x05, high ? tv3::kMode0HighReg05 : tv3::kReadouts[0].sensor[2]);
        sensorWrite(0x06, high ? tv3::kMode0HighReg06 : tv3::kReadouts[0].sensor[3]);
        sensorWrite(0x07, tv3::kReadouts[0].sensor[4]);
    }
    bWriteReg(tv3::kRegDepth, highBitDepth ? 1 : 0);
    // Packing, block count and line length all depend on the depth, so the unchanged window is
    // programmed again to recompute them.
    WriteWindow(windowWidth_, windowHeight_, windowLeft_, windowTop_);
}

// Works from triggerMode_, which must already hold the new mode; the argument is the previous one
// and is not needed. Mode 0 runs continuously, other modes stop and wait for bSoftTrigger.
void CTamrikV3::bSetTriggerMode(uint8_t)
{
    bSetFrameCount(triggerMode_ == 0 ? kContinuous : 0);
    plat::sleepMs(20);
    bFlushReq();
    plat::sleepMs(30);
}

HRESULT CTamrikV3::bSoftTrigger(uint16_t count)
{
    return bSetFrameCount(count);
}

CamRect* CTamrikV3::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    // Edges move outward, so the result covers the request: left 13 and right 1003 become 8 and
    // 1008. Working on a copy also lets out and requested be the same rectangle.
    CamRect r = requested;
    r.top = alignDown(r.top, 4);
    r.bottom = alignUp(r.bottom, 4);
    r.left = alignDown(r.left, 8);
    r.right = alignUp(r.right, 8);
    if (currentResolution() == 0) {
        const int32_t fullW = int32_t(tv3::kFullWidth);
        const int32_t fullH = int32_t(tv3::kFullHeight);
        // An empty request means the full frame at resolution 0. At the other resolutions it stays
        // empty, and bSetRoi turns it into the whole frame.
        if (r == CamRect{}) {
            r = {0, 0, fullW, fullH};
        } else {
            // The minimum of 240 is a multiple of 8, so widening keeps the alignment. A window
            // from 5200 to 5400 has less room on its right, so its left edge moves to 5160.
            if ((r.left == 0 && r.right == 0) || r.right - r.left < 240)
                tamrik::widen(r.left, r.right, fullW, 240);
            if (r.bottom - r.top < variant_.minWindowHeight)
                tamrik::widen(r.top, r.bottom, fullH, variant_.minWindowHeight);
        }
    }
    *out = r;
    return out;
}

// The rectangle is not aligned here. WriteWindow drops the low two bits of width and left, which
// are zero after RealRoi.
void CTamrikV3::bSetRoi(const CamRect& rect)
{
    const CamRect r = rect == CamRect{} ? wholeFrame() : rect;
    WriteWindow(uint32_t(r.right - r.left), uint32_t(r.bottom - r.top), uint32_t(r.left), uint32_t(r.top));
}

void CTamrikV3::WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // Stored before any register is written, because bSetSpeed, reached through the parameter
    // object below, scales the line length by windowWidth_.
    windowWidth_ = uint16_t(w);
    windowHeight_ = uint16_t(h);
    windowLeft_ = uint16_t(x);
    windowTop_ = uint16_t(y);

    // Frames are stopped and pending data flushed before the geometry changes, so old-sized frames
    // do not mix with new ones.
    bSetFrameCount(0);
    plat::sleepMs(1);
    bFlushReq();
    plat::sleepMs(1);

    const uint8_t res = currentResolution();
    const bool high = highDepth();
    if (res >= 1 && res <= 3) {
        const tv3::Readout& r = tv3::kReadouts[res];
        const RegPair list[] = {
            {tv3::kRegWindowWidth, uint16_t(w >> 2)},
            {tv3::kRegWindowHeight, uint16_t(h)},
            {tv3::kRegWindowLeft, uint16_t((x >> 2) + r.leftMargin)},
            {tv3::kRegWindowTop, uint16_t(y + r.topMargin)},
        };
        writeListStopping(list, std::size(list));
    } else if (res == 0) {
        const tv3::Readout& r = tv3::kReadouts[0];
        // The colour board in high bit depth reads all rows and cuts them itself, so the top
        // offset goes to the board. In the other branch the sensor skips the rows, and the board
        // gets only its margin as top.
        if (high && variant_.boardCutInHighDepth) {
            const RegPair list[] = {
                {tv3::kRegWindowWidth, uint16_t(w >> 2)},
                {tv3::kRegWindowHeight, uint16_t(h)},
                {tv3::kRegWindowLeft, uint16_t((x >> 2) + r.leftMargin)},
                {tv3::kRegWindowTop, uint16_t(y + r.topMargin)},
            };
            writeListStopping(list, std::size(list));
        } else {
            // The sensor reads only the window's rows, centred by the cut.
            const uint32_t c = h < tv3::kFullHeight ? (tv3::kFullHeight - h) / 2 : 0;
            // For h = 1648 the cut is (3648 - 1648) / 2 = 1000 (0x3E8), sent as 0xE8 and 0x03.
            const RegPair list[] = {
                sensorPair(tv3::kSensorWindowTopLow, uint8_t(y)),
                sensorPair(tv3::kSensorWindowTopHigh, uint8_t((y >> 8) & 0x0F)),
                sensorPair(tv3::kSensorCutLow, uint8_t(c)),
                sensorPair(tv3::kSensorCutHigh, uint8_t((c >> 8) & 0x07)),
                {tv3::kRegWindowWidth, uint16_t(w >> 2)},
                {tv3::kRegWindowHeight, uint16_t(h)},
                {tv3::kRegWindowLeft, uint16_t((x >> 2) + r.leftMargin)},
                {tv3::kRegWindowTop, uint16_t(r.topMargin)},
            };
            writeListStopping(list, std::size(list));
        }
        // Must be set before the speed call below, since bSetExpoTime builds the frame length from
        // it.
        frameHeight_ = uint16_t(h);
    }

    // The line length follows the new window and the exposure follows both.
    if (params_ != nullptr)
        params_->tSetSpeed(params_->speed_, true);

    bWriteReg(tv3::kRegUpdate, 0);
    // Lines in 512-byte blocks: k whole blocks and r 8-byte units more.
    const uint32_t k = high ? w >> 8 : w >> 9;
    // A 5440-pixel line in 8-bit is 10 blocks and 40 units, packed as 0x280A. In high bit depth it
    // is 10880 bytes, so 21 blocks and 16 units, packed as 0x1015.
    const uint32_t rest = high ? (w >> 2) & 0x3F : (w >> 3) & 0x3F;
    bWriteReg(tv3::kRegPacking, uint16_t(rest << 8 | k));
    // A partly filled block counts as a whole one. At 3648 rows the 8-bit line above gives 11 *
    // 3648 = 40128, and the high-depth one 22 * 3648 = 80256, which needs the high register.
    const uint32_t blocks = (rest == 0 ? k : k + 1) * h;
    bWriteReg(tv3::kRegBlocksLow, uint16_t(blocks));
    bWriteReg(tv3::kRegBlocksHigh, uint16_t(blocks >> 16));
    bWriteReg(tv3::kRegUpdate, 1);

    if (triggerMode_ == 0)
        bSetFrameCount(kContinuous);
}

// Stop (0) and continuous (0xFFFF) first run a full stop pass that also ends a long exposure. With
// an exposure of at most 5 s, every request then goes through the common tail, which clears,
// flushes, restarts and writes the count.
HRESULT CTamrikV3::bSetFrameCount(uint16_t n)
{
    const uint32_t exposure = currentExposure();
    HRESULT hr;
    if (n == 0) {
        if (FAILED(hr = writeList(kStopList, std::size(kStopList))))
            return hr;
        if (FAILED(hr = bFlushReq()))
            return hr;
        writeListStopping(kRestartList, std::size(kRestartList));
        longExposure_ = 0;
    } else if (n == kContinuous) {
        if (FAILED(hr = writeList(kStopList, std::size(kStopList))))
            return hr;
        if (FAILED(hr = bFlushReq()))
            return hr;
        if (FAILED(hr = writeList(kRestartList, std::size(kRestartList))))
            return hr;
        if (FAILED(hr = bWriteReg(tv3::kRegFrameCount, kContinuous)))
            return hr;
        longExposure_ = 0;
    }

    // Exactly 5000000 us still takes the ordinary path. A rejected count has written nothing to
    // the board, since the stop pass runs only for 0 and continuous.
    if (exposure > tamrik::kLongExposureUs) {
        switch (tamrik::longExposureRequest(n)) {
        case tamrik::LongRequest::Done:
            return 0;
        case tamrik::LongRequest::Reject:
            return E_INVALIDARG;
        case tamrik::LongRequest::Arm:
            break;
        }
        if (FAILED(hr = writeList(kArmList, std::size(kArmList))))
            return hr;
        if (FAILED(hr = bFlushReq()))
            return hr;
        if (FAILED(hr = writeList(kLongStartList, std::size(kLongStartList))))
            return hr;
        longExposure_ = 1;
        return 0;
    }

    // Only a finite count can find the flag still set here, for instance after the exposure was
    // shortened; stop and continuous have cleared it above.
    if (longExposure_ != 0 && FAILED(hr = writeList(kLeaveLongList, std::size(kLeaveLongList))))
        return hr;
    if (FAILED(hr = bWriteReg(tv3::kRegFrameCount, 0)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bFlushReq()))
        return hr;
    if (FAILED(hr = writeList(kRestartList, std::size(kRestartList))))
        return hr;
    if (FAILED(hr = bWriteReg(tv3::kRegFrameCount, n)))
        return hr;
    longExposure_ = 0;
    return 0;
}

// ---- Fan, black level, temperature, version ---------------------------------------

HRESULT CTamrikV3::bSetFanSpeed(uint16_t speed)
{
    return bWriteReg(tv3::kRegFan, speed);
}

// An 8-bit level of 8 and a high-depth level of 128 both send 32.
HRESULT CTamrikV3::bSetBlackLevel(uint16_t level)
{
    // The level arrives in the current format's units; the sensor takes
    // 10-bit units, of which only the low byte is sent.
    const uint16_t v = highDepth() ? uint16_t(level >> 2) : uint16_t(level << 2);
    return sensorWrite(tv3::kSensorBlackLevel, uint8_t(v));
}

HRESULT CTamrikV3::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return sensorTemperature(tenthsCelsius);
}

HRESULT CTamrikV3::GetFpgaVersion(uint16_t* out)
{
    uint16_t v = 0;
    // Reading into a local leaves the caller's value unchanged on failure, and a null out still
    // performs the read and reports its result.
    const HRESULT hr = bReadRegRaw(tv3::kVersionRegister, &v);
    if (out != nullptr && SUCCEEDED(hr))
        *out = v;
    return hr;
}

// ---- Open, frames, start and stop ---------------------------------------------------

HRESULT CTamrikV3::OpenUSB(PlBase& params)
{
    attachParams(params);
    // The two zeros ask for no extra pause between polls and no version read after the match.
    return openWithChipId({tv3::kChipIdRegister, tv3::kChipId, 0, 0});
}

int CTamrikV3::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel)
{
    if (node == nullptr)
        return kGrabFailed;
    // Summed in 64 bits and capped, so an oversized frame cannot wrap to a small byte count;
    // grabFrame then refuses a size the node cannot hold.
    const uint64_t bytes = uint64_t(windowFrameBytes(params, *node, width, height)) + tv3::kTrailerBytes;
    return grabFrame(params, node, uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)), cancel);
}

HRESULT CTamrikV3::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    attachParams(params);
    params.InitPipeLineStep1(resolution);
    return SensorInit();
}

void CTamrikV3::StopStream(PlBase&)
{
    bWriteReg(tv3::kRegFan, 0);
    bSetFrameCount(0);
}

HRESULT CTamrikV3::SensorInit()
{
    // Three fixed entries precede the startup table; adding another one means raising the 3.
    RegPair start[3 + tv3::kSensorStartup.size()];
    size_t n = 0;
    start[n++] = pause(100);
    start[n++] = sensorPair(tv3::kSensorState, 0x03);
    start[n++] = pause(10);
    for (const tv3::PortWrite& w : tv3::kSensorStartup)
        start[n++] = {w.port, w.value};
    HRESULT hr = writeList(start, n);
    if (FAILED(hr))
        return hr;

    bWriteReg(tv3::kRegDepth, highDepth() ? 1 : 0);
    sensorWrite(tv3::kSensorState, 0x02);
    sensorWrite(tv3::kSensorLongExposure, 0x00);
    sensorWrite(0x1A, 0x00);

    // Writes readout, full window and speed before kRunList takes the sensor state from 0x02 to
    // 0x00.
    ApplyResolution();

    if (FAILED(hr = writeList(kRunList, std::size(kRunList))))
        return hr;
    // WriteWindow has already requested continuous frames in mode 0, but before kRunList, so the
    // request is repeated once the sensor runs.
    if (triggerMode_ == 0)
        bSetFrameCount(kContinuous);
    return bWriteReg(tv3::kRegFan, params_ != nullptr ? params_->fan_ : 0);
}

HRESULT CTamrikV3::ApplyResolution()
{
    const uint8_t res = currentResolution();
    const bool high = highDepth();
    if (res <= 3) {
        const tv3::Readout& r = tv3::kReadouts[res];
        // Seven is the most this list takes: five sensor registers from 0x03 to 0x07, the readout
        // number and, at resolution 0, the depth.
        RegPair list[7];
        size_t n = 0;
        for (uint8_t i = 0; i < 5; ++i) {
            uint8_t data = r.sensor[i];
            if (res == 0 && high && i == 2)
                data = tv3::kMode0HighReg05;
            if (res == 0 && high && i == 3)
                data = tv3::kMode0HighReg06;
            list[n++] = sensorPair(uint8_t(0x03 + i), data);
        }
        list[n++] = {tv3::kRegReadout, res};
        if (res == 0) {
            // Resolution 0's list ends with the depth write.
            list[n++] = {tv3::kRegDepth, uint16_t(high ? 1 : 0)};
            writeListStopping(list, n);
        } else {
            writeListStopping(list, n);
            bWriteReg(tv3::kRegDepth, high ? 1 : 0);
        }
    }
    // Changing resolution discards an earlier window and goes back to the model's full size for
    // it.
    const ModelV2* m = model();
    if (m != nullptr && res < kMaxResolutions)
        WriteWindow(m->res[res].width, m->res[res].height, 0, 0);
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // WriteWindow drops the result of its own speed call, and is skipped without a model record,
    // so the speed is set again here to report success or failure.
    return params_->tSetSpeed(params_->speed_, true);
}

}  // namespace pharnox
