// The pipeline's setters, in the 8-bit and 16-bit builds.
#include "pipeline/pl_setters.h"

#include <algorithm>
#include <cmath>

#include "imaging/hue_saturation.h"
#include "imaging/tone_curve.h"
#include "imaging/tone_lut.h"
#include "imaging/vignette.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

template <typename T> void updateLut(PlPipe<T>* pipe)
{
    UpdateLut(pipe->kernels.lut, lutParamsOf(pipe->param, pipe->param.MonochromeEnable != 0), plIspHandOffs(pipe));
}

// A camera that applies the LUT itself gets the rebuilt LUT with the curve
// folded in; otherwise the pipeline's own tone curve is rebuilt.
template <typename T> void rebuildCurve(PlPipe<T>* pipe)
{
    LutContext<T>& lut = pipe->kernels.lut;
    if ((pipe->modelFlags() & kModelIspWb) != 0 && !pipe->caps.cpulut)
        updateLut(pipe);
    else if (lut.CurveSupport)
        UpdateToneCurve(lut, pipe->param.PlFlags);
}

}  // namespace

template <typename T> HRESULT PL_SetHSB(PlPipe<T>* pipe, const int32_t hsb[3])
{
    if (pipe->isMono())
        return S_OK;
    PlParam& p = pipe->param;
    if (hsb[0] == p.Hue && hsb[1] == p.Saturation && hsb[2] == p.Brightness)
        return S_OK;
    PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetHSB", hsb[0], hsb[1], hsb[2]);
    const int32_t oldBrightness = p.Brightness;
    p.Hue = std::clamp(hsb[0], -180, 180);
    p.Saturation = std::clamp(hsb[1], 0, 255);
    p.Brightness = std::clamp(hsb[2], -255, 255);
    CalcHueSatMatrix(pipe->kernels.lut, p.Hue, p.Saturation, plIspHandOffs(pipe));
    if (p.Brightness != oldBrightness)
        updateLut(pipe);
    return S_OK;
}

template <typename T> HRESULT PL_SetContrastGamma(PlPipe<T>* pipe, int32_t contrast, int32_t gamma)
{
    PHARNOX_TRACE("%s: %d, %d", "PL_SetContrastGamma", contrast, gamma);
    contrast = std::clamp(contrast, -255, 255);
    gamma = gamma < 20 ? 20 : std::min(gamma, std::max(20, int32_t(dllCfg().MaxGamma)));
    PlParam& p = pipe->param;
    if (contrast == p.Contrast && gamma == p.Gamma)
        return 1;
    p.Contrast = contrast;
    p.Gamma = gamma;
    updateLut(pipe);
    return S_OK;
}

template <typename T> HRESULT PL_SetExpoTime(PlPipe<T>* pipe, uint32_t time)
{
    PHARNOX_TRACE("%s: %u", "PL_SetExpoTime", time);
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    AeState& s = pipe->ae;
    const uint32_t t = time < s.expoMin ? s.expoMin : std::min(time, s.expoMax);
    s.appliedTime = t;
    pipe->param.ExpoTime = t;
    s.skip = 0;
    s.status = 0;
    return S_OK;
}

template <typename T> HRESULT PL_SetUSM(PlPipe<T>* pipe, uint32_t packed)
{
    const uint32_t strength = packed & 0xFFFF;
    uint32_t radius = (packed >> 16) & 0xFF;
    const uint32_t threshold = packed >> 24;
    PHARNOX_TRACE("%s: strength = %d, radius = %d, threshold = %d", "PL_SetUSM", int(strength), int(radius),
                  int(threshold));
    if (strength > 500)
        return E_INVALIDARG;
    if (radius == 0)
        radius = 2;
    if (radius > 10)
        return E_INVALIDARG;
    pipe->strength = uint16_t(strength);
    pipe->radius = radius;
    pipe->threshold = threshold;
    return S_OK;
}

template <typename T> void PL_SetDefectEnable(PlPipe<T>* pipe, uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "PL_SetDefectEnable", int(on));
    if (on)
        pipe->param.PlFlags |= kPlDefect;
    else
        pipe->param.PlFlags &= ~kPlDefect;
}

template <typename T> HRESULT PL_SetVignet(PlPipe<T>* pipe, double amount, double midPoint)
{
    PlParam& p = pipe->param;
    // NaN compares false everywhere; it becomes the neutral value.
    p.VignetAmount = std::isnan(amount) ? 0.0 : std::clamp(amount, -100.0, 100.0);
    p.VignetMidPoint = !(midPoint >= 0) ? 0.0 : std::min(midPoint, 0.25);
    if (p.VignetEnable)
        CalcVignet(pipe->kernels.vignet, p.VignetAmount, p.VignetMidPoint, pipe->width, pipe->height);
    return S_OK;
}

template <typename T> HRESULT PL_PutCurve(PlPipe<T>* pipe, const uint8_t* curve8, const uint16_t* curve16)
{
    pipe->UserCurve8 = curve8;
    pipe->UserCurve16 = curve16;
    pipe->kernels.lut.UserCurve8 = curve8;
    pipe->kernels.lut.UserCurve16 = curve16;
    rebuildCurve(pipe);
    return S_OK;
}

template <typename T> HRESULT PL_SetCurve(PlPipe<T>* pipe, int32_t curve)
{
    PHARNOX_TRACE("%s: %d", "PL_SetCurve", curve);
    uint32_t flags = pipe->param.PlFlags & ~(kPlToneMap1 | kPlToneMap2);
    if (curve == 1)
        flags |= kPlToneMap1;
    else if (curve == 2)
        flags |= kPlToneMap2;
    if (flags == pipe->param.PlFlags)
        return S_FALSE;
    pipe->param.PlFlags = flags;
    rebuildCurve(pipe);
    return S_OK;
}

template <typename T>
void PL_SetAutoExpoRange(PlPipe<T>* pipe, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain)
{
    if (!pipe)
        return;
    uint32_t tMin, tMax;
    uint16_t gMin, gMax;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        AeState& s = pipe->ae;
        uint32_t newMax = s.timeMax, newMin = s.timeMin;
        if (maxTime != 0) {
            const uint32_t m = std::min(s.expoMax, maxTime);
            if (m >= s.expoMin)
                newMax = m;
        }
        const uint32_t m = std::max(minTime, s.expoMin);
        if (s.expoMax >= m)
            newMin = m;
        // The pair is checked as a whole so the range never inverts.
        if (newMin <= newMax) {
            s.timeMin = newMin;
            s.timeMax = newMax;
        }

        const uint16_t modelMin = pipe->model->priv.gainMin, modelMax = pipe->model->priv.gainMax;
        if (pipe->hasGainRange()) {
            uint16_t newGainMax = s.gainMax, newGainMin = s.gainMin;
            if (maxGain != 0) {
                const uint16_t g = std::min(modelMax, maxGain);
                if (g >= modelMin)
                    newGainMax = g;
            }
            if (minGain != 0) {
                const uint16_t g = std::max(minGain, modelMin);
                if (modelMax >= g)
                    newGainMin = g;
            }
            if (newGainMin <= newGainMax) {
                s.gainMin = newGainMin;
                s.gainMax = newGainMax;
            }
        }
        tMin = s.timeMin;
        tMax = s.timeMax;
        gMin = s.gainMin;
        gMax = s.gainMax;
    }
    if (pipe->caps.ispAe) {
        pipe->ispCallbacks.setAETime(tMin, tMax);
        pipe->ispCallbacks.setAEGain(gMin, gMax);
    }
    PHARNOX_TRACE("%s: %u, %u, %hu, %hu", "PL_SetAutoExpoRange", tMin, tMax, gMin, gMax);
}

#define PHARNOX_PL_SETTERS_INSTANTIATE(T)                                                  \
    template HRESULT PL_SetHSB<T>(PlPipe<T>*, const int32_t[3]);                           \
    template HRESULT PL_SetContrastGamma<T>(PlPipe<T>*, int32_t, int32_t);                 \
    template HRESULT PL_SetExpoTime<T>(PlPipe<T>*, uint32_t);                              \
    template HRESULT PL_SetUSM<T>(PlPipe<T>*, uint32_t);                                   \
    template void PL_SetDefectEnable<T>(PlPipe<T>*, uint8_t);                              \
    template HRESULT PL_SetVignet<T>(PlPipe<T>*, double, double);                          \
    template HRESULT PL_PutCurve<T>(PlPipe<T>*, const uint8_t*, const uint16_t*);          \
    template HRESULT PL_SetCurve<T>(PlPipe<T>*, int32_t);                                  \
    template void PL_SetAutoExpoRange<T>(PlPipe<T>*, uint32_t, uint32_t, uint16_t, uint16_t);

PHARNOX_PL_SETTERS_INSTANTIATE(uint8_t)
PHARNOX_PL_SETTERS_INSTANTIATE(uint16_t)

}  // namespace pharnox
