// PlBase: exposure time, gain and automatic exposure. The pipeline holds the
// requested values and runs automatic exposure; the operations here bring
// the effective values to the camera when they differ from what it accepted
// last, and keep the AE settings and limits.
#include <algorithm>
#include <mutex>
#include <utility>

#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/pl_ae_setters.h"
#include "pipeline/pl_pipe.h"
#include "pipeline/pl_setters.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

constexpr unsigned kFeatureExpoBoth = 7;
constexpr unsigned kFeatureSequencer = 28;
constexpr uint32_t kAeTimeLimit = 5000000;
constexpr uint16_t kAeGainLimit = 5000;
constexpr uint8_t kAeTargetMin = 16;
constexpr uint8_t kAeTargetMax = 220;

}  // namespace

bool PlBase::gainRange() const
{
    // Strictly less: equal limits mean the gain cannot vary, and the automatic exposure setters
    // then neither check nor keep gain bounds.
    return model_ != nullptr && model_->priv.gainMin < model_->priv.gainMax;
}

// The bound of 64 keeps the shift defined. A true result also proves cam_ is not null, which
// callers use to skip their own check.
bool PlBase::transportFeature(unsigned bit) const
{
    return cam_ != nullptr && bit < 64 && ((cam_->GetFeatures() >> bit) & 1) != 0;
}

// Turns the requested time in the pipeline into the one that can take effect. The result is not
// yet held to the exposure limits; ExpoTime and ExpoBoth clamp it. Without a pipeline it is
// expoMin_.
uint32_t PlBase::CalcRealExpoTime() const
{
    uint32_t t = expoMin_;
    withPipe([&](auto* pipe) {
        uint32_t requested;
        {
            // The inner block releases the AE mutex before QuantizeExpoTime runs, so the lock
            // covers just the copy of the request.
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            requested = pipe->param.ExpoTime;
        }
        t = QuantizeExpoTime(pipe, pipe->callbacks, requested);
    });
    return t;
}

HRESULT PlBase::QueryRealExpoTime(uint32_t* us) const
{
    if (!hasPipeline())
        return E_UNEXPECTED;
    *us = CalcRealExpoTime();
    return S_OK;
}

namespace {

uint32_t clampTime(uint32_t t, uint32_t lo, uint32_t hi)
{
    // std::clamp is undefined when the upper bound is below the lower. Here the lower bound wins:
    // limits 100 and 50 give 100.
    return std::clamp(t, lo, std::max(lo, hi));
}

}  // namespace

// Writes a time to the camera without recording it; ExpoTime and ExpoBoth do that. Cases where
// nothing is sent return success codes, so the caller records the value as sent, and the same time
// needs a forced call to reach the camera later.
HRESULT PlBase::PSetExpoTime(uint32_t t)
{
    static constexpr char kTag[] = "PSetExpoTime";
    if (!takesExposure())
        return S_OK;
    PHARNOX_TRACE("%s: %u", kTag, t);
    // A bandwidth-speed camera without a frame rate has no timing for it yet.
    if (modelFlag(kFlagPreciseFrameRate) && precise_ == 0) {
        PHARNOX_TRACE("%s: sfalse, precise is zero", kTag);
        // SetPrecise makes up for this: once it has stored a rate it forces the exposure out.
        return S_FALSE;
    }
    if (ready_ == 0 || cam_ == nullptr)
        return S_OK;
    if (const HRESULT hr = cam_->bSetExpoTime(t, 0); FAILED(hr))
        return hr;
    // Step 0 of the sequencer mirrors the current exposure, so it has to follow each change.
    // SetPrecise looks after the later steps.
    if (transportFeature(kFeatureSequencer)) {
        if (const HRESULT hr = cam_->bSetSequencerExpoTime(0, t); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Gain counterpart of PSetExpoTime, with the same success codes when nothing is sent, but
// independent of the frame rate.
HRESULT PlBase::PSetExpoGain(uint16_t g)
{
    if (!takesExposure())
        return S_OK;
    PHARNOX_TRACE("%s: %hu", "PSetExpoGain", g);
    if (ready_ == 0 || cam_ == nullptr)
        return S_OK;
    if (const HRESULT hr = cam_->bSetExpoGain(g); FAILED(hr))
        return hr;
    if (transportFeature(kFeatureSequencer)) {
        if (const HRESULT hr = cam_->bSetSequencerExpoGain(0, g); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Sends the effective time if it differs from the last one recorded, or regardless when forced.
// Comparing after quantising and clamping means that two requests which end in the same time cause
// one camera write.
HRESULT PlBase::ExpoTime(bool force)
{
    static constexpr char kTag[] = "ExpoTime";
    // Covers comparing, sending and recording as one step, so another settings call cannot slip in
    // between and leave expoSent_ out of date.
    const SettingsLock lock(*this);
    if (!hasPipeline())
        return E_UNEXPECTED;
    const uint32_t t = clampTime(CalcRealExpoTime(), expoMin_, expoMax_);
    PHARNOX_TRACE("%s: %u, force = %s", kTag, t, trueFalse(force));
    if (force || t != expoSent_) {
        PHARNOX_TRACE("%s: real = %u", kTag, t);
        if (const HRESULT hr = PSetExpoTime(t); FAILED(hr))
            return hr;
        // Recorded after the send did not fail; after an error the old value stays and the next
        // unforced call tries again.
        expoSent_ = t;
        notifyExpoChanged();
    }
    return S_OK;
}

HRESULT PlBase::ExpoGain(uint16_t g, bool force)
{
    static constexpr char kTag[] = "ExpoGain";
    PHARNOX_TRACE("%s: %hu, force = %s", kTag, g, trueFalse(force));
    const SettingsLock lock(*this);
    // An out-of-range gain is clamped here, while SetExpoGain refuses it. std::max keeps the clamp
    // defined if the model's maximum is below its minimum.
    if (model_ != nullptr)
        g = std::clamp(g, model_->priv.gainMin, std::max(model_->priv.gainMin, model_->priv.gainMax));
    if (force || g != gainSent_) {
        PHARNOX_TRACE("%s: %hu", kTag, g);
        if (const HRESULT hr = PSetExpoGain(g); FAILED(hr))
            return hr;
        gainSent_ = g;
        notifyExpoChanged();
    }
    return S_OK;
}

// Brings time and gain to the camera together and sends one change notice for both. S_FALSE means
// neither differed from what was recorded.
HRESULT PlBase::ExpoBoth(uint16_t g)
{
    static constexpr char kTag[] = "ExpoBoth";
    PHARNOX_TRACE("%s: %hu, force = %s", kTag, g, "false");
    const SettingsLock lock(*this);
    if (!hasPipeline() || model_ == nullptr)
        return E_UNEXPECTED;
    const uint32_t t = clampTime(CalcRealExpoTime(), expoMin_, expoMax_);
    g = std::clamp(g, model_->priv.gainMin, std::max(model_->priv.gainMin, model_->priv.gainMax));
    const bool timeChanged = t != expoSent_, gainChanged = g != gainSent_;
    if (!timeChanged && !gainChanged)
        return S_FALSE;
    if (transportFeature(kFeatureExpoBoth)) {
        PHARNOX_TRACE("%s: both = %u, %hu", kTag, t, g);
        PHARNOX_TRACE("%s: %u, %hu", "SetExpoBoth", t, g);
        // cam_ is known to exist because the feature test passed. If the camera is not ready, the
        // values are recorded without being sent.
        if (ready_ != 0) {
            if (const HRESULT hr = cam_->bSetExpoBoth(t, g); FAILED(hr))
                return hr;
            if (transportFeature(kFeatureSequencer)) {
                if (const HRESULT hr = cam_->bSetSequencerExpoTime(0, t); FAILED(hr))
                    return hr;
                if (const HRESULT hr = cam_->bSetSequencerExpoGain(0, g); FAILED(hr))
                    return hr;
            }
        }
        // Both are recorded after the last send, so an error in a sequencer step leaves both old
        // values and the pair is sent again next time.
        expoSent_ = t;
        gainSent_ = g;
    } else {
        if (timeChanged) {
            PHARNOX_TRACE("%s: time, real = %u", kTag, t);
            if (const HRESULT hr = PSetExpoTime(t); FAILED(hr))
                return hr;
            // Recorded before the gain is tried: if the gain then fails, the next call has only
            // the gain left to send.
            expoSent_ = t;
        }
        if (gainChanged) {
            PHARNOX_TRACE("%s: gain = %hu", kTag, g);
            if (const HRESULT hr = PSetExpoGain(g); FAILED(hr))
                return hr;
            gainSent_ = g;
        }
    }
    notifyExpoChanged();
    return S_OK;
}

namespace {

// The pipeline's current gain, read under the AE mutex.
uint16_t pipeGain(const PipeRefs& pipes)
{
    // Stays 0 when there is no pipeline; the callers rule that out first.
    uint16_t g = 0;
    withPipe(pipes, [&](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        g = pipe->param.AeGain;
    });
    return g;
}

}  // namespace

HRESULT PlBase::CallExpoTime(void* context)
{
    PHARNOX_TRACE("%s", "CallExpoTime");
    // context must be the PlBase itself. Forced, so the camera is programmed even if the time
    // equals the last one sent.
    return static_cast<PlBase*>(context)->ExpoTime(true);
}

HRESULT PlBase::CallExpoBoth(void* context)
{
    PHARNOX_TRACE("%s", "CallExpoBoth");
    auto* self = static_cast<PlBase*>(context);
    if (!self->hasPipeline())
        return E_UNEXPECTED;
    // Time goes first, and a failure there leaves the gain untouched. Both are forced, so the
    // values recorded as sent do not hold either back.
    if (const HRESULT hr = self->ExpoTime(true); FAILED(hr))
        return hr;
    return self->ExpoGain(pipeGain(self->pipes()), true);
}

HRESULT PlBase::CallExpoGain(void* context)
{
    PHARNOX_TRACE("%s", "CallExpoGain");
    auto* self = static_cast<PlBase*>(context);
    if (!self->hasPipeline())
        return E_UNEXPECTED;
    return self->ExpoGain(pipeGain(self->pipes()), true);
}

HRESULT PlBase::SetExpoTime(uint32_t t)
{
    static constexpr char kTag[] = "SetExpoTime";
    const SettingsLock lock(*this);
    // The request is refused and not clamped, and this comes before the pipeline is touched, so an
    // error leaves the earlier exposure in force.
    if (t < expoMin_ || t > expoMax_) {
        PHARNOX_LOG_ERROR("%s: out of range, %u, [%u, %u]", kTag, t, expoMin_, expoMax_);
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %u", kTag, t);
    const HRESULT hr = onPipe([&](auto* pipe) { return PL_SetExpoTime(pipe, t); });
    if (FAILED(hr))
        return hr;
    // The camera's open flag decides which of two remembered times is updated; the other keeps its
    // value. Without a camera it is videoModeTime_.
    if (cam_ != nullptr && cam_->GetOpenFlag() != 0)
        triggerModeTime_ = t;
    else
        videoModeTime_ = t;
    // Not forced: a request that quantises to the time already sent changes the pipeline's value
    // but causes no camera write.
    const HRESULT applied = ExpoTime(false);
    return FAILED(applied) ? applied : S_OK;
}

HRESULT PlBase::SetExpoGain(uint16_t g)
{
    static constexpr char kTag[] = "SetExpoGain";
    // Without a model both limits are 0, so 0 is the one gain that passes.
    const uint16_t lo = model_ != nullptr ? model_->priv.gainMin : 0;
    const uint16_t hi = model_ != nullptr ? model_->priv.gainMax : 0;
    if (g < lo || g > hi) {
        PHARNOX_LOG_ERROR("%s: out of range, %hu, [%hu, %hu]", kTag, g, lo, hi);
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %hu", kTag, g);
    const HRESULT hr = onPipe([&](auto* pipe) { return PL_SetExpoGain(pipe, g); });
    if (FAILED(hr))
        return hr;
    // The pipeline has the gain before the camera does, so a later CallExpoGain, which reads it
    // from there, repeats this value.
    const HRESULT applied = ExpoGain(g, false);
    return FAILED(applied) ? applied : S_OK;
}

HRESULT PlBase::SetAutoExpoEnable(uint32_t e)
{
    PHARNOX_TRACE("%s: %d", "SetAutoExpoEnable", int32_t(e));
    const SettingsLock lock(*this);
    const HRESULT hr = onPipe([&](auto* pipe) { return PL_SetAutoExpoEnable(pipe, e); });
    if (FAILED(hr))
        return hr;
    // The effective time is worked out again after the switch and sent if it differs.
    return ExpoTime(false);
}

HRESULT PlBase::SetAutoExpoTarget(uint8_t t)
{
    static constexpr char kTag[] = "SetAutoExpoTarget";
    // Both ends are allowed: 16 and 220 pass, 15 and 221 do not.
    if (t < kAeTargetMin || t > kAeTargetMax) {
        PHARNOX_LOG_ERROR("%s: out of range, %hhu, [%d, %d]", kTag, t, int(kAeTargetMin), int(kAeTargetMax));
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %hhu", kTag, t);
    return onPipe([&](auto* pipe) { return PL_SetAutoExpoTarget(pipe, t); });
}

namespace {

// The AE settings the pipeline keeps and forwards to a camera that runs AE
// itself: the setter's trace line (format and traced value are the
// setter's), then pl on whichever pipeline exists.
template <typename Traced, typename Pl>
HRESULT traceToPipe(const PlBase& owner, const char* format, const char* tag, Traced traced, Pl&& pl)
{
    // The format is passed in at run time, so each caller has to match it to the type of traced.
    PHARNOX_TRACE(format, tag, traced);
    return owner.onPipe(std::forward<Pl>(pl));
}

}  // namespace

HRESULT PlBase::SetAeThreshold(uint32_t v)
{
    // Traced as signed, so 0xFFFFFFFF shows as -1, while the pipeline gets the unsigned value.
    return traceToPipe(*this, "%s: %d", "SetAeThreshold", int32_t(v),
                       [v](auto* pipe) { return PL_SetAeThreshold(pipe, v); });
}

HRESULT PlBase::SetAeThldTrigger(uint32_t v)
{
    return traceToPipe(*this, "%s: %d", "SetAeThldTrigger", int32_t(v),
                       [v](auto* pipe) { return PL_SetAeThldTrigger(pipe, v); });
}

HRESULT PlBase::SetExpoTimeDamp(uint16_t v)
{
    // The log shows the low byte only: 300 is traced as 44 but reaches the pipeline as 300.
    return traceToPipe(*this, "%s: %hhu", "SetExpoTimeDamp", uint8_t(v),
                       [v](auto* pipe) { return PL_SetExpoTimeDamp(pipe, v); });
}

HRESULT PlBase::SetExpoGainDamp(uint16_t v)
{
    return traceToPipe(*this, "%s: %hhu", "SetExpoGainDamp", uint8_t(v),
                       [v](auto* pipe) { return PL_SetExpoGainDamp(pipe, v); });
}

HRESULT PlBase::SetAePolicy(uint8_t v)
{
    return traceToPipe(*this, "%s: %hhd", "SetAePolicy", int8_t(v),
                       [v](auto* pipe) { return PL_SetAePolicy(pipe, v); });
}

HRESULT PlBase::SetOverPolicy(uint32_t v)
{
    return traceToPipe(*this, "%s: %u", "SetOverPolicy", v,
                       [v](auto* pipe) { return PL_SetOverPolicy(pipe, uint16_t(v)); });
}

HRESULT PlBase::GetAePolicy(uint8_t* v)
{
    if (v == nullptr)
        return E_POINTER;
    // v is written inside the lambda, so it keeps its old content when there is no pipeline to run
    // it on.
    return onPipe([&](auto* pipe) {
        *v = pipe->param.AePolicy;
        return S_OK;
    });
}

HRESULT PlBase::GetOverPolicy(int32_t* v)
{
    if (v == nullptr)
        return E_POINTER;
    return onPipe([&](auto* pipe) {
        *v = pipe->param.Overexposure;
        return S_OK;
    });
}

HRESULT PlBase::SetHZ(uint8_t f)
{
    if (f > 2)
        return E_INVALIDARG;
    const HRESULT hr = onPipe([&](auto* pipe) { return PL_SetLightFrquency(pipe, f); });
    // Any answer other than S_OK ends here, S_FALSE included, so the exposure is not worked out
    // again.
    if (hr != S_OK)
        return hr;
    // The exposure is quantised for the new frequency now.
    return ExpoTime(false);
}

// Sets all the automatic exposure bounds at once, maximum before minimum in the arguments. Every
// check comes before the first store, so a refused call leaves the earlier bounds whole.
HRESULT PlBase::SetAutoExpoRange(uint32_t maxT, uint32_t minT, uint16_t maxG, uint16_t minG)
{
    static constexpr char kTag[] = "SetAutoExpoRange";
    PHARNOX_TRACE("%s: %u, %u, %hu, %hu", kTag, maxT, minT, maxG, minG);
    // 0 stands for the default in maxT, and below in both gains when the gain can vary. minT has
    // no such meaning: 0 is taken as the bound.
    if (maxT == 0)
        maxT = kAeMaxTimeDefault;
    if (maxT > kAeTimeLimit)
        return E_INVALIDARG;
    const bool range = gainRange();
    if (range) {
        if (maxG == 0)
            maxG = kAeMaxGainDefault;
        // The maximum has to lie between the default minimum and 5000, both included.
        if (maxG < kAeMinGainDefault || maxG > kAeGainLimit)
            return E_INVALIDARG;
        if (minG == 0)
            minG = kAeMinGainDefault;
        if (minG < kAeMinGainDefault)
            return E_INVALIDARG;
        // Compared after the defaults are filled in, so maxT = 0 is refused if minT lies above the
        // default maximum. Equal bounds pass.
        if (maxT < minT || maxG < minG) {
            PHARNOX_LOG_ERROR("%s: bad range, %u, %u, %hu, %hu", kTag, maxT, minT, maxG, minG);
            return E_INVALIDARG;
        }
    } else if (maxT < minT) {
        PHARNOX_LOG_ERROR("%s: bad range, %u, %u", kTag, maxT, minT);
        return E_INVALIDARG;
    }
    aeMaxTime_ = maxT;
    aeMinTime_ = minT;
    // With a fixed gain the kept gain bounds stay as they are, although the arguments are still
    // handed to the pipeline.
    if (range) {
        aeMaxGain_ = maxG;
        aeMinGain_ = minG;
    }
    return onPipe([&](auto* pipe) {
        PL_SetAutoExpoRange(pipe, maxT, minT, maxG, minG);
        return S_OK;
    });
}

namespace {

// The pipeline's AE bounds after a change, for the log.
template <typename P> void traceBounds(const char* tag, P* pipe, bool max)
{
    // Reads the bounds the pipeline now holds, not the arguments. It takes the AE mutex itself, so
    // it must be called without that mutex held.
    std::lock_guard<std::mutex> lock(pipe->aeMutex);
    PHARNOX_TRACE("%s: %u, %hu", tag, max ? pipe->ae.timeMax : pipe->ae.timeMin,
                  max ? pipe->ae.gainMax : pipe->ae.gainMin);
}

}  // namespace

// Moves the upper bounds and saves them, checking against the kept lower ones. Unlike
// SetAutoExpoRange it writes keys.
HRESULT PlBase::SetMaxAutoExpoTimeGain(uint32_t t, uint16_t g)
{
    static constexpr char kTag[] = "SetMaxAutoExpoTimeGain";
    PHARNOX_TRACE("%s: %u, %hu", kTag, t, g);
    if (t > kAeTimeLimit)
        return E_INVALIDARG;
    if (t == 0)
        t = kAeMaxTimeDefault;
    const bool range = gainRange();
    if (range) {
        if (g > kAeGainLimit)
            return E_INVALIDARG;
        if (g == 0)
            g = kAeMaxGainDefault;
        // Equal to the minimum is allowed. The comparison uses the defaults filled in for 0, so
        // asking for the default can fail when the kept minimum is higher.
        if (t < aeMinTime_ || g < aeMinGain_) {
            PHARNOX_LOG_ERROR("%s: min = %u, %hu, set = %u, %hu", kTag, aeMinTime_, aeMinGain_, t, g);
            return E_INVALIDARG;
        }
    } else if (t < aeMinTime_) {
        PHARNOX_LOG_ERROR("%s: min = %u, set = %u", kTag, aeMinTime_, t);
        return E_INVALIDARG;
    }
    aeMaxTime_ = t;
    if (cfg_ != nullptr)
        cfg_->PutUInt("AeMaxTime", t);
    // For a fixed gain, g is neither checked, kept nor saved.
    if (range) {
        aeMaxGain_ = g;
        if (cfg_ != nullptr)
            cfg_->PutUShort("AeMaxGain", g);
    }
    return onPipe([&](auto* pipe) {
        PL_SetMaxAutoExpoTimeGain(pipe, t, g);
        traceBounds("PL_SetMaxAutoExpoTimeGain", pipe, true);
        return S_OK;
    });
}

// Moves the lower bounds. 0 is stored as 0 here, with no default, and no key is written.
HRESULT PlBase::SetMinAutoExpoTimeGain(uint32_t t, uint16_t g)
{
    static constexpr char kTag[] = "SetMinAutoExpoTimeGain";
    PHARNOX_TRACE("%s: %u, %hu", kTag, t, g);
    const bool range = gainRange();
    // Checked against the kept maximum, so order matters when both move up: to go from 100-1000 to
    // 2000-5000, the maximum has to be raised first, or 2000 is refused. Moving both down below
    // the old minimum needs the reverse order.
    if (t > aeMaxTime_ || (range && g > aeMaxGain_)) {
        if (range)
            PHARNOX_LOG_ERROR("%s: max = %u, %hu, set = %u, %hu", kTag, aeMaxTime_, aeMaxGain_, t, g);
        else
            PHARNOX_LOG_ERROR("%s: max = %u, set = %u", kTag, aeMaxTime_, t);
        return E_INVALIDARG;
    }
    aeMinTime_ = t;
    if (range)
        aeMinGain_ = g;
    return onPipe([&](auto* pipe) {
        PL_SetMinAutoExpoTimeGain(pipe, t, g);
        traceBounds("PL_SetMinAutoExpoTimeGain", pipe, false);
        return S_OK;
    });
}

}  // namespace pharnox
