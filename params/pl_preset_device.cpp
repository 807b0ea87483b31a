// PlBase: the last step of loading a preset, which hands the record's device
// settings to the parameter object and the camera in a fixed order. Each
// setting goes the way its own setter takes it: stored, its key written where
// the setter has one, and sent when the setter's gate opens.
//
// The setters of exposure, speed, cooling, sharpening, level range and the
// sensor switches are not part of the parameter object yet; DeviceApply does
// what each of them does for a value that ClampPreset has already brought
// into range.
#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>

#include "params/implcfg.h"
#include "params/pl_base.h"
#include "params/preset_record.h"
#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

using namespace preset_layout;

namespace {

// ModelFlags bits and transport feature bits tested here only.
constexpr unsigned kFlagConversionGain = 26;
constexpr uint64_t kSensorKinds = 0x7;  // CMOS, progressive and interlaced CCD
constexpr unsigned kFeatureNoCameraSharpen = 3;
constexpr unsigned kFeatureAePercent = 7;
constexpr unsigned kFeatureAntiShutter = 8;
constexpr unsigned kFeatureDefectHw = 16;
constexpr unsigned kFeatureTriggerCancel = 24;
constexpr unsigned kFeatureSequencer = 28;

constexpr uint32_t kAeMaxTimeLimit = 5000000;
constexpr uint32_t kAeMaxGainLimit = 5000;

// Sends the device settings of a preset the way the setters of each
// setting do: the value is stored in the parameter object (and its key
// written where the setter has one), then sent when the setter's gate opens:
// the camera is ready, the device is open, or always.
class DeviceApply {
public:
    explicit DeviceApply(PlBase& pl)
        : pl_(pl), cam_(*pl.transport()), model_(*pl.modelEntry()), cfg_(pl.cfg()), features_(cam_.GetFeatures())
    {
    }

    bool feature(unsigned bit) const { return ((features_ >> bit) & 1) != 0; }
    bool ready() const { return pl_.ready_ != 0; }
    bool open() { return cam_.IsOpened(); }
    bool gainRange() const { return model_.priv.gainMin < model_.priv.gainMax; }

    // Writes key with the typed put of the value's width (int for signed).
    template <typename T> void put(const char* key, T v)
    {
        if (cfg_ == nullptr)
            return;
        if constexpr (std::is_same_v<T, uint8_t>)
            cfg_->PutUChar(key, v);
        else if constexpr (std::is_same_v<T, uint16_t>)
            cfg_->PutUShort(key, v);
        else if constexpr (std::is_same_v<T, uint32_t>)
            cfg_->PutUInt(key, v);
        else
            cfg_->PutInt(key, int32_t(v));
    }

    void setMaxAutoExpoTimeGain(uint32_t t, uint32_t g);
    void resendExposure(bool withGain);
    void setSpeed(uint16_t level);
    void setBinSkipMode(uint32_t mode);
    void setLevelRange(int16_t mode, const std::array<uint8_t, 4>& low, const std::array<uint8_t, 4>& high);
    void setUsm(uint16_t strength, uint8_t radius, uint8_t threshold);
    void setBandwidthAndPrecise(const PresetRecord& r, uint8_t format);

private:
    void sendExpoTime(uint32_t t);

    PlBase& pl_;
    Cam& cam_;
    const ModelEntry& model_;
    Implcfg* cfg_;
    const uint64_t features_;
};

void DeviceApply::setMaxAutoExpoTimeGain(uint32_t t, uint32_t g)
{
    PHARNOX_TRACE("%s: %u, %hu", "SetMaxAutoExpoTimeGain", t, uint16_t(g));
    if (t > kAeMaxTimeLimit)
        return;
    if (t == 0)
        t = kAeMaxTimeDefault;
    if (gainRange()) {
        if (g > kAeMaxGainLimit)
            return;
        if (g == 0)
            g = kAeMaxGainDefault;
        if (t < pl_.aeMinTime_ || g < pl_.aeMinGain_)
            return;
    } else if (t < pl_.aeMinTime_) {
        return;
    }
    pl_.aeMaxTime_ = t;
    put<uint32_t>("AeMaxTime", t);
    if (gainRange()) {
        pl_.aeMaxGain_ = uint16_t(g);
        put<uint16_t>("AeMaxGain", uint16_t(g));
    }
    const bool range = gainRange();
    withPipe(pl_.pipe8(), pl_.pipe16(), [&](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        pipe->ae.timeMax = pl_.aeMaxTime_;
        if (range)
            pipe->ae.gainMax = pl_.aeMaxGain_;
    });
}

void DeviceApply::sendExpoTime(uint32_t t)
{
    if ((pl_.modelFlags() & kSensorKinds) == 0 || !ready())
        return;
    // A bandwidth-speed camera without a frame rate has no timing for it yet.
    if (pl_.bandwidthSpeed_ != 0 && pl_.precise_ == 0)
        return;
    if (FAILED(cam_.bSetExpoTime(t, 0)))
        return;
    if (feature(kFeatureSequencer))
        cam_.bSetSequencerExpoTime(0, t);
}

// The pipeline's exposure time inside the resolution's limits, sent whether
// or not it changed; with withGain the pipeline's gain likewise.
void DeviceApply::resendExposure(bool withGain)
{
    uint32_t t = 0;
    uint16_t g = 0;
    withPipe(pl_.pipe8(), pl_.pipe16(), [&](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        t = pipe->param.ExpoTime;
        g = pipe->param.AeGain;
    });
    pl_.expoSent_ = std::clamp(t, pl_.expoMin_, std::max(pl_.expoMin_, pl_.expoMax_));
    sendExpoTime(pl_.expoSent_);
    if (pl_.expoNotifier_)
        pl_.expoNotifier_();
    if (!withGain)
        return;
    pl_.gainSent_ = std::clamp(g, model_.priv.gainMin, std::max(model_.priv.gainMin, model_.priv.gainMax));
    if ((pl_.modelFlags() & kSensorKinds) != 0 && ready() && SUCCEEDED(cam_.bSetExpoGain(pl_.gainSent_)) &&
        feature(kFeatureSequencer))
        cam_.bSetSequencerExpoGain(0, pl_.gainSent_);
    if (pl_.expoNotifier_)
        pl_.expoNotifier_();
}

// Speed levels of bandwidth-speed models become a bandwidth and a frame
// rate, which the preset sets itself further on.
void DeviceApply::setSpeed(uint16_t level)
{
    PHARNOX_TRACE("%s: %hu, bForce = %d", "tSetSpeed", level, 0);
    if (level == pl_.speed_)
        return;
    pl_.speed_ = level;
    if (pl_.bandwidthSpeed_ != 0)
        return;
    if (ready() && FAILED(cam_.bSetSpeed(level, false)))
        return;
    // The new timing changes what the exposure time means to the sensor.
    resendExposure(false);
}

void DeviceApply::setBinSkipMode(uint32_t mode)
{
    mode = mode != 0 ? 1 : 0;
    if (!pl_.modelFlag(kFlagBinSkip) || (mode != 0) == (pl_.skip_ != 0))
        return;
    pl_.skip_ = mode;
    if (ready() && pl_.resolution_ != 0)
        cam_.bSetBinSkipMode(mode);
}

// The hardware level range: the camera maps the levels itself.
void DeviceApply::setLevelRange(int16_t mode, const std::array<uint8_t, 4>& low, const std::array<uint8_t, 4>& high)
{
    uint16_t lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = low[i];
        hi[i] = high[i];
    }
    switch (mode) {
    case 0:
    case -2: {
        pl_.levelRangeMode_ = mode;
        withPipe(pl_.pipe8(), pl_.pipe16(), [&](auto* pipe) {
            for (int i = 0; i < 4; ++i) {
                const bool valid = low[i] < high[i];
                pipe->param.LevelLow[i] = valid ? low[i] : 0;
                pipe->param.LevelHigh[i] = valid ? high[i] : 255;
            }
        });
        if (cfg_ != nullptr)
            cfg_->PutLevelRange(uint16_t(mode), lo, hi);
        PHARNOX_TRACE("%s: %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)", "SetLevelRangeV2",
                      uint16_t(mode), lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]);
        if (!ready())
            return;
        if (mode == 0) {
            cam_.bWriteLevelRange(0, nullptr, lo, hi);
        } else {
            const uint16_t all0[4] = {0, 0, 0, 0};
            const uint16_t all255[4] = {255, 255, 255, 255};
            cam_.bWriteLevelRange(0, nullptr, all0, all255);
        }
        return;
    }
    case 1:
    case 2:
        pl_.levelRangeMode_ = mode;
        PHARNOX_TRACE("%s: %hu", "SetLevelRangeV2", uint16_t(mode));
        if (ready())
            cam_.bWriteLevelRange(mode, nullptr, nullptr, nullptr);
        if (mode == 1)
            pl_.levelRangeFrames_ = 0;
        else
            put<uint16_t>("LevelRange", uint16_t(mode));
        return;
    case -1:
        if (ready())
            cam_.bWriteLevelRange(-1, nullptr, nullptr, nullptr);
        return;
    default:
        return;
    }
}

void DeviceApply::setUsm(uint16_t strength, uint8_t radius, uint8_t threshold)
{
    if (strength > 500 || radius > 10)
        return;
    if (radius == 0)
        radius = 2;
    PHARNOX_TRACE("%s: strength = %d, radius = %d, threshold = %d", "SetUSM", int(strength), int(radius),
                  int(threshold));
    if (strength == pl_.usmStrength_ && radius == pl_.usmRadius_ && threshold == pl_.usmThreshold_)
        return;
    pl_.usmStrength_ = strength;
    pl_.usmRadius_ = radius;
    pl_.usmThreshold_ = threshold;
    put<uint16_t>("UsmStrength", strength);
    put<uint8_t>("UsmRadius", radius);
    put<uint8_t>("UsmThreshold", threshold);
    if (!feature(kFeatureNoCameraSharpen)) {
        withPipe(pl_.pipe8(), pl_.pipe16(), [&](auto* pipe) {
            pipe->strength = strength;
            pipe->radius = radius;
            pipe->threshold = threshold;
        });
    } else if (ready()) {
        cam_.bSetSharpen(strength, radius, threshold);
    }
}

void DeviceApply::setBandwidthAndPrecise(const PresetRecord& r, uint8_t format)
{
    const uint8_t bandwidth = field<uint8_t>(r, kBandwidth);
    pl_.bandwidth_ = (bandwidth >= 1 && bandwidth <= 100) ? bandwidth : 100;
    if ((pl_.modelFlags() & kFrameGrabberMask) == 0) {
        cam_.bSetBandwidth(pl_.bandwidth_, 0);
        put<uint8_t>("Bandwidth", pl_.bandwidth_);
    }
    // The camera's frame-rate limits; a stored 0 stands for 90 % of the top.
    const uint32_t minReported = cam_.GetMinPrecise();
    const uint32_t min = minReported != 0 ? minReported : 1;
    const uint32_t max = std::max(cam_.GetMaxPrecise(), min + 1);
    uint32_t precise = field<uint32_t>(r, kPrecise);
    if (precise == 0)
        precise = uint32_t(uint64_t(max) * 90 / 100);
    precise = std::clamp(precise, min, max);
    PHARNOX_TRACE("%s: %u", "FixPrecise", precise);
    pl_.precise_ = precise;
    cam_.bSetPrecise(precise);
    if (cfg_ != nullptr)
        cfg_->PutPrecise(precise, pl_.resolution_, format);
}

}  // namespace

void PlBase::LoadPresetDevice(const PresetRecord& r, const PlParam& block, uint8_t format)
{
    DeviceApply d(*this);
    d.setMaxAutoExpoTimeGain(field<uint32_t>(r, kAeMaxTime), field<uint32_t>(r, kAeMaxGain));
    PutBlackBalance(block.BlackLevel.data(), format);
    if (d.feature(kFeatureDefectHw))
        cam_->bSetDefectHW(((dllCfg().EnableDefect & 1) != 0 && (block.PlFlags & kPlDefect) != 0) ? 1 : 0);
    if (cam_->GetOverclockMax() != 0) {
        overclock_ = field<uint8_t>(r, kOverclock);
        PHARNOX_TRACE("%s: %hhu", "SetOverclock", overclock_);
        d.put<uint8_t>("Overclock", overclock_);
        if (d.ready())
            cam_->bSetOverclock(overclock_);
    }
    RestoreHZ();
    PHARNOX_TRACE("%s", "CallExpoBoth");
    d.resendExposure(true);
    d.setSpeed(field<uint8_t>(r, kSpeed));
    d.setBinSkipMode(field<uint8_t>(r, kSkip));

    if (modelFlag(kFlagFan)) {
        fan_ = field<uint8_t>(r, kFan);
        if (d.open())
            cam_->bSetFanSpeed(fan_);
    }
    if (modelFlag(kFlagTec)) {
        tecOn_ = field<uint8_t>(r, kTecOn) != 0 ? 1 : 0;
        if (d.open())
            cam_->bSetTec(tecOn_);
        tecTarget_ = field<int32_t>(r, kTecTarget);
        if (d.open())
            cam_->bSetTecTarget(tecTarget_);
    }
    if (modelFlag(kFlagHeater)) {
        heat_ = field<uint8_t>(r, kHeat);
        if (d.open())
            cam_->bSetHeat(heat_);
    }
    if (modelFlag(kFlagLightSource)) {
        const uint8_t level = field<uint8_t>(r, kLightSource);
        if (level <= model_->priv.lightSourceMax) {
            lightSource_ = level;
            if (d.open())
                cam_->bSetLightSource(lightSource_);
        }
    }
    if (d.feature(kFeatureDenoise)) {
        const uint8_t level = field<uint8_t>(r, kDenoise);
        if (level != denoise_) {
            PHARNOX_TRACE("%s: %hhu", "SetDenoise", level);
            denoise_ = level;
            d.put<uint8_t>("Denoise", level);
            if (d.ready())
                cam_->bSetDenoise(level);
        }
    }
    if (block.AePercent <= 100 && d.feature(kFeatureAePercent) && d.ready())
        cam_->bSetAePercent(block.AePercent);
    if (d.feature(kFeatureAntiShutter) && block.AntiShutter < 2 && d.ready())
        cam_->bSetAntiShutter(block.AntiShutter);
    d.setUsm(field<uint16_t>(r, kUsmStrength), field<uint8_t>(r, kUsmRadius), field<uint8_t>(r, kUsmThreshold));
    if (d.feature(kFeatureHdr)) {
        hdrK_ = field<uint16_t>(r, kHdrK);
        hdrB_ = field<uint16_t>(r, kHdrB);
        d.put<uint16_t>("HdrK", hdrK_);
        d.put<uint16_t>("HdrB", hdrB_);
        cam_->bSetHdrKb(hdrK_, int16_t(hdrB_));
        hdrThreshold_ = field<uint16_t>(r, kHdrThreshold);
        d.put<uint16_t>("HdrThreshold", hdrThreshold_);
        cam_->bSetHdrThreshold(hdrThreshold_);
    }
    triggerModeTime_ = field<uint32_t>(r, kTriggerTime);
    videoModeTime_ = field<uint32_t>(r, kVideoTime);
    PutBlackLevel(field<uint16_t>(r, kBlackLevel));
    if (modelFlag(kFlagConversionGain) && d.ready()) {
        const uint8_t cg = ((block.PlFlags & kPlCg1) != 0 ? 2 : 0) | ((block.PlFlags & kPlCg0) != 0 ? 1 : 0);
        cam_->bSetConversionGain(cg);
    }
    // The low-noise switch itself came with the block; the camera is told 0.
    if (modelFlag(kFlagLowNoise) && d.ready())
        cam_->bSetLowNoise(0);
    if (d.feature(kFeatureLowPower)) {
        if (model_->priv.lowPowerTime != 0)
            lowPowerTime_ = field<uint32_t>(r, kLowPowerTime);
        lowPower_ = field<uint8_t>(r, kLowPower);
        if (model_->priv.lowPowerTime == 0 && d.ready())
            cam_->bSetLowPower(lowPower_);
    }
    if (d.feature(kFeatureReadoutMode)) {
        readoutMode_ = field<uint8_t>(r, kReadoutMode);
        if (d.ready())
            cam_->bSetReadoutMode(readoutMode_);
    }
    if (d.feature(kFeatureTriggerCancel)) {
        triggerCancelMode_ = field<uint8_t>(r, kTriggerCancel);
        if (d.ready())
            cam_->bSetTriggerCancelMode(triggerCancelMode_);
    }
    if (d.feature(kFeatureBitRange)) {
        bitRange_ = field<uint8_t>(r, kBitRange);
        d.put<uint8_t>("BitRange", bitRange_);
        if (d.ready())
            cam_->bSetBitRange(bitRange_);
    }
    cam_->setBinning(field<uint8_t>(r, kBinning));
    if (bandwidthSpeed_ != 0)
        d.setBandwidthAndPrecise(r, format);
    if (modelFlag(kFlagLevelRange))
        d.setLevelRange(field<int8_t>(r, kLevelRangeMode), block.LevelLow, block.LevelHigh);
    const uint8_t modes = field<uint8_t>(r, kModeBits);
    if (d.feature(kFeatureGlobalReset) && ((modes & kModeGlobalReset) != 0) != (globalReset_ != 0)) {
        globalReset_ = (modes & kModeGlobalReset) != 0 ? 1 : 0;
        d.put<int32_t>("GlobalResetMode", globalReset_);
        if (d.ready())
            cam_->bSetGlobalReset(globalReset_);
    }
    if (d.feature(kFeatureBlacklevelAuto)) {
        blackLevelAuto_ = (modes & kModeBlacklevelAuto) != 0 ? 1 : 0;
        d.put<int32_t>("BlacklevelAuto", blackLevelAuto_);
        cam_->bSetBlacklevelAuto(blackLevelAuto_);
    }
    if (d.feature(kFeatureCds)) {
        cds_ = field<uint8_t>(r, kCds);
        d.put<uint8_t>("CDS", cds_);
        if (d.ready())
            cam_->bSetCDS(cds_);
    }
    if (d.feature(kFeatureTaillight)) {
        const uint8_t on = field<uint8_t>(r, kTaillightOff) == 0 ? 1 : 0;
        if (on != taillight_) {
            taillight_ = on;
            d.put<uint8_t>("Taillight", on);
            cam_->bSetTaillight(on);
        }
    }
    ByteList lanes{};
    cam_->GetLaneList(&lanes);
    const uint16_t count = std::min<uint16_t>(lanes.count, sizeof(lanes.items));
    if (const uint8_t lane = field<uint8_t>(r, kLane); lane < count) {
        lane_ = lane;
        d.put<uint8_t>("Lane", lane_);
        cam_->bSetLane(lanes.items[lane_]);
    }
    if (model_->priv.antiBloomingMax != 0) {
        antiBlooming_ = field<uint8_t>(r, kAntiBlooming);
        d.put<uint8_t>("AntiBlooming", antiBlooming_);
        cam_->bSetAntiBlooming(antiBlooming_);
    }
    if (model_->priv.voltageBiasMax != 0) {
        voltageBias_ = field<uint16_t>(r, kVoltageBias);
        d.put<uint16_t>("VoltageBias", voltageBias_);
        cam_->bSetVoltageBias(voltageBias_);
    }
}

}  // namespace pharnox
