// PlBase: settings the camera carries out itself: cooling and fan, heater,
// light source, speed, bandwidth and precise frame rate, HDR, lanes; and the
// temperature read, serialised with the cooler writes.
#include <algorithm>
#include <mutex>

#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagTecSwitch = 7;
constexpr uint16_t kHdrThresholdMax = 4094;
constexpr uint16_t kHdrKMax = 25500;

}  // namespace

bool PlBase::tecSwitchable() const
{
    return modelFlag(kFlagTecSwitch) && modelFlag(kFlagTec);
}

// Keeps the speed even while the camera is closed and answers S_FALSE then, a success code that
// tells the caller nothing was sent.
HRESULT PlBase::SetFan(uint16_t speed)
{
    if (!modelFlag(kFlagFan))
        return E_NOTIMPL;
    if (model_ == nullptr || speed > model_->v2.maxfanspeed)
        return E_INVALIDARG;
    // With the coupling on, the cooler never runs without its fan.
    if (speed == 0 && cfg_ != nullptr && cfg_->switches().tecfan != 0)
        SetTEC(0);
    // SetTEC(0) has already returned here and released tecMutex_; this method must not hold that
    // mutex itself, because SetTEC locks it.
    fan_ = speed;
    return cam_ != nullptr && cam_->IsOpened() ? cam_->bSetFanSpeed(speed) : S_FALSE;
}

HRESULT PlBase::SetTEC(uint32_t on)
{
    if (!tecSwitchable())
        return E_NOTIMPL;
    // The fan is started before the lock below. SetFan calls back into SetTEC(0) when the speed it
    // gets is 0, and tecMutex_ cannot be taken twice by one thread. The recursion ends there,
    // since on == 0 skips this branch.
    if (on != 0 && fan_ == 0 && cfg_ != nullptr && cfg_->switches().tecfan != 0 && model_ != nullptr)
        SetFan(uint16_t(model_->v2.maxfanspeed));
    std::lock_guard<std::mutex> lock(tecMutex_);
    tecOn_ = on;
    return cam_ != nullptr && cam_->IsOpened() ? cam_->bSetTec(on) : S_FALSE;
}

HRESULT PlBase::SetTECTarget(int32_t target)
{
    static constexpr char kTag[] = "SetTECTarget";
    if (!tecSwitchable() || model_ == nullptr)
        return E_NOTIMPL;
    const DllCfgSettings& g = dllCfg();
    // Each end of the range is chosen on its own: a configured limit of at least kTecTargetMin
    // replaces the model's, and a lower one counts as not set. One end can therefore come from the
    // settings and the other from the model.
    const int32_t lo = g.MinTecTarget >= kTecTargetMin ? int32_t(g.MinTecTarget) : model_->priv.tecTargetMin;
    const int32_t hi = g.MaxTecTarget >= kTecTargetMin ? int32_t(g.MaxTecTarget) : model_->priv.tecTargetMax;
    if (target < lo || target > hi) {
        PHARNOX_TRACE("%s: target = %d, out of range [%hd, %hd]", kTag, target, int16_t(lo), int16_t(hi));
        return E_INVALIDARG;
    }
    // Taken after the range check, so a rejected target neither waits for a temperature read nor
    // changes tecTarget_.
    std::lock_guard<std::mutex> lock(tecMutex_);
    tecTarget_ = target;
    return cam_ != nullptr && cam_->IsOpened() ? cam_->bSetTecTarget(target) : S_FALSE;
}

HRESULT PlBase::QueryTemperature(int16_t* tenths)
{
    // Held across both the open test and the read, so cooler writes cannot come between them. With
    // no open camera the result is S_FALSE and tenths is left unwritten, so callers must test for
    // more than success.
    std::lock_guard<std::mutex> lock(tecMutex_);
    if (cam_ == nullptr || !cam_->IsOpened())
        return S_FALSE;
    return cam_->GetSensorTemperature(tenths);
}

HRESULT PlBase::SetHeat(uint16_t level)
{
    if (!modelFlag(kFlagHeater) || model_ == nullptr)
        return E_NOTIMPL;
    // 0 up to and including heatMax is accepted. A rejected level leaves heat_ as it was.
    if (level > model_->priv.heatMax) {
        PHARNOX_TRACE("%s: val = %hd, max = %hu", "SetHeat", int16_t(level), model_->priv.heatMax);
        return E_INVALIDARG;
    }
    heat_ = level;
    return cam_ != nullptr && cam_->IsOpened() ? cam_->bSetHeat(level) : S_FALSE;
}

HRESULT PlBase::SetLightSource(uint16_t level)
{
    if (!modelFlag(kFlagLightSource) || model_ == nullptr)
        return E_NOTIMPL;
    if (level > model_->priv.lightSourceMax) {
        PHARNOX_TRACE("%s: val = %hu, max = %hu", "SetLightSource", level, model_->priv.lightSourceMax);
        return E_INVALIDARG;
    }
    lightSource_ = level;
    return cam_ != nullptr && cam_->IsOpened() ? cam_->bSetLightSource(level) : S_FALSE;
}

// ---- Speed, bandwidth, frame rate ------------------------------------------------

HRESULT PlBase::SetBandwidth(uint8_t percent, uint8_t precise)
{
    const SettingsLock lock(*this);
    // Out-of-range values are pulled in and not refused: 0 becomes 1 and 250 becomes 100. The
    // clamped value is the one kept and sent.
    bandwidth_ = std::clamp<uint8_t>(percent, 1, 100);
    PHARNOX_TRACE("%s: %u, precise = %s", "SetBandwidth", unsigned(bandwidth_), precise != 0 ? "true" : "false");
    return cam_ != nullptr ? cam_->bSetBandwidth(bandwidth_, precise) : E_UNEXPECTED;
}

HRESULT PlBase::SetBandwidthLoose(uint8_t percent)
{
    // SetBandwidth takes the same lock again further down, so SettingsLock has to allow nesting on
    // one thread.
    const SettingsLock lock(*this);
    if (percent == bandwidth_) {
        PHARNOX_TRACE("%s: sfalse, %u", "SetBandwidthLoose", unsigned(percent));
        return S_FALSE;
    }
    const HRESULT hr = SetBandwidth(percent, 1);
    // The key is written after the camera accepted the value, and from bandwidth_ because
    // SetBandwidth may have clamped percent.
    if (SUCCEEDED(hr) && cfg_ != nullptr)
        cfg_->PutUChar("Bandwidth", bandwidth_);
    return hr;
}

// Delivers limits that hold min >= 1 and max > min whatever the camera reports, which std::clamp
// in the callers relies on. With no camera, or one that reports 0 for both, the result is 1 and 2.
void PlBase::preciseLimits(uint32_t& min, uint32_t& max) const
{
    const uint32_t reported = cam_ != nullptr ? cam_->GetMinPrecise() : 0;
    min = reported != 0 ? reported : 1;
    max = cam_ != nullptr ? cam_->GetMaxPrecise() : 0;
    if (max <= min)
        max = min + 1;
}

uint32_t PlBase::GetPreciseMax() const
{
    uint32_t min, max;
    preciseLimits(min, max);
    return max;
}

uint32_t PlBase::FixPrecise(uint32_t v) const
{
    uint32_t min, max;
    preciseLimits(min, max);
    PHARNOX_TRACE("%s: %u, min = %u, max = %u", "FixPrecise", v, min, max);
    // 0 asks for a default of 90 percent of the maximum: 1000 gives 900. The product is formed in
    // 64 bits because max * 90 would overflow 32 bits once max passes about 47.7 million.
    if (v == 0)
        v = uint32_t(uint64_t(max) * 90 / 100);
    // Also lifts the default when 90 percent falls under the minimum: with limits 950 and 1000,
    // 900 becomes 950.
    v = std::clamp(v, min, max);
    PHARNOX_TRACE("%s: %u", "FixPrecise", v);
    return v;
}

HRESULT PlBase::SetPrecise(uint32_t v)
{
    static constexpr char kTag[] = "SetPrecise";
    PHARNOX_TRACE("%s: %u", kTag, v);
    // 0 means leave the rate as it is, and without a camera there are no limits to clamp to; both
    // count as success and precise_ stays unchanged.
    if (v == 0 || cam_ == nullptr)
        return S_OK;
    const SettingsLock lock(*this);
    uint32_t min, max;
    preciseLimits(min, max);
    PHARNOX_TRACE("%s: min = %u, max = %u", kTag, min, max);
    // Stored before the exposure is programmed, since PSetExpoTime sends nothing to a
    // precise-frame-rate model while precise_ is 0.
    precise_ = std::clamp(v, min, max);
    if (ownEngine())
        return cam_->bSetPrecise(precise_);
    // The rate reaches the camera through the exposure programming; the
    // stored sequencer steps follow it, step 1 on.
    const HRESULT hr = CallExpoTime(this);
    // Step 0 belongs to the current exposure, which PSetExpoTime writes, so element i goes to step
    // i + 1: sequencerTimes_[0] lands in step 1.
    for (size_t i = 0; i < sequencerTimes_.size(); ++i)
        cam_->bSetSequencerExpoTime(uint32_t(i + 1), sequencerTimes_[i]);
    return hr;
}

HRESULT PlBase::SetPreciseLoose(uint32_t v)
{
    const SettingsLock lock(*this);
    uint32_t min, max;
    preciseLimits(min, max);
    // Clamping comes before the comparison so that a request beyond the limit counts as unchanged
    // once the limit is in force: with a maximum of 1000 already set, 5000 answers S_FALSE.
    v = std::clamp(v, min, max);
    if (v == precise_) {
        PHARNOX_TRACE("%s: sfalse, %u, min = %u, max = %u", "SetPreciseLoose", v, min, max);
        return S_FALSE;
    }
    SetPrecise(v);
    // The resolution and pixel format go along with the rate, so the saved value is tied to the
    // mode it was set in.
    if (cfg_ != nullptr)
        cfg_->PutPrecise(v, resolution_, pixelFormat_);
    return S_OK;
}

// Applies a speed level in one of two ways: models with a precise frame rate turn it into a
// bandwidth share and the highest rate, others get the level itself. Either way the exposure is
// programmed again at the end. force skips the test for an unchanged level.
HRESULT PlBase::tSetSpeed(uint16_t level, bool force)
{
    static constexpr char kTag[] = "tSetSpeed";
    PHARNOX_TRACE("%s: %hu, bForce = %d", kTag, level, force ? 1 : 0);
    const SettingsLock lock(*this);
    if (!force && level == speed_) {
        PHARNOX_TRACE("%s: sfalse", kTag);
        return S_FALSE;
    }
    speed_ = level;
    if (modelFlag(kFlagPreciseFrameRate)) {
        if ((modelFlags() & kFrameGrabberMask) == 0 && model_ != nullptr) {
            // Levels start at 0, hence the + 1 on both sides: with maxspeed 3, level 1 gives 2 *
            // 100 / 4 = 50 and level 3 gives 100. The cap at 100 comes before the narrowing to 8
            // bits, so a level above maxspeed cannot wrap to a small share.
            const uint32_t percent = (uint32_t(level) + 1) * 100 / (uint32_t(model_->v2.maxspeed) + 1);
            if (const HRESULT hr = SetBandwidthLoose(uint8_t(std::min<uint32_t>(percent, 100))); FAILED(hr))
                return hr;
        }
        // The maximum is asked for after the bandwidth went out, so a camera whose limit depends
        // on bandwidth reports the new one.
        SetPrecise(GetPreciseMax());
    } else if (ready_ != 0 && cam_ != nullptr) {
        PHARNOX_TRACE("%s: bSetSpeed, %hu", kTag, level);
        if (const HRESULT hr = cam_->bSetSpeed(level, force); FAILED(hr))
            return hr;
    }
    PHARNOX_TRACE("%s", "CallExpoTime");
    // Forced, because the exposure time itself may be equal to the one sent last and would
    // otherwise be skipped.
    return hasPipeline() ? ExpoTime(true) : S_OK;
}

HRESULT PlBase::SetBinSkipMode(uint32_t mode)
{
    PHARNOX_TRACE("%s: %u", "SetBinSkipMode", mode);
    if (!modelFlag(kFlagBinSkip))
        return E_NOTIMPL;
    // Only zero against non-zero counts: mode 2 while skip_ is 1 is no change.
    if ((mode != 0) == (skip_ != 0))
        return S_FALSE;
    skip_ = mode != 0 ? 1 : 0;
    // At resolution 0, or before the camera is ready, the mode is just remembered in skip_.
    if (ready_ != 0 && resolution_ != 0 && cam_ != nullptr)
        cam_->bSetBinSkipMode(skip_);
    return S_OK;
}

// ---- Readout switches -----------------------------------------------------------
// Each is kept (and its key written) first; "when ready" ones answer 1 while
// the camera is not ready and reach it with the next start.

namespace {

constexpr unsigned kFeatureAePercent = 7;
constexpr unsigned kFeatureZeroOffset = 22;
constexpr unsigned kFlagConversionGain = 26;

}  // namespace

// Sends through the given camera method, or answers S_FALSE if the camera is absent or not ready.
// That is a success code, so FAILED checks let it pass.
HRESULT PlBase::whenReady(HRESULT (Cam::*send)(uint8_t), uint8_t v)
{
    return ready_ == 0 || cam_ == nullptr ? S_FALSE : (cam_->*send)(v);
}

HRESULT PlBase::SetDenoise(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetDenoise", v);
    if (v == denoise_)
        return S_FALSE;
    denoise_ = v;
    // Reached for a real change only, so repeated calls do not rewrite the key.
    if (cfg_ != nullptr)
        cfg_->PutUChar("Denoise", v);
    return lSetDenoise(v);
}

HRESULT PlBase::lSetDenoise(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "lSetDenoise", v);
    return whenReady(&Cam::bSetDenoise, v);
}

HRESULT PlBase::SetAePercent(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetAePercent", v);
    // The pipeline's value changes under the AE mutex because automatic exposure uses the same
    // parameters. Values above 100 leave it alone but still go on to a camera with the feature.
    if (v <= 100)
        onPipe([&](auto* pipe) {
            std::lock_guard<std::mutex> guard(pipe->aeMutex);
            pipe->param.AePercent = v;
            return S_OK;
        });
    if (!transportFeature(kFeatureAePercent))
        return S_OK;
    return whenReady(&Cam::bSetAePercent, v);
}

HRESULT PlBase::SetAntiShutter(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetAntiShutter", v);
    // Only 0 and 1 are recorded in the image state; other values go to the camera alone.
    if (v < 2)
        image_->update([&](PlImageState& s) { s.param.AntiShutter = v; });
    return PSetAntiShutter(v);
}

HRESULT PlBase::PSetAntiShutter(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "PSetAntiShutter", v);
    return whenReady(&Cam::bSetAntiShutter, v);
}

HRESULT PlBase::SetCG(uint8_t v)
{
    if (!modelFlag(kFlagConversionGain))
        return E_NOTIMPL;
    PHARNOX_TRACE("%s: %hhu", "PL_SetCG", v);
    // Bit 0 of v maps to kPlCg0 and bit 1 to kPlCg1. Both are in the mask, so the one not wanted
    // is cleared: v = 2 sets kPlCg1 and clears kPlCg0.
    if ((modelFlags() & kModelCg) != 0)
        setImageFlags(kPlCg0 | kPlCg1, ((v & 1) != 0 ? kPlCg0 : 0) | ((v & 2) != 0 ? kPlCg1 : 0));
    return PlCG(v);
}

HRESULT PlBase::PlCG(uint8_t v)
{
    if (!modelFlag(kFlagConversionGain))
        return E_NOTIMPL;
    return whenReady(&Cam::bSetConversionGain, v);
}

// Reverses the flag mapping of SetCG. Before a pipeline exists it answers the model's default;
// with one, models lacking kModelCg give 0.
uint8_t PlBase::GetCG() const
{
    if (!hasPipeline())
        return model_ != nullptr ? model_->priv.defConversionGain : 0;
    if ((modelFlags() & kModelCg) == 0)
        return 0;
    const uint32_t f = imageFlags();
    return uint8_t(((f & kPlCg1) != 0 ? 2 : 0) | ((f & kPlCg0) != 0 ? 1 : 0));
}

namespace {

// Keeps v in field and writes its key (none: null).
template <typename V> void keep(Implcfg* cfg, V& field, V v, const char* key)
{
    field = v;
    if (cfg != nullptr && key != nullptr)
        cfg->PutUChar(key, uint8_t(v));
}

}  // namespace

// Shared path of the simple switches: keep, save, then send. There is no test for an unchanged
// value, and a failed send leaves the new value in the field and its key.
HRESULT PlBase::keepWhenReady(const char* tag, uint8_t& field, uint8_t v, const char* key,
                              HRESULT (Cam::*send)(uint8_t))
{
    PHARNOX_TRACE("%s: %hhu", tag, v);
    keep(cfg_, field, v, key);
    return whenReady(send, v);
}

HRESULT PlBase::SetOverclock(uint8_t v)
{
    return keepWhenReady("SetOverclock", overclock_, v, "Overclock", &Cam::bSetOverclock);
}

HRESULT PlBase::SetBitRange(uint8_t v)
{
    return keepWhenReady("SetBitRange", bitRange_, v, "BitRange", &Cam::bSetBitRange);
}

HRESULT PlBase::SetCDS(uint8_t v)
{
    return keepWhenReady("SetCDS", cds_, v, "CDS", &Cam::bSetCDS);
}

HRESULT PlBase::SetTaillight(uint8_t v)
{
    return keepWhenReady("SetTaillight", taillight_, v, "Taillight", &Cam::bSetTaillight);
}

HRESULT PlBase::SetAntiBlooming(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetAntiBlooming", v);
    keep(cfg_, antiBlooming_, v, "AntiBlooming");
    // No ready test here: any attached camera is written at once. Without one the value is still
    // kept and saved, but the answer is the failure E_UNEXPECTED.
    return cam_ != nullptr ? cam_->bSetAntiBlooming(v) : E_UNEXPECTED;
}

HRESULT PlBase::SetVoltageBias(uint16_t v)
{
    PHARNOX_TRACE("%s: %hu", "SetVoltageBias", v);
    voltageBias_ = v;
    if (cfg_ != nullptr)
        cfg_->PutUShort("VoltageBias", v);
    return cam_ != nullptr ? cam_->bSetVoltageBias(v) : E_UNEXPECTED;
}

HRESULT PlBase::SetBlacklevelAuto(uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetBlacklevelAuto", v);
    blackLevelAuto_ = v;
    if (cfg_ != nullptr)
        cfg_->PutInt("BlacklevelAuto", v);
    return cam_ != nullptr ? cam_->bSetBlacklevelAuto(v) : E_UNEXPECTED;
}

HRESULT PlBase::SetGlobalReset(uint8_t v)
{
    static constexpr char kTag[] = "SetGlobalReset";
    PHARNOX_TRACE("%s: %hhu", kTag, v);
    // Compared as on or off, so going from 1 to 2 is no change, although the raw value is what
    // gets stored and sent.
    if ((v != 0) == (globalReset_ != 0)) {
        PHARNOX_TRACE("%s: sfalse, %u", kTag, unsigned(v));
        return S_FALSE;
    }
    globalReset_ = v;
    if (cfg_ != nullptr)
        cfg_->PutInt("GlobalResetMode", v);
    return whenReady(&Cam::bSetGlobalReset, v);
}

HRESULT PlBase::PSetHdrThreshold(uint16_t v)
{
    PHARNOX_TRACE("%s: %hu", "PSetHdrThreshold", v);
    hdrThreshold_ = v;
    if (cfg_ != nullptr)
        cfg_->PutUShort("HdrThreshold", v);
    return cam_ != nullptr ? cam_->bSetHdrThreshold(v) : E_UNEXPECTED;
}

HRESULT PlBase::SetTestPattern(uint32_t pattern)
{
    PHARNOX_TRACE("%s: %u", "SetTestPattern", pattern);
    if (pattern == testPattern_)
        return S_FALSE;
    // No key is written, so the pattern lasts no longer than this object.
    testPattern_ = pattern;
    return ready_ == 0 || cam_ == nullptr ? S_FALSE : cam_->bSetTestPattern(pattern);
}

HRESULT PlBase::SetZeroOffset(uint8_t on)
{
    PHARNOX_TRACE("%s: %hhu", "SetZeroOffset", on);
    zeroOffsetOn_ = on;
    // A true answer from transportFeature implies cam_ is not null, so the call needs no check.
    // Without the feature the value goes to zeroOffset_ instead.
    if (transportFeature(kFeatureZeroOffset))
        return cam_->bSetZeroOffset(on);
    zeroOffset_ = on;
    return S_OK;
}

HRESULT PlBase::bSetTecVoltageMax(uint32_t limit)
{
    PHARNOX_TRACE("%s: %u", "bSetTecVoltageMax", limit);
    if (cam_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = cam_->bWriteTecVoltageMax(limit);
    // The kept limit follows the camera: it changes only after a successful write, and is narrowed
    // to 16 bits.
    if (SUCCEEDED(hr))
        tecVoltageMax_ = uint16_t(limit);
    return hr;
}

// ---- HDR and lanes ----------------------------------------------------------------

HRESULT PlBase::SetHdrKb(uint32_t packed)
{
    uint16_t k = hdrKDefault_;
    int16_t b = int16_t(hdrBDefault_);
    // All ones selects the defaults. Otherwise k is the high half and b the signed low half:
    // 0x0064FFF6 gives k = 100 and b = -10. No valid pair is lost to the marker, as its k would be
    // 65535, beyond kHdrKMax.
    if (packed != 0xFFFFFFFFu) {
        k = uint16_t(packed >> 16);
        b = int16_t(packed & 0xFFFF);
    }
    if (k < 1 || k > kHdrKMax)
        return E_INVALIDARG;
    return PSetHdrKb(k, b);
}

HRESULT PlBase::PSetHdrKb(uint16_t k, int16_t b)
{
    hdrK_ = k;
    // b is kept and saved as its unsigned bit pattern, -10 as 65526, while the camera gets the
    // signed value. Readers of hdrB_ have to cast back to int16_t.
    hdrB_ = uint16_t(b);
    if (cfg_ != nullptr) {
        cfg_->PutUShort("HdrK", k);
        cfg_->PutUShort("HdrB", uint16_t(b));
    }
    return cam_ != nullptr ? cam_->bSetHdrKb(k, b) : E_UNEXPECTED;
}

HRESULT PlBase::SetHdrThreshold(uint32_t v)
{
    // All ones selects the default, which then passes the same range check as a given value.
    const uint32_t t = v == 0xFFFFFFFFu ? hdrThresholdDefault_ : v;
    if (t > kHdrThresholdMax)
        return E_INVALIDARG;
    return PSetHdrThreshold(uint16_t(t));
}

namespace {

uint16_t laneCount(const ByteList& l)
{
    // Capped at the size of the array so that an index below the result stays inside items,
    // whatever count the camera reports.
    return std::min<uint16_t>(l.count, sizeof(l.items));
}

}  // namespace

HRESULT PlBase::SetLane(int32_t index)
{
    static constexpr char kTag[] = "SetLane";
    // Starts empty, so a missing camera gives a count of 0 and leaves with E_NOTIMPL; past that
    // test cam_ is known not to be null.
    ByteList lanes{};
    if (cam_ != nullptr)
        cam_->GetLaneList(&lanes);
    const uint16_t n = laneCount(lanes);
    if (n == 0) {
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    if (index < 0 || index >= n) {
        PHARNOX_TRACE("%s: out of range, %d, [0, %hu]", kTag, index, uint16_t(n - 1));
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %d", kTag, index);
    // The index is kept and saved, but the camera gets the list entry: with lanes 2, 4, 8, index 1
    // stores 1 and sends 4.
    lane_ = uint8_t(index);
    if (cfg_ != nullptr)
        cfg_->PutUChar("Lane", lane_);
    return cam_->bSetLane(lanes.items[index]);
}

HRESULT PlBase::GetLane(uint32_t* word)
{
    ByteList lanes{};
    if (cam_ != nullptr)
        cam_->GetLaneList(&lanes);
    const uint16_t n = laneCount(lanes);
    // Tested before the pointer, so a camera without lanes answers E_NOTIMPL even for a null word.
    if (n == 0)
        return E_NOTIMPL;
    if (word == nullptr)
        return E_POINTER;
    // word carries the question in and the answer out. A top byte of 0xFF asks for the number of
    // lanes, 0xFE for the entry at the index in the low byte, and anything else for the current
    // index. With lanes 2, 4, 8, 0xFE000001 returns 4.
    const uint32_t top = *word >> 24;
    if (top == 0xFF) {
        *word = n;
    } else if (top == 0xFE) {
        const uint32_t i = *word & 0xFF;
        if (i >= n)
            return E_NOTIMPL;
        *word = lanes.items[i];
    } else {
        *word = lane_;
    }
    return S_OK;
}

}  // namespace pharnox
