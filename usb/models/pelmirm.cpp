// CPELMIRMV4 and CPELMIRMV5: exposure with the long-exposure mode, gain,
// window, bandwidth, mode tables, triggers, sequencer and still switch of
// the PELMIRM cameras.
#include "usb/models/pelmirm.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {

namespace pel = usb::wire::pel;
using pel::PelmirmTable;

namespace {

// 72 MHz line clock x 10 (tenths of a frame per second); the longest frame
// the minimum rate allows.
constexpr PelBandwidthClock kClock{720000000, 32767, pel::kPelmirmStampTicksPerUs, 1};
constexpr uint32_t kExtraLines = 56;          // VMIN = H + 56
constexpr uint32_t kReadoutExtraLines = 88;   // readout time: H + 88 lines
constexpr uint16_t kSmallestLineCount = 1442;
// Lines of 30 ms in 72 MHz clocks.
constexpr uint32_t kThirtyMsClocks = 2160000;
// 72 MHz line clocks to 50 MHz FPGA ticks.
constexpr double kLineToTicks = 0.6944444444444444;
// Leaves room for the largest margin of 2: 0xFFFFFFFD + 2 is still a 32-bit number, and the frame
// length is sent as two 16-bit words.
constexpr uint64_t kCapLines = 0xFFFFFFFDull;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFFull;
constexpr uint32_t kShortExposureUs = 500;
// Stands in for a long exposure while the stream is switched or armed again; the real exposure is
// applied afterwards.
constexpr uint32_t kSettleExposureUs = 50;
constexpr uint32_t kDummyExposureUs = 100;
constexpr uint16_t kDummyLineLength = 750;
constexpr int32_t kMinWidth = 96;
constexpr int32_t kMinHeight = 32;
constexpr uint32_t kFullWidth = 6224;
// FullBinned delivers half the columns, so its window width is compared with this instead of
// kFullWidth.
constexpr uint32_t kBinnedReadWidth = 3104;

// A double that may exceed 64 bits, truncated without overflow.
uint64_t truncated(double v)
{
    // Written as a negated comparison so that NaN ends here too.
    if (!(v > 0))
        return 0;
    // The constant rounds to 2 to the 64th as a double, the first value the cast could not hold.
    return v >= 18446744073709551615.0 ? ~0ull : uint64_t(v);
}

}  // namespace

// 4224 is 4168 + 56, the shortest frame of the full window, and 1200 is what applyBandwidth works
// out for full width at 8 bits on the fast link. Both are replaced by its first call.
CPelmirm::CPelmirm(bool v5, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CPelBandwidthModel(kClock, 1200, 6224, 4168, 4224, 1200, currentMode, model, cfg, path), v5_(v5)
{
}

// V5 has one more mode at index 1, which moves the binning modes up by one. Indexes past the known
// ones count as Binning3.
CPelmirm::Kind CPelmirm::kindOf(uint8_t index) const
{
    if (index == 0)
        return Kind::Full;
    if (v5_)
        return index == 1 ? Kind::FullBinned : index == 2 ? Kind::Binning2 : Kind::Binning3;
    return index == 1 ? Kind::Binning2 : Kind::Binning3;
}

bool CPelmirm::lowNoise() const
{
    return params_ != nullptr && params_->GetLowNoise();
}

// Selects the margin in timing(): one line where this holds, two elsewhere, where the shutter
// value is also halved.
bool CPelmirm::oneLineShutter() const
{
    const Kind k = kindOf(currentResolution());
    if (k == Kind::Binning2)
        return true;
    return (k == Kind::Full || k == Kind::FullBinned) && lowNoise();
}

// ---- Exposure ----------------------------------------------------------------------------------

CPelmirm::Timing CPelmirm::timing(uint32_t us, bool evenFrame) const
{
    Timing t{};
    const uint64_t L = uint32_t(lineLength_);
    t.ticks = uint64_t(us) * pel::kTicksPerUs;
    if (L != 0) {
        // Adding L / 2 rounds to the nearest line. At 72 clocks per microsecond and L = 1200,
        // 10000 us is 720000 clocks, or 600 lines.
        t.lines = (uint64_t(us) * pel::kPelmirmLineClockPerUs + L / 2) / L;
        if (t.lines > kAllOnes32)
            t.lines = 0;
    }
    // The frame length that the held rate asks for; the exposure may still stretch it below.
    t.frame = frameLinesFor(uint32_t(L));
    if (evenFrame && t.frame % 2 != 0)
        ++t.frame;
    const uint64_t margin = oneLineShutter() ? 1 : 2;
    t.lines = std::max(t.lines, margin);
    // The exposure fits in the frame. With 600 lines in a frame of 6000, the offset is 5400 lines,
    // and the shutter value is 5400 with margin 1 or 2700 with margin 2.
    if (t.lines + margin < t.frame) {
        t.offset = t.frame - t.lines;
        t.shutter = margin == 1 ? t.offset : t.offset / 2;
    } else {
        // The exposure sets the frame length, so the rate drops below the held one: 8000 lines
        // with margin 2 make a frame of 8002, with offset and shutter at their smallest value.
        t.frame = t.lines >= kCapLines ? kCapLines : t.lines + margin;
        t.offset = 1;
        t.shutter = 1;
    }
    return t;
}

HRESULT CPelmirm::leaveLongExposure()
{
    // The state changes before the registers do, because rewriteBurst at the end must send the
    // count in the form for normal exposure. A failed send leaves the state changed.
    longExposure_.store(false, std::memory_order_relaxed);
    shortFlag_.store(0, std::memory_order_relaxed);
    // The FPGA flag is cleared before sensor register 0x03 goes back to 0x10. enterLongExposure
    // runs the other way round, so the flag is set only while the sensor holds 0x11.
    const HwBulkRecord leave[] = {fpgaRecord(pel::kLongExposureFlag, 0), portRecord(0, 0x03, 0x10),
                                  fpgaRecord(pel::kDoubleCount, 0), portRecord(1, 0xEE, 0x01)};
    if (const HRESULT hr = sendRecords(leave, std::size(leave)); FAILED(hr))
        return hr;
    return rewriteBurst();
}

HRESULT CPelmirm::enterLongExposure()
{
    // Set ahead of rewriteBurst for the same reason as in leaveLongExposure.
    longExposure_.store(true, std::memory_order_relaxed);
    shortFlag_.store(1, std::memory_order_relaxed);
    const HwBulkRecord enter[] = {portRecord(0, 0x03, 0x11), fpgaRecord(pel::kDoubleCount, 1),
                                  fpgaRecord(pel::kLongExposureFlag, 1)};
    if (const HRESULT hr = sendRecords(enter, std::size(enter)); FAILED(hr))
        return hr;
    // The count now in its long-exposure form.
    return rewriteBurst();
}

// Works out the timing, crosses the long-exposure limit if needed, sends shutter and frame length
// to the sensor side, then sends the FPGA its own copy of the timing in ticks. The second
// parameter is not used.
HRESULT CPelmirm::bSetExpoTime(uint32_t us, uint32_t)
{
    const uint32_t L = uint32_t(lineLength_);
    Timing t = timing(us, true);
    // Cleared first, since enterLongExposure or the short-exposure test below may set it again.
    shortFlag_.store(0, std::memory_order_relaxed);
    PHARNOX_TRACE("%s: vmax = %u, precise = %u, initlength = %u", "bSetExpoTime", unsigned(t.frame),
                  unsigned(precise()), unsigned(L));
    // Kept for WriteTriggerSource and bSetTriggerMode, which send the shutter again without
    // working out the timing.
    shutter_.store(uint32_t(t.shutter), std::memory_order_relaxed);
    HRESULT hr;
    // Long exposure is entered only while triggered. Both tests compare with the present state, so
    // the mode records go out only when the limit is crossed. Going back to free run is handled by
    // bSetTriggerMode.
    if (triggerMode_ != 0) {
        if (longExposure() && us < pel::kLongExposureUs) {
            if (FAILED(hr = leaveLongExposure()))
                return hr;
        } else if (!longExposure() && us >= pel::kLongExposureUs) {
            if (FAILED(hr = enterLongExposure()))
                return hr;
        }
    }
    if (us <= kShortExposureUs)
        shortFlag_.store(1, std::memory_order_relaxed);
    // Read after the mode change, so the choice of branch and the record at the end see the same,
    // final value.
    const uint8_t flag = shortFlag();

    // Boards before this version get the shutter alone; the frame length pair registers are not
    // written for them.
    if (fpgaVersion_ < pel::kPelmirmFrameLengthPairVersion) {
        const HwBulkRecord list[] = {portRecord(0, 0x18, uint8_t(t.shutter)),
                                     portRecord(0, 0x19, uint8_t((t.shutter >> 8) & 0x7F))};
        if (FAILED(hr = sendRecords(list, std::size(list))))
            return hr;
    } else if (triggerMode_ != 0 && storedBurstCount() == 1 && flag == 0) {
        // A single triggered frame: the frame ends right after the exposure.
        const uint64_t lines = (t.lines + 1) & ~uint64_t(1);
        // The lines are rounded up to even, so 601 becomes 602 and the frame length pair gets 610.
        const HwBulkRecord list[] = {fpgaRecord(pel::kFrameLengthPairHigh, uint16_t((lines + 8) >> 16)),
                                     fpgaRecord(pel::kFrameLengthPairLow, uint16_t(lines + 8)),
                                     portRecord(0, 0x18, 2), portRecord(0, 0x19, 0)};
        // The changed lines and offset flow into the tick records below, while t.frame keeps the
        // length from timing().
        t.lines = lines;
        t.offset = 1;
        if (FAILED(hr = sendRecords(list, std::size(list))))
            return hr;
    } else {
        const HwBulkRecord list[] = {fpgaRecord(pel::kFrameLengthPairHigh, uint16_t(t.frame >> 16)),
                                     fpgaRecord(pel::kFrameLengthPairLow, uint16_t(t.frame)),
                                     portRecord(0, 0x18, uint8_t(t.shutter)),
                                     portRecord(0, 0x19, uint8_t((t.shutter >> 8) & 0x7F))};
        if (FAILED(hr = sendRecords(list, std::size(list))))
            return hr;
    }
    // The frame length less the lines that fit in 30 ms: at L = 1200 that is 1800 lines, so a
    // frame of 6000 gives 4200.
    const uint32_t tail = L != 0 ? uint32_t(t.frame) - kThirtyMsClocks / L : uint32_t(t.frame);
    // An offset of 5400 lines at L = 1200 is 6480000 line clocks, about 4500000 ticks or 90 ms.
    const uint64_t shutterTicks = truncated(double(t.offset) * L * kLineToTicks);
    const uint64_t readout = truncated(double(roiHeight_ + kReadoutExtraLines) * L * kLineToTicks);
    // The smallest resolution sends a fixed count whatever the window height.
    const uint16_t lineCount =
        currentResolution() == smallestIndex() ? kSmallestLineCount : uint16_t(roiHeight_ + kExtraLines);
    // One bulk request, so the values of one exposure travel together. The three readout words go
    // to 0xEC24, 0xEC0C and 0xEC25, high to low; these registers are not consecutive.
    const HwBulkRecord list[] = {
        fpgaRecord(pel::kFrameLengthHigh, uint16_t(t.frame >> 16)),
        fpgaRecord(pel::kFrameLengthLow, uint16_t(t.frame)),
        fpgaRecord(0x1F06, uint16_t(tail >> 16)),
        fpgaRecord(0x1F07, uint16_t(tail)),
        fpgaRecord(pel::kExpoTicksHigh, uint16_t(t.ticks >> 32)),
        fpgaRecord(pel::kExpoTicksMid, uint16_t(t.ticks >> 16)),
        fpgaRecord(pel::kExpoTicksLow, uint16_t(t.ticks)),
        fpgaRecord(0xEC30, uint16_t(shutterTicks >> 16)),
        fpgaRecord(0xEC31, uint16_t(shutterTicks)),
        fpgaRecord(0xEC24, uint16_t(readout >> 32)),
        fpgaRecord(0xEC0C, uint16_t(readout >> 16)),
        fpgaRecord(0xEC25, uint16_t(readout)),
        fpgaRecord(0xEC62, uint16_t((t.lines + 1) >> 16)),
        fpgaRecord(0xEC63, uint16_t(t.lines + 1)),
        fpgaRecord(pel::kLineCount, lineCount),
        fpgaRecord(pel::kShortFlag, flag),
    };
    return sendRecords(list, std::size(list));
}

// ---- Gain, conversion gain, black level --------------------------------------------------------

uint16_t CPelmirm::gainCode(uint16_t percent) const
{
    // 100 % gives 0, 200 % gives 4095 - 2047 = 2048 and 800 % gives 4095 - 511 = 3584. It expects
    // 100 or more, as a smaller percentage takes the subtraction below zero; the max only prevents
    // division by zero.
    return uint16_t(4095 - 409500 / std::max<uint32_t>(percent, 1));
}

HRESULT CPelmirm::bSetExpoGain(uint16_t percent)
{
    // Remembered for heldGain, which falls back on it when there is no pipeline.
    lastGain_.store(percent, std::memory_order_relaxed);
    const uint16_t code = gainCode(percent);
    const uint8_t cg = params_ != nullptr && params_->GetCG() != 0 ? 1 : 0;
    // The gain range and the conversion gain share register 0x2F, so each write has to carry both.
    // Code 3580 is reached from 794 %.
    const uint8_t m2F = uint8_t((code >= 3580 ? 0x10 : 0) | cg);
    // The steps fall at codes 2043 and 3580, that is from 200 % and from 794 %.
    const uint8_t m4F = code >= 3580 ? 0x04 : code >= 2043 ? 0x02 : 0x00;
    // The same 12-bit code goes to two register pairs, 0x30 and 0x31, then 0x32 and 0x33.
    const HwBulkRecord list[] = {
        portRecord(0, 0x30, uint8_t(code)), portRecord(0, 0x31, uint8_t((code >> 8) & 0x0F)),
        portRecord(0, 0x32, uint8_t(code)), portRecord(0, 0x33, uint8_t((code >> 8) & 0x0F)),
        portRecord(0, 0x2F, m2F),           portRecord(0, 0x4F, m4F),
    };
    return sendRecords(list, std::size(list));
}

uint16_t CPelmirm::heldGain() const
{
    // Without a pipeline object there is no held gain: the gain the sensor
    // was last given stands in.
    uint16_t gain = lastGain_.load(std::memory_order_relaxed);
    // The value is copied out under the pipe's own lock, which is released before the caller
    // writes a register.
    if (params_ != nullptr) {
        params_->withPipe([&](auto* pipe) {
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            gain = pipe->param.AeGain;
        });
    }
    return gain;
}

HRESULT CPelmirm::bSetConversionGain(uint8_t gain)
{
    // The held gain decides the high-gain bit that shares the register.
    const uint16_t code = gainCode(heldGain());
    const uint8_t v = uint8_t((code >= 3580 ? 0x10 : 0) | (gain != 0 ? 1 : 0));
    // Register 0x4F depends on the gain alone, so it needs no write here.
    return bWriteReg(pel::portRegister(0), pel::portValue(0x2F, v));
}

HRESULT CPelmirm::bSetBlackLevel(uint16_t level)
{
    // Eight-bit levels are scaled to the 16-bit range: level 2 becomes 512, sent as low byte 0 and
    // high byte 2.
    const uint16_t v = highDepth() ? level : uint16_t(level * 256);
    const HwBulkRecord list[] = {portRecord(0, 0x42, uint8_t(v)), portRecord(0, 0x43, uint8_t(v >> 8)),
                                 portRecord(0, 0x44, uint8_t(v)), portRecord(0, 0x45, uint8_t(v >> 8))};
    return sendRecords(list, std::size(list));
}

// ---- Window, frame size, bandwidth -------------------------------------------------------------

CamRect* CPelmirm::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    // The index is limited to the last table entry, the fourth size on V5 and the third otherwise,
    // so an index that is too large cannot read past the table.
    const pel::Size s = v5_ ? pel::kPelmirmSizesV5[std::min<size_t>(currentResolution(), 3)]
                            : pel::kPelmirmSizesV4[std::min<size_t>(currentResolution(), 2)];
    *out = alignRegion(requested, 16, {int32_t(s.width), int32_t(s.height)}, {kMinWidth, kMinHeight});
    return out;
}

void CPelmirm::writeFrameSize(uint32_t w, uint32_t h)
{
    writeFrameSlots(w, h);
    // A pixel count, not bytes. The high-depth divisors below are half the 8-bit ones, which fits
    // two bytes a pixel.
    const uint32_t c = w * h;
    const bool high = highDepth();
    // Full window of 6224 x 4168 = 25941632 pixels: at 8 bits q is 25333 and the rest of 704 gives
    // r = 44; at high depth q is 50667 and the rest of 160 gives r = 20.
    const uint32_t q = high ? (c + 32) / 512 : (c + 64) / 1024;
    const uint32_t r = high ? ((c + 32) % 512) / 8 : ((c + 64) % 1024) / 16;
    const HwBulkRecord list[] = {fpgaRecord(usb::wire::kRegTransferRest, uint16_t(r)),
                                 fpgaRecord(usb::wire::kRegTransferLow, uint16_t(q)),
                                 fpgaRecord(usb::wire::kRegTransferHigh, uint16_t(q >> 16))};
    (void)sendRecords(list, std::size(list));
}

HRESULT CPelmirm::writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // The size is stored even if the send fails. The shortest frame and the line length follow
    // only with the next applyBandwidth.
    roiWidth_ = w;
    roiHeight_ = h;
    std::vector<HwBulkRecord> list;
    // Row start and height are each split into a low byte and six high bits.
    auto rows = [&](uint32_t start, uint32_t height) {
        list.push_back(portRecord(0, 0x08, uint8_t(start)));
        list.push_back(portRecord(0, 0x09, uint8_t((start >> 8) & 0x3F)));
        list.push_back(portRecord(0, 0x0A, uint8_t(height)));
        list.push_back(portRecord(0, 0x0B, uint8_t((height >> 8) & 0x3F)));
    };
    const Kind k = kindOf(currentResolution());
    const bool ln = lowNoise();
    uint16_t left, mode;
    switch (k) {
    case Kind::Full:
    case Kind::FullBinned: {
        const bool binned = k == Kind::FullBinned;
        // FullBinned windows are given in binned pixels while the sensor is set up in unbinned
        // ones, hence the factor 2: a width of 3104 asks for 6248 columns.
        const uint32_t columns = binned ? 2 * w + 40 : w + 40;
        list.push_back(portRecord(0, 0xA7, 0x01));
        list.push_back(portRecord(1, 0xD8, 0x04));
        // At y = 100 the start row is 125 in Full and 225 in FullBinned.
        rows(binned ? 2 * y + 25 : y + 25, binned ? 2 * h + 40 : h + 40);
        // The column start is in units of 16 sensor columns: x = 160 gives 10 in Full, and 20 in
        // FullBinned, where it means sensor column 320. The ninth bit goes to 0xA9.
        list.push_back(portRecord(0, 0xA8, uint8_t(binned ? x >> 3 : x >> 4)));
        list.push_back(portRecord(0, 0xA9, uint8_t((binned ? x >> 11 : x >> 12) & 1)));
        list.push_back(portRecord(1, 0xDD, uint8_t(columns)));
        list.push_back(portRecord(1, 0xDE, uint8_t((columns >> 8) & 0x7F)));
        // Fixed, because the sensor itself already starts at the window's column in these two
        // modes.
        left = binned ? 3 : 6;
        // These numbers must agree with those bLowNoise writes to the same register when it
        // switches without a new window.
        mode = binned ? (ln ? 17 : 19) : (ln ? 43 : 45);
        break;
    }
    case Kind::Binning2:
        list.push_back(portRecord(0, 0xA7, 0x00));
        list.push_back(portRecord(1, 0xD8, 0x00));
        // The start is in sensor rows but the height in binned ones: y = 100 and h = 1000 give 225
        // and 1040.
        rows(2 * y + 25, h + 40);
        // The sensor gets no column start in the binning modes, so the FPGA register follows x: x
        // = 160 gives 184 / 4 = 46.
        left = uint16_t((x + 24) / 4), mode = 23;
        break;
    default:
        list.push_back(portRecord(0, 0xA7, 0x00));
        list.push_back(portRecord(1, 0xD8, 0x00));
        // Three sensor rows make one output row, so y = 100 starts at 327.
        rows(3 * y + 27, h + 40);
        left = uint16_t((x + 16) / 4), mode = 21;
        break;
    }
    list.push_back(fpgaRecord(pel::kWindowWidth, uint16_t(w / 4)));
    list.push_back(fpgaRecord(pel::kWindowHeight, uint16_t(h)));
    list.push_back(fpgaRecord(pel::kWindowLeft, left));
    // This register receives the mode number, not y; the vertical start went to the sensor in
    // rows().
    list.push_back(fpgaRecord(pel::kWindowTop, mode));
    return sendRecords(list.data(), list.size());
}

void CPelmirm::bSetRoi(const CamRect& rect)
{
    // An all-zero rectangle stands for the whole frame of the current resolution, which RealRoi
    // supplies.
    if (rect == CamRect{}) {
        CamRect full;
        RealRoi(&full, CamRect{});
        writeWindow(uint32_t(full.right), uint32_t(full.bottom), 0, 0);
    } else {
        writeWindow(uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top), uint32_t(rect.left),
                    uint32_t(rect.top));
    }
    // The new height changes the shortest frame and the new width may change the line length, so
    // the held rate is applied again.
    applyBandwidth(params_ != nullptr ? params_->bandwidth_ : 100, true, false);
}

HRESULT CPelmirm::applyBandwidth(uint32_t percent, bool reapply, bool reset)
{
    const Kind k = kindOf(currentResolution());
    // FullBinned reads two sensor rows for each output row: a height of 2080 needs 4160 + 56 =
    // 4216 lines.
    vmin_ = (k == Kind::FullBinned ? 2 * roiHeight_ : roiHeight_) + kExtraLines;
    writeFrameSize(roiWidth_, roiHeight_);
    const bool high = highDepth();
    uint32_t B;
    if (!fastLink()) {
        // On the slow link the base depends on the mode alone, not on the window width; high depth
        // doubles it, so Full goes from 14400 to 28800.
        B = k == Kind::Full ? 14400 : k == Kind::Binning3 ? 2952 : 4712;
        if (high)
            B *= 2;
    } else if (k == Kind::Full || k == Kind::FullBinned) {
        // Narrower windows read faster, down to the sensor's shortest line.
        const uint32_t readWidth = k == Kind::Full ? kFullWidth : kBinnedReadWidth;
        // The width counts only at 8 bits: a Full window 3112 wide gives 600, and widths below
        // 2334 stay at 450. At high depth the low-noise setting doubles the base.
        if (high)
            B = lowNoise() ? 5000 : 2500;
        else
            B = std::max<uint32_t>(uint32_t(1200.0 * roiWidth_ / readWidth), 450);
    } else if (k == Kind::Binning2) {
        B = high ? 1200 : 906;
    } else {
        B = high ? 790 : 460;
    }
    base_ = B;
    const uint32_t L = lineLengthFor(percent);
    // Stored before the rate is applied, because GetMaxPrecise divides by vmin_ x lineLength_ and
    // must see both new values.
    lineLength_ = int32_t(L);
    bWriteReg(pel::kLineLength, uint16_t(L));
    bWriteReg(0x1A00, high ? 2000 : 400);
    if (reapply && params_ != nullptr) {
        // Read before either SetPrecise call, so the reset branch can put it back.
        const uint32_t held = params_->precise_;
        if (reset) {
            // The fastest rate for the new timing, without forgetting the
            // rate the application chose.
            params_->SetPrecise(GetMaxPrecise());
            params_->precise_ = held;
        } else {
            params_->SetPrecise(held);
        }
    }
    return 0;
}

// ---- Mode tables, start, still switch ----------------------------------------------------------

void CPelmirm::sendTable(PelmirmTable table)
{
    // The whole table goes out as one bulk request; Binning3 has one FPGA record ahead of its
    // sensor rows.
    std::vector<HwBulkRecord> list;
    if (table == PelmirmTable::Binning3)
        list.push_back(fpgaRecord(pel::kBinning3Extra, 2));
    for (const pel::PortRow& row : pel::pelmirmTable(table))
        list.push_back(portRecord(row.page, row.reg, row.data));
    (void)sendRecords(list.data(), list.size());
}

void CPelmirm::modeInit()
{
    const uint8_t index = currentResolution();
    bWriteReg(pel::kReadout, index);
    const Kind k = kindOf(index);
    if (k == Kind::Binning2) {
        sendTable(PelmirmTable::Binning2);
    } else if (k == Kind::Binning3) {
        sendTable(PelmirmTable::Binning3);
    } else {
        const bool high = highDepth();
        // The output format goes out before the table, and both follow the same depth, read once
        // above.
        bWriteReg(pel::kFullOutputFormat, high ? 3 : 1);
        const bool ln = lowNoise();
        sendTable(high ? (ln ? PelmirmTable::FullHighLowNoise : PelmirmTable::FullHigh)
                       : (ln ? PelmirmTable::Full8LowNoise : PelmirmTable::Full8));
    }
    // The window is written after the table and covers the full frame, so a caller that wants a
    // region must set it again, as bApplyMode does.
    CamRect full;
    RealRoi(&full, CamRect{});
    writeWindow(uint32_t(full.right), uint32_t(full.bottom), 0, 0);
}

HRESULT CPelmirm::sensorInit()
{
    plat::sleepMs(100);
    // 0xEE = 0x01 and 0x03 = 0x10 are also the values leaveLongExposure writes, so the sensor
    // starts in normal exposure.
    const HwBulkRecord start[] = {
        portRecord(1, 0xEE, 0x01), portRecord(0, 0x00, 0x04), portRecord(0, 0x03, 0x10), portRecord(0, 0x07, 0x01),
        portRecord(0, 0x51, 0x08), portRecord(1, 0x13, 0x00), fpgaRecord(pel::kPelmirmStartWord, 238),
    };
    HRESULT hr;
    if (FAILED(hr = sendRecords(start, std::size(start))))
        return hr;
    if (params_ != nullptr)
        (void)params_->ApplyBlackLevel();
    if (FAILED(hr = bWriteReg(pel::kDepth, highDepth() ? 1 : 0)))
        return hr;
    modeInit();
    plat::sleepMs(10);
    return 0;
}

void CPelmirm::bApplyMode(bool highBitDepth)
{
    if (currentResolution() == 0)
        modeInit();
    // Comes after modeInit, which has just put the window back to the full frame.
    bSetRoi(currentRoi());
    bWriteReg(pel::kDepth, highBitDepth ? 1 : 0);
}

HRESULT CPelmirm::bLowNoise(uint8_t mode)
{
    const uint8_t index = currentResolution();
    const Kind k = kindOf(index);
    const bool ln = mode != 0;
    const uint32_t bandwidth = params_ != nullptr ? params_->bandwidth_ : 100;
    if (!v5_) {
        // Without V5 only index 0 has low-noise tables, so other modes return success with nothing
        // written.
        if (index != 0)
            return 0;
        const bool high = highDepth();
        // This path loads the complete sensor table again, whereas V5 below changes only the mode
        // number.
        sendTable(high ? (ln ? PelmirmTable::FullHighLowNoise : PelmirmTable::FullHigh)
                       : (ln ? PelmirmTable::Full8LowNoise : PelmirmTable::Full8));
        bWriteReg(pel::kWindowTop, ln ? 43 : 45);
        applyBandwidth(bandwidth, true, false);
        return 0;
    }
    if (k == Kind::Full)
        bWriteReg(pel::kWindowTop, ln ? 43 : 45);
    else if (k == Kind::FullBinned)
        bWriteReg(pel::kWindowTop, ln ? 17 : 19);
    else
        return 0;
    // This reads the setting through lowNoise(), not from the argument, so params_ must already
    // hold the new setting for base and timing to match.
    applyBandwidth(bandwidth, true, false);
    return 0;
}

// Changes the resolution with the stream stopped: mode table, window and gain are written while
// sensor register 0x00 is 1, the state StopStream also leaves, and the run register is set again
// last.
void CPelmirm::OnIdle(PlBase& params, uint8_t resolution, uint8_t entering)
{
    attachParams(params);
    params.resolution_ = resolution;
    bWriteReg(pel::kRun, 0);
    bWriteReg(pel::portRegister(0), pel::portValue(0x00, 0x01));
    modeInit();
    PlBase::CallExpoGain(&params);
    bWriteReg(pel::portRegister(0), pel::portValue(0x00, 0x00));
    plat::sleepMs(50);
    // Comes after the 50 ms wait that follows register 0x00 = 0. Entering also passes reset, so
    // the fastest rate is applied while the chosen one stays stored.
    applyBandwidth(params.bandwidth_, true, entering != 0);
    bWriteReg(pel::kRun, pel::kContinuous);
}

// ---- Triggers ------------------------------------------------------------------------------------

HRESULT CPelmirm::sendShutterWrites(uint16_t shutter)
{
    // The shutter value has 15 bits: the low byte here and the upper seven bits in the next write.
    HRESULT hr = bWriteReg(pel::portRegister(0), pel::portValue(0x18, uint8_t(shutter)));
    if (FAILED(hr))
        return hr;
    return bWriteReg(pel::portRegister(0), pel::portValue(0x19, uint8_t((shutter >> 8) & 0x7F)));
}

// For other sources the shutter of the last bSetExpoTime is sent, which also undoes the 1 left by
// source 4. Only the source write decides the result.
HRESULT CPelmirm::WriteTriggerSource(uint32_t value)
{
    // Source 4 times the exposure by the input pulse: the shortest offset.
    (void)sendShutterWrites(value == 4 ? 1 : uint16_t(shutter_.load(std::memory_order_relaxed)));
    return bWriteReg(pel::kTriggerSource, uint16_t(value));
}

// The parameter is ignored: the new mode is read from triggerMode_, which must be set before the
// call. The change happens between bPause(1) and bPause(0).
void CPelmirm::bSetTriggerMode(uint8_t)
{
    bPause(1);
    plat::sleepMs(10);
    if (triggerMode_ == 0) {
        // bSetExpoTime leaves long exposure only while triggered, so it has to be ended here on
        // the way to free run.
        if (longExposure()) {
            leaveLongExposure();
            bSetExpoTime(kSettleExposureUs, 0);
            (void)triggerPulse();
        }
        streamSwitch(false);
        bWriteReg(pel::kMixed, 0);
        bWriteReg(pel::kSequencer, 0);
        if (params_ != nullptr)
            PlBase::CallExpoBoth(params_);
    } else {
        streamSwitch(true);
        // The software source is set for the time being, so that the pulse in the dummy list can
        // release a frame whatever source is configured.
        SetTriggerSourceIo(pel::kSoftwareSource);
        bSetExpoTime(kDummyExposureUs, 0);
        // Only the register changes; lineLength_ keeps the real length, and it is written back
        // after the settling time.
        bWriteReg(pel::kLineLength, kDummyLineLength);
        // One dummy frame at a short line length settles the sensor in the
        // new mode; the flush below drops it.
        const uint16_t burst = uint16_t(std::max<uint32_t>(storedBurstCount(), 1));
        // The burst count is set to 1 for the dummy pulse, then put back to the stored count, or
        // to 1 if none is stored.
        const HwBulkRecord dummy[] = {fpgaRecord(pel::kBurstLow, 1), fpgaRecord(pel::kPulse, 0),
                                      fpgaRecord(pel::kPulse, 1), fpgaRecord(pel::kPulse, 0),
                                      fpgaRecord(pel::kBurstLow, burst)};
        (void)sendRecords(dummy, std::size(dummy));
        bFlush();
        // The wait is 300 ms on the slow link. On the fast link it is 50 ms, except for index 0 at
        // high depth, which takes 100 ms, or 300 ms with low noise.
        uint32_t settleMs = 50;
        if (!fastLink())
            settleMs = 300;
        else if (currentResolution() == 0 && highDepth())
            settleMs = params_ != nullptr && params_->GetLowNoise() ? 300 : 100;
        plat::sleepMs(settleMs);
        bWriteReg(pel::kLineLength, uint16_t(lineLength_));
        // Mode 1 keeps the software source set above; the other trigger modes restore the mix and
        // their own source.
        if (triggerMode_ == 1) {
            if (params_ != nullptr)
                PlBase::CallExpoGain(params_);
        } else {
            if (params_ != nullptr)
                PlBase::CallExpoBoth(params_);
            (void)sendShutterWrites(uint16_t(shutter_.load(std::memory_order_relaxed)));
            bWriteReg(pel::kMixed, triggerMix() != 0 ? 1 : 0);
            SetTriggerSourceIo(triggerSource());
        }
    }
    // Flushed before the pause ends, so frames left from the switch are dropped first.
    bFlush();
    bPause(0);
    plat::sleepMs(10);
}

// A result other than 0 makes bSoftTrigger(0) run through its stop at 50 us and apply the real
// exposure afterwards.
uint32_t CPelmirm::stopExposureUs() const
{
    return currentExposureUs() >= pel::kLongExposureUs ? kSettleExposureUs : 0;
}

HRESULT CPelmirm::bReapplyExpo()
{
    const bool triggered = triggerMode_ != 0;
    // A long exposure is replaced by 50 us before the stream is armed again; CallExpoBoth below
    // brings the real one back.
    if (triggered && currentExposureUs() >= pel::kLongExposureUs)
        bSetExpoTime(kSettleExposureUs, 0);
    HRESULT hr;
    if (FAILED(hr = streamSwitch(triggered)) || FAILED(hr = SetTriggerSourceIo(triggerSource())))
        return hr;
    if (params_ != nullptr)
        PlBase::CallExpoBoth(params_);
    return bWriteReg(pel::kReady, 1);
}

// ---- Sequencer -----------------------------------------------------------------------------------

HRESULT CPelmirm::bSetSequencerExpoTime(uint32_t step, uint32_t us)
{
    // The frame length is rounded up to even only at the smallest resolution, while bSetExpoTime
    // does so at every one.
    const Timing t = timing(us, currentResolution() == smallestIndex());
    const uint64_t L = uint32_t(lineLength_);
    // In 64 bits: L x n x 50 overflows 32 bits below about 0.8 frames a second.
    const uint64_t shutterTicks = L * t.offset * pel::kTicksPerUs / pel::kPelmirmLineClockPerUs;
    // The step index leads the list, ahead of the values that belong to it. An offset of 5400
    // lines at L = 1200 gives 4500000 shutter ticks, as in bSetExpoTime.
    const HwBulkRecord list[] = {
        fpgaRecord(pel::kSequencerIndex, uint16_t(step)),
        fpgaRecord(0xEC44, uint16_t(t.ticks >> 32)),
        fpgaRecord(0xEC45, uint16_t(t.ticks >> 16)),
        fpgaRecord(0xEC46, uint16_t(t.ticks)),
        fpgaRecord(0xEC48, uint16_t(t.shutter)),
        fpgaRecord(0xEC49, uint16_t(t.frame >> 16)),
        fpgaRecord(0xEC4A, uint16_t(t.frame)),
        fpgaRecord(0xEC40, uint16_t(shutterTicks >> 16)),
        fpgaRecord(0xEC41, uint16_t(shutterTicks)),
    };
    return sendRecords(list, std::size(list));
}

HRESULT CPelmirm::bSetSequencerExpoGain(uint32_t step, uint16_t gain)
{
    const uint16_t code = gainCode(gain);
    const uint8_t cg = params_ != nullptr && params_->GetCG() != 0 ? 1 : 0;
    const uint16_t m2F = uint16_t((code >= 3580 ? 0x10 : 0) | cg);
    const uint16_t m4F = code >= 3580 ? 0x04 : code >= 2043 ? 0x02 : 0x00;
    // Same codes and limits as bSetExpoGain, but packed: the 0x4F value in the high byte and the
    // 0x2F value in the low one. A gain of 800 % without conversion gain gives 0x0410, and 3585 in
    // 0xEC43.
    const HwBulkRecord list[] = {fpgaRecord(pel::kSequencerIndex, uint16_t(step)),
                                 fpgaRecord(0xEC42, uint16_t(m4F << 8 | m2F)),
                                 fpgaRecord(0xEC43, uint16_t(code + 1))};
    return sendRecords(list, std::size(list));
}

// ---- Open, start, stop ---------------------------------------------------------------------------

HRESULT CPelmirm::OpenUSB(PlBase& params)
{
    attachParams(params);
    constexpr uint32_t kMismatchPauseMs = 30;
    return openWithChipId({pel::kChipIdRegister, pel::kChipIdPelmirm, kMismatchPauseMs, pel::kVersionRegister});
}

HRESULT CPelmirm::StartStream(PlBase& params, uint8_t resolution, HRESULT)
{
    // Attached first, because sensorInit reaches depth, low noise and black level through params_.
    attachParams(params);
    params.InitPipeLineStep1(resolution);
    return sensorInit();
}

void CPelmirm::StopStream(PlBase&)
{
    // The FPGA run is stopped before the sensor register is written, the same order OnIdle uses.
    bWriteReg(pel::kRun, 0);
    bWriteReg(pel::portRegister(0), pel::portValue(0x00, 0x01));
}

}  // namespace pharnox
