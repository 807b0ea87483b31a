// PlBase: the last step of loading a preset, which hands the record's device
// settings to the parameter object's own setters in a fixed order. Each
// setting goes the way its setter takes it: stored, its key written where the
// setter has one, and sent when the setter's gate opens. A setter's failure
// does not stop the sequence.
#include <algorithm>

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

// Transport feature bits tested here only.

}  // namespace

// cam_ and model_ are used without a test, so the caller must make sure both exist, as LoadPreset
// does. The record should have been through ClampPreset, because most fields are handed on as they
// are.
void PlBase::LoadPresetDevice(const PresetRecord& r, const PlParam& block, uint8_t format)
{
    // The record keeps the gain limit in 32 bits while the setter takes 16, so 70000 is passed as
    // 65535 and does not wrap to 4464.
    SetMaxAutoExpoTimeGain(field<uint32_t>(r, kAeMaxTime), uint16_t(std::min<uint32_t>(field<uint32_t>(r, kAeMaxGain), 0xFFFF)));
    PutBlackBalance(block.BlackLevel.data(), format);
    // The camera corrects defects when the global switch and the preset's own flag are both on;
    // otherwise it is told 0.
    if (transportFeature(kFeatureDefectHw))
        cam_->bSetDefectHW(((dllCfg().EnableDefect & 1) != 0 && (block.PlFlags & kPlDefect) != 0) ? 1 : 0);
    if (cam_->GetOverclockMax() != 0)
        SetOverclock(field<uint8_t>(r, kOverclock));
    RestoreHZ(block.HZ50);
    CallExpoBoth(this);
    tSetSpeed(field<uint8_t>(r, kSpeed), false);
    SetBinSkipMode(field<uint8_t>(r, kSkip));
    SetFan(field<uint8_t>(r, kFan));
    SetTEC(field<uint8_t>(r, kTecOn));
    SetTECTarget(field<int32_t>(r, kTecTarget));
    SetHeat(field<uint8_t>(r, kHeat));
    SetLightSource(field<uint8_t>(r, kLightSource));
    if (transportFeature(kFeatureDenoise))
        SetDenoise(field<uint8_t>(r, kDenoise));
    SetAePercent(block.AePercent);
    if (transportFeature(kFeatureAntiShutter))
        SetAntiShutter(block.AntiShutter);
    // Strength takes the low 16 bits, radius the next eight and threshold the top eight: 100, 2
    // and 5 give 0x05020064.
    SetUSM(uint32_t(field<uint16_t>(r, kUsmStrength)) | uint32_t(field<uint8_t>(r, kUsmRadius)) << 16 |
               uint32_t(field<uint8_t>(r, kUsmThreshold)) << 24,
           false);
    if (transportFeature(kFeatureHdr)) {
        // The offset is read as signed here although it is written to the record as 16 unsigned
        // bits, so 0xFFF6 arrives as -10.
        PSetHdrKb(field<uint16_t>(r, kHdrK), field<int16_t>(r, kHdrB));
        PSetHdrThreshold(field<uint16_t>(r, kHdrThreshold));
    }
    triggerModeTime_ = field<uint32_t>(r, kTriggerTime);
    videoModeTime_ = field<uint32_t>(r, kVideoTime);
    PutBlackLevel(field<uint16_t>(r, kBlackLevel));
    // The two flags form a number from 0 to 3, with kPlCg1 worth 2 and kPlCg0 worth 1.
    SetCG(uint8_t(((block.PlFlags & kPlCg1) != 0 ? 2 : 0) | ((block.PlFlags & kPlCg0) != 0 ? 1 : 0)));
    // The low-noise switch itself came with the block; the camera is told 0.
    SetLowNoise((block.PlFlags & kPlLowNoise) != 0 ? 1 : 0, 0);
    if (transportFeature(kFeatureLowPower)) {
        // The time is stored before SetLowPower is called, so the setter finds the preset's value
        // in place.
        if (model_->priv.lowPowerTime != 0)
            lowPowerTime_ = field<uint32_t>(r, kLowPowerTime);
        SetLowPower(field<uint8_t>(r, kLowPower));
    }
    if (transportFeature(kFeatureReadoutMode))
        SetReadoutMode(field<uint8_t>(r, kReadoutMode));
    if (transportFeature(kFeatureTriggerCancel))
        SetTriggerCancelMode(field<uint8_t>(r, kTriggerCancel));
    if (transportFeature(kFeatureBitRange))
        SetBitRange(field<uint8_t>(r, kBitRange));
    cam_->setBinning(field<uint8_t>(r, kBinning));
    if (bandwidthSpeed_ != 0) {
        const uint8_t bandwidth = field<uint8_t>(r, kBandwidth);
        // The range is tested again, so bandwidth_ ends up between 1 and 100 even if the record
        // was not clamped.
        bandwidth_ = (bandwidth >= 1 && bandwidth <= 100) ? bandwidth : 100;
        // Models with a frame grabber flag keep the value in bandwidth_, but it is neither sent
        // nor stored.
        if ((modelFlags() & kFrameGrabberMask) == 0) {
            SetBandwidth(bandwidth_, 0);
            if (cfg_ != nullptr)
                cfg_->PutUChar("Bandwidth", bandwidth_);
        }
        // The corrected value is the one both sent and stored, so the configuration agrees with
        // the camera.
        const uint32_t precise = FixPrecise(field<uint32_t>(r, kPrecise));
        SetPrecise(precise);
        // The value is filed under the resolution and the preset's format, which comes as a
        // parameter because pixelFormat_ is updated after this function returns.
        if (cfg_ != nullptr)
            cfg_->PutPrecise(precise, resolution_, format);
    }
    if (modelFlag(kFlagLevelRange)) {
        uint16_t lo[4], hi[4];
        for (int i = 0; i < 4; ++i) {
            lo[i] = block.LevelLow[i];
            hi[i] = block.LevelHigh[i];
        }
        // The mode is read as signed, so a stored 0xFE selects mode -2. The null rectangle keeps
        // the one already set. The levels matter for modes 0 and -2; modes 1 and 2 ignore them.
        SetLevelRangeV2(field<int8_t>(r, kLevelRangeMode), nullptr, lo, hi);
    }
    const uint8_t modes = field<uint8_t>(r, kModeBits);
    if (transportFeature(kFeatureGlobalReset))
        SetGlobalReset((modes & kModeGlobalReset) != 0 ? 1 : 0);
    if (transportFeature(kFeatureBlacklevelAuto))
        SetBlacklevelAuto((modes & kModeBlacklevelAuto) != 0 ? 1 : 0);
    if (transportFeature(kFeatureCds))
        SetCDS(field<uint8_t>(r, kCds));
    if (transportFeature(kFeatureTaillight)) {
        // The record stores the light as an off flag, so 0 means on. The setter is skipped when
        // the light is already in that state.
        const uint8_t on = field<uint8_t>(r, kTaillightOff) == 0 ? 1 : 0;
        if (on != taillight_)
            SetTaillight(on);
    }
    ByteList lanes{};
    cam_->GetLaneList(&lanes);
    // A transport that lists no lanes has nothing to select, so the record's lane is ignored.
    if (lanes.count != 0)
        SetLane(field<uint8_t>(r, kLane));
    // A maximum of 0 marks a model without the setting, here and for the voltage bias below.
    if (model_->priv.antiBloomingMax != 0)
        SetAntiBlooming(field<uint8_t>(r, kAntiBlooming));
    if (model_->priv.voltageBiasMax != 0)
        SetVoltageBias(field<uint16_t>(r, kVoltageBias));
}

}  // namespace pharnox
