// CPELVANM and CPELVANMV4: exposure, gain, line length, window and transfer
// plans, start-ups, trigger modes, software trigger, global reset,
// sequencer, still switch and frame trailer of the PELVANM cameras.
#include "usb/models/pelvanm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/models/vesdorm.h"
#include "usb/wire/frame_buffer.h"

namespace pharnox {

namespace pel = usb::wire::pel;
namespace vd = usb::wire::vesdorm;
using vd::Row;

namespace {

// The register addresses that differ between the generations. Shared code goes through regs_, so
// run, mixed and high burst writes need no test of fourth_.
constexpr PelRegisters kRegistersV1{pel::kRunV1, pel::kMixedV1, pel::kBurstHighV1, false};
constexpr PelRegisters kRegistersV4{pel::kRun, pel::kMixed, pel::kBurstHigh, true};

// First-generation line lengths by level: full and 2x2 (8-bit, high bit
// depth), 2048 crop, 1360 crop; twelve times these on USB 2.
constexpr std::array<std::array<uint16_t, 4>, 3> kLinesV1 = {{
    {1760, 3520, 1000, 720},
    {880, 1760, 500, 360},
    {440, 880, 250, 180},
}};
// The product must still fit the 16-bit line length register: the largest entry, 3520, gives
// 42240.
constexpr uint32_t kUsb2FactorV1 = 12;
// Fourth generation by level and index: USB 3 (8-bit, high), USB 2 (8-bit, high).
constexpr std::array<std::array<std::array<uint16_t, 4>, 8>, 3> kLinesV4 = {{
    {{{4000, 8000, 40000, 60000}, {2400, 4800, 24000, 48000}, {4000, 8000, 40000, 60000},
      {2200, 4400, 22000, 44000}, {4000, 8000, 40000, 60000}, {2640, 5280, 26400, 52800},
      {1440, 1440, 4920, 9840}, {1040, 1040, 2240, 4480}}},
    {{{2340, 4680, 23400, 46800}, {1596, 3192, 15960, 31920}, {2340, 4680, 23400, 46800},
      {1464, 2928, 14640, 29280}, {2340, 4680, 23400, 46800}, {1756, 3512, 17560, 35120},
      {958, 958, 3272, 6544}, {692, 692, 1500, 3000}}},
    {{{1048, 2096, 11700, 23400}, {1130, 2260, 12000, 24000}, {1048, 1600, 10500, 21000},
      {1060, 2120, 11000, 22000}, {1048, 1500, 12000, 24000}, {1172, 2344, 13200, 26400},
      {650, 650, 2460, 4920}, {475, 500, 1120, 2240}}},
}};
// Used for level 3 and above whatever the resolution; the first generation instead holds such
// levels at its last table row.
constexpr uint16_t kLineLengthAboveTableV4 = 1030;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFFull;
// The floor for a line count, which also catches a count of 0 from an unset line length or an
// overflow.
constexpr uint32_t kMinLines = 4;
// The feature bit of continuous software triggering through the burst counter.
constexpr uint64_t kFeatureContinuousBurst = 0x40;

// Index groups. First generation: 0 full, 1 2x2, 2 and 3 crops (above 3:
// as full). Fourth: F reads every row, B bins 2x2, C crops in the FPGA.
enum class Group { Full, Binned, Crop };
// In the fourth generation 1, 3 and 5 are binned, 6 and 7 are crops, and the rest read as full,
// including odd indexes above 7 such as 9.
Group groupOf(bool fourth, uint8_t index)
{
    if (!fourth)
        return index == 1 ? Group::Binned : index == 2 || index == 3 ? Group::Crop : Group::Full;
    if (index == 6 || index == 7)
        return Group::Crop;
    return index % 2 == 1 && index <= 5 ? Group::Binned : Group::Full;
}

constexpr HwBulkRecord fpga(uint16_t reg, uint16_t value) { return {pel::kTargetFpga, reg, value}; }
constexpr HwBulkRecord sensor(uint16_t reg, uint16_t value) { return {pel::kTargetSensor, reg, value}; }
}  // namespace

// The base class is built before fourth_ is set, so its arguments are chosen from the parameter
// and not from the member.
CPelvanmBase::CPelvanmBase(bool fourth, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg,
                           const char* path)
    : CPelGroup(fourth ? kRegistersV4 : kRegistersV1, fourth ? pel::kTicksPerUs : pel::kTicksPerUsV1, currentMode,
                model, cfg, path),
      fourth_(fourth)
{
}

CPELVANM::CPELVANM(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CPelvanmBase(false, currentMode, model, cfg, path)
{
}

CPELVANMV4::CPELVANMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CPelvanmBase(true, currentMode, model, cfg, path)
{
}

// An index past the table takes the last entry, so a bad index can't read out of bounds.
pel::Size CPelvanmBase::sizeOf(uint8_t index) const
{
    if (fourth_)
        return pel::kPelvanmSizesV4[std::min<size_t>(index, pel::kPelvanmSizesV4.size() - 1)];
    return pel::kPelvanmSizesV1[std::min<size_t>(index, pel::kPelvanmSizesV1.size() - 1)];
}

bool CPelvanmBase::globalReset() const
{
    return params_ != nullptr && params_->globalReset_ != 0;
}

uint64_t CPelvanmBase::GetFeatures()
{
    if (fourth_)
        return CUsb::GetFeatures() | 0x30040443;
    // The fourth generation has this bit in its fixed mask; here it depends on the FPGA version.
    // bSoftTrigger tests the same bit to choose how it triggers continuously.
    const uint64_t burst = fpgaVersion_ >= pel::kContinuousBurstVersion ? kFeatureContinuousBurst : 0;
    return CUsb::GetFeatures() | burst | 0x30040403;
}

// Stops at the first write that fails; the rows before it stay written.
HRESULT CPelvanmBase::sensorWrites(const Row* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (const HRESULT hr = sonySensorWrite(rows[i].reg, rows[i].value); FAILED(hr))
            return hr;
    }
    return 0;
}

// Stop and start come as a pair: what one generation's stop does, only its own start undoes.
HRESULT CPelvanmBase::streamStop()
{
    return fourth_ ? bPause(1) : bLegacyInit(0);
}

HRESULT CPelvanmBase::streamStart()
{
    return fourth_ ? bPause(0) : bLegacyInit(3);
}

// ---- Exposure and gain -------------------------------------------------------------------

void CPelvanmBase::frameOf(uint64_t& frame, uint64_t& rows, uint64_t& minShutter) const
{
    // Gives the shortest frame, the rows read and the smallest shutter offset. For a height of
    // 1000 in the fourth generation, full gives 1100 and 1000, binned gives 600 and 500. Crops
    // have a fixed 1200 and 1080 whatever the window, because the cropping is done in the FPGA and
    // the sensor reads on as before.
    const Group g = groupOf(fourth_, currentResolution());
    const uint64_t h = roiHeight_;
    minShutter = !fourth_ || g == Group::Full ? 12 : 8;
    switch (g) {
    case Group::Binned:
        frame = h / 2 + 100, rows = h / 2;
        break;
    case Group::Crop:
        frame = 1200, rows = 1080;
        break;
    default:
        frame = h + (fourth_ ? 100 : 172), rows = h;
        break;
    }
}

// Turns microseconds into ticks, lines, frame length and shutter offset, from the line length that
// bSetSpeed stored and the window that programWindow stored. Both must be up to date first, or the
// exposure comes out for the old mode.
CPelvanmBase::Timing CPelvanmBase::timing(uint32_t us, bool globalResetHoldsShutter) const
{
    Timing t{};
    const uint64_t L = uint64_t(uint32_t(lineLength_));
    // The fourth generation scales by clockFactor_, which is a double, so ticks and rounding are
    // done in floating point; the first uses whole numbers throughout.
    if (fourth_) {
        const double ticks = double(us) * clockFactor_;
        t.ticks = uint64_t(ticks);
        if (L != 0) {
            const double n = std::floor(double(t.ticks) / double(L) + 0.5);
            // The range is checked while the value is still a double. A count above 32 bits
            // becomes 0 and is then raised to the minimum.
            t.lines = n <= double(kAllOnes32) ? uint64_t(n) : 0;
        }
    } else {
        t.ticks = uint64_t(us) * pel::kTicksPerUsV1;
        if (L != 0) {
            // Half a line is added to round to the nearest: with L = 1760, 2640 ticks are 1.5
            // lines and give 3520 / 1760 = 2.
            t.lines = (t.ticks + L / 2) / L;
            if (t.lines > kAllOnes32)
                t.lines = 0;
        }
    }
    t.lines = std::max<uint64_t>(t.lines, kMinLines);
    uint64_t minShutter;
    frameOf(t.frame, t.rows, minShutter);
    t.shutter = minShutter;
    // A short exposure moves the shutter within the shortest frame, a long one stretches the
    // frame. With a frame of 1100 and a minimum of 12, 500 lines give shutter 600; 1090 lines give
    // frame 1102 and shutter 12. In global reset the 500-line case keeps frame 1100 but has
    // shutter 12.
    if (t.lines + minShutter < t.frame) {
        // Global reset exposes every row at once: the shutter offset stays
        // at its minimum.
        if (!(globalResetHoldsShutter && globalReset()))
            t.shutter = t.frame - t.lines;
    } else {
        t.frame = std::min(t.lines + minShutter, kAllOnes32);
    }
    return t;
}

HRESULT CPelvanmBase::bSetExpoTime(uint32_t us, uint32_t)
{
    const Timing t = timing(us, true);
    const uint64_t L = uint64_t(uint32_t(lineLength_));
    // The shutter offset in ticks; the FPGA gets it in this form as well as in lines.
    const uint32_t shutterTicks = uint32_t(L * t.shutter);
    if (fourth_) {
        const uint64_t readout = L * t.rows;
        // One batch for both chips. The sensor's two shutter bytes sit inside the hold so that
        // they change together, and the FPGA gets the matching frame length, ticks and line counts
        // right after. The sensor takes 16 bits of the shutter, the FPGA 32.
        const HwBulkRecord list[] = {
            sensor(vd::kSensorHold, 1),
            sensor(vd::kSensorShutterLow, uint16_t(t.shutter & 0xFF)),
            sensor(vd::kSensorShutterHigh, uint16_t((t.shutter >> 8) & 0xFF)),
            sensor(vd::kSensorHold, 0),
            fpga(pel::kFrameLengthHigh, uint16_t(t.frame >> 16)),
            fpga(pel::kFrameLengthLow, uint16_t(t.frame)),
            fpga(pel::kExpoTicksHigh, uint16_t(t.ticks >> 32)),
            fpga(pel::kExpoTicksMid, uint16_t(t.ticks >> 16)),
            fpga(pel::kExpoTicksLow, uint16_t(t.ticks)),
            fpga(0xEC30, uint16_t(shutterTicks >> 16)),
            fpga(0xEC31, uint16_t(shutterTicks)),
            fpga(0xEC24, uint16_t(readout >> 32)),
            fpga(0xEC0C, uint16_t(readout >> 16)),
            fpga(0xEC25, uint16_t(readout)),
            fpga(0xEC62, uint16_t(t.lines >> 16)),
            fpga(0xEC63, uint16_t(t.lines)),
            fpga(0xEC64, uint16_t(t.shutter >> 16)),
            fpga(0xEC65, uint16_t(t.shutter)),
            fpga(pel::kLineCount, uint16_t(t.rows)),
        };
        return sendRecords(list, std::size(list));
    }
    // The first generation writes the sensor one register at a time, still inside the hold. The
    // FPGA values are sent only if all four writes succeed.
    const Row hold[] = {
        {vd::kSensorHold, 1},
        {vd::kSensorShutterLow, uint8_t(t.shutter)},
        {vd::kSensorShutterHigh, uint8_t(t.shutter >> 8)},
        {vd::kSensorHold, 0},
    };
    if (const HRESULT hr = sensorWrites(hold, std::size(hold)); FAILED(hr))
        return hr;
    // Here the 48-bit value is the whole frame period, exposure stretch included, where the fourth
    // generation sends only the time to read the rows. The middle word also has another register:
    // 0xEC29 instead of 0xEC0C.
    const uint64_t period = L * t.frame;
    const RegPair pairs[] = {
        {pel::kFrameLengthHighV1, uint16_t(t.frame >> 16)},
        {pel::kFrameLengthLowV1, uint16_t(t.frame)},
        {pel::kExpoTicksHigh, uint16_t(t.ticks >> 32)},
        {pel::kExpoTicksMid, uint16_t(t.ticks >> 16)},
        {pel::kExpoTicksLowV1, uint16_t(t.ticks)},
        {0xEC2A, uint16_t(shutterTicks >> 16)},
        {0xEC2B, uint16_t(shutterTicks)},
        {0xEC24, uint16_t(period >> 32)},
        {0xEC29, uint16_t(period >> 16)},
        {0xEC25, uint16_t(period)},
        {0xEC62, uint16_t(t.lines >> 16)},
        {0xEC63, uint16_t(t.lines)},
        {0xEC64, uint16_t(t.shutter >> 16)},
        {0xEC65, uint16_t(t.shutter)},
        {pel::kLineCount, uint16_t(t.rows)},
    };
    // The length counts 16-bit words, two for each pair, so 30 here; bWriteRegBulk takes bytes
    // instead.
    return bWriteRegList(pairs, uint32_t(2 * std::size(pairs)));
}

uint16_t CPelvanmBase::gainCode(uint16_t percent) const
{
    // Zero would otherwise be a divisor in both formulas.
    if (percent == 0)
        return 0;
    // The sensor's gain is 2048 / (2048 - code): 100 percent gives 0, 200 gives 1024, 400 gives
    // 1536.
    if (fourth_)
        return uint16_t(int32_t((1.0 - 100.0 / percent) * 2048.0));
    // The full mode's sensor gain is a quarter of the image's.
    double x = (groupOf(false, currentResolution()) == Group::Full ? 4.0 : 1.0) * percent / 100.0;
    // 160 is the most the split below can carry: 20 in the analogue part times 8 in the digital
    // part.
    x = std::min(x, 160.0);
    // From a factor of 20 up, the digital part takes 2, 4 or 8 and leaves the analogue part
    // between 10 and 20. In full mode 1000 percent is a factor of 40: digital 2 (times 4),
    // analogue 10, which gives 1843, and the code is 1843 + 2 * 2048 = 5939.
    uint16_t digital = 0;
    if (x >= 80)
        digital = 3, x /= 8;
    else if (x >= 40)
        digital = 2, x /= 4;
    else if (x >= 20)
        digital = 1, x /= 2;
    const uint16_t a = uint16_t(int32_t(2048.0 - 2048.0 / x) & 0x7FF);
    return uint16_t(a + digital * 2048);
}

HRESULT CPelvanmBase::bSetExpoGain(uint16_t percent)
{
    const uint16_t code = gainCode(percent);
    if (fourth_) {
        const HwBulkRecord list[] = {
            sensor(vd::kSensorHold, 1),
            sensor(vd::kSensorGainLow, uint16_t(code & 0xFF)),
            sensor(vd::kSensorGainHigh, uint16_t((code >> 8) & 7)),
            sensor(vd::kSensorHold, 0),
        };
        return sendRecords(list, std::size(list));
    }
    // Takes apart what gainCode packed: the low 11 bits are the analogue code, the bits above them
    // the digital step. 5939 goes out as 0x33, 7 and 2, all inside the hold so that no frame gets
    // a mix of old and new parts.
    const Row rows[] = {
        {vd::kSensorHold, 1},
        {vd::kSensorGainLow, uint8_t(code)},
        {vd::kSensorGainHigh, uint8_t((code >> 8) & 7)},
        {vd::kSensorDigitalGain, uint8_t((code >> 11) & 0x1F)},
        {vd::kSensorHold, 0},
    };
    return sensorWrites(rows, std::size(rows));
}

// ---- Line length, window, transfer plan --------------------------------------------------

HRESULT CPelvanmBase::bSetSpeed(uint16_t level, bool)
{
    const uint8_t index = currentResolution();
    const bool high = highDepth();
    if (fourth_) {
        // The transfer plan depends on depth and window size, so it is renewed with the line
        // length.
        transferPlan();
        // Columns 0 and 1 are USB 3 in 8-bit and high bit depth, 2 and 3 the same for USB 2. Level
        // 0, index 0, high bit depth on USB 2 gives 60000.
        const size_t column = (usb3Timing() ? 0 : 2) + (high ? 1 : 0);
        const uint16_t L =
            level < kLinesV4.size() ? kLinesV4[level][std::min<size_t>(index, 7)][column] : kLineLengthAboveTableV4;
        // timing() counts lines in this value, so an exposure written before the change no longer
        // matches until it is written again.
        lineLength_ = L;
        std::vector<HwBulkRecord> list{fpga(pel::kLineLength, L)};
        // FPGA and sensor get the same line length in one batch, to keep them in step.
        const auto rows = sonyRecords(vd::lineLengthRows(L));
        list.insert(list.end(), rows.begin(), rows.end());
        return sendRecords(list.data(), list.size());
    }
    const Group g = groupOf(false, index);
    // The two crops have one line length each, whatever the depth; full and binned have one for
    // each depth.
    const size_t column = g != Group::Crop ? (high ? 1 : 0) : index == 2 ? 2 : 3;
    uint32_t L = kLinesV1[std::min<size_t>(level, kLinesV1.size() - 1)][column];
    if (!usb3Timing())
        L *= kUsb2FactorV1;
    lineLength_ = int32_t(L);
    if (const HRESULT hr = bWriteReg(pel::kLineLengthV1, uint16_t(L)); FAILED(hr))
        return hr;
    // The sensor paces its own lines in 2x2 and the small crop; elsewhere
    // the FPGA does.
    const bool sensorPaced = g == Group::Binned || (g == Group::Crop && index == 3);
    // These two values depend on the depth only, not on level or link. Elsewhere 0 is written
    // rather than nothing, which clears a value left by an earlier mode.
    const uint16_t S = sensorPaced ? (high ? 2500 : 1320) : 0;
    const auto rows = vd::lineLengthRows(S);
    return sensorWrites(rows.data(), rows.size());
}

CamRect* CPelvanmBase::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    // The limits are those of the current resolution, so the same request can give another region
    // after a resolution switch. Nothing is written to the camera.
    const pel::Size s = sizeOf(currentResolution());
    *out = alignRegion(requested, fourth_ ? 16 : 8, {int32_t(s.width), int32_t(s.height)},
                       {fourth_ ? 128 : 120, 64});
    return out;
}

void CPelvanmBase::bSetRoi(const CamRect& rect)
{
    // An all-zero rectangle stands for the full size of the current resolution.
    if (rect == CamRect{}) {
        const pel::Size s = sizeOf(currentResolution());
        programWindow(0, 0, s.width, s.height);
        return;
    }
    programWindow(uint32_t(rect.left), uint32_t(rect.top), uint32_t(rect.right - rect.left),
                  uint32_t(rect.bottom - rect.top));
}

void CPelvanmBase::transferPlan()
{
    if (fourth_) {
        // The returned rate is kept because bSetRealTime(0) writes it back into the buffer slot
        // register.
        rate_ = bWriteFrameBuffer(roiWidth_, roiHeight_, highDepth(), TransferForm::AsWrites);
        return;
    }
    const vd::RowPlan plan = vd::rowPlan(roiWidth_, roiHeight_, false, highDepth());
    // The rest register holds two fields, r in the upper byte and q in the lower; the block count
    // is split over the other two registers.
    bWriteReg(usb::wire::kRegTransferRest, uint16_t(plan.r << 8 | plan.q));
    bWriteReg(usb::wire::kRegTransferLow, uint16_t(plan.blocks));
    bWriteReg(usb::wire::kRegTransferHigh, uint16_t(plan.blocks >> 16));
}

HRESULT CPelvanmBase::programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Stored before anything is sent: transferPlan and frameOf read the window from these members.
    roiWidth_ = w;
    roiHeight_ = h;
    const uint8_t index = currentResolution();
    if (fourth_) {
        std::vector<HwBulkRecord> list;
        uint16_t left, top;
        // Modes in the table set the window in the sensor and use a fixed FPGA offset. Those past
        // its end leave the sensor's window alone and crop in the FPGA: index 6 at x = 64, y = 100
        // gives left 64 / 4 + 2 = 18 and top 108.
        if (index < pel::kPelvanmWindowsV4.size()) {
            const pel::PelvanmWindow& win = pel::kPelvanmWindowsV4[index];
            for (const Row& row : vd::windowRows(win.scheme, x, y, w, h))
                list.push_back(sensor(row.reg, row.value));
            left = win.cropLeft, top = win.cropTop;
        } else {
            left = uint16_t((x >> 2) + (index == 6 ? 2 : 1)), top = uint16_t(y + 8);
        }
        list.push_back(fpga(pel::kWindowWidth, uint16_t(w >> 2)));
        list.push_back(fpga(pel::kWindowHeight, uint16_t(h)));
        list.push_back(fpga(pel::kWindowLeft, left));
        list.push_back(fpga(pel::kWindowTop, top));
        (void)sendRecords(list.data(), list.size());
    } else {
        const Group g = groupOf(false, index);
        if (g != Group::Crop) {
            const auto rows = vd::windowRows(g == Group::Full ? vd::kWindowFull : vd::kWindowBinnedOld, x, y, w, h);
            (void)sensorWrites(rows.data(), rows.size());
        }
        // Columns are counted in groups of four here too: a crop at x = 64 gives 16 + 6 = 22. Full
        // and binned have the window set in the sensor, so their FPGA offset is fixed.
        const uint16_t left = g == Group::Full ? 8 : g == Group::Binned ? 4 : uint16_t((x >> 2) + 6);
        const uint16_t top = g == Group::Crop ? uint16_t(y + 9) : 4;
        const RegPair crop[] = {
            {pel::kCropWidthV1, uint16_t(w >> 2)},
            {pel::kCropHeightV1, uint16_t(h)},
            {pel::kCropLeftV1, left},
            {pel::kCropTopV1, top},
        };
        for (const RegPair& p : crop)
            bWriteReg(p.reg, p.value);
        transferPlan();
    }
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // The speed is forced through again because the window has changed. Without parameters the
    // window is already programmed when E_UNEXPECTED is returned.
    return params_->tSetSpeed(params_->speed_, true);
}

// ---- Start-up and modes ------------------------------------------------------------------

HRESULT CPelvanmBase::startup()
{
    // Start-up goes from standby through the register tables, the window and the wake-up to the
    // trigger mode, with the ready flag last. Failures in the reset and main tables return at
    // once; those in the mode table and the window don't stop it.
    HRESULT hr;
    const uint8_t index = currentResolution();
    const bool high = highDepth();
    if (fourth_) {
        const HwBulkRecord reset[] = {
            {pel::kTargetPause, 0xFFFF, 50},    fpga(pel::kReadout, index),
            {pel::kTargetPause, 0xFFFF, 10},    fpga(pel::kDepth, high ? 1 : 0),
            sensor(vd::kSensorStandby, 0x13),   sensor(pel::kSensorGlobalReset, 0),
            sensor(0x3019, 0),                  sensor(0x303C, 1),
        };
        if (FAILED(hr = sendRecords(reset, std::size(reset))))
            return hr;
        const auto listA = sonyRecords(vd::kListA);
        if (FAILED(hr = sendRecords(listA.data(), listA.size())))
            return hr;
        plat::sleepMs(10);
        const HwBulkRecord program[] = {sensor(vd::kSensorStandby, 0x12), sensor(0x3A43, 0), sensor(0x310B, 0)};
        if (FAILED(hr = sendRecords(program, std::size(program))))
            return hr;
        const auto main = sonyRecords(pel::kPelvanmMainV4);
        if (FAILED(hr = sendRecords(main.data(), main.size())))
            return hr;
        std::vector<HwBulkRecord> mode;
        // The mode table is picked by its number of rows, which the helper gives for the index;
        // any other number takes the common full-mode table.
        switch (pel::pelvanmModeListSizeV4(index)) {
        case 24:
            mode = sonyRecords(pel::kPelvanmMode1);
            break;
        case 35:
            mode = sonyRecords(pel::kPelvanmModeB);
            break;
        case 71:
            mode = sonyRecords(pel::kPelvanmMode4);
            break;
        case 33:
            mode = sonyRecords(pel::kPelvanmModeCrop);
            break;
        default:
            mode = sonyRecords(pel::kPelvanmModeF);
            break;
        }
        (void)sendRecords(mode.data(), mode.size());
        const pel::Size s = sizeOf(index);
        programWindow(0, 0, s.width, s.height);
        // Full modes are always set to high conversion gain, whatever is stored, which matches
        // bSetConversionGain declining to change it there.
        const bool cg = groupOf(true, index) == Group::Full || (params_ != nullptr && params_->GetCG() != 0);
        (void)sonySensorWrite(vd::kSensorConversionGain, cg ? 1 : 0);
        // Order and pauses matter: the window settles for 20 ms, the sensor leaves standby in two
        // steps with 0x35E5 written twice between them, and output is switched on only after
        // another 10 ms.
        const HwBulkRecord post[] = {
            {pel::kTargetPause, 0xFFFF, 20}, sensor(vd::kSensorStandby, 2), sensor(0x35E5, 0x92),
            sensor(0x35E5, 0x9A),            sensor(vd::kSensorStandby, 0), {pel::kTargetPause, 0xFFFF, 10},
            sensor(vd::kSensorOutput, 0x10), sensor(0x3017, 0xAB),
        };
        if (FAILED(hr = sendRecords(post, std::size(post))))
            return hr;
    } else {
        // The shared board reset gets the sensor write as a callback, so its sensor registers go
        // out the same way as the ones below.
        if (FAILED(hr = sonyBoardReset(*this, {pel::kReadoutV1, index, high, false},
                                       [this](uint16_t reg, uint8_t value) { return sonySensorWrite(reg, value); })))
            return hr;
        plat::sleepMs(10);
        const Row program[] = {{vd::kSensorStandby, 0x12}, {0x3A43, 0}, {0x310B, 0},
                               {pel::kSensorGlobalReset, 0}, {0x3019, 0}, {vd::kSensorBlackLevel, 0}};
        if (FAILED(hr = sensorWrites(program, std::size(program))))
            return hr;
        const Group g = groupOf(false, index);
        // Unlike the rows around it, this table goes out in one bulk write, with its length in
        // bytes.
        const auto mode = g == Group::Binned ? sonyPairs(pel::kPelvanmBinnedV1)
                          : g == Group::Crop ? sonyPairs(pel::kPelvanmCropV1)
                                             : sonyPairs(pel::kPelvanmFullV1);
        (void)bWriteRegBulk(uint32_t(mode.size() * sizeof(RegPair)), mode.data());
        const pel::Size s = sizeOf(index);
        programWindow(0, 0, s.width, s.height);
        const Row run[] = {{vd::kSensorStandby, 2}, {0x35E5, 0x92}, {0x35E5, 0x9A}};
        for (const Row& r : run)
            (void)sonySensorWrite(r.reg, r.value);
        // The gain is set before standby is cleared, so the sensor wakes up with the stored value.
        if (params_ != nullptr)
            PlBase::CallExpoGain(params_);
        (void)sonySensorWrite(vd::kSensorStandby, 0);
        plat::sleepMs(20);
    }
    // In a trigger mode the camera first runs free for 200 ms, and only then is the mode set up
    // again; otherwise free run is the final state.
    if (triggerMode_ != 0) {
        streamStop();
        runFree();
        plat::sleepMs(200);
        bSetTriggerMode(triggerMode_);
        streamStart();
    } else {
        runFree();
    }
    return bWriteReg(pel::kReady, 1);
}

void CPelvanmBase::bApplyMode(bool highBitDepth)
{
    streamStop();
    plat::sleepMs(fourth_ ? 1 : 10);
    bWriteReg(pel::kDepth, highBitDepth ? 1 : 0);
    // Both the transfer plan and the line length depend on the depth, so they are renewed while
    // the stream is stopped, and the flush clears what was buffered before it starts again.
    transferPlan();
    if (params_ != nullptr)
        params_->tSetSpeed(params_->speed_, true);
    bFlush();
    plat::sleepMs(10);
    streamStart();
    if (!fourth_)
        plat::sleepMs(10);
}

void CPelvanmBase::bSetTriggerMode(uint8_t)
{
    streamStop();
    plat::sleepMs(10);
    // The new mode is read from triggerMode_, which must be set before the call; the argument
    // isn't used. The stream stays stopped until the writes and the flush are done.
    switch (triggerMode_) {
    case 0: {
        (void)sonySensorWrite(pel::kSensorGlobalReset, 0);
        bWriteReg(pel::kDoubleCount, 0);
        const HRESULT armed = bWriteReg(pel::kArm, 0);
        const HRESULT flushed = bFlush();
        // Continuous running starts only once disarming and flushing have both worked; the writes
        // after it are made in either case.
        if (SUCCEEDED(armed) && SUCCEEDED(flushed))
            bWriteReg(regs_.run, pel::kContinuous);
        bWriteReg(regs_.mixed, 0);
        HRESULT seq = bWriteReg(pel::kSequencer, 0);
        // The first generation gets the sequencer switch-off twice, and the second result counts.
        // Only if it succeeded are the stored exposure and gain written again.
        if (!fourth_)
            seq = bWriteReg(pel::kSequencer, 0);
        if (SUCCEEDED(seq) && params_ != nullptr)
            PlBase::CallExpoBoth(params_);
        break;
    }
    case 1: {
        const HRESULT stopped = bWriteReg(regs_.run, 0);
        const HRESULT flushed = bFlush();
        // Arming waits for a successful stop and flush, so the camera isn't armed while still
        // running free.
        if (SUCCEEDED(stopped) && SUCCEEDED(flushed))
            bWriteReg(pel::kArm, 1);
        SetTriggerSourceIo(pel::kSoftwareSource);
        break;
    }
    default:
        runArmed(1);
        bWriteReg(regs_.mixed, triggerMix() != 0 ? 1 : 0);
        break;
    }
    bFlush();
    plat::sleepMs(50);
    streamStart();
    plat::sleepMs(10);
}

HRESULT CPelvanmBase::bSoftTrigger(uint16_t count)
{
    HRESULT hr;
    // The count picks one of three actions: continuous, cancel for 0, or a burst of that many
    // frames.
    if (count == pel::kContinuous) {
        if ((GetFeatures() & kFeatureContinuousBurst) == 0)
            return runFree();
        // In doubled form the two registers together hold 0x1FFFD, which is 2 * 65535 - 1;
        // otherwise they hold plain 65535.
        const bool twice = doublesBurst();
        if (FAILED(hr = bWriteReg(regs_.burstHigh, twice ? 1 : 0)) ||
            FAILED(hr = bWriteReg(pel::kBurstLow, twice ? 0xFFFD : 0xFFFF)))
            return hr;
        return pulseReleases() ? triggerPulse() : 0;
    }
    if (count == 0) {
        // Cancels a trigger without stopping the stream. The frame length is cut to the mode's
        // shortest, 250 ms let a pending frame run out, then the stored exposure brings the proper
        // frame length back, and disarming and arming make the camera ready for the next trigger.
        if (fourth_ && triggerMode_ != 0) {
            uint64_t frame, rows, minShutter;
            frameOf(frame, rows, minShutter);
            if (FAILED(hr = bWriteReg(pel::kFrameLengthHigh, uint16_t(frame >> 16))) ||
                FAILED(hr = bWriteReg(pel::kFrameLengthLow, uint16_t(frame))))
                return hr;
            plat::sleepMs(250);
            if (params_ != nullptr && FAILED(hr = PlBase::CallExpoTime(params_)))
                return hr;
            if (FAILED(hr = bWriteReg(pel::kArm, 0)))
                return hr;
            plat::sleepMs(1);
            return FAILED(hr = bWriteReg(pel::kArm, 1)) ? hr : 0;
        }
        // Stop, clear what the FPGA holds, and arm again with the stored
        // burst count.
        if (FAILED(hr = streamStop()) || FAILED(hr = runFree()))
            return hr;
        plat::sleepMs(10);
        // Going through free run has changed the arming, so it is set again and the burst count
        // written back before the flush and the restart.
        if (FAILED(hr = runArmed(1)) || FAILED(hr = rewriteBurst()) || FAILED(hr = bFlush()) ||
            FAILED(hr = streamStart()))
            return hr;
        plat::sleepMs(10);
        return 0;
    }
    if (FAILED(hr = SetBurstCounter(count)))
        return hr;
    return pulseReleases() ? triggerPulse() : 0;
}

HRESULT CPelvanmBase::bSetGlobalReset(uint8_t on)
{
    const uint16_t v = on != 0 ? 1 : 0;
    // Both sensor and FPGA are written even if the first fails, and the first failure is the one
    // kept.
    HRESULT hr = sonySensorWrite(pel::kSensorGlobalReset, uint8_t(v));
    const HRESULT fpgaHr = bWriteReg(pel::kDoubleCount, v);
    if (SUCCEEDED(hr))
        hr = fpgaHr;
    PHARNOX_TRACE("%s", "CallExpoTime");
    if (params_ != nullptr) {
        // The shutter offset depends on the global reset setting, so the exposure must be written
        // again: 500 lines in a frame of 1100 have shutter 600 without it and 12 with it.
        const HRESULT expo = params_->ExpoTime(true);
        if (SUCCEEDED(hr) && FAILED(expo))
            hr = expo;
    }
    // The count the FPGA holds changes form with the mode; with none stored
    // the mode's own result stands.
    if (storedBurstCount() != 0)
        return rewriteBurst();
    return FAILED(hr) ? hr : 0;
}

HRESULT CPelvanmBase::bSetSequencerExpoTime(uint32_t step, uint32_t us)
{
    // In the first generation the sequencer ignores global reset and uses the moved shutter; the
    // fourth holds it at the minimum, as bSetExpoTime does.
    const Timing t = timing(us, fourth_);
    const uint32_t L = uint32_t(lineLength_);
    const uint32_t shutterTicks = uint32_t(uint64_t(L) * t.shutter);
    if (fourth_) {
        // The step index goes first, since the registers after it belong to the selected step.
        const RegPair pairs[] = {
            {pel::kSequencerIndex, uint16_t(step)},     {0xEC44, uint16_t(t.ticks >> 32)},
            {0xEC45, uint16_t(t.ticks >> 16)},          {0xEC46, uint16_t(t.ticks)},
            {0xEC48, uint16_t(t.shutter)},              {0xEC49, uint16_t(t.frame >> 16)},
            {0xEC4A, uint16_t(t.frame)},                {0xEC40, uint16_t(shutterTicks >> 16)},
            {0xEC41, uint16_t(shutterTicks)},
        };
        return bWriteRegList(pairs, uint32_t(2 * std::size(pairs)));
    }
    // The same values as above in another register layout: 0xEC41, for one, holds the top of the
    // ticks here but the low shutter word in the fourth generation. The two lists can't be merged.
    const RegPair pairs[] = {
        {pel::kSequencerIndex, uint16_t(step)}, {0xEC41, uint16_t(t.ticks >> 32)},
        {0xEC46, uint16_t(t.ticks >> 16)},      {0xEC42, uint16_t(t.ticks)},
        {0xEC43, uint16_t(t.shutter)},          {0xEC45, uint16_t(t.frame >> 16)},
        {0xEC44, uint16_t(t.frame)},            {0xEC38, uint16_t(shutterTicks >> 16)},
        {0xEC39, uint16_t(shutterTicks)},
    };
    return bWriteRegList(pairs, uint32_t(2 * std::size(pairs)));
}

HRESULT CPelvanmBase::bSetSequencerExpoGain(uint32_t step, uint16_t gain)
{
    if (const HRESULT hr = bWriteReg(pel::kSequencerIndex, uint16_t(step)); FAILED(hr))
        return hr;
    // The first generation needs its own gain register because 0xEC43 holds the step's shutter
    // offset there.
    return bWriteReg(fourth_ ? 0xEC43 : 0xEC53, gainCode(gain));
}

// ---- Cooler, temperature, real time ------------------------------------------------------

HRESULT CPelvanmBase::bSetTec(uint32_t on)
{
    return fourth_ ? tecSwitchFourthGen(on) : tecSwitchFirstGen(on);
}

HRESULT CPelvanmBase::bSetTecTarget(int32_t target)
{
    plat::sleepMs(20);
    return bWriteReg(fourth_ ? 0x4300 : 0x2600, uint16_t(target));
}

HRESULT CPelvanmBase::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return fourth_ ? readBoardTemperature(pel::kTemperature, false, tenthsCelsius)
                   : readBoardTemperature(pel::kTemperatureV1, true, tenthsCelsius);
}

HRESULT CPelvanmBase::bSetRealTime(uint8_t mode)
{
    if (!fourth_)
        return bWriteReg(usb::wire::kRegBufferSlots, mode);
    // Real time on writes 0 slots; off brings back the value transferPlan last worked out. The
    // first generation takes the mode number as it is.
    return bWriteReg(usb::wire::kRegBufferSlots, mode != 0 ? 0 : rate_);
}

// ---- Open, frames, start and stop --------------------------------------------------------

HRESULT CPelvanmBase::OpenUSB(PlBase& params)
{
    attachParams(params);
    if (fourth_)
        return openWithChipId({pel::kChipIdRegister, pel::kChipIdPelvanm, 0, pel::kVersionRegister});
    return openWithChipId({pel::kChipIdRegisterV1, pel::kChipIdPelvanm, 0, pel::kVersionRegisterV1});
}

int CPelvanmBase::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height,
                               plat::Event* cancel)
{
    return grabWithTrailer(params, node, width, height, cancel, pel::kStampTicksPerUs);
}

HRESULT CPelvanmBase::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    // The parameters must be attached first: startup takes trigger and gain settings through them,
    // and programWindow can't set the speed without them.
    attachParams(params);
    params.InitPipeLineStep1(resolution);
    return startup();
}

void CPelvanmBase::StopStream(PlBase&)
{
    (void)sonySensorWrite(vd::kSensorStandby, 0x13);
    (void)bSoftTrigger(0);
}

// ---- Fourth generation only --------------------------------------------------------------

HRESULT CPELVANMV4::bSetConversionGain(uint8_t gain)
{
    // The full-rate modes always read in high conversion gain.
    const uint8_t index = currentResolution();
    // S_FALSE counts as success, so a caller that tests only for failure won't notice that nothing
    // was written.
    if (index > 7 || groupOf(true, index) == Group::Full)
        return S_FALSE;
    return sonySensorWrite(vd::kSensorConversionGain, gain != 0 ? 1 : 0);
}

HRESULT CPELVANMV4::bSetBlackLevel(uint16_t level)
{
    // Brings both depths to one scale: level 10 in 8-bit and level 160 in high bit depth both give
    // 40.
    const uint32_t b = highDepth() ? level >> 2 : uint32_t(uint16_t(level * 16)) >> 2;
    return sonySensorWrite(vd::kSensorBlackLevel, uint8_t(b & 0xFF));
}

HRESULT CPELVANMV4::bSetHeat(uint16_t level)
{
    return heatFourthGen(level);
}

HRESULT CPELVANMV4::bSetFanSpeed(uint16_t speed)
{
    return fanFourthGen(speed);
}

void CPELVANMV4::OnIdle(PlBase& params, uint8_t resolution, uint8_t)
{
    attachParams(params);
    // How bright a mode reads the same light: the full-rate modes by their
    // readout, the binned and cropped ones by their conversion gain.
    auto brightness = [&](uint8_t index) {
        if (groupOf(true, index) == Group::Full)
            return 1.125;
        return params.GetCG() != 0 ? 4.56 : 1.0;
    };
    // Exposure and old brightness must be read before resolution_ changes, since
    // currentResolution() and startup() go by the new mode from then on.
    const double exposure = currentExposureUs();
    const double before = brightness(currentResolution());
    const double after = brightness(resolution);
    params.resolution_ = resolution;
    (void)bWriteReg(pel::kRun, 0);
    bFlush();
    startup();
    // Keeps the image equally bright across the switch: from a full mode to a binned one in high
    // conversion gain, 10000 us become 10000 * 1.125 / 4.56 = 2467 us.
    const double scaled = exposure * before / after;
    // Written after startup so that it is counted in the new mode's line length. The cap comes
    // before the cast because a double too large for 32 bits has no defined conversion.
    bSetExpoTime(scaled >= double(kAllOnes32) ? uint32_t(kAllOnes32) : uint32_t(scaled), 0);
}

}  // namespace pharnox
