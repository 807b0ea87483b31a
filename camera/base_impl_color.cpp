// BaseImpl: the colour and tone properties: hue, saturation, brightness,
// contrast, white-balance gains and the one-shot white balance, and
// vignetting in its double and integer forms.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <utility>

#include "camera/base_impl.h"
#include "camera/pipe_access.h"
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

// Returns S_OK when the value lies within the inclusive bounds, so callers go on only when the
// result equals S_OK. With bounds of -255 and 255, 255 passes, while 256 is logged and gives
// E_INVALIDARG.
HRESULT outOfRange(const char* tag, int32_t value, int32_t lo, int32_t hi)
{
    if (value >= lo && value <= hi)
        return S_OK;
    PHARNOX_LOG_ERROR("%s: out of range, %d, [%d, %d]", tag, value, lo, hi);
    return E_INVALIDARG;
}

// The vignetting amount of an integer step, and back.
constexpr double kAmountPerStep = std::numbers::pi / 180 * 0.6;
// The vignetting mid point of one integer step: step 200 stands for 0.5, and 0.5 reads back as
// 200.
constexpr double kMidPointPerStep = 0.0025;

}  // namespace

bool BaseImpl::monoModel() const
{
    return modelFlag(kFlagMono);
}

// A missing parameter object or configuration counts as temperature/tint mode. The gain calls rely
// on this: with params_ null, wbGainRefusal answers E_NOTIMPL before they can dereference it.
bool BaseImpl::tempTintMode() const
{
    return params_ == nullptr || params_->cfg() == nullptr || params_->cfg()->switches().temptint != 0;
}

// Shared setter for hue (0), saturation (1) and brightness (2). The index picks the tag and both
// limits, so the three tables must stay in the same order, and which must be 0 to 2 because it is
// not checked here.
HRESULT BaseImpl::setHsb(int which, int32_t value)
{
    static constexpr const char* kTags[] = {"SetHue", "SetSaturation", "SetBrightness"};
    static constexpr int32_t kLo[] = {-180, 0, -255}, kHi[] = {180, 255, 255};
    if (monoModel())
        return E_NOTIMPL;
    if (const HRESULT r = outOfRange(kTags[which], value, kLo[which], kHi[which]); r != S_OK)
        return r;
    PHARNOX_TRACE("%s: %d", kTags[which], value);
    return onPipe(params_, [&](auto* pipe) {
        // Only the entry being set gets a value. The other two stay empty, which tells PL_SetHSB
        // that no new value is given for them; a zero would be a real setting.
        std::optional<int32_t> hsb[3];
        hsb[which] = value;
        return PL_SetHSB(pipe, hsb[0], hsb[1], hsb[2]);
    });
}

HRESULT BaseImpl::put_Hue(int32_t v) { return setHsb(0, v); }
HRESULT BaseImpl::put_Saturation(int32_t v) { return setHsb(1, v); }
HRESULT BaseImpl::put_Brightness(int32_t v) { return setHsb(2, v); }

HRESULT BaseImpl::get_Hue(int32_t* v)
{
    return monoModel() ? E_NOTIMPL : readImage(params_, v, [](const PlImageState& s) { return s.param.Hue; });
}
HRESULT BaseImpl::get_Saturation(int32_t* v)
{
    return monoModel() ? E_NOTIMPL : readImage(params_, v, [](const PlImageState& s) { return s.param.Saturation; });
}
HRESULT BaseImpl::get_Brightness(int32_t* v)
{
    return monoModel() ? E_NOTIMPL : readImage(params_, v, [](const PlImageState& s) { return s.param.Brightness; });
}

// Unlike hue, saturation and brightness, contrast has no mono check, so mono models take it too.
// The empty second argument means that no gamma is supplied with it.
HRESULT BaseImpl::put_Contrast(int32_t v)
{
    if (const HRESULT r = outOfRange("SetContrast", v, -255, 255); r != S_OK)
        return r;
    PHARNOX_TRACE("%s: %d", "SetContrast", v);
    return onPipe(params_, [&](auto* pipe) {
        PL_SetContrastGamma(pipe, v, std::nullopt);
        return S_OK;
    });
}

HRESULT BaseImpl::get_Contrast(int32_t* v)
{
    return readImage(params_, v, [](const PlImageState& s) { return s.param.Contrast; });
}

// What both gain operations refuse: mono models, no array, and the
// temperature/tint mode, which has no RGB gains.
HRESULT BaseImpl::wbGainRefusal(const int32_t* gain) const
{
    if (monoModel())
        return E_NOTIMPL;
    if (gain == nullptr)
        return E_POINTER;
    return tempTintMode() ? E_NOTIMPL : S_OK;
}

// Gains are signed around zero for the caller and in the configuration, but the pipeline takes
// them offset by 128. Values beyond the limits are clamped, not refused: 200 is kept as 127 and
// sent as 255, and -200 is kept as -127 and sent as 1.
HRESULT BaseImpl::put_WhiteBalanceGain(const int32_t* gain)
{
    if (const HRESULT r = wbGainRefusal(gain); r != S_OK)
        return r;
    return onPipe(params_, [&](auto* pipe) {
        // Logs the gains as the caller passed them, before clamping, so the trace may differ from
        // what is applied.
        PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gain[0], gain[1], gain[2]);
        int32_t clamped[3], stored[3];
        for (int c = 0; c < 3; ++c) {
            clamped[c] = std::clamp(gain[c], -127, 127);
            stored[c] = clamped[c] + 128;
        }
        if (Implcfg* cfg = params_->cfg()) {
            cfg->PutInt("WBGainR", clamped[0]);
            cfg->PutInt("WBGainG", clamped[1]);
            cfg->PutInt("WBGainB", clamped[2]);
        }
        PL_SetWhiteBalanceGain(pipe, stored);
        return S_OK;
    });
}

HRESULT BaseImpl::get_WhiteBalanceGain(int32_t* gain)
{
    if (const HRESULT r = wbGainRefusal(gain); r != S_OK)
        return r;
    return onPipe(params_, [&](auto* pipe) {
        PL_GetWhiteBalanceGain(pipe, gain);
        // Undoes the offset added by put_WhiteBalanceGain: a pipeline value of 128 is returned as
        // 0, and 255 as 127.
        for (int c = 0; c < 3; ++c)
            gain[c] -= 128;
        return S_OK;
    });
}

// Common path of both one-shot requests. The caller's lambda stores its own callback and context
// pair, so this function needs no knowledge of the two callback types.
HRESULT BaseImpl::requestAwb(bool once, const std::function<void()>& keepCallback)
{
    if (monoModel())
        return E_NOTIMPL;
    if (!started() || params_ == nullptr)
        return E_UNEXPECTED;
    // The parameter object calls it once, on the pipeline thread, with the result.
    {
        // The function and its context are stored under one lock so that the pipeline thread
        // cannot pick up a mismatched pair. This happens before PL_RequestAwb, so the callback is
        // in place when a result arrives, and the lock is released before the pipeline is called.
        std::lock_guard<std::mutex> lock(params_->oneShotMutex_);
        keepCallback();
    }
    PHARNOX_TRACE("%s", once ? "AwbOnce" : "AwbInit");
    // Each request belongs to one mode: AwbOnce goes on only in temperature/tint mode, AwbInit
    // only in RGB gain mode.
    if (once != tempTintMode())
        return E_NOTIMPL;
    return onPipe(params_, [&](auto* pipe) {
        PHARNOX_TRACE("%s", once ? "PL_AwbOnce" : "PL_AwbInit");
        PL_RequestAwb(pipe);
        return S_OK;
    });
}

HRESULT BaseImpl::AwbOnce(TempTintCallback fn, void* ctx)
{
    return requestAwb(true, [&] {
        params_->awbOnceCallback_ = fn;
        params_->awbOnceContext_ = ctx;
    });
}

HRESULT BaseImpl::AwbInit(WbGainCallback fn, void* ctx)
{
    return requestAwb(false, [&] {
        params_->awbInitCallback_ = fn;
        params_->awbInitContext_ = ctx;
    });
}

// Passes only the amount; the empty argument marks the mid point as not given. put_VignetMidPoint
// does the reverse.
HRESULT BaseImpl::put_VignetAmount(double v)
{
    return onPipe(params_, [&](auto* pipe) { return PL_SetVignet(pipe, v, std::nullopt); });
}

HRESULT BaseImpl::get_VignetAmount(double* v)
{
    return readImage(params_, v, [](const PlImageState& s) { return s.param.VignetAmount; });
}

HRESULT BaseImpl::put_VignetMidPoint(double v)
{
    return onPipe(params_, [&](auto* pipe) { return PL_SetVignet(pipe, std::nullopt, v); });
}

HRESULT BaseImpl::get_VignetMidPoint(double* v)
{
    return readImage(params_, v, [](const PlImageState& s) { return s.param.VignetMidPoint; });
}

// Converts steps to the double form and reuses its setter: 100 steps become about 1.047.
HRESULT BaseImpl::put_VignetAmountInt(int32_t v)
{
    return put_VignetAmount(v * kAmountPerStep);
}

HRESULT BaseImpl::put_VignetMidPointInt(int32_t v)
{
    return put_VignetMidPoint(v * kMidPointPerStep);
}

// The integer reads round to the nearest step, so a value reads back as set.
HRESULT BaseImpl::get_VignetAmountInt(int32_t* v)
{
    // A null pointer is accepted here: the value goes to this local and the caller still gets the
    // status of the read.
    int32_t ignored = 0;
    // Rounding matters because the division may land just below a whole number: 49.9999 must give
    // 50, where plain truncation would give 49.
    return readImage(params_, v != nullptr ? v : &ignored,
                     [](const PlImageState& s) { return int32_t(std::lround(s.param.VignetAmount / kAmountPerStep)); });
}

HRESULT BaseImpl::get_VignetMidPointInt(int32_t* v)
{
    int32_t ignored = 0;
    return readImage(params_, v != nullptr ? v : &ignored, [](const PlImageState& s) {
        return int32_t(std::lround(s.param.VignetMidPoint / kMidPointPerStep));
    });
}

HRESULT BaseImpl::put_TempTint(int32_t temp, int32_t tint)
{
    if (monoModel())
        return E_NOTIMPL;
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // Negative values are out of range, not huge ones.
    if (temp < 0 || tint < 0)
        return E_INVALIDARG;
    return params_->SetTempTint(uint32_t(temp), uint32_t(tint));
}

// Either pointer may be null, but not both. The outputs are written only after a successful read,
// so on failure the caller's variables keep their values.
HRESULT BaseImpl::get_TempTint(int32_t* temp, int32_t* tint)
{
    if (monoModel())
        return E_NOTIMPL;
    if (temp == nullptr && tint == nullptr)
        return E_POINTER;
    if (!tempTintMode())
        return E_NOTIMPL;
    // Both numbers are taken in a single read, so they come from the same image state rather than
    // from two separate moments.
    std::pair<int32_t, int32_t> tt;
    if (const HRESULT hr = readImage(params_, &tt, [](const PlImageState& s) {
            return std::pair(s.param.WhiteBalanceTemp, s.param.WhiteBalanceTint);
        });
        hr != S_OK)
        return hr;
    if (temp != nullptr)
        *temp = tt.first;
    if (tint != nullptr)
        *tint = tt.second;
    return S_OK;
}

HRESULT BaseImpl::put_Gamma(int32_t v)
{
    return params_ != nullptr ? params_->SetGamma(v) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_Gamma(int32_t* v)
{
    return readImage(params_, v, [](const PlImageState& s) { return s.param.Gamma; });
}

// Any nonzero value is normalised to 1 before it is passed on, so 5 enables just as 1 does.
HRESULT BaseImpl::put_VignetEnable(int32_t on)
{
    return params_ != nullptr ? params_->SetVignetEnable(on != 0 ? 1 : 0) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_VignetEnable(int32_t* on)
{
    return readImage(params_, on, [](const PlImageState& s) { return int32_t(s.param.VignetEnable); });
}

// Picks the matrix from three sources: the caller's nine numbers, else the model's own matrix when
// ThisMatrix is set and a model entry exists, else the identity set up first. A null pointer is
// therefore a request for the default, not an error.
HRESULT BaseImpl::put_ColorMatrix(const double* m)
{
    if (monoModel())
        return E_NOTIMPL;
    if (params_ == nullptr)
        return E_UNEXPECTED;
    std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (m != nullptr) {
        // A matrix that is not all numbers would blank every pixel it touches.
        for (int i = 0; i < 9; ++i)
            if (!std::isfinite(m[i]))
                return E_INVALIDARG;
        // Reached only after all nine elements passed the check, so a refused matrix changes
        // nothing.
        std::copy(m, m + 9, matrix.begin());
    } else if (dllCfg().ThisMatrix && params_->modelEntry() != nullptr) {
        // The copy has no bounds check, so the model's colorMatrix must not hold more than the
        // nine elements that fit in matrix.
        const ModelPrivate& p = params_->modelEntry()->priv;
        std::copy(std::begin(p.colorMatrix), std::end(p.colorMatrix), matrix.begin());
    }
    params_->PutColorMatrix(matrix);
    return S_OK;
}

HRESULT BaseImpl::put_InitWBGain(const uint16_t* gain)
{
    if (monoModel())
        return E_NOTIMPL;
    if (gain == nullptr)
        return E_POINTER;
    if (params_ == nullptr)
        return E_UNEXPECTED;
    params_->PutInitWBGain(gain);
    return S_OK;
}

namespace {

// Converts the public rectangle to the pipeline's type. Both hold four edges rather than a width
// and height, so no arithmetic is needed.
PlRect toPl(const CamRect& r)
{
    return PlRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace

// The index selects the measuring rectangle: the accessors below pass 0 for AE, 1 for AWB and 2
// for ABB. Setter and getter of a pair must use the same number.
HRESULT BaseImpl::putStatRect(int which, const CamRect* r)
{
    if (r == nullptr)
        return E_POINTER;
    return params_ != nullptr ? params_->SetStatRect(which, toPl(*r)) : E_UNEXPECTED;
}

HRESULT BaseImpl::getStatRect(int which, CamRect* r)
{
    // Asks the pipeline for the rectangle through measuringRect, then converts it back edge by
    // edge, the inverse of toPl.
    return readPipe(params_, r, [which](auto* p) {
        const PlRect px = measuringRect(p, which);
        return CamRect{px.left, px.top, px.right, px.bottom};
    });
}

HRESULT BaseImpl::put_AuxRect(const CamRect* r)
{
    if (r == nullptr)
        return E_POINTER;
    return params_ != nullptr ? params_->SetAuxRect(toPl(*r)) : E_UNEXPECTED;
}

// Reads index 1, the same rectangle as get_AWBAuxRect, but without that method's mono check.
HRESULT BaseImpl::get_AuxRect(CamRect* r) { return getStatRect(1, r); }
HRESULT BaseImpl::put_AEAuxRect(const CamRect* r) { return putStatRect(0, r); }
HRESULT BaseImpl::get_AEAuxRect(CamRect* r) { return getStatRect(0, r); }
// The mono check comes first, so a mono model answers E_NOTIMPL even for a null rectangle. The AE
// and ABB pairs have no such check and work on mono models as well.
HRESULT BaseImpl::put_AWBAuxRect(const CamRect* r) { return monoModel() ? E_NOTIMPL : putStatRect(1, r); }
HRESULT BaseImpl::get_AWBAuxRect(CamRect* r) { return monoModel() ? E_NOTIMPL : getStatRect(1, r); }
HRESULT BaseImpl::put_ABBAuxRect(const CamRect* r) { return putStatRect(2, r); }
HRESULT BaseImpl::get_ABBAuxRect(CamRect* r) { return getStatRect(2, r); }

}  // namespace pharnox
