// The PEL group's shared sequences: run control, trigger pulse, burst
// counter and sequencer switch.
#include "usb/models/pel_group.h"

#include <iterator>

#include "camera/frame_node.h"
#include "params/pl_base.h"
#include "usb/models/tamrik_timing.h"
#include "usb/models/vesdorm.h"
#include "params/window_frame_bytes.h"
#include "usb/wire/pel.h"

namespace pharnox {

namespace pel = usb::wire::pel;

CPelGroup::CPelGroup(const PelRegisters& regs, double ticksPerUs, const uint8_t* currentMode, const ModelEntry* model,
                     Implcfg* cfg, const char* path)
    : CSonyCmos(currentMode, model, cfg, path), CIoUsb(this), regs_(regs)
{
    setClockFactor(ticksPerUs);
}

CamRect CPelGroup::alignRegion(const CamRect& requested, int32_t grid, Extent full, Extent minimum)
{
    if (requested == CamRect{})
        return {0, 0, full.width, full.height};
    CamRect r = requested;
    r.top = tamrik::alignDown(r.top, 4);
    r.bottom = tamrik::alignUp(r.bottom, 4);
    r.left = tamrik::alignDown(r.left, grid);
    r.right = tamrik::alignUp(r.right, grid);
    // The size is tested after the alignment, so the edges to be widened are already on the grid.
    // The test for two zero edges matters only if the minimum width is 0; otherwise the second
    // test catches an empty width too.
    if ((r.left == 0 && r.right == 0) || r.right - r.left < minimum.width)
        tamrik::widen(r.left, r.right, full.width, minimum.width);
    if (r.bottom - r.top < minimum.height)
        tamrik::widen(r.top, r.bottom, full.height, minimum.height);
    return r;
}

int CPelGroup::grabWithTrailer(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height,
                               plat::Event* cancel, double stampTicksPerUs)
{
    if (node == nullptr)
        return kGrabFailed;
    // Set before the size is worked out and the frame is read, since both calls below receive the
    // node.
    node->trailer = pel::kTrailerBytes;
    const uint32_t bytes = windowFrameBytes(params, *node, width, height);
    const int r = grabFrame(params, node, bytes, cancel);
    // Any result other than 1 is passed on without touching the sequence number and time stamp.
    if (r == 1)
        readTrailer(node, bytes, stampTicksPerUs);
    return r;
}

HRESULT CPelGroup::GetFpgaVersion(uint16_t* out)
{
    if (out != nullptr)
        *out = fpgaVersion_;
    return 0;
}

bool CPelGroup::highDepth() const
{
    return params_ != nullptr && params_->IsHighBitDepth();
}

uint32_t CPelGroup::currentExposureUs() const
{
    return params_ != nullptr ? params_->CalcRealExpoTime() : 0;
}

HRESULT CPelGroup::bSetSequencerOnOff(uint8_t on)
{
    const HRESULT hr = bWriteReg(pel::kSequencer, on);
    // Off: the normal exposure and gain take over again.
    if (SUCCEEDED(hr) && on == 0 && params_ != nullptr)
        return PlBase::CallExpoBoth(params_);
    return hr;
}

HRESULT CPelGroup::SetBurstCounter(uint32_t value)
{
    // Cut to 16 bits before the zero test, so 65536 is refused just like 0.
    const uint16_t n = uint16_t(value);
    if (n == 0)
        return E_INVALIDARG;
    // Stored as n, not in the doubled form: rewriteBurst feeds it back through here, and a doubled
    // value would be doubled again. It is stored before the writes, so a failed write does not
    // lose it.
    burstCounter_.store(n, std::memory_order_relaxed);
    // With doubling, 3 is sent as 5, and 40000 as 79999 = 0x1387F: 1 in the high register and
    // 0x387F in the low one. The doubled count is why a second register is needed.
    const uint32_t c = doublesBurst() ? 2u * n - 1 : n;
    const HRESULT hr = bWriteReg(regs_.burstHigh, uint16_t(c >> 16));
    if (FAILED(hr))
        return hr;
    return bWriteReg(pel::kBurstLow, uint16_t(c));
}

HRESULT CPelGroup::bFlush()
{
    return bufferResetPulse(*this);
}

HRESULT CPelGroup::rewriteBurst()
{
    const uint32_t stored = storedBurstCount();
    // SetBurstCounter asks doublesBurst again, so the stored count goes out in the form that fits
    // the present mode.
    return stored == 0 ? 0 : SetBurstCounter(stored);
}

HRESULT CPelGroup::triggerPulse()
{
    if (regs_.bulkPulse) {
        constexpr HwBulkRecord pulse[] = {
            {pel::kTargetFpga, pel::kPulse, 0}, {pel::kTargetFpga, pel::kPulse, 1}, {pel::kTargetFpga, pel::kPulse, 0}};
        const HRESULT hr = sendRecords(pulse, std::size(pulse));
        // Other success codes become 0, as on the register path below.
        return FAILED(hr) ? hr : 0;
    }
    for (uint16_t v : {0, 1, 0}) {
        if (const HRESULT hr = bWriteReg(pel::kPulse, v); FAILED(hr))
            return hr;
    }
    return 0;
}

// The run register comes last, so free run starts only after the buffer reset.
// CPelBandwidthModel::streamSwitch differs: it writes the arm register last in both directions.
HRESULT CPelGroup::runFree()
{
    HRESULT hr;
    if (FAILED(hr = bWriteReg(pel::kArm, 0)) || FAILED(hr = bFlush()))
        return hr;
    return bWriteReg(regs_.run, pel::kContinuous);
}

HRESULT CPelGroup::runArmed(uint16_t v)
{
    HRESULT hr;
    // The run is stopped before the reset, so free run is no longer requested when the buffer is
    // cleared.
    if (FAILED(hr = bWriteReg(regs_.run, 0)) || FAILED(hr = bFlush()))
        return hr;
    return bWriteReg(pel::kArm, v);
}

}  // namespace pharnox
