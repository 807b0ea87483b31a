// PlBase: the device part of a user preset. A PresetRecord holds the
// preset's name, the byte image of the pipeline's settings block and the
// camera's device settings (layout in preset_record.h); this file fills one
// from the factory defaults or from the live settings, brings one into the
// camera's ranges and applies one to the pipeline. The device settings of a
// loaded record go out through LoadPresetDevice (pl_preset_device.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imaging/pixel_format.h"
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

bool hasFeature(uint64_t features, unsigned bit)
{
    // A mask of 0, which the callers use when there is no camera, makes every feature read as
    // absent.
    return ((features >> bit) & 1) != 0;
}

// The limits tecRange returns satisfy min <= max, as std::clamp requires.
struct TecRange {
    int32_t min;
    int32_t max;
};

// The cooler target range: the global limits where set, else the model's.
TecRange tecRange(const ModelPrivate& p)
{
    const DllCfgSettings& global = dllCfg();
    const int32_t minGlobal = global.MinTecTarget.load();
    const int32_t maxGlobal = global.MaxTecTarget.load();
    // A global limit below kTecTargetMin counts as not set, and each end falls back to the model
    // on its own.
    TecRange r{minGlobal >= kTecTargetMin ? minGlobal : p.tecTargetMin,
               maxGlobal >= kTecTargetMin ? maxGlobal : p.tecTargetMax};
    // One end may come from the global settings and the other from the model, so they can cross. A
    // minimum of 0 with a maximum of -100 becomes 0 to 0.
    r.max = std::max(r.max, r.min);
    return r;
}

// The model's default pixel format when it is supported, else the lowest
// supported one, else RAW8.
uint8_t defaultFormat(const ModelPrivate& p, const std::array<uint8_t, kPixelFormatCount>& supported)
{
    // The range test comes first because the format is used as an index into supported.
    if (p.defPixelFormat < kPixelFormatCount && supported[p.defPixelFormat] != 0)
        return p.defPixelFormat;
    for (uint8_t f = 0; f < kPixelFormatCount; ++f) {
        if (supported[f] != 0)
            return f;
    }
    return 0;
}

// The one-byte lane list of the transport: its usable count.
uint16_t laneCount(Cam& cam, ByteList& lanes)
{
    // The list is cleared before the call, so a transport that writes nothing yields a count of 0.
    lanes = ByteList{};
    cam.GetLaneList(&lanes);
    // The items are one byte each, so sizeof gives their number, and a larger reported count is
    // cut to what the array holds.
    return std::min<uint16_t>(lanes.count, sizeof(lanes.items));
}

// The binning byte of a preset: with a method (0x80 average, else 0x40
// plain sum) the factor in the low four bits is held at 1..8; without one
// the byte is the factor itself, 1..8.
uint8_t clampBinning(uint8_t v)
{
    // The average bit wins when both are set: 0xC3 becomes 0x83. Bits 4 and 5 are dropped along
    // with it. A factor of 0 becomes 1, so 0x80 turns into 0x81, and 0x8F turns into 0x88. Without
    // a method, 48 is simply cut to 8.
    const uint8_t method = (v & 0x80) != 0 ? 0x80 : (v & 0x40) != 0 ? 0x40 : 0;
    if (method != 0)
        return uint8_t(method | std::clamp<uint8_t>(v & 0x0F, 1, 8));
    return std::clamp<uint8_t>(v, 1, 8);
}

}  // namespace

// ---- The pixel format a record brings ------------------------------------------------

uint8_t PlBase::defaultPixelFormat() const
{
    return model_ != nullptr ? defaultFormat(model_->priv, supported_) : 0;
}

uint8_t PlBase::clampedFormat(uint8_t format, uint32_t resolution) const
{
    // The order matters: the range test guards the index into supported_, and checkepf is asked
    // last, for a format already known to be supported. The resolution is a parameter because
    // LoadPreset checks the factory preset against the default resolution, not the current one.
    if (format >= kPixelFormatCount || supported_[format] == 0 || !checkepf(format, resolution))
        return defaultPixelFormat();
    return format;
}

// The result is not checked against the formats that exist. The bits of an older record can give
// up to 15, so PresetFormat and LoadPreset pass it through clampedFormat before use.
uint8_t PlBase::storedFormat(const PresetRecord& r)
{
    // Records written before the marker existed keep the format in bits
    // 16..19 of the flags word.
    if (field<uint8_t>(r, kMarker) != kFormatMarker)
        return uint8_t((field<uint32_t>(r, kBlock + kBlockFlags) >> 16) & 0x0F);
    return field<uint8_t>(r, kPixelFormat);
}

uint8_t PlBase::PresetFormat(int32_t index)
{
    // A negative index stands for the factory preset, whose format is the default one.
    if (index < 0 || model_ == nullptr)
        return defaultPixelFormat();
    PresetRecord r;
    CopyPreset(uint32_t(index), &r);
    return clampedFormat(storedFormat(r), resolution_);
}

// ---- Filling a record --------------------------------------------------------------

void PlBase::CopyPreset(uint32_t index, PresetRecord* rec)
{
    // An index past the end is not an error: the caller gets a blank record, which LoadPreset
    // recognises by its empty name. That is also how LoadPreset turns down negative indexes other
    // than -1, which become huge when cast to unsigned.
    if (rec == nullptr)
        return;
    if (index < presets().size())
        *rec = presets()[index];
    else
        *rec = PresetRecord{};
}

// Fills the record in two stages: first the values that need no model, then those taken from the
// model's data. Without a model the first stage is what the caller gets. The same pointer is
// returned, null included.
PresetRecord* PlBase::DefaultPreset(PresetRecord* rec)
{
    if (rec == nullptr)
        return rec;
    PresetRecord& r = *rec;
    r = PresetRecord{};

    PlParam block;
    withPipe([&](auto* pipe) { PL_Defaults(pipe, &block); });
    // These replace what PL_Defaults gave and must be set before writeBlock copies the block into
    // the record. They match the values ClampPreset falls back to for the same fields.
    block.AeThreshold = 5;
    block.AeThldTrigger = 5;
    block.ExpoTimeDamp = 0;
    block.ExpoGainDamp = 0;
    writeBlock(r, block);

    // The name is stored as 16-bit characters from offset 0. The loop leaves out the terminator,
    // since the blank record already ends the string. LoadPreset refuses a record whose first
    // character is 0, so the factory preset needs this name to load.
    static constexpr char kName[] = "default";
    for (size_t i = 0; i + 1 < sizeof kName; ++i)
        setField<uint16_t>(r, 2 * i, uint16_t(kName[i]));

    setField<uint8_t>(r, kMarker, kFormatMarker);
    setField<uint8_t>(r, kLightFrequency, block.HZ50);
    setField<uint8_t>(r, kBinning, 1);
    setField<uint32_t>(r, kAeMaxTime, kAeMaxTimeDefault);
    setField<uint32_t>(r, kAeMaxGain, kAeMaxGainDefault);
    setField<uint8_t>(r, kUsmRadius, 2);
    if (model_ == nullptr)
        return rec;

    const ModelPrivate& p = model_->priv;
    // Without a camera no feature bit is set, so the defaults that depend on one stay off.
    const uint64_t features = cam_ != nullptr ? cam_->GetFeatures() : 0;
    setField<uint8_t>(r, kPixelFormat, defaultFormat(p, supported_));
    setField<uint8_t>(r, kSpeed, p.defSpeed);
    setField<uint8_t>(r, kSkip, modelFlag(kFlagBinSkip) && p.defSkip != 0 ? 1 : 0);
    setField<uint8_t>(r, kFan, uint8_t(p.defFanSpeed));
    setField<uint8_t>(r, kTecOn, modelFlag(kFlagTec) ? p.defTec : 0);
    // The default is multiplied by the scale in 32 bits and cut to what the 16-bit field holds: a
    // default of 10 at a scale of 16 gives 160.
    if (modelFlag(kFlagBlackLevel))
        setField<uint16_t>(r, kBlackLevel,
                           uint16_t(std::min<uint32_t>(uint32_t(p.defBlackLevel) * blackLevelScale(), 0xFFFF)));
    // The global default wins when it is at least kTecTargetMin. It is not held to the limits of
    // tecRange here; ClampPreset does that when the record is loaded.
    const int32_t defTec = dllCfg().DefTecTarget;
    setField<int32_t>(r, kTecTarget, defTec >= kTecTargetMin ? defTec : p.tecTargetDef);
    // The exposure limits of the default resolution, which the factory
    // preset returns the camera to.
    ExposureLimits limits{p.expoMin, p.expoMax, p.expoDef};
    // The table has one entry per resolution, so the index is checked against the model's count,
    // and the model-wide limits stay when it does not fit.
    if (p.exposureTable != nullptr && p.defResolution < model_->v2.preview)
        limits = p.exposureTable[p.defResolution];
    // Trigger mode starts from the longest exposure, capped at kTriggerTimeMax, while video mode
    // starts from the default one.
    setField<uint32_t>(r, kTriggerTime, std::min(limits.max, kTriggerTimeMax));
    setField<uint32_t>(r, kVideoTime, limits.def);
    setField<uint8_t>(r, kDenoise, p.defDenoise);
    setField<uint8_t>(r, kHeat, uint8_t(p.heatDef));
    if (hasFeature(features, kFeatureBlacklevelAuto) && p.defBlackLevelAuto != 0)
        setField<uint8_t>(r, kModeBits, kModeBlacklevelAuto);
    setField<uint16_t>(r, kUsmStrength, p.defSharpening);
    // The middle of the range, rounded down: a maximum of 5 gives 2.
    setField<uint8_t>(r, kLightSource, uint8_t(p.lightSourceMax >> 1));
    setField<uint8_t>(r, kHighFullwell, p.defHighFullwell != 0 ? 1 : 0);
    setField<uint16_t>(r, kHdrK, p.defHdrK);
    setField<uint16_t>(r, kHdrB, p.defHdrB);
    setField<uint16_t>(r, kHdrThreshold, p.defHdrThreshold);
    setField<uint8_t>(r, kLowPower, p.defLowPower != 0 ? 1 : 0);
    setField<uint8_t>(r, kReadoutMode, p.defReadoutMode);
    setField<uint8_t>(r, kCds, hasFeature(features, kFeatureCds) ? p.defCds : 0);
    setField<uint8_t>(r, kTriggerCancel, p.defTriggerCancelMode);
    setField<uint32_t>(r, kLowPowerTime, p.lowPowerTime);
    setField<uint8_t>(r, kLane, p.defLane);
    // A default held in voltageBiasDefault_ goes before the model's; 0 there means none is known.
    // A model without a bias range keeps the blank record's value.
    if (p.voltageBiasMax != 0)
        setField<uint16_t>(r, kVoltageBias, voltageBiasDefault_ != 0 ? voltageBiasDefault_ : p.voltageBiasDef);
    setField<uint8_t>(r, kAntiBlooming, p.defAntiBlooming);
    return rec;
}

// Reads the live members into a blank record and does not set a name. LoadPreset rejects a record
// without one, so the caller has to supply it before the record can be loaded again.
PresetRecord* PlBase::CapturePreset(PresetRecord* rec)
{
    if (rec == nullptr)
        return rec;
    PresetRecord& r = *rec;
    r = PresetRecord{};

    // The block has to be written first, because the light frequency below is copied from its
    // bytes in the record. Without a pipeline the block stays blank.
    if (hasPipeline())
        writeBlock(r, liveSettingsBlock());

    setField<uint8_t>(r, kPixelFormat, pixelFormat_);
    // The marker tells storedFormat to trust the format field instead of the old bits in the flags
    // word.
    setField<uint8_t>(r, kMarker, kFormatMarker);
    setField<uint8_t>(r, kSpeed, uint8_t(speed_));
    setField<uint8_t>(r, kSkip, skip_ != 0 ? 1 : 0);
    setField<uint8_t>(r, kLightFrequency, r.bytes[kBlock + kBlockHz50]);
    setField<uint8_t>(r, kTecOn, tecOn_ != 0 ? 1 : 0);
    setField<uint8_t>(r, kBinning, cam_ != nullptr ? cam_->binning() : 1);
    setField<uint32_t>(r, kTriggerTime, triggerModeTime_);
    setField<uint32_t>(r, kVideoTime, videoModeTime_);
    setField<uint32_t>(r, kAeMaxTime, aeMaxTime_);
    setField<uint32_t>(r, kAeMaxGain, aeMaxGain_);
    setField<uint32_t>(r, kPrecise, precise_);
    setField<uint8_t>(r, kBandwidth, bandwidth_);
    setField<uint8_t>(r, kDenoise, denoise_);
    setField<uint16_t>(r, kUsmStrength, usmStrength_);
    setField<uint8_t>(r, kUsmRadius, usmRadius_);
    setField<uint8_t>(r, kUsmThreshold, usmThreshold_);
    setField<uint8_t>(r, kHighFullwell, highFullwell_ != 0 ? 1 : 0);
    setField<uint16_t>(r, kHdrK, hdrK_);
    setField<uint16_t>(r, kHdrB, hdrB_);
    setField<uint16_t>(r, kHdrThreshold, hdrThreshold_);
    setField<uint8_t>(r, kOverclock, overclock_);
    setField<uint8_t>(r, kLowPower, lowPower_ != 0 ? 1 : 0);
    setField<uint8_t>(r, kReadoutMode, readoutMode_);
    setField<uint8_t>(r, kCds, cds_);
    setField<uint8_t>(r, kTriggerCancel, triggerCancelMode_);
    setField<uint8_t>(r, kBitRange, bitRange_);
    setField<uint32_t>(r, kLowPowerTime, lowPowerTime_);
    setField<uint8_t>(r, kLane, lane_);
    setField<uint16_t>(r, kVoltageBias, voltageBias_);
    setField<uint8_t>(r, kAntiBlooming, antiBlooming_);
    if (model_ == nullptr)
        return rec;

    const ModelPrivate& p = model_->priv;
    const uint64_t features = cam_ != nullptr ? cam_->GetFeatures() : 0;
    // Speed and the other members above are copied as they are, but the fan needs the model's
    // maximum and so waits until the model is known to exist.
    setField<uint8_t>(r, kFan, uint8_t(std::min<uint32_t>(fan_, model_->v2.maxfanspeed)));
    if (modelFlag(kFlagBlackLevel))
        setField<uint16_t>(r, kBlackLevel, blackLevel_);
    const TecRange tec = tecRange(p);
    setField<int32_t>(r, kTecTarget, std::clamp(tecTarget_, tec.min, tec.max));
    if (modelFlag(kFlagHeater))
        setField<uint8_t>(r, kHeat, uint8_t(heat_));
    // Two switches share this byte. Each bit is set when the camera has the feature and the switch
    // is on, so a record taken without a camera carries neither.
    uint8_t modes = 0;
    if (hasFeature(features, kFeatureGlobalReset) && globalReset_ != 0)
        modes |= kModeGlobalReset;
    if (hasFeature(features, kFeatureBlacklevelAuto) && blackLevelAuto_ != 0)
        modes |= kModeBlacklevelAuto;
    setField<uint8_t>(r, kModeBits, modes);
    if (modelFlag(kFlagLevelRange)) {
        // The mode is also read on the frame path, in SaveLevelRange, under this same mutex.
        std::lock_guard<std::mutex> lock(levelRangeMutex_);
        // The mode goes through int8_t so that negative values survive: -2 is stored as 0xFE, and
        // LoadPresetDevice reads it back as -2.
        setField<uint8_t>(r, kLevelRangeMode, uint8_t(int8_t(levelRangeMode_)));
    }
    if (modelFlag(kFlagLightSource))
        setField<uint8_t>(r, kLightSource, uint8_t(lightSource_));
    // The field holds the inverse of the switch, so a record that leaves it at 0 means the light
    // is on.
    if (hasFeature(features, kFeatureTaillight))
        setField<uint8_t>(r, kTaillightOff, taillight_ == 0 ? 1 : 0);
    return rec;
}

// ---- Bringing a record into range ----------------------------------------------------

void PlBase::ClampPreset(PresetRecord* rec, uint32_t resolution)
{
    if (rec == nullptr || model_ == nullptr)
        return;
    PresetRecord& r = *rec;
    const ModelPrivate& p = model_->priv;
    const uint64_t features = cam_ != nullptr ? cam_->GetFeatures() : 0;
    auto feature = [features](unsigned bit) { return hasFeature(features, bit); };

    setField<uint8_t>(r, kPixelFormat, clampedFormat(field<uint8_t>(r, kPixelFormat), resolution));
    // A speed level the model does not have never reaches the camera.
    setField<uint8_t>(r, kSpeed, uint8_t(std::min<uint32_t>(field<uint8_t>(r, kSpeed), model_->v2.maxspeed)));

    // This changes the byte inside the record and must stay ahead of readBlock below. The
    // writeBlock at the end copies the whole block back, so a limit applied between the two would
    // be lost.
    uint8_t& hz = r.bytes[kBlock + kBlockHz50];
    hz = std::min<uint8_t>(hz, 2);

    const uint8_t fanMax = uint8_t(std::min<uint32_t>(model_->v2.maxfanspeed, 0xFF));
    uint8_t fan = std::min(field<uint8_t>(r, kFan), fanMax);
    // A running cooler must not be left without its fan: with a top speed of 3, a record that has
    // the cooler on and the fan at 0 gets 3.
    if (fan == 0 && field<uint8_t>(r, kTecOn) != 0)
        fan = fanMax;
    setField<uint8_t>(r, kFan, fan);

    setField<uint8_t>(r, kBinning, clampBinning(field<uint8_t>(r, kBinning)));

    // The limit grows with the scale, so at a scale of 16 it is 496. The cap keeps the product
    // inside the 16-bit field.
    const uint32_t blackMax = std::min<uint32_t>(31 * blackLevelScale(), 0xFFFF);
    setField<uint16_t>(r, kBlackLevel,
                       modelFlag(kFlagBlackLevel) ? uint16_t(std::min<uint32_t>(field<uint16_t>(r, kBlackLevel), blackMax))
                                                  : uint16_t(0));

    const TecRange tec = tecRange(p);
    setField<int32_t>(r, kTecTarget, std::clamp(field<int32_t>(r, kTecTarget), tec.min, tec.max));

    // A limit of 0 is taken as not set, since it would leave auto exposure no time or gain to work
    // with.
    if (field<uint32_t>(r, kAeMaxTime) == 0)
        setField<uint32_t>(r, kAeMaxTime, kAeMaxTimeDefault);
    if (field<uint32_t>(r, kAeMaxGain) == 0)
        setField<uint32_t>(r, kAeMaxGain, kAeMaxGainDefault);

    const uint8_t bandwidth = field<uint8_t>(r, kBandwidth);
    // Values outside 1 to 100 go to full bandwidth rather than to the nearer edge, so a blank
    // field does not throttle the camera to 1.
    if (bandwidth == 0 || bandwidth > 100)
        setField<uint8_t>(r, kBandwidth, 100);
    setField<uint8_t>(r, kDenoise, std::min<uint8_t>(field<uint8_t>(r, kDenoise), 100));
    setField<uint8_t>(r, kHeat,
                      modelFlag(kFlagHeater) ? uint8_t(std::min<uint32_t>(field<uint8_t>(r, kHeat), p.heatMax)) : 0);
    setField<uint16_t>(r, kUsmStrength, std::min<uint16_t>(field<uint16_t>(r, kUsmStrength), 500));
    setField<uint8_t>(r, kUsmRadius, std::clamp<uint8_t>(field<uint8_t>(r, kUsmRadius), 1, 10));

    int8_t levelRange = field<int8_t>(r, kLevelRangeMode);
    if (!modelFlag(kFlagLevelRange))
        levelRange = 0;
    // Just the upper end is limited. Negative values are real modes of SetLevelRangeV2 and pass
    // through: -2 stays -2, while 7 becomes 2.
    setField<int8_t>(r, kLevelRangeMode, std::min<int8_t>(levelRange, 2));

    setField<uint16_t>(r, kHdrK, std::clamp<uint16_t>(field<uint16_t>(r, kHdrK), 1, 25500));
    setField<uint16_t>(r, kHdrThreshold, std::min<uint16_t>(field<uint16_t>(r, kHdrThreshold), 4094));
    // With no camera the maximum is 0, which turns overclocking off.
    const uint8_t overclockMax = cam_ != nullptr ? cam_->GetOverclockMax() : 0;
    setField<uint8_t>(r, kOverclock, std::min(field<uint8_t>(r, kOverclock), overclockMax));
    if (!feature(kFeatureLowPower))
        setField<uint8_t>(r, kLowPower, 0);
    setField<uint8_t>(r, kCds, feature(kFeatureCds) ? std::min(field<uint8_t>(r, kCds), p.maxCds) : 0);
    if (!feature(kFeatureLowPower) || p.lowPowerTime == 0)
        setField<uint32_t>(r, kLowPowerTime, 0);
    setField<uint8_t>(r, kTaillightOff,
                      feature(kFeatureTaillight) ? std::min<uint8_t>(field<uint8_t>(r, kTaillightOff), 1) : 0);

    ByteList lanes;
    const uint16_t count = cam_ != nullptr ? laneCount(*cam_, lanes) : 0;
    // The lane is an index into the transport's list, so with four lanes the highest value kept is
    // 3. The empty list is handled apart because count - 1 would wrap.
    setField<uint8_t>(r, kLane, count == 0 ? 0 : std::min<uint8_t>(field<uint8_t>(r, kLane), uint8_t(count - 1)));
    // The upper bound is raised to the lower one when a model's limits are reversed, because
    // std::clamp needs them in order.
    setField<uint16_t>(r, kVoltageBias,
                       std::clamp(field<uint16_t>(r, kVoltageBias), p.voltageBiasMin,
                                  std::max(p.voltageBiasMin, p.voltageBiasMax)));
    setField<uint8_t>(r, kAntiBlooming, std::min(field<uint8_t>(r, kAntiBlooming), p.antiBloomingMax));

    // The pipeline's settings block inside the record.
    PlParam b = readBlock(r);
    const bool mono = modelFlag(kFlagMono);
    b.AeTarget = std::clamp<uint8_t>(b.AeTarget, 16, 220);
    // With the temperature and tint switch off, these two fields carry packed RGB gains, and
    // limiting them as a temperature and a tint would corrupt the gains.
    if (cfg_ == nullptr || cfg_->switches().temptint != 0) {
        b.WhiteBalanceTemp = std::clamp(b.WhiteBalanceTemp, 2000, 15000);
        b.WhiteBalanceTint = std::clamp(b.WhiteBalanceTint, 200, 2500);
    }
    if (mono)
        b.AwbContinuous = 0;
    b.Hue = std::clamp(b.Hue, -180, 180);
    b.Saturation = std::clamp(b.Saturation, 0, 255);
    b.Brightness = std::clamp(b.Brightness, -255, 255);
    b.Contrast = std::clamp(b.Contrast, -255, 255);
    // The global maximum can be set below 20; raising it to 20 keeps the bounds in order.
    b.Gamma = std::clamp(b.Gamma, 20, std::max<int32_t>(20, dllCfg().MaxGamma.load()));
    // A camera without a gain range has nothing for a policy to choose between, so the policy is
    // 0. Otherwise unknown policies fall back to 1.
    if (p.gainMin >= p.gainMax)
        b.AePolicy = 0;
    else if (b.AePolicy > 3)
        b.AePolicy = 1;
    // Values out of range return to the default and are not moved to the nearest edge: a threshold
    // of 40 becomes 5, not 15. The three tests that follow work the same way.
    if (b.AeThreshold < 2 || b.AeThreshold > 15)
        b.AeThreshold = 5;
    if (b.AeThldTrigger < 2 || b.AeThldTrigger > 64)
        b.AeThldTrigger = 5;
    if (b.ExpoTimeDamp > 1000)
        b.ExpoTimeDamp = 0;
    if (b.ExpoGainDamp > 1000)
        b.ExpoGainDamp = 0;
    b.DefectT1 = std::min<uint8_t>(b.DefectT1, 100);
    b.DefectT2 = std::min<uint8_t>(b.DefectT2, 100);
    constexpr uint32_t kBits24To30 = 0x7F000000;
    // A value with any of bits 24 to 30 set is dropped as a whole, so 0x01000000 becomes 0. Bit 31
    // is not part of the test, and 0x80FF0000 is kept.
    if ((b.PseudoStart & kBits24To30) != 0)
        b.PseudoStart = 0;
    if ((b.PseudoEnd & kBits24To30) != 0)
        b.PseudoEnd = 0;
    writeBlock(r, b);
}

// ---- Applying a record -------------------------------------------------------------

HRESULT PlBase::LoadPreset(int32_t index)
{
    if (!hasPipeline() || cam_ == nullptr || model_ == nullptr)
        return -1;
    PresetRecord r;
    uint32_t clampResolution = resolution_;
    if (index == -1) {
        DefaultPreset(&r);
        clampResolution = model_->priv.defResolution;
    } else {
        CopyPreset(uint32_t(index), &r);
    }
    // The first character of the name tells a filled record from a blank one.
    if (field<uint16_t>(r, 0) == 0)
        return -1;

    // ClampPreset looks at the format field alone, so an older record's format has to be moved
    // there first.
    setField<uint8_t>(r, kPixelFormat, storedFormat(r));
    ClampPreset(&r, clampResolution);
    const uint8_t format = field<uint8_t>(r, kPixelFormat);

    if (cfg_ != nullptr) {
        // When IsEpf holds, the format is remembered per resolution: at resolution 2 the key is
        // "PixelFormat2".
        if (IsEpf()) {
            char key[32];
            std::snprintf(key, sizeof key, "PixelFormat%u", unsigned(resolution_));
            cfg_->PutUChar(key, format);
        } else {
            cfg_->PutUChar("PixelFormat", format);
        }
    }

    // ClampPreset has brought the colour and tone values into range; a mono
    // camera renders grey whatever the record says.
    PlParam block = readBlock(r);
    if (modelFlag(kFlagMono)) {
        block.Hue = 0;
        block.Saturation = 128;
        block.WhiteBalanceTemp = 6503;
        block.WhiteBalanceTint = 1000;
        block.MonochromeEnable = 1;
    }
    // A NaN from a stored record compares false everywhere: the neutral value.
    block.VignetAmount = std::isnan(block.VignetAmount) ? 0.0 : std::clamp(block.VignetAmount, -100.0, 100.0);
    block.VignetMidPoint = std::isnan(block.VignetMidPoint) ? 0.125 : std::clamp(block.VignetMidPoint, 0.0, 0.25);
    // A rectangle with no area would give the black balance nothing to measure.
    if (block.ABBRect.left >= block.ABBRect.right || block.ABBRect.top >= block.ABBRect.bottom)
        block.ABBRect = kRelRectDefault;
    // Time and gain stay inside what this camera can do, as a loaded
    // setting would.
    block.ExpoTime = std::clamp(block.ExpoTime, expoMin_, std::max(expoMin_, expoMax_));
    if (model_->priv.gainMin < model_->priv.gainMax)
        block.AeGain = std::clamp(block.AeGain, model_->priv.gainMin, model_->priv.gainMax);

    const bool tempTint = cfg_ == nullptr || cfg_->switches().temptint != 0;
    withPipe([&](auto* pipe) {
        {
            // The settings and the auto exposure state change under one lock. The applied time and
            // gain are set to the preset's own, so the exposure control continues from them and
            // not from the values before the load.
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            pipe->param = block;
            pipe->ae.appliedTime = block.ExpoTime;
            pipe->ae.appliedGain = block.AeGain;
            pipe->ae.threshold = block.AeThreshold;
            pipe->ae.skip = 0;
            pipe->ae.status = 0;
        }
        // The record's gains (in RGB-gain mode packed into the temperature
        // and tint fields) come with it.
        image_->update([&](PlImageState& s) { adoptImageBlock(s, block, tempTint); });
        // The tables are rebuilt after both the parameters and the image state hold the new
        // values, since they would otherwise come from the old ones.
        RebuildTables(pipe);
        PL_Save(pipe);
    });

    // The format is passed along because pixelFormat_ still holds the previous one during this
    // call.
    LoadPresetDevice(r, block, format);
    pixelFormat_ = format;
    return 0;
}

}  // namespace pharnox
