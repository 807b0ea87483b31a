// The parameter-object steps the USB model classes call while they program a
// sensor (see model_params.h).
#include "usb/models/model_params.h"

#include <algorithm>

#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox::models {

namespace {

// Models whose speed is a bandwidth percentage (not served here).
constexpr unsigned kFlagBandwidthSpeed = 38;
// Sensor kinds (CMOS, progressive and interlaced CCD): only these take an
// exposure time.
constexpr uint64_t kSensorKinds = 0x7;

// A camera without a model entry counts as 8 bits, so isHighBitDepth answers false for it.
uint8_t maxBitDepth(const PlBase& params)
{
    const ModelEntry* m = params.modelEntry();
    return m != nullptr ? m->priv.maxBitDepth : 8;
}

}  // namespace

// The range check has to come before the table lookup, because a format at or above
// kPixelFormatCount would index past FormatBitDepth. A 12-bit model set to an 8-bit format gives
// false.
bool isHighBitDepth(const PlBase& params)
{
    const uint8_t format = params.pixelFormat_;
    return maxBitDepth(params) > 8 && format < kPixelFormatCount && FormatBitDepth[format] > 8;
}

uint32_t calcRealExpoTime(const PlBase& params)
{
    if (params.pipe8() != nullptr)
        return params.pipe8()->param.ExpoTime;
    if (params.pipe16() != nullptr)
        return params.pipe16()->param.ExpoTime;
    return params.expoMin_;
}

HRESULT applyExpoTime(PlBase& params, bool force)
{
    Cam* cam = params.transport();
    const uint32_t t = calcRealExpoTime(params);
    // The 1 returned here is a success code, so FAILED callers carry on.
    if (cam == nullptr || (!force && t == params.expoSent_))
        return 1;
    if ((params.modelFlags() & kSensorKinds) == 0)
        return 0;
    PHARNOX_TRACE("%s: %u", "PSetExpoTime", t);
    // expoSent_ is left alone here, since nothing has reached the camera.
    if (params.ready_ == 0)
        return 0;
    const HRESULT hr = cam->bSetExpoTime(t, 0);
    if (FAILED(hr))
        return hr;
    // Recorded only after a successful send, so a failed one is tried again by the next unforced
    // call if its time still differs.
    params.expoSent_ = t;
    return 0;
}

HRESULT tSetSpeed(PlBase& params, uint16_t level, bool force)
{
    static constexpr char kTag[] = "tSetSpeed";
    PHARNOX_TRACE("%s: %hu, bForce = %d", kTag, level, force ? 1 : 0);
    if (!force && level == params.speed_) {
        PHARNOX_TRACE("%s: sfalse", kTag);
        return 1;
    }
    // Refused before the store, so speed_ keeps its old value.
    if (params.modelFlag(kFlagBandwidthSpeed))
        return E_NOTIMPL;
    // Stored before the ready check, so a level set early is kept even though nothing is sent.
    params.speed_ = level;
    Cam* cam = params.transport();
    if (cam != nullptr && params.ready_ != 0) {
        PHARNOX_TRACE("%s: bSetSpeed, %hu", kTag, level);
        const HRESULT hr = cam->bSetSpeed(level, force);
        if (FAILED(hr))
            return hr;
    }
    PHARNOX_TRACE("%s", "CallExpoTime");
    // Forced because the exposure time itself has usually not changed: with 10000 already in
    // expoSent_, an unforced call would return 1 and send nothing after the new speed.
    return applyExpoTime(params, true);
}

void initPipeLineStep1(PlBase& params, uint8_t resolution)
{
    params.InitPipeLineStep1(resolution);
}

}  // namespace pharnox::models
