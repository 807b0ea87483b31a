// The pipeline's setters, in the 8-bit and 16-bit builds.
#include "pipeline/pl_setters.h"

#include <algorithm>
#include <cmath>

#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

// Changes individual settings of a running pipeline, in two ways. Image settings are edited inside
// a settings->update callback, where an omitted argument falls back to the stored value, and the
// dependent tables are then rebuilt by mask once the update has returned, so the new values are in
// place first. The two exposure setters work on pipe->ae under aeMutex instead and rebuild no
// tables. Requests that leave the stored values as they were can return early, which spares the
// rebuild.
template <typename T>
HRESULT PL_SetHSB(PlPipe<T>* pipe, std::optional<int32_t> hue, std::optional<int32_t> saturation,
                  std::optional<int32_t> brightness)
{
    // PL_Load gives mono models a fixed hue 0, saturation 128 and brightness 0, so nothing may
    // move them here; the call still reports success.
    if (pipe->isMono())
        return S_OK;
    bool changed = false, brightnessChanged = false;
    pipe->settings->update([&](PlImageState& s) {
        PlImageParam& p = s.param;
        const int32_t h = hue ? std::clamp(*hue, -180, 180) : p.Hue;
        const int32_t sat = saturation ? std::clamp(*saturation, 0, 255) : p.Saturation;
        const int32_t b = brightness ? std::clamp(*brightness, -255, 255) : p.Brightness;
        // The comparison has to come before the assignments below, which overwrite the old values.
        // With 0, 128, 0 stored, hue 200 alone gives 180, 128, 0: changed is true,
        // brightnessChanged false.
        changed = h != p.Hue || sat != p.Saturation || b != p.Brightness;
        brightnessChanged = b != p.Brightness;
        p.Hue = h;
        p.Saturation = sat;
        p.Brightness = b;
    });
    if (!changed)
        return S_OK;
    PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetHSB", hue.value_or(-1), saturation.value_or(-1), brightness.value_or(-1));
    // Brightness feeds the tone tables as well; a change of hue or saturation alone leaves those
    // as they are.
    rebuildTables(pipe, kTablesHueSat | (brightnessChanged ? uint32_t(kTablesTone) : 0u));
    return S_OK;
}

template <typename T>
HRESULT PL_SetContrastGamma(PlPipe<T>* pipe, std::optional<int32_t> contrast, std::optional<int32_t> gamma)
{
    PHARNOX_TRACE("%s: %d, %d", "PL_SetContrastGamma", contrast.value_or(-1), gamma.value_or(-1));
    const bool changed = pipe->settings->update([&](PlImageState& s) {
        PlImageParam& p = s.param;
        const int32_t c = contrast ? std::clamp(*contrast, -255, 255) : p.Contrast;
        int32_t g = p.Gamma;
        if (gamma)
            g = *gamma < 20 ? 20 : std::min(*gamma, std::max(20, int32_t(dllCfg().MaxGamma)));
        // Clamped values are compared, so contrast 300 counts as unchanged when 255 is already
        // stored.
        if (c == p.Contrast && g == p.Gamma)
            return false;
        p.Contrast = c;
        p.Gamma = g;
        return true;
    });
    if (!changed)
        return 1;
    rebuildTables(pipe, kTablesTone);
    return S_OK;
}

template <typename T> HRESULT PL_SetExpoTime(PlPipe<T>* pipe, uint32_t time)
{
    PHARNOX_TRACE("%s: %u", "PL_SetExpoTime", time);
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    AeState& s = pipe->ae;
    // The lower limit is tested first. With limits 100 to 1000, a time of 50 becomes 100 and 5000
    // becomes 1000.
    const uint32_t t = time < s.expoMin ? s.expoMin : std::min(time, s.expoMax);
    // The applied time and the setting change under one hold of the mutex, so code that takes it
    // never sees them disagree.
    s.appliedTime = t;
    pipe->param.ExpoTime = t;
    s.skip = 0;
    // Status 0 is idle: a bracket search under way is abandoned, since its reference points belong
    // to the earlier exposure.
    s.status = 0;
    return S_OK;
}

template <typename T> HRESULT PL_SetUSM(PlPipe<T>* pipe, uint32_t packed)
{
    // For example, 0x05030064 unpacks to strength 100, radius 3 and threshold 5.
    const uint32_t strength = packed & 0xFFFF;
    uint32_t radius = (packed >> 16) & 0xFF;
    const uint32_t threshold = packed >> 24;
    PHARNOX_TRACE("%s: strength = %d, radius = %d, threshold = %d", "PL_SetUSM", int(strength), int(radius),
                  int(threshold));
    if (strength > 500)
        return E_INVALIDARG;
    // The default is put in before the upper check, and both checks come before the update, so a
    // rejected word leaves all three stored values alone.
    if (radius == 0)
        radius = 2;
    if (radius > 10)
        return E_INVALIDARG;
    pipe->settings->update([&](PlImageState& s) {
        s.UsmStrength = uint16_t(strength);
        s.UsmRadius = radius;
        s.UsmThreshold = threshold;
    });
    return S_OK;
}

template <typename T> void PL_SetDefectEnable(PlPipe<T>* pipe, uint8_t on)
{
    PHARNOX_TRACE("%s: %d", "PL_SetDefectEnable", int(on));
    // The flag word also holds rotation, tone curve and other bits, so it is read and written back
    // inside the update; done outside, a concurrent setter's bit could be lost.
    pipe->settings->update([&](PlImageState& s) {
        if (on)
            s.param.PlFlags |= kPlDefect;
        else
            s.param.PlFlags &= ~kPlDefect;
    });
}

template <typename T>
HRESULT PL_SetVignet(PlPipe<T>* pipe, std::optional<double> amount, std::optional<double> midPoint)
{
    pipe->settings->update([&](PlImageState& s) {
        PlImageParam& p = s.param;
        // NaN compares false everywhere; it becomes the neutral value.
        if (amount)
            p.VignetAmount = std::isnan(*amount) ? 0.0 : std::clamp(*amount, -100.0, 100.0);
        // The negated comparison catches negative numbers and NaN in one test: -0.1 and NaN give
        // 0, while 0.4 gives 0.25.
        if (midPoint)
            p.VignetMidPoint = !(*midPoint >= 0) ? 0.0 : std::min(*midPoint, 0.25);
    });
    // The rebuild is requested even when neither value was given or changed.
    rebuildTables(pipe, kTablesVignet);
    return S_OK;
}

template <typename T> HRESULT PL_PutCurve(PlPipe<T>* pipe, SharedTable<uint8_t> curve8, SharedTable<uint16_t> curve16)
{
    pipe->settings->update([&](PlImageState& s) {
        // Both depths are replaced in one update, so the 8-bit and 16-bit curves stay a pair. The
        // arguments are moved from and must not be used after this.
        s.UserCurve8 = std::move(curve8);
        s.UserCurve16 = std::move(curve16);
    });
    rebuildTables(pipe, kTablesCurve);
    return S_OK;
}

template <typename T> HRESULT PL_SetCurve(PlPipe<T>* pipe, int32_t curve)
{
    PHARNOX_TRACE("%s: %d", "PL_SetCurve", curve);
    const bool changed = pipe->settings->update([&](PlImageState& s) {
        // Both bits are cleared first so that at most one ends up set. From 0x100, curve 1 gives
        // 0x80; asking for curve 1 again gives the same flags and S_FALSE.
        uint32_t flags = s.param.PlFlags & ~(kPlToneMap1 | kPlToneMap2);
        if (curve == 1)
            flags |= kPlToneMap1;
        else if (curve == 2)
            flags |= kPlToneMap2;
        if (flags == s.param.PlFlags)
            return false;
        s.param.PlFlags = flags;
        return true;
    });
    if (!changed)
        return S_FALSE;
    rebuildTables(pipe, kTablesCurve);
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
            // A maximum above the exposure limit is cut to it; one below the lower limit is
            // dropped and the old bound stays.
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
            // Unlike the minimum time, a minimum gain of 0 keeps the old bound.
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
        // Copies are taken under the mutex so that the callbacks below run without it; std::mutex
        // is not recursive, and a callback that locked it again would deadlock.
        tMin = s.timeMin;
        tMax = s.timeMax;
        gMin = s.gainMin;
        gMax = s.gainMax;
    }
    if (pipe->caps.ispAe) {
        // The camera gets the range now in force, not the raw request, and with the minimum first.
        pipe->ispCallbacks.setAETime(tMin, tMax);
        pipe->ispCallbacks.setAEGain(gMin, gMax);
    }
    PHARNOX_TRACE("%s: %u, %u, %hu, %hu", "PL_SetAutoExpoRange", tMin, tMax, gMin, gMax);
}

// The template bodies live in this source file, so other files can link only to the versions
// instantiated here. A new setter needs its line in this list.
#define PHARNOX_PL_SETTERS_INSTANTIATE(T)                                                                  \
    template HRESULT PL_SetHSB<T>(PlPipe<T>*, std::optional<int32_t>, std::optional<int32_t>,               \
                                  std::optional<int32_t>);                                                 \
    template HRESULT PL_SetContrastGamma<T>(PlPipe<T>*, std::optional<int32_t>, std::optional<int32_t>);   \
    template HRESULT PL_SetExpoTime<T>(PlPipe<T>*, uint32_t);                                              \
    template HRESULT PL_SetUSM<T>(PlPipe<T>*, uint32_t);                                                   \
    template void PL_SetDefectEnable<T>(PlPipe<T>*, uint8_t);                                              \
    template HRESULT PL_SetVignet<T>(PlPipe<T>*, std::optional<double>, std::optional<double>);            \
    template HRESULT PL_PutCurve<T>(PlPipe<T>*, SharedTable<uint8_t>, SharedTable<uint16_t>);              \
    template HRESULT PL_SetCurve<T>(PlPipe<T>*, int32_t);                                                  \
    template void PL_SetAutoExpoRange<T>(PlPipe<T>*, uint32_t, uint32_t, uint16_t, uint16_t);

PHARNOX_PL_SETTERS_INSTANTIATE(uint8_t)
PHARNOX_PL_SETTERS_INSTANTIATE(uint16_t)

}  // namespace pharnox
