// The bandwidth-driven PEL models' shared bodies: precise-rate limits,
// frame length, frame buffer slots, stream switch, cooler, heater, fan,
// temperature and the frame trailer.
#include "usb/models/pel_bandwidth.h"

#include <algorithm>

#include "params/pl_base.h"
#include "platform/sync.h"

namespace pharnox {

namespace pel = usb::wire::pel;

namespace {

// An even limit: lineLengthFor rounds odd lengths up after applying it, and the result must still
// fit the 16-bit line length register.
constexpr uint32_t kMaxLineLength = 65534;

}  // namespace

CPelBandwidthModel::CPelBandwidthModel(const PelBandwidthClock& clock, uint32_t lineLength, uint32_t width,
                                       uint32_t height, uint32_t vmin, uint32_t base, const CurrentMode* currentMode,
                                       const ModelEntry* model, Implcfg* cfg, const char* path)
    : CPelGroup({pel::kRun, pel::kMixed, pel::kBurstHigh, true}, pel::kTicksPerUs, currentMode, model, cfg, path),
      clock_(clock), roiWidth_(width), roiHeight_(height), vmin_(vmin), base_(base)
{
    // The line length is a member of CPelGroup, so it is set in the body; this replaces the
    // default of 430.
    lineLength_ = int32_t(lineLength);
}

uint64_t CPelBandwidthModel::featuresWith(uint64_t base)
{
    if (modelFlag(56))
        base |= 0x10000;
    if (protocolLevel() >= pel::kProtocolLevelFeature)
        base |= 0x20000;
    return base;
}

uint32_t CPelBandwidthModel::precise() const
{
    return params_ != nullptr ? params_->precise_ : 0;
}

uint32_t CPelBandwidthModel::GetMaxPrecise()
{
    // The rate is the numerator over frame lines x line length, so the shortest frame gives the
    // fastest rate. PELMIRM at its start values: 720000000 / (4224 x 1200) = 142, or 14.2 frames a
    // second.
    const uint64_t lines = uint64_t(vmin_) * uint32_t(lineLength_);
    return lines != 0 ? uint32_t(clock_.preciseNumerator / lines) : 0;
}

uint32_t CPelBandwidthModel::GetMinPrecise()
{
    // Uses base_, not the current line length, so the bandwidth percentage does not move this
    // limit. The + 1 keeps the frame below maxFrameLines at that length: 720000000 / (1200 x
    // 32767) = 18, so the limit is 19, which needs 31578 lines.
    const uint64_t lines = uint64_t(base_) * clock_.maxFrameLines;
    return (lines != 0 ? uint32_t(clock_.preciseNumerator / lines) : 0) + 1;
}

HRESULT CPelBandwidthModel::bSetBandwidth(uint32_t percent, uint8_t precise)
{
    return applyBandwidth(percent, precise != 0, false);
}

uint32_t CPelBandwidthModel::lineLengthFor(uint32_t percent) const
{
    // A bandwidth of 0 would divide by zero: it counts as the least, 1 %.
    const uint32_t b = std::max<uint32_t>(percent, 1);
    // With base 1200, 50 % gives 2400, 90 % gives 1333 and then 1334, and 1 % gives 120000, cut to
    // 65534.
    uint32_t L = std::min<uint32_t>(uint32_t(uint64_t(base_) * 100 / b), kMaxLineLength);
    if (L % 2 != 0)
        ++L;
    return L;
}

uint64_t CPelBandwidthModel::frameLinesFor(uint32_t L) const
{
    // Before the first precise rate there is no rate to divide by: the
    // frame is as short as the window allows.
    const uint64_t P = precise();
    if (P == 0 || L == 0)
        return vmin_;
    // With numerator 720000000 and L = 1200, P = 100 gives 6000 lines; P = 150 gives 4000, which
    // is raised to a vmin_ of 4224.
    return std::max<uint64_t>(clock_.preciseNumerator / (uint64_t(L) * P), vmin_);
}

void CPelBandwidthModel::writeFrameSlots(uint32_t w, uint32_t h)
{
    // The returned value is kept because bSetRealTime(0) writes it to 0xB600.
    depth_ = bWriteFrameBuffer(w, h, highDepth(), TransferForm::Omitted);
}

HRESULT CPelBandwidthModel::streamSwitch(bool triggered)
{
    HRESULT hr;
    if (triggered) {
        if (FAILED(hr = bWriteReg(pel::kRun, 0)) || FAILED(hr = bFlush()))
            return hr;
    } else if (FAILED(hr = bFlush()) || FAILED(hr = bWriteReg(pel::kRun, pel::kContinuous))) {
        return hr;
    }
    // Written last, so a failed step above leaves this register as it was.
    return bWriteReg(pel::kArm, triggered ? 1 : 0);
}

HRESULT CPelBandwidthModel::bSoftTrigger(uint16_t count)
{
    HRESULT hr;
    if (count == pel::kContinuous)
        return streamSwitch(false);
    if (count == 0) {
        // Asked once before anything is changed, so the shortening and the later restore follow
        // the same answer.
        const uint32_t stopExposure = stopExposureUs();
        if (FAILED(hr = bPause(1)))
            return hr;
        plat::sleepMs(10);
        if (FAILED(hr = streamSwitch(false)))
            return hr;
        if (stopExposure != 0 && FAILED(hr = bSetExpoTime(stopExposure, 0)))
            return hr;
        plat::sleepMs(1);
        if (FAILED(hr = streamSwitch(true)))
            return hr;
        if (stopExposure != 0 && params_ != nullptr && FAILED(hr = PlBase::CallExpoBoth(params_)))
            return hr;
        plat::sleepMs(1);
        if (FAILED(hr = bFlush()) || FAILED(hr = bPause(0)))
            return hr;
        plat::sleepMs(10);
        return 0;
    }
    if (FAILED(hr = SetBurstCounter(count)))
        return hr;
    // With neither the software source nor the mix, the count is all that is sent.
    if (!pulseReleases())
        return 0;
    hr = triggerPulse();
    return reportsPulseFailure() ? hr : 0;
}

HRESULT CPelBandwidthModel::bSetHeat(uint16_t level)
{
    const HRESULT hr = heatFourthGen(level);
    // Switching the heater off reports success whatever the call above returned.
    return level == 0 ? 0 : hr;
}

HRESULT CPelBandwidthModel::bSetFanSpeed(uint16_t speed)
{
    return fanFourthGen(speed);
}

HRESULT CPelBandwidthModel::bSetTec(uint32_t on)
{
    return tecSwitchFourthGen(on);
}

HRESULT CPelBandwidthModel::bSetTecTarget(int32_t target)
{
    // PELMIRM's clock holds one pause, so 20 ms pass before the write; a count of 0 writes at
    // once.
    for (int i = 0; i < clock_.targetPauses; ++i)
        plat::sleepMs(20);
    // A negative target goes out in two's complement: -100 becomes 0xFF9C.
    return bWriteReg(0x4300, uint16_t(target));
}

HRESULT CPelBandwidthModel::GetSensorTemperature(int16_t* tenthsCelsius)
{
    return readBoardTemperature(pel::kTemperature, false, tenthsCelsius);
}

HRESULT CPelBandwidthModel::bSetRealTime(uint8_t mode)
{
    // Until writeFrameSlots has run, depth_ is 0 and both modes write the same value.
    return bWriteReg(0xB600, mode != 0 ? 0 : depth_);
}

int CPelBandwidthModel::DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height,
                                     plat::Event* cancel)
{
    return grabWithTrailer(params, node, width, height, cancel, clock_.stampTicksPerUs);
}

}  // namespace pharnox
