// PlBase: the camera's lists of exposure steps (sequencer), motor positions
// and timed triggers, and the self-trigger record: each is kept here and
// sent to the camera, which runs them on its own.
#include <cstring>

#include "params/gps_decoder.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

constexpr unsigned kFeatureSeqExpoPrecise = 11;
constexpr uint32_t kSequencerStepsMax = 255;
constexpr uint16_t kSelfTriggerCountMax = 1000;
// The camera counts the year of a timed trigger from 2000.
constexpr uint16_t kTimedTriggerEpochYear = 2000;

}  // namespace

// ---- Sequencer -----------------------------------------------------------------

HRESULT PlBase::SetSequencerNumber(uint32_t n)
{
    PHARNOX_TRACE("%s: %u", "SetSequencerNumber", n);
    if (n == 0 || n > kSequencerStepsMax)
        return E_INVALIDARG;
    sequencerTimes_.resize(n - 1, 0);
    sequencerGains_.resize(n - 1, 0);
    return cam_ != nullptr ? cam_->bSetSequencerNumber(n) : E_UNEXPECTED;
}

// Step i lives at index i - 1; step 0 would index before the list.
HRESULT PlBase::SetSequencerExpotime(uint32_t step, uint32_t t)
{
    PHARNOX_TRACE("%s: %u, %u", "SetSequencerExpotime", step, t);
    if (step == 0 || step > sequencerTimes_.size())
        return E_INVALIDARG;
    // Precise-rate models program the steps with the rate; until a rate is
    // set the step is only kept, and SetPrecise sends it.
    const bool heldForRate = modelFlag(kFlagPreciseFrameRate) && precise_ == 0 &&
                             transportFeature(kFeatureSeqExpoPrecise);
    if (ready_ != 0 && cam_ != nullptr && !heldForRate) {
        if (const HRESULT hr = cam_->bSetSequencerExpoTime(step, t); FAILED(hr))
            return hr;
    }
    sequencerTimes_[step - 1] = t;
    return S_OK;
}

HRESULT PlBase::SetSequencerExpogain(uint32_t step, uint16_t g)
{
    PHARNOX_TRACE("%s: %u, %hu", "SetSequencerExpogain", step, g);
    if (step == 0 || step > sequencerGains_.size())
        return E_INVALIDARG;
    if (ready_ != 0 && cam_ != nullptr) {
        if (const HRESULT hr = cam_->bSetSequencerExpoGain(step, g); FAILED(hr))
            return hr;
    }
    sequencerGains_[step - 1] = g;
    return S_OK;
}

// ---- Motors ---------------------------------------------------------------------
// The lists follow the camera: a refused request leaves them as they were.

HRESULT PlBase::SetMotorNumber(uint32_t n)
{
    if (cam_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = cam_->bSetMotorNumber(n);
    if (SUCCEEDED(hr))
        motorPositions_.resize(n, 0);
    return hr;
}

HRESULT PlBase::SetMotorPos(uint32_t index, uint32_t position)
{
    if (index >= motorPositions_.size())
        return E_INVALIDARG;
    if (cam_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = cam_->bSetMotorPos(index, position);
    if (SUCCEEDED(hr))
        motorPositions_[index] = position;
    return hr;
}

// ---- Timed triggers ----------------------------------------------------------------

HRESULT PlBase::SetTimedTriggerNum(uint32_t n)
{
    timedTriggerTimes_.resize(n, 0);
    return cam_ != nullptr ? cam_->bSetTimedTriggerNum(n) : E_UNEXPECTED;
}

HRESULT PlBase::SetTimedTriggerHigh(uint32_t index, uint32_t high)
{
    static constexpr char kTag[] = "SetTimedTriggerHigh";
    if (index >= timedTriggerTimes_.size())
        return E_INVALIDARG;
    const uint64_t ns = timedTriggerTimes_[index] | uint64_t(high) << 32;
    uint16_t fields[9] = {};
    if (ns == 0) {
        PHARNOX_TRACE("%s: [%u] = 0", kTag, index);
    } else {
        UtcDateTime t{};
        // The camera's year field starts at 2000: earlier times cannot be told.
        if (!NsToDateTime(ns, &t) || t.year < kTimedTriggerEpochYear) {
            PHARNOX_TRACE("%s: invalidarg, %llu", kTag, (unsigned long long)ns);
            return E_INVALIDARG;
        }
        PHARNOX_TRACE("%s: [%u] = %04hu%02hu%02huT%02hu:%02hu:%02hu.%03hu.%03hu.%03hu", kTag, index, t.year,
                      t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.microsecond, t.nanosecond);
        const uint16_t values[9] = {uint16_t(t.year - kTimedTriggerEpochYear), t.month, t.day, t.hour, t.minute,
                                    t.second, t.millisecond, t.microsecond, t.nanosecond};
        std::memcpy(fields, values, sizeof fields);
    }
    timedTriggerTimes_[index] = ns;
    return cam_ != nullptr ? cam_->bSetTimedTrigger(index, fields) : E_UNEXPECTED;
}

// ---- Self trigger ---------------------------------------------------------------------

HRESULT PlBase::SetSelfTrigger(const SelfTriggerParams& params)
{
    static constexpr char kTag[] = "SetSelfTrigger";
    const SelfTriggerFields f = selfTriggerFields(params);
    PHARNOX_TRACE("%s: sensing = [%u, %u, %u, %u]", kTag, f.x, f.y, f.width, f.height);
    PHARNOX_TRACE("%s: threshold = [%u, %u], count = [%u, %u]", kTag, f.threshold[0], f.threshold[1],
                  unsigned(f.count[0]), unsigned(f.count[1]));
    PHARNOX_TRACE("%s: expoTime = %u, expoGain = %hu", kTag, f.expoTime, f.expoGain);
    const uint64_t fullWidth = cam_ != nullptr ? cam_->binnedWidth() : 0;
    const uint64_t fullHeight = cam_ != nullptr ? cam_->binnedHeight() : 0;
    const uint16_t gainMin = model_ != nullptr ? model_->priv.gainMin : 0;
    const uint16_t gainMax = model_ != nullptr ? model_->priv.gainMax : 0;
    const auto countFits = [](uint16_t c) { return c >= 1 && c <= kSelfTriggerCountMax; };
    // Sums in 64 bits: a window wrapping past 2^32 must not pass.
    const bool valid = uint64_t(f.x) + f.width <= fullWidth && uint64_t(f.y) + f.height <= fullHeight &&
                       f.expoTime >= expoMin_ && f.expoTime <= expoMax_ && f.expoGain >= gainMin &&
                       f.expoGain <= gainMax && countFits(f.count[0]) && countFits(f.count[1]);
    if (!valid) {
        PHARNOX_LOG_ERROR("%s: invalidarg", kTag);
        return E_INVALIDARG;
    }
    if (std::memcmp(&params, &selfTrigger_, sizeof params) == 0) {
        PHARNOX_TRACE("%s: sfalse", kTag);
        return S_FALSE;
    }
    selfTrigger_ = params;
    return cam_ != nullptr ? cam_->bSetSelfTrigger(&selfTrigger_) : E_UNEXPECTED;
}

}  // namespace pharnox
