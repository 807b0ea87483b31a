// PlBase: colour and tone settings the pipeline applies (sensor white-balance
// gains, colour matrix, temperature and tint, gamma, vignetting, the shared
// auxiliary rectangle, defect correction, low noise) and sensor modes only
// the camera applies (high full-well, low power, readout, trigger cancel,
// mechanical shutter).
#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/vignette.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "pipeline/pl_setters.h"
#include "pipeline/white_balance.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

// A first matrix entry not above this counts as "no matrix given" in ApplyColorMatrix.
constexpr double kMatrixEpsilon = 1.1920929e-7;

}  // namespace

// Divides each row in place by its sum, so that equal input channels stay equal. A row {2, -0.5,
// 0.5} sums to 2 and becomes {1, -0.25, 0.25}. Sums within 0.01 of 1 are left as they are.
void PlBase::NormalizeColorMatrix(double m[9])
{
    for (int r = 0; r < 3; ++r) {
        double* row = m + 3 * r;
        const double sum = row[0] + row[1] + row[2];
        // A row summing to 0 (or not a number) has no scale to take out.
        if (!std::isfinite(sum) || sum == 0 || std::fabs(sum - 1) <= 0.01)
            continue;
        for (int c = 0; c < 3; ++c)
            row[c] /= sum;
    }
}

// Publishes the stored gains to the image state, then rebuilds the tables made from it. It takes
// colorMutex_ itself, so a caller must have released it. The lock ends before the rebuild, which
// needs only the published state.
void PlBase::ApplyWBGain()
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        // A first gain of zero or less means no gains were given yet; image state and tables stay
        // untouched.
        if (wbGain_[0] <= 0)
            return;
        image_->update([&](PlImageState& s) {
            // When switched off, all three factors are set to 256 instead of being left alone, so
            // earlier gains do not linger.
            for (int c = 0; c < 3; ++c)
                s.ChannelFactor[c] = wbGainEnable_ != 0 ? uint32_t(wbGain_[c]) : 256;
        });
    }
    withPipe([](auto* pipe) { RebuildTables(pipe); });
}

// Follows the same path as ApplyWBGain: publish under colorMutex_, release it, rebuild.
// Normalizing works on a copy, so colorMatrix_ keeps the values as given and can be applied again
// after the enable is toggled.
void PlBase::ApplyColorMatrix()
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        // Written as a negated comparison so that a NaN in the first entry also leaves here.
        if (!(colorMatrix_[0] > kMatrixEpsilon))
            return;
        std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (colorMatrixEnable_ != 0) {
            m = colorMatrix_;
            NormalizeColorMatrix(m.data());
        }
        image_->update([&](PlImageState& s) {
            s.ColorMatrix = m;
            // The flag follows the final matrix, not the enable. A diagonal of 2, 2, 2 normalizes
            // to the identity and gives 0 even with the matrix enabled.
            s.ColorMatrixOn = m == std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1} ? 0 : 1;
        });
    }
    withPipe([](auto* pipe) { RebuildTables(pipe); });
}

// Stores the gains and applies them. The inner scope is needed: ApplyWBGain locks the same mutex,
// which is not recursive.
void PlBase::PutInitWBGain(const uint16_t gain[3])
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        for (int c = 0; c < 3; ++c)
            wbGain_[c] = gain[c];
    }
    ApplyWBGain();
}

// Stores the matrix without changing it or the enable; with the enable off the image keeps the
// identity until it is switched on.
void PlBase::PutColorMatrix(const std::array<double, 9>& m)
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        colorMatrix_ = m;
    }
    ApplyColorMatrix();
}

// An unchanged value returns early and saves the table rebuild. As above, the lock must be gone
// before the apply call.
void PlBase::SetWBGainEnable(uint8_t on)
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        if (wbGainEnable_ == on)
            return;
        wbGainEnable_ = on;
    }
    ApplyWBGain();
}

void PlBase::SetColorMatrixEnable(uint8_t on)
{
    {
        std::lock_guard<std::mutex> lock(colorMutex_);
        if (colorMatrixEnable_ == on)
            return;
        colorMatrixEnable_ = on;
    }
    ApplyColorMatrix();
}

uint8_t PlBase::GetWBGainEnable() const
{
    std::lock_guard<std::mutex> lock(colorMutex_);
    return wbGainEnable_;
}

uint8_t PlBase::GetColorMatrixEnable() const
{
    std::lock_guard<std::mutex> lock(colorMutex_);
    return colorMatrixEnable_;
}

// Checks the switch and the ranges before the pipeline sees the values. Any success code from the
// pipeline is reported as S_OK; failures pass through.
HRESULT PlBase::SetTempTint(uint32_t t, uint32_t n)
{
    static constexpr char kTag[] = "SetTempTint";
    if (cfg_ != nullptr && cfg_->switches().temptint == 0) {
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    // The arguments are unsigned, so a negative number passed by a caller arrives as a huge one
    // and fails the upper limit.
    if (t < 2000 || t > 15000 || n < 200 || n > 2500) {
        PHARNOX_LOG_ERROR("%s: out of range, %d, %d, [%d, %d], [%d, %d]", kTag, int32_t(t), int32_t(n), 2000, 15000,
                          200, 2500);
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %d, %d", kTag, int32_t(t), int32_t(n));
    const HRESULT hr =
        onPipe([&](auto* pipe) { return PL_SetWhiteBalanceTempTint(pipe, int32_t(t), int32_t(n)); });
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PlBase::SetGamma(int32_t g)
{
    static constexpr char kTag[] = "SetGamma";
    // The configured maximum cannot fall below the fixed minimum: a MaxGamma of 10 gives the range
    // 20 to 20.
    const int32_t max = std::max(20, int32_t(dllCfg().MaxGamma));
    if (g < 20 || g > max) {
        PHARNOX_LOG_ERROR("%s: out of range, %d, [%d, %d]", kTag, g, 20, max);
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %d", kTag, g);
    return onPipe([&](auto* pipe) {
        PL_SetContrastGamma(pipe, std::nullopt, g);
        return S_OK;
    });
}

namespace {

constexpr uint8_t kDemosaicMethodMax = 4;

}  // namespace

// Kind 1 asks for the video method, kind 2 for the still method and kind 0 for both. On every
// error *method is left unwritten.
HRESULT PlBase::GetDemosaic(uint32_t kind, int32_t* method) const
{
    if (method == nullptr)
        return E_POINTER;
    if (!hasPipeline())
        return E_UNEXPECTED;
    return image_->read([&](const PlImageState& s) -> HRESULT {
        const PlImageParam& p = s.param;
        switch (kind) {
        case 0:
            // One answer for both only when they agree.
            if (p.VideoDemosaic != p.StillDemosaic)
                return E_INVALIDARG;
            *method = p.VideoDemosaic;
            return S_OK;
        case 1:
            *method = p.VideoDemosaic;
            return S_OK;
        case 2:
            *method = p.StillDemosaic;
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    });
}

// Kind 0 passes both "not the other" tests below and so sets video and still together in one
// update. S_FALSE is returned only for kind 0 with both already equal to method; kinds 1 and 2
// return S_OK even without a change.
HRESULT PlBase::SetDemosaic(uint8_t method, uint32_t kind)
{
    if (method > kDemosaicMethodMax || kind > 2)
        return E_INVALIDARG;
    if (!hasPipeline())
        return E_UNEXPECTED;
    return image_->update([&](PlImageState& s) -> HRESULT {
        PlImageParam& p = s.param;
        if (kind == 0 && p.VideoDemosaic == method && p.StillDemosaic == method)
            return S_FALSE;
        if (kind != 2)
            p.VideoDemosaic = method;
        if (kind != 1)
            p.StillDemosaic = method;
        return S_OK;
    });
}

// Refused for mono models before the pipeline is looked at. Comparing and writing happen inside
// one update, and S_FALSE tells that nothing changed.
HRESULT PlBase::SetAwbContinuous(int32_t v)
{
    if (modelFlag(kFlagMono))
        return E_NOTIMPL;
    if (!hasPipeline())
        return E_UNEXPECTED;
    return image_->update([&](PlImageState& s) -> HRESULT {
        if (s.param.AwbContinuous == v)
            return S_FALSE;
        s.param.AwbContinuous = v;
        return S_OK;
    });
}

HRESULT PlBase::SetVignetEnable(uint8_t on)
{
    return onPipe([&](auto* pipe) -> HRESULT {
        image_->update([&](PlImageState& s) { s.param.VignetEnable = on; });
        if (on == 0)
            return S_OK;
        // The tables are built aside and published in one swap; frames in
        // flight keep the set they took.
        try {
            rebuildTables(pipe, kTablesVignet);
        } catch (const std::bad_alloc&) {
            // The enable was set before the build, so it is taken back when memory runs out.
            // Switching off needs no build at all and has returned earlier.
            image_->update([&](PlImageState& s) { s.param.VignetEnable = 0; });
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

// Tests a rectangle against the pipeline's frame; the answer stays false if the lambda does not
// run. Right and bottom may equal the frame size, and each side must be at least 4: in a frame
// 1920 wide, left 1916 with right 1920 passes, left 1917 does not.
bool PlBase::auxRectFits(const PlRect& r) const
{
    bool fits = false;
    withPipe([&](auto* pipe) {
        fits = r.left >= 0 && r.top >= 0 && r.right <= pipe->width && r.bottom <= pipe->height && r.left < r.right &&
               r.top < r.bottom && r.right - r.left > 3 && r.bottom - r.top > 3;
    });
    return fits;
}

// The rectangle is checked before the loop, so either all three measuring rectangles are set or
// none. ApplyAuxRect follows only on S_OK and outside the pipeline call.
HRESULT PlBase::SetAuxRect(const PlRect& r)
{
    const HRESULT hr = onPipe([&](auto* pipe) -> HRESULT {
        if (!auxRectFits(r))
            return E_INVALIDARG;
        for (int which = 0; which < 3; ++which)
            setMeasuringRect(pipe, which, r);
        return S_OK;
    });
    if (hr == S_OK)
        ApplyAuxRect();
    return hr;
}

// Switches both corrections: the camera's when it is ready and has the feature, and the
// pipeline's. The camera's result is dropped, so the answer is S_OK in either case.
HRESULT PlBase::SetDefectEanble(uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "SetDefectEanble", int(on));
    if (ready_ != 0 && transportFeature(kFeatureDefectHw))
        cam_->bSetDefectHW(on);
    withPipe([&](auto* pipe) { PL_SetDefectEnable(pipe, on); });
    return S_OK;
}

// Camera side only. Not ready and not supported give the same E_UNEXPECTED, and the value is not
// kept for later.
HRESULT PlBase::SetDefectHW(uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "SetDefectHW", int(on));
    if (ready_ != 0 && transportFeature(kFeatureDefectHw))
        return cam_->bSetDefectHW(on);
    return E_UNEXPECTED;
}

HRESULT PlBase::SetDefectSW(uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "SetDefectSW", int(on));
    withPipe([&](auto* pipe) { PL_SetDefectEnable(pipe, on); });
    return S_OK;
}

// Without a pipeline the model's default answers, and without a model the answer is false.
bool PlBase::GetLowNoise() const
{
    if (!hasPipeline())
        return model_ != nullptr && model_->priv.defLowNoise != 0;
    return (image_->read([](const PlImageState& s) { return s.param.PlFlags; }) & kPlLowNoise) != 0;
}

// Takes two values: on sets the pipeline's flag, cameraArg goes to the camera. The flag is set
// first, so S_FALSE means it was kept but the camera was not told.
HRESULT PlBase::SetLowNoise(uint8_t on, uint8_t cameraArg)
{
    if (!modelFlag(kFlagLowNoise))
        return E_NOTIMPL;
    PHARNOX_TRACE("%s: %d", "PL_SetLowNoise", int(on));
    setImageFlags(kPlLowNoise, on != 0 ? kPlLowNoise : 0);
    return ready_ == 0 ? S_FALSE : cam_->bSetLowNoise(cameraArg);
}

// Sensor modes: the value is kept first, so a camera that is not ready or
// refuses still finds it at the next start.
HRESULT PlBase::SetHighFullwell(uint8_t v)
{
    PHARNOX_TRACE("%s: %d", "SetHighFullwell", int(v));
    if (!modelFlag(kFlagHighFullwell))
        return E_NOTIMPL;
    highFullwell_ = v;
    return ready_ == 0 ? S_FALSE : cam_->bSetHighFullwell(v);
}

HRESULT PlBase::SetLowPower(uint8_t v)
{
    PHARNOX_TRACE("%s: %d", "SetLowPower", int(v));
    if (!transportFeature(kFeatureLowPower))
        return E_NOTIMPL;
    lowPower_ = v;
    // A model with a lowPowerTime also gets S_FALSE: the value is kept, and the camera is not told
    // here even when ready.
    if (ready_ == 0 || (model_ != nullptr && model_->priv.lowPowerTime != 0))
        return S_FALSE;
    return cam_->bSetLowPower(v);
}

HRESULT PlBase::SetReadoutMode(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetReadoutMode", v);
    if (!transportFeature(kFeatureReadoutMode))
        return E_NOTIMPL;
    readoutMode_ = v;
    // S_FALSE means stored but not sent. The ready_ test also stands in for a null test of cam_.
    return ready_ == 0 ? S_FALSE : cam_->bSetReadoutMode(v);
}

HRESULT PlBase::SetTriggerCancelMode(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetTriggerCancelMode", v);
    if (!transportFeature(kFeatureTriggerCancel))
        return E_NOTIMPL;
    triggerCancelMode_ = v;
    return ready_ == 0 ? S_FALSE : cam_->bSetTriggerCancelMode(v);
}

// Checks for the feature before tracing or storing, so an unsupported call leaves no trace line
// and keeps mechanicalShutter_ as it was.
HRESULT PlBase::SetMechanicalShutter(uint8_t v)
{
    if (!transportFeature(kFeatureMechShutter))
        return E_NOTIMPL;
    PHARNOX_TRACE("%s: %hhu", "SetMechanicalShutter", v);
    mechanicalShutter_ = v;
    return ready_ == 0 ? S_FALSE : cam_->bSetMechanicalShutter(v);
}

}  // namespace pharnox
