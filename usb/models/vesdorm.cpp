// CVESDORM and CVESDORMV4: exposure, gain, line length, window and transfer
// plans, start-ups, triggers, cooler, heater, fan, LED and frame trailers of
// the VESDORM cameras.
#include "usb/models/vesdorm.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "usb/models/tamrik_timing.h"
#include "params/window_frame_bytes.h"
#include "usb/wire/frame_buffer.h"
#include "usb/wire/register_key.h"

namespace pharnox {

namespace vd = usb::wire::vesdorm;

// Sends the hardware reset, sets readout and depth on the board, writes three sensor registers,
// then loads list A. The caller supplies sensorWrite because this function holds just the CUsb,
// which has no sensor access of its own here. Results of the three sensor writes are dropped,
// while a failed reset, board list or list A transfer is returned to the caller.
HRESULT sonyBoardReset(CUsb& usb, const SonyBoardReset& steps,
                       const std::function<HRESULT(uint16_t reg, uint8_t value)>& sensorWrite)
{
    PHARNOX_TRACE("%s", "ResetHW");
    HRESULT hr = usb.VenReq({0, vd::kReqHardwareReset, 0, 0}, nullptr, 0, nullptr, true);
    if (FAILED(hr))
        return hr;
    // The first pause row gives the board time after the reset before it is written to; the second
    // separates the readout mode from the depth word.
    const RegPair board[] = {
        {kRegPause, 50},
        {steps.readoutRegister, steps.readout},
        {kRegPause, 10},
        {vd::kFpgaDepth, uint16_t(steps.highDepth ? 1 : 0)},
    };
    // bWriteRegList counts 16-bit words, two for each pair, so these four rows pass 8. The bulk
    // calls below take a size in bytes instead; mixing the two up would send the wrong length.
    if (FAILED(hr = usb.bWriteRegList(board, uint32_t(2 * std::size(board)))))
        return hr;
    (void)sensorWrite(vd::kSensorStandby, 0x13);
    (void)sensorWrite(vd::kSensorOutput, 0x10);
    (void)sensorWrite(0x303C, 1);
    // The same list goes out in one of two layouts: records that carry a target beside register
    // and value, or plain register and value pairs. The fourth generation asks for records.
    if (steps.listAAsRecords) {
        const auto listA = sonyRecords(vd::kListA);
        return usb.bWriteHwBulk(uint32_t(listA.size() * sizeof(HwBulkRecord)), listA.data());
    }
    const auto listA = sonyPairs(vd::kListA);
    return usb.bWriteRegBulk(uint32_t(listA.size() * sizeof(RegPair)), listA.data());
}

// Raises the buffer reset register, flushes the requests, and lowers it again. Each step depends
// on the one before, so the first failure is returned and the rest is left out;
// CVESDORMV4::bApplyMode uses that result to decide whether to start the stream.
HRESULT bufferResetPulse(CUsb& usb)
{
    HRESULT hr;
    if (FAILED(hr = usb.bWriteReg(vd::kFpgaBufferReset, 1)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = usb.bFlushReq()))
        return hr;
    plat::sleepMs(30);
    if (FAILED(hr = usb.bWriteReg(vd::kFpgaBufferReset, 0)))
        return hr;
    plat::sleepMs(1);
    return 0;
}

using vd::Mode;
using vd::Row;

namespace {

// Line lengths by speed level and mode (full, 2x2, 2048 crop, 1360 crop),
// as {USB 3 8-bit, USB 3 high, USB 2 8-bit, USB 2 high}.
constexpr std::array<std::array<std::array<uint16_t, 4>, 4>, 3> kLines = {{
    {{{2480, 4960, 25500, 42000}, {3900, 7800, 39600, 63000}, {2400, 2400, 12000, 18000}, {1620, 1620, 3200, 6400}}},
    {{{1650, 3300, 16800, 33600}, {1950, 3900, 19800, 39600}, {1200, 1200, 6000, 12000}, {810, 810, 1920, 3840}}},
    {{{1320, 2640, 12900, 25800}, {1200, 2400, 12000, 24000}, {720, 720, 3300, 6600}, {520, 520, 1500, 3000}}},
}};
// Used for speed levels of 3 and up, which have no row in kLines, whatever the mode, depth or
// link.
constexpr uint32_t kLineLengthAboveTable = 736;
// Frame count written when no trigger mode is set, so the board keeps delivering frames.
// bSoftTrigger on the fourth generation passes its count to the same register, so a count of 65535
// means the same there.
constexpr uint16_t kContinuous = 0xFFFF;
constexpr uint32_t kChipIdExtraPauseMs = 0;

// Maps a mode to the second index of kLines. FourK has no row of its own and shares the full one;
// the return after the switch keeps the index in range for a value outside the enumeration.
size_t lineRow(Mode m)
{
    switch (m) {
    case Mode::Full:
    case Mode::FourK:
        return 0;
    case Mode::Binned:
        return 1;
    case Mode::Crop2048:
        return 2;
    case Mode::Crop1360:
        return 3;
    }
    return 3;
}

// The target travels in each record, so one bulk list can mix board and sensor registers in a
// fixed order, as the fourth generation's exposure and window lists do.
constexpr HwBulkRecord fpga(uint16_t reg, uint16_t value) { return {vd::kTargetFpga, reg, value}; }
constexpr HwBulkRecord sensorRecord(uint16_t reg, uint16_t value) { return {vd::kTargetSensor, reg, value}; }
}  // namespace

// ---- Shared -------------------------------------------------------------------------------

CVesdormBase::CVesdormBase(uint16_t tecTargetRegister, const CurrentMode* currentMode, const ModelEntry* model,
                           Implcfg* cfg, const char* path)
    : CSonyCmos(currentMode, model, cfg, path), tecTargetRegister_(tecTargetRegister)
{
}

// Without a parameter object the camera counts as 8-bit, so the helpers that ask for the depth
// work before attachParams has run.
bool CVesdormBase::highDepth() const
{
    return params_ != nullptr && params_->IsHighBitDepth();
}

// Picks the column as 0 for USB 3 timing or 2 otherwise, plus 1 for high depth. Level 1, binned,
// USB 2 timing, high depth gives kLines[1][1][3] = 39600. The level is checked first because it is
// the one index that comes from outside.
uint32_t CVesdormBase::tableLineLength(uint16_t level, Mode mode) const
{
    if (level >= kLines.size())
        return kLineLengthAboveTable;
    return kLines[level][lineRow(mode)][(usb3Timing() ? 0 : 2) + (highDepth() ? 1 : 0)];
}

// Solves gain = 2048 / (2048 - code) for the code: a gain of 1 gives 0, 2 gives 1024, 4 gives
// 1536. The fraction is cut off, not rounded. x must not be 0; both callers test for x > 0 before
// they call.
uint16_t CVesdormBase::analogCode(double x)
{
    return uint16_t(int32_t(2048.0 - 2048.0 / x) & 0x7FF);
}

// The register's scale depends on the depth: an 8-bit level is multiplied by 4, a high-depth level
// divided by 16. Level 50 in 8-bit writes 200, level 800 in high depth writes 50. The same level
// therefore means something else after a depth change and has to be written again.
HRESULT CVesdormBase::bSetBlackLevel(uint16_t level)
{
    const uint32_t b = highDepth() ? level >> 4 : (uint32_t(level) * 4) & 0x3FFF;
    return sensorWrite(vd::kSensorBlackLevel, uint8_t(b));
}

// Treats a gain other than 0 as on. The returned status is that of reapplying the exposure gain,
// not of the sensor write.
HRESULT CVesdormBase::bSetConversionGain(uint8_t gain)
{
    sensorWrite(vd::kSensorConversionGain, gain != 0 ? 1 : 0);
    // The gain follows the new state (the fourth generation doubles it).
    return params_ != nullptr ? PlBase::CallExpoGain(params_) : E_UNEXPECTED;
}

// The register differs by generation and comes from the constructor: 0x2600 or 0x4300. The cast
// keeps the low 16 bits, so a negative target goes out in two's complement: -100 is sent as 65436.
HRESULT CVesdormBase::bSetTecTarget(int32_t target)
{
    plat::sleepMs(20);
    return bWriteReg(tecTargetRegister_, uint16_t(target));
}

// Answers from the stored version without touching the device, and succeeds even when out is null.
HRESULT CVesdormBase::GetFpgaVersion(uint16_t* out)
{
    if (out != nullptr)
        *out = fpgaVersion_;
    return 0;
}

// An all-zero rectangle stands for the whole frame of the current resolution. Others are passed on
// as they are, with no alignment or minimum size applied here; RealRoi is what brings a request
// onto the grid.
void CVesdormBase::bSetRoi(const CamRect& rect)
{
    const CamRect r = rect;
    if (r == CamRect{}) {
        const vd::Size s = resolutionSize(currentResolution());
        programWindow(0, 0, s.width, s.height);
        return;
    }
    programWindow(uint32_t(r.left), uint32_t(r.top), uint32_t(r.right - r.left), uint32_t(r.bottom - r.top));
}

HRESULT CVesdormBase::sensorWrite(uint16_t reg, uint8_t value)
{
    return sonySensorWrite(reg, value);
}

// Writes the rows in order and stops at the first failure. A row whose register is kPauseRow is
// not sent: its value is a wait in milliseconds, which lets a start-up list carry its own timing.
HRESULT CVesdormBase::sensorWrites(const Row* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].reg == vd::kPauseRow) {
            plat::sleepMs(rows[i].value);
            continue;
        }
        const HRESULT hr = sensorWrite(rows[i].reg, rows[i].value);
        if (FAILED(hr))
            return hr;
    }
    return 0;
}

// ---- First generation ----------------------------------------------------------------------

CVESDORM::CVESDORM(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CVesdormBase(0x2600, currentMode, model, cfg, path)
{
}

// Indexes above 3 are clamped to the last entry, so an unexpected resolution cannot read past the
// table.
vd::Size CVESDORM::resolutionSize(uint8_t index) const
{
    return vd::kSizesV1[std::min<uint8_t>(index, 3)];
}

// Turns microseconds into a count of lines and writes it as the distance between frame length and
// shutter: the exposure is frame - shutter lines. It relies on lineLength_ from bSetSpeed and,
// outside the crops, roiHeight_ from programWindow, so a change of either makes the written values
// out of date.
HRESULT CVESDORM::bSetExpoTime(uint32_t us, uint32_t)
{
    const uint32_t L = uint32_t(lineLength_);
    uint64_t n = 0;
    if (L != 0) {
        // Adding L / 2 rounds to the nearest line. The 64-bit product keeps long exposures from
        // overflowing. A count beyond 32 bits becomes 0, and the lower bound below then raises it
        // to 4 lines.
        n = (uint64_t(us) * vd::kClocksPerUsV1 + L / 2) / L;
        if (n > 0xFFFFFFFFull)
            n = 0;
    }
    const Mode m = mode();
    // Shortest frame length for the window: binned frames take half as many sensor lines as the
    // window has rows. A window height of 2000 gives 1100 when binned and 2100 in full mode; the
    // crops use a fixed 1200.
    uint64_t frame = m == Mode::Binned ? roiHeight_ / 2 + 100u : m == Mode::Full ? roiHeight_ + 100u : 1200u;
    const uint64_t minShutter = m == Mode::Full ? 12 : 8;
    uint8_t longLow = 0, longHigh = 0;
    uint64_t shutter;
    if (n < 4)
        n = 4;
    if (n > 0xFFFF) {
        // Beyond the frame-length register: the sensor's long-exposure mode
        // counts in thousands of lines.
        longLow = 0xE7;
        longHigh = 3;
        // Whole thousands only: n = 100000 gives a frame length of 100, and 70999 gives 70.
        frame = n / 1000;
        shutter = minShutter;
    } else if (n + minShutter < frame) {
        // The exposure fits in the shortest frame, so the frame rate stays and the shutter moves.
        // In full mode with a height of 2000, n = 500 gives shutter 2100 - 500 = 1600.
        shutter = frame - n;
    } else {
        shutter = minShutter;
        // The exposure no longer fits, so the frame grows around it. In full mode n = 3000 gives
        // frame 3012 and shutter 12, again 3000 lines apart. Near the 16-bit limit the frame
        // length stops at 0xFFFF.
        frame = n > 0xFFF6 ? 0xFFFF : n + minShutter;
    }
    // The hold around the rows makes the sensor take shutter and frame length together; applied
    // one by one, a frame could be exposed with a new shutter and an old length.
    const Row rows[] = {
        {vd::kSensorHold, 1},
        {vd::kSensorShutterLow, uint8_t(shutter)},
        {vd::kSensorShutterHigh, uint8_t(shutter >> 8)},
        {vd::kSensorLongLow, longLow},
        {vd::kSensorLongHigh, longHigh},
        {vd::kSensorFrameLength, uint8_t(frame)},
        {uint16_t(vd::kSensorFrameLength + 1), uint8_t(frame >> 8)},
        {uint16_t(vd::kSensorFrameLength + 2), uint8_t((frame >> 16) & 0x0F)},
        {vd::kSensorHold, 0},
    };
    return sensorWrites(rows, std::size(rows));
}

// Splits the gain into a digital step of 2, 4 or 8 and an analog rest, which stays between 10 and
// 20 once a digital step is on. 5000 percent is 50, so digital is 2, the rest is 12.5 and the
// analog code is 1884. Requests above 160 times are capped, and 0 writes code 0.
HRESULT CVESDORM::bSetExpoGain(uint16_t percent)
{
    double x = std::min(160.0, percent / 100.0);
    uint8_t digital = 0;
    if (x >= 80)
        digital = 3, x /= 8;
    else if (x >= 40)
        digital = 2, x /= 4;
    else if (x >= 20)
        digital = 1, x /= 2;
    // Below unity the code would be negative; 11 bits keep what the sensor reads.
    const uint16_t a = x > 0 ? analogCode(x) : 0;
    const Row rows[] = {
        {vd::kSensorHold, 1},       {vd::kSensorGainLow, uint8_t(a)}, {vd::kSensorGainHigh, uint8_t(a >> 8)},
        {vd::kSensorDigitalGain, digital}, {vd::kSensorHold, 0},
    };
    return sensorWrites(rows, std::size(rows));
}

// lineLength_ is the divisor in bSetExpoTime, so it is stored along with the sensor write. The
// exposure registers hold a number of lines: until they are written again, the exposure time
// stretches or shrinks with the new length.
HRESULT CVESDORM::bSetSpeed(uint16_t level, bool)
{
    const uint32_t L = tableLineLength(level, mode());
    lineLength_ = int32_t(L);
    const auto rows = vd::lineLengthRows(L);
    return sensorWrites(rows.data(), rows.size());
}

// Fits a requested window to what programWindow can set. The request is copied before out is
// written, so both may be the same object. For triggered frames it returns the all-zero rectangle,
// which bSetRoi reads as the whole frame.
CamRect* CVESDORM::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    // Triggered frames are always whole frames.
    if (triggerMode_ != 0) {
        *out = CamRect{};
        return out;
    }
    const Mode m = mode();
    // Edges move outward to the grid, so the result covers the request. Outside the crops with a
    // grid of 24, left 30 and right 100 become 24 and 120; that width of 96 is under the minimum
    // of 120 and is widened below.
    const int32_t grid = vd::isCrop(m) ? 8 : 24;
    CamRect r = requested;
    r.top = tamrik::alignDown(r.top, 4);
    r.bottom = tamrik::alignUp(r.bottom, 4);
    r.left = tamrik::alignDown(r.left, grid);
    r.right = tamrik::alignUp(r.right, grid);
    // The crops are aligned and nothing more: an all-zero request stays all zero there, and
    // bSetRoi turns it into the whole frame.
    if (!vd::isCrop(m)) {
        const vd::Size s = resolutionSize(currentResolution());
        const int32_t fullW = int32_t(s.width), fullH = int32_t(s.height);
        if (r == CamRect{}) {
            r = {0, 0, fullW, fullH};
        } else {
            if ((r.left == 0 && r.right == 0) || r.right - r.left < 120)
                tamrik::widen(r.left, r.right, fullW, 120);
            const int32_t minH = m == Mode::Full ? 1080 : 64;
            if (r.bottom - r.top < minH)
                tamrik::widen(r.top, r.bottom, fullH, minH);
        }
    }
    *out = r;
    return out;
}

// Programs the window in three places that must agree: the sensor (not for crops), the board's
// crop, and the transfer plan that says how many blocks a frame has. The returned status is that
// of reapplying the speed, or E_UNEXPECTED with no parameter object; the register writes do not
// show in it.
HRESULT CVESDORM::programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Stored before anything else because bSetExpoTime derives its shortest frame length from it.
    roiHeight_ = uint16_t(h);
    const Mode m = mode();
    const bool fresh = newTransfer();
    if (!vd::isCrop(m)) {
        const vd::WindowScheme& scheme =
            m == Mode::Full ? vd::kWindowFull : fresh ? vd::kWindowBinned : vd::kWindowBinnedOld;
        const auto rows = vd::windowRows(scheme, x, y, w, h);
        (void)sensorWrites(rows.data(), rows.size());
    }
    // Boards with the newer transfer count the width in units of 4 pixels, older ones in units of
    // 8: a width of 1200 is written as 300 or 150.
    uint32_t width = fresh ? w >> 2 : w >> 3;
    // In full and binned modes the sensor itself moves the window, so the board's offsets are
    // constants. In a crop the board does the moving: x = 400 and y = 100 give left 104 and top
    // 110 on a newer board, left 54 on an older one.
    uint32_t left, top;
    if (m == Mode::Full)
        left = 8, top = fresh ? 36 : 4;
    else if (m == Mode::Binned)
        left = fresh ? 6 : 2, top = fresh ? 16 : 2;
    else
        left = (fresh ? x >> 2 : x >> 3) + 4, top = y + 10;
    const RegPair crop[] = {
        {vd::kFpgaCropWidthV1, uint16_t(width)},
        {vd::kFpgaCropHeightV1, uint16_t(h)},
        {vd::kFpgaCropLeftV1, uint16_t(left)},
        {vd::kFpgaCropTopV1, uint16_t(top)},
    };
    for (const RegPair& p : crop) {
        if (FAILED(bWriteReg(p.reg, p.value)))
            break;
    }
    // The older board sends a crop's rows in pairs.
    const bool paired = !fresh && vd::isCrop(m);
    // Twice the width and half the height describe the same number of pixels, so pairing changes
    // how the rows are split, not the frame's size.
    const vd::RowPlan plan = vd::rowPlan(paired ? 2 * w : w, paired ? h / 2 : h, fresh, highDepth());
    bWriteReg(usb::wire::kRegTransferRest, uint16_t(plan.r << 8 | plan.q));
    bWriteReg(usb::wire::kRegTransferLow, uint16_t(plan.blocks));
    bWriteReg(usb::wire::kRegTransferHigh, uint16_t(plan.blocks >> 16));
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // The current level is applied again after the window; without a parameter object there is no
    // level to take.
    return params_->tSetSpeed(params_->speed_, true);
}

// Same pulse as bufferResetPulse, but it carries on after a failed write, so the closing 0 is
// still sent.
void CVESDORM::bufferReset()
{
    // Boards before version 1024 have no buffer to reset.
    if (!newTransfer())
        return;
    bWriteReg(vd::kFpgaBufferReset, 1);
    plat::sleepMs(1);
    bFlushReq();
    plat::sleepMs(30);
    bWriteReg(vd::kFpgaBufferReset, 0);
    plat::sleepMs(1);
}

HRESULT CVESDORM::bFlush()
{
    bufferReset();
    return 0;
}

// Brings the sensor from standby to running: board readout and depth, register lists, window, a
// first exposure and gain, then the run sequence. It leaves the whole-frame window set, which is
// why the restart paths call ReapplyRoi afterwards.
HRESULT CVESDORM::SensorStartup()
{
    // In trigger mode 1 the start-up is left to bSoftTrigger, which sets restart_ around its call.
    // A call from StartStream in that mode returns here at once.
    if (triggerMode_ == 1 && !restart_)
        return 0;
    const Mode m = mode();
    plat::sleepMs(50);
    // The crops use their resolution index as the readout value; full and binned have the fixed
    // values 1 and 0.
    const uint16_t readout = m == Mode::Full ? 1 : m == Mode::Binned ? 0 : currentResolution();
    HRESULT hr = bWriteReg(vd::kFpgaReadoutV1, readout);
    if (FAILED(hr))
        return hr;
    plat::sleepMs(10);
    bWriteReg(vd::kFpgaDepth, highDepth() ? 1 : 0);
    const Row reset[] = {{vd::kPauseRow, 50}, {vd::kSensorStandby, 0x13}, {0x3008, 0}, {0x3019, 0}};
    (void)sensorWrites(reset, std::size(reset));
    if (params_ != nullptr)
        params_->ApplyBlackLevel();
    sensorWrite(vd::kSensorConversionGain, params_ != nullptr && params_->GetCG() != 0 ? 1 : 0);
    sensorWrite(vd::kSensorOutput, 0x30);
    sensorWrite(0x303C, 1);
    const auto listA = sonyPairs(vd::kListA);
    if (FAILED(hr = bWriteRegBulk(uint32_t(listA.size() * sizeof(RegPair)), listA.data())))
        return hr;
    plat::sleepMs(10);
    sensorWrite(vd::kSensorStandby, 0x12);
    sensorWrite(0x3A43, 0);
    sensorWrite(0x310B, 0);
    const auto main = sonyPairs(vd::kMainV1);
    if (FAILED(hr = bWriteRegBulk(uint32_t(main.size() * sizeof(RegPair)), main.data())))
        return hr;
    std::vector<RegPair> modeList;
    switch (m) {
    case Mode::Full:
        modeList = sonyPairs(vd::kModeFullV1);
        break;
    case Mode::Binned:
        modeList = highDepth() ? sonyPairs(vd::kModeBinnedHighV1) : sonyPairs(vd::kModeBinned8V1);
        break;
    case Mode::Crop2048:
        modeList = sonyPairs(vd::kModeCrop2048V1);
        break;
    default:
        modeList = sonyPairs(vd::kModeCrop1360V1);
        break;
    }
    (void)bWriteRegBulk(uint32_t(modeList.size() * sizeof(RegPair)), modeList.data());
    const vd::Size full = resolutionSize(currentResolution());
    // Comes before the exposure, since bSetExpoTime needs the roiHeight_ set here.
    programWindow(0, 0, full.width, full.height);
    // A short provisional 100 microseconds for the start; the user's exposure follows once the
    // sensor runs.
    bSetExpoTime(100, 0);
    if (params_ != nullptr)
        PlBase::CallExpoGain(params_);
    // Ends standby in two steps, from 2 to 0, with waits between. The output register moves from
    // the 0x30 written during set-up to 0x20 only after standby is over.
    const Row run[] = {
        {vd::kPauseRow, 20}, {vd::kSensorStandby, 2}, {0x35E5, 0x92},      {0x35E5, 0x9A},     {vd::kSensorStandby, 0},
        {vd::kPauseRow, 10}, {vd::kSensorOutput, 0x20}, {0x3017, 0xA8}, {vd::kPauseRow, 100},
    };
    if (FAILED(hr = sensorWrites(run, std::size(run))))
        return hr;
    if (newTransfer())
        bWriteReg(vd::kFpgaReady, 1);
    if (params_ != nullptr)
        PlBase::CallExpoTime(params_);
    // Time for the sensor to settle; the USB 2 link at the slow levels of
    // the large modes needs longer.
    uint32_t settle = 300;
    const uint16_t speed = params_ != nullptr ? params_->speed_.load() : uint16_t(0);
    const bool high = highDepth();
    if (!usb3Timing()) {
        if (m == Mode::Full || m == Mode::Binned) {
            constexpr uint32_t k8[] = {1300, 600, 500};
            constexpr uint32_t kHigh[] = {1800, 1300, 900};
            // The tables have three entries, so level 3 and above keep the 300 ms. Over USB 2,
            // level 0 in a large mode waits 1300 ms in 8-bit and 1800 ms in high depth.
            if (speed < 3)
                settle = high ? kHigh[speed] : k8[speed];
        } else if (m == Mode::Crop2048 && speed == 0) {
            settle = high ? 700 : 300;
        }
    }
    plat::sleepMs(settle);
    return bWriteReg(vd::kFpgaFan, params_ != nullptr ? params_->fan_ : 0);
}

// Stops the stream, runs the start-up, restores the window and clears the buffer before starting
// again, so that data from the old settings does not lead the new stream. A failed start-up leaves
// the stream stopped.
HRESULT CVESDORM::restartStream()
{
    bLegacyInit(0);
    HRESULT hr = SensorStartup();
    if (FAILED(hr))
        return hr;
    ReapplyRoi(binnedWidth(), binnedHeight());
    plat::sleepMs(10);
    bufferReset();
    return bLegacyInit(3);
}

// In a trigger mode nothing is sent: the next software trigger runs the whole start-up, which
// picks up the new depth then.
void CVESDORM::bApplyMode(bool)
{
    if (triggerMode_ != 0)
        return;
    restartStream();
}

// Works from triggerMode_, which must already hold the new mode, and ignores the argument. The
// stream is stopped in either case; it starts again here only for mode 0, while the trigger modes
// wait for bSoftTrigger.
void CVESDORM::bSetTriggerMode(uint8_t)
{
    {
        std::lock_guard lock(triggerMutex_);
        restartsPending_ = 0;
    }
    bWriteReg(vd::kFpgaDepth, triggerDepthWord());
    plat::sleepMs(20);
    bLegacyInit(0);
    plat::sleepMs(20);
    bFlushReq();
    plat::sleepMs(30);
    if (triggerMode_ != 0)
        return;
    HRESULT hr = SensorStartup();
    if (FAILED(hr))
        return;
    ReapplyRoi(binnedWidth(), binnedHeight());
    plat::sleepMs(10);
    bufferReset();
    bLegacyInit(3);
}

// The mutex is held for the whole restart, so DevGrabFrame cannot stop the stream halfway through
// it.
HRESULT CVESDORM::bSoftTrigger(uint16_t count)
{
    std::lock_guard lock(triggerMutex_);
    if (count == 0) {
        // Stop and cancel: the stream stops and no restart waits.
        restartsPending_ = 0;
        bLegacyInit(0);
        return bFlushReq();
    }
    // One restart per trigger, whatever the count: each restart yields one
    // frame, after which the frame reader stops the stream again.
    restart_ = true;
    HRESULT hr = bLegacyInit(0);
    // Failures fall through the checks instead of returning, so that restart_ is cleared on either
    // outcome. Left set, it would let a later SensorStartup run in trigger mode 1 when it should
    // be skipped.
    if (SUCCEEDED(hr)) {
        bufferReset();
        hr = SensorStartup();
    }
    if (SUCCEEDED(hr)) {
        ReapplyRoi(binnedWidth(), binnedHeight());
        plat::sleepMs(10);
        bufferReset();
        hr = bLegacyInit(3);
    }
    restart_ = false;
    if (FAILED(hr))
        return hr;
    // Counted after the restart has succeeded; a failed one yields no frame that could take it off
    // again.
    ++restartsPending_;
    return 0;
}

HRESULT CVESDORM::bSetHeat(uint16_t level)
{
    if (level == 0) {
        bWriteReg(0x2500, 0);
        return 0;
    }
    bWriteReg(0x4700, heaterValue(level));
    return bWriteReg(0x4500, 1);
}

HRESULT CVESDORM::bSetTec(uint32_t on)
{
    return tecSwitchFirstGen(on);
}

HRESULT CVESDORM::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return readBoardTemperature(vd::kFpgaTemperatureV1, true, tenthsCelsius);
}

HRESULT CVESDORM::bSetRealTime(uint8_t mode)
{
    return bWriteReg(usb::wire::kRegBufferSlots, mode);
}

HRESULT CVESDORM::OpenUSB(PlBase& params)
{
    attachParams(params);
    return openWithChipId({vd::kChipIdRegisterV1, vd::kChipId, kChipIdExtraPauseMs, vd::kVersionRegister});
}

// Reads one frame and, in a trigger mode, stops the stream after it. A grab that does not return 1
// is passed on before the trailer and the restart count are touched.
int CVESDORM::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel)
{
    if (node == nullptr)
        return kGrabFailed;
    node->trailer = newTransfer() ? vd::kTrailerLong : vd::kTrailerShort;
    const uint32_t bytes = windowFrameBytes(params, *node, width, height);
    const int r = grabFrame(params, node, bytes, cancel);
    if (r != 1)
        return r;
    if (newTransfer())
        readTrailer(node, bytes, vd::kTicksPerUsV1);
    if (triggerMode_ != 0) {
        // The stop may write: whole, between the application's sequences
        // (the settings lock first, as a trigger takes them).
        const PlBase::SettingsLock settings = params.lockSettings();
        // Keep this order of settings lock before triggerMutex_ wherever both are needed; taking
        // them the other way round could deadlock against a trigger.
        std::lock_guard lock(triggerMutex_);
        // A software restart made after this frame keeps the stream running
        // for its own frame.
        if (restartsPending_ > 0)
            --restartsPending_;
        // With two triggers made before the first frame is read, the count goes from 2 to 1 and
        // the stream keeps running; the second frame brings it to 0 and stops it.
        if (restartsPending_ == 0) {
            bWriteReg(vd::kFpgaDepth, triggerDepthWord());
            bLegacyInit(0);
            bFlushReq();
        }
    }
    return r;
}

// Restarts left over from an earlier stream are dropped first; otherwise they would keep the new
// one running past its triggered frame.
HRESULT CVESDORM::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    attachParams(params);
    {
        std::lock_guard lock(triggerMutex_);
        restartsPending_ = 0;
    }
    params.InitPipeLineStep1(resolution);
    return SensorStartup();
}

void CVESDORM::StopStream(PlBase&)
{
    bWriteReg(vd::kFpgaFan, 0);
    sensorWrite(vd::kSensorOutput, 0x30);
}

// ---- Fourth generation ----------------------------------------------------------------------

CVESDORMV4::CVESDORMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CVesdormBase(0x4300, currentMode, model, cfg, path)
{
}

vd::Size CVESDORMV4::resolutionSize(uint8_t index) const
{
    return vd::kSizesV4[std::min<uint8_t>(index, 3)];
}

// Adds the value 16 from the same version that bSetTaillight requires, so the reported feature and
// the call's success go together.
uint64_t CVESDORMV4::GetFeatures()
{
    return CUsb::GetFeatures() | (fpgaVersion_ >= vd::kV4Taillight ? 16u : 0u);
}

// Same idea as the first generation, but the frame length lives in two 16-bit board registers, so
// long exposures need no separate sensor mode and the long-exposure registers are written as 0.
HRESULT CVESDORMV4::bSetExpoTime(uint32_t us, uint32_t)
{
    const uint32_t L = uint32_t(lineLength_);
    uint64_t n = 0;
    if (L != 0) {
        n = (uint64_t(us) * vd::kClocksPerUsV4 + L / 2) / L;
        if (n > 0xFFFFFFFFull)
            n = 0;
    }
    n = std::max<uint64_t>(n, 4);
    uint64_t frame, minShutter;
    // Shortest frame length by resolution index. The first two take half the window's rows: a
    // height of 2000 gives 1075 for index 0 and 1050 for index 1. The last index ignores the
    // window and uses 1182.
    switch (currentResolution()) {
    case 0:
        frame = roiHeight_ / 2 + 75, minShutter = 5;
        break;
    case 1:
        frame = roiHeight_ / 2 + 50, minShutter = 5;
        break;
    case 2:
        frame = roiHeight_ + 172, minShutter = 7;
        break;
    default:
        frame = 1182, minShutter = 7;
        break;
    }
    uint64_t shutter;
    // For index 0 and a height of 2000, n = 500 keeps the frame at 1075 and sets shutter 575; n =
    // 2000 extends the frame to 2012 with shutter 5.
    if (n + 12 < frame) {
        shutter = frame - n;
    } else {
        shutter = minShutter;
        frame = n + 12 > 0xFFFFFFFFull ? 0xFFFFFFFFull : n + 12;
    }
    const HwBulkRecord list[] = {
        sensorRecord(vd::kSensorLongLow, 0),        sensorRecord(vd::kSensorLongHigh, 0),
        sensorRecord(vd::kSensorHold, 1),           sensorRecord(vd::kSensorShutterLow, uint8_t(shutter)),
        sensorRecord(vd::kSensorShutterHigh, uint16_t(shutter >> 8)), sensorRecord(vd::kSensorHold, 0),
        fpga(vd::kFpgaFrameLengthHigh, uint16_t(frame >> 16)),   fpga(vd::kFpgaFrameLengthLow, uint16_t(frame)),
    };
    return sendRecords(list, std::size(list));
}

// No cap and no digital step here: even 65535 percent doubled gives code 2046, which still fits
// the 11 bits. With conversion gain on, 200 percent becomes a factor of 4 and code 1536, sent as
// low byte 0 and high byte 6.
HRESULT CVESDORMV4::bSetExpoGain(uint16_t percent)
{
    double x = percent / 100.0;
    // High conversion gain halves the signal per electron: twice the gain
    // keeps the image as bright.
    if (params_ != nullptr && params_->GetCG() != 0)
        x *= 2;
    const uint16_t a = x > 0 ? analogCode(x) : 0;
    const HwBulkRecord list[] = {
        sensorRecord(vd::kSensorHold, 1),
        sensorRecord(vd::kSensorGainLow, uint8_t(a)),
        sensorRecord(vd::kSensorGainHigh, uint8_t(a >> 8)),
        sensorRecord(vd::kSensorHold, 0),
    };
    return sendRecords(list, std::size(list));
}

// Rewrites the frame buffer rate for the current window, then sets two line lengths: L for the
// board, kept in lineLength_ for the exposure, and S for the sensor. Exposure has to follow L,
// since the board sets the pace.
HRESULT CVESDORMV4::bSetSpeed(uint16_t level, bool)
{
    rate_ = bWriteFrameBuffer(roiWidth_, roiHeight_, highDepth());
    const uint8_t index = currentResolution();
    const uint32_t L = tableLineLength(level, vd::modeV4(index));
    lineLength_ = int32_t(L);
    bWriteReg(vd::kFpgaLineLength, uint16_t(L));
    // The sensor runs at a fixed line length of its mode; the FPGA paces
    // the lines.
    const bool high = highDepth();
    // Index 2 keeps S equal to L, so there the sensor does follow the speed level.
    uint32_t S = L;
    if (index == 0 || index == 1)
        S = high ? 2500 : 1280;
    else if (index == 3)
        S = high ? 960 : 540;
    const auto list = sonyRecords(vd::lineLengthRows(S));
    return sendRecords(list.data(), list.size());
}

// Unlike the first generation, crops get the minimum size too and trigger modes keep their window.
// With the grid of 16, left 100 and right 200 become 96 and 208; that width of 112 is then widened
// to 128.
CamRect* CVESDORMV4::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    CamRect r = requested;
    r.top = tamrik::alignDown(r.top, 4);
    r.bottom = tamrik::alignUp(r.bottom, 4);
    r.left = tamrik::alignDown(r.left, 16);
    r.right = tamrik::alignUp(r.right, 16);
    const vd::Size s = resolutionSize(currentResolution());
    const int32_t fullW = int32_t(s.width), fullH = int32_t(s.height);
    if (r == CamRect{}) {
        r = {0, 0, fullW, fullH};
    } else {
        if ((r.left == 0 && r.right == 0) || r.right - r.left < 128)
            tamrik::widen(r.left, r.right, fullW, 128);
        if (r.bottom - r.top < 64)
            tamrik::widen(r.top, r.bottom, fullH, 64);
    }
    *out = r;
    return out;
}

HRESULT CVESDORMV4::programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Both are kept because bSetSpeed and bApplyMode compute the buffer rate from them, and
    // bSetExpoTime uses the height.
    roiWidth_ = w;
    roiHeight_ = h;
    const uint8_t index = currentResolution();
    std::vector<HwBulkRecord> list;
    // For the first two indexes the sensor moves the window and the board's offsets are fixed. For
    // the crops the sensor's window is left alone and the board cuts: x = 512 and y = 200 give
    // left 132 and top 210.
    if (index <= 1) {
        const auto rows = vd::windowRows(index == 0 ? vd::kWindowBinned : vd::kWindowFourK, x, y, w, h);
        for (const Row& row : rows)
            list.push_back(sensorRecord(row.reg, row.value));
        list.push_back(fpga(vd::kFpgaCropWidthV4, uint16_t((w >> 2) & 0x3FFF)));
        list.push_back(fpga(vd::kFpgaCropHeightV4, uint16_t(h)));
        list.push_back(fpga(vd::kFpgaCropLeftV4, index == 0 ? 6 : 7));
        list.push_back(fpga(vd::kFpgaCropTopV4, index == 0 ? 16 : 10));
    } else {
        list.push_back(fpga(vd::kFpgaCropWidthV4, uint16_t((w >> 2) & 0x3FFF)));
        list.push_back(fpga(vd::kFpgaCropHeightV4, uint16_t(h)));
        list.push_back(fpga(vd::kFpgaCropLeftV4, uint16_t((x >> 2) + 4)));
        list.push_back(fpga(vd::kFpgaCropTopV4, uint16_t(y + 10)));
    }
    (void)sendRecords(list.data(), list.size());
    rate_ = bWriteFrameBuffer(w, h, highDepth());
    if (params_ == nullptr)
        return E_UNEXPECTED;
    return params_->tSetSpeed(params_->speed_, true);
}

// Sends the readout word ahead of the mode's rows in one list, then programs the whole frame, so
// roiWidth_ and roiHeight_ hold the full size afterwards. The status returned is that of the mode
// list, not of the window.
HRESULT CVESDORMV4::sendModeList()
{
    const uint8_t index = currentResolution();
    std::vector<HwBulkRecord> list{fpga(vd::kFpgaReadoutV4, index)};
    std::vector<HwBulkRecord> rows;
    switch (index) {
    case 0:
        rows = highDepth() ? sonyRecords(vd::kModeBinnedHighV4) : sonyRecords(vd::kModeBinned8V4);
        break;
    case 1:
        rows = sonyRecords(vd::kModeFourKV4);
        break;
    case 2:
        rows = sonyRecords(vd::kModeCrop2048V4);
        break;
    default:
        rows = sonyRecords(vd::kModeCrop1360V4);
        break;
    }
    list.insert(list.end(), rows.begin(), rows.end());
    const HRESULT hr = sendRecords(list.data(), list.size());
    const vd::Size s = resolutionSize(index);
    programWindow(0, 0, s.width, s.height);
    return hr;
}

// Full start-up after a board reset: second list, mode list, main list, post list, then frame
// count and ready word. The ready word comes last, once the rest is in place.
HRESULT CVESDORMV4::HardwareStartup()
{
    HRESULT hr = sonyBoardReset(*this, {vd::kFpgaReadoutV4, currentResolution(), highDepth(), true},
                                [this](uint16_t reg, uint8_t value) { return sensorWrite(reg, value); });
    if (FAILED(hr))
        return hr;
    const auto second = sonyRecords(vd::kListV4Second);
    if (FAILED(hr = sendRecords(second.data(), second.size())))
        return hr;
    (void)sendModeList();
    const auto main = sonyRecords(vd::kMainV4);
    (void)sendRecords(main.data(), main.size());
    const auto post = sonyRecords(vd::kPostV4);
    if (FAILED(hr = sendRecords(post.data(), post.size())))
        return hr;
    // In a trigger mode the count is not written here, so frames wait for bSoftTrigger.
    if (triggerMode_ == 0 && FAILED(hr = bWriteReg(vd::kFpgaFrameCount, kContinuous)))
        return hr;
    return bWriteReg(vd::kFpgaReady, 1);
}

HRESULT CVESDORMV4::bFlush()
{
    return bufferResetPulse(*this);
}

// Changes the depth with the stream stopped. The depth register takes the argument while the mode
// list and buffer rate ask highDepth(), so the parameter object must already hold the new depth
// when this is called.
void CVESDORMV4::bApplyMode(bool highBitDepth)
{
    bLegacyInit(0);
    plat::sleepMs(10);
    bWriteReg(vd::kFpgaDepth, highBitDepth ? 1 : 0);
    sendModeList();
    rate_ = bWriteFrameBuffer(roiWidth_, roiHeight_, highDepth());
    if (params_ != nullptr)
        params_->tSetSpeed(params_->speed_, true);
    // The stream starts again only after a successful buffer reset.
    if (FAILED(bFlush()))
        return;
    plat::sleepMs(10);
    bLegacyInit(3);
    plat::sleepMs(10);
}

// Sets the frame count to 0, flushes, pulses the buffer reset and then writes the new count.
// Clearing between the two counts keeps old data out of the new frames. A failure ends the chain,
// so the new count is not written onto a buffer that was not reset.
HRESULT CVESDORMV4::runChain(uint16_t n)
{
    HRESULT hr;
    if (FAILED(hr = bWriteReg(vd::kFpgaFrameCount, 0)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bFlushReq()))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bWriteReg(vd::kFpgaBufferReset, 1)))
        return hr;
    plat::sleepMs(1);
    if (FAILED(hr = bWriteReg(vd::kFpgaBufferReset, 0)))
        return hr;
    plat::sleepMs(1);
    return bWriteReg(vd::kFpgaFrameCount, n);
}

// Mode 0 runs on with kContinuous; the trigger modes are left at count 0 until bSoftTrigger writes
// one.
void CVESDORMV4::bSetTriggerMode(uint8_t)
{
    runChain(triggerMode_ == 0 ? kContinuous : 0);
    plat::sleepMs(20);
    bFlushReq();
    plat::sleepMs(30);
}

// The board takes the count itself, so one call can ask for several frames without a restart for
// each. A count of 0 stops and clears the buffer.
HRESULT CVESDORMV4::bSoftTrigger(uint16_t count)
{
    return runChain(count);
}

HRESULT CVESDORMV4::bSetHeat(uint16_t level)
{
    return heatFourthGen(level);
}

HRESULT CVESDORMV4::bSetTec(uint32_t on)
{
    return tecSwitchFourthGen(on);
}

HRESULT CVESDORMV4::bSetFanSpeed(uint16_t speed)
{
    return fanFourthGen(speed);
}

HRESULT CVESDORMV4::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return readBoardTemperature(vd::kFpgaTemperatureV4, false, tenthsCelsius);
}

// Turning it off restores the rate last returned by bWriteFrameBuffer, which depends on window and
// depth; turning it on writes 0.
HRESULT CVESDORMV4::bSetRealTime(uint8_t mode)
{
    return bWriteReg(usb::wire::kRegBufferSlots, mode != 0 ? 0 : rate_);
}

// State 2 is refused with E_NOTIMPL, 1 writes 1, and other values write 0. bSetLedState and
// bSetTaillight share this one register, so the later call wins.
HRESULT CVESDORMV4::ledWord(uint16_t state)
{
    if (state == 2)
        return E_NOTIMPL;
    return bWriteReg(vd::kFpgaLed, state == 1 ? 1 : 0);
}

HRESULT CVESDORMV4::bSetLedState(uint16_t, uint16_t state, uint16_t)
{
    return ledWord(state);
}

HRESULT CVESDORMV4::bSetTaillight(uint8_t on)
{
    if (fpgaVersion_ < vd::kV4Taillight)
        return E_NOTIMPL;
    return ledWord(on);
}

HRESULT CVESDORMV4::OpenUSB(PlBase& params)
{
    attachParams(params);
    return openWithChipId({vd::kChipIdRegisterV4, vd::kChipId, kChipIdExtraPauseMs, vd::kVersionRegister});
}

int CVESDORMV4::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height,
                             plat::Event* cancel)
{
    if (node == nullptr)
        return kGrabFailed;
    // The trailer is part of the transfer, so its length is added to the pixel bytes, and
    // readTrailer gets the same total. No stop follows a triggered frame as on the first
    // generation, because the board works from a frame count.
    const uint32_t bytes = windowFrameBytes(params, *node, width, height) + vd::kTrailerLong;
    const int r = grabFrame(params, node, bytes, cancel);
    if (r == 1)
        readTrailer(node, bytes, vd::kTicksPerUsV4);
    return r;
}

HRESULT CVESDORMV4::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    attachParams(params);
    params.InitPipeLineStep1(resolution);
    return HardwareStartup();
}

// The count of 0 goes out before the sensor's output register is changed, so the board is told to
// stop first.
void CVESDORMV4::StopStream(PlBase&)
{
    bWriteReg(vd::kFpgaFrameCount, 0);
    sensorWrite(vd::kSensorOutput, 0x30);
}

}  // namespace pharnox
