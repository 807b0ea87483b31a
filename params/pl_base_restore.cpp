// PlBase: the two first-open steps that take the device's lists and the
// saved settings back, and FlushCfg, which writes the settings out again.
#include <algorithm>
#include <array>
#include <cstdio>

#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/model_registry.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// The two method bits of a binning byte. restoredBinning accepts either one alone; both together
// (0xC0) count as no method.
constexpr uint8_t kBinMethodSum = 0x40;
constexpr uint8_t kBinMethodAverage = 0x80;

// Tests one bit by its index. The index must stay below 64, since a wider shift of a 64-bit value
// is undefined.
bool feature(uint64_t features, unsigned bit)
{
    return ((features >> bit) & 1) != 0;
}

}  // namespace

// Splits the low byte of the stored number into a method (top two bits) and a factor (low six
// bits), and repairs each part on its own. 0x42 comes back unchanged; 0xC3 has both method bits
// set and becomes 0x03; 0x8C has factor 12 and becomes 0x81.
uint8_t restoredBinning(int32_t stored)
{
    const uint32_t v = uint32_t(stored) & 0xFF;
    uint8_t method = uint8_t(v & 0xC0);
    if (method != kBinMethodSum && method != kBinMethodAverage)
        method = 0;
    uint8_t factor = uint8_t(v & 0x3F);
    // Zero and anything above 8 fall back to 1, so the returned byte always carries a factor from
    // 1 to 8.
    if (factor < 1 || factor > 8)
        factor = 1;
    return uint8_t(method | factor);
}

// First step of opening: takes the format list, the ISP item list and the defect map from the
// transport. It needs only cam_; the settings source is not touched until PlbFirstOpen2, which
// relies on the supported formats gathered here.
void PlBase::PlbFirstOpen1()
{
    PHARNOX_TRACE("%s", "PlbFirstOpen1");
    if (cam_ == nullptr)
        return;
    const uint8_t defFormat = model_ != nullptr ? model_->priv.defPixelFormat : 0;

    ByteList formats{};
    cam_->GetSupportList(&formats);
    // The device reports the count, so it is cut to the array before the loop indexes with it. The
    // sizeof gives the element count only while the items are one byte wide.
    const uint16_t n = std::min<uint16_t>(formats.count, sizeof(formats.items));
    for (uint16_t i = 0; i < n; ++i) {
        // A format number the library does not know would index past the known formats, so it is
        // passed over.
        const uint8_t f = formats.items[i];
        if (f >= kPixelFormatCount)
            continue;
        // A format listed twice counts once. supportedCount_ is therefore the number of distinct
        // formats, which restorePixelFormat uses to tell whether there is a choice at all.
        if (supported_[f] == 0) {
            supported_[f] = 1;
            ++supportedCount_;
        }
        // The model's default becomes current only if the device lists it; otherwise pixelFormat_
        // keeps the value it had.
        if (f == defFormat)
            pixelFormat_ = f;
    }

    if (!ownEngine() && model_ != nullptr && voltageBiasDefault_ != model_->priv.voltageBiasDef)
        PHARNOX_TRACE("%s: voltage bias, def = %hu", "PlbFirstOpen1", voltageBiasDefault_);

    if (modelFlag(kFlagIsp)) {
        IspItemList isp{};
        cam_->GetIspList(&isp);
        // The low 15 bits hold the count; the top bit is masked off here and again below. The
        // first read only shows whether there are items: the list is then cleared and read again,
        // and the second answer is the one evaluated.
        if ((isp.count & 0x7FFF) != 0) {
            isp = IspItemList{};
            cam_->GetIspList(&isp);
            const uint16_t items = std::min<uint16_t>(isp.count & 0x7FFF, 32);
            bool anyNonZero = false;
            for (uint16_t i = 0; i < items; ++i)
                anyNonZero = anyNonZero || isp.items[i] != 0;
            // Switching needs at least two entries and one that is not zero: {0, 1} gives 1, while
            // {0, 0} or a single entry gives 0. When the first read reports no items,
            // ispSwitchable_ stays as it was.
            ispSwitchable_ = (items >= 2 && anyNonZero) ? 1 : 0;
        }
    }

    // The result is dropped on purpose of the flow: a defect map that cannot be read does not stop
    // the opening.
    if (!Is2630())
        InitDefect();
}

// Reads the stored exposure time for video or trigger mode into time. The early exits return false
// and leave time untouched, so callers can pass a member directly and ignore the result.
bool PlBase::GetModeTime(bool trigger, uint32_t& time)
{
    if (cfg_ == nullptr)
        return false;
    const char* key = trigger ? "TriggerModeTime" : "VideoModeTime";
    // This switch is tested before the source, so the branch returns true even when there is none.
    // Here the video time is also capped at kTriggerTimeMax, while the trigger time may go up to
    // expoMax_; on the normal path below both modes share the limit expoMax_.
    if (cfg_->switches().god != 0) {
        const uint32_t max = trigger ? expoMax_ : std::min(expoMax_, kTriggerTimeMax);
        time = cfg_->GetUIntRange(key, time, expoMin_, max);
        return true;
    }
    if (cfg_->source() == 0)
        return false;
    return cfg_->TryGetUIntRange(key, time, expoMin_, expoMax_);
}

// Turns the stored index into binning factors and gives them to the transport. cam_ and cfg_ are
// used unchecked, so it must be called after the null tests in PlbFirstOpen2, and before that
// method reads the binned size.
void PlBase::restoreBinning()
{
    TextList bins{};
    cam_->GetBinList(&bins);
    const uint16_t count = std::min<uint16_t>(bins.count, 64);
    // With one entry or none there is nothing to choose. The test also keeps count - 1 below from
    // wrapping when the list is empty.
    if (count <= 1)
        return;
    const uint8_t value = cfg_->GetUChar("BinValue", 0, 0, uint8_t(count - 1));
    TextList methods{};
    cam_->GetBinMethodList(&methods);
    if (methods.count > 1)
        cfg_->GetUChar("BinMethod", 0, 0, uint8_t(std::min<uint16_t>(methods.count, 64) - 1));
    uint8_t x = 1, y = 1;
    // Both numbers must parse: "3x2" gives x = 3 and y = 2, while a null entry or a text with one
    // number leaves the transport's factors alone.
    if (bins.items[value] != nullptr && std::sscanf(bins.items[value], "%hhux%hhu", &x, &y) == 2)
        cam_->setBinFactors(x, y);
}

// Loads the stored settings into the members, in most cases with the member's present value as the
// default. Binning, readout mode and taillight also go to the transport at once; others wait in
// their members for applyOwnEngineSettings. It uses cfg_, model_ and cam_ unchecked, so the caller
// must have tested them.
void PlBase::restoreSettings()
{
    Implcfg& c = *cfg_;
    const ModelPrivate& p = model_->priv;
    const ModelV2& m = model_->v2;
    const uint64_t features = cam_->GetFeatures();

    if (modelFlag(kFlagTriggerSoftware) || modelFlag(kFlagTriggerExternal)) {
        GetModeTime(false, videoModeTime_);
        GetModeTime(true, triggerModeTime_);
    }
    // The limit is cut to 16 bits before the cast. A maxspeed of 70000 gives 65535; a bare cast
    // would wrap it to 4464.
    speed_ = c.GetUShort("FrameRate", speed_, 0, uint16_t(std::min<uint32_t>(m.maxspeed, 0xFFFF)));
    if (modelFlag(kFlagBinSkip))
        skip_ = uint32_t(c.GetInt("Skip", int32_t(skip_), 0, 1));
    // The range 1 to 255 still admits bytes that make no valid binning, hence restoredBinning: 200
    // is 0xC8, with both method bits set, and ends as factor 8 without a method.
    cam_->setBinning(restoredBinning(c.GetInt("Binning", 1, 1, 255)));
    if (modelFlag(kFlagFan))
        fan_ = c.GetUShort("Fan", fan_, 0, uint16_t(std::min<uint32_t>(m.maxfanspeed, 0xFFFF)));
    if (modelFlag(kFlagTec)) {
        tecOn_ = uint32_t(c.GetInt("TEC", int32_t(tecOn_), 0, 1));
        // Each global limit replaces the model's independently, and only if it is not below
        // kTecTargetMin; a lower value means the model's own limit applies.
        const DllCfgSettings& global = dllCfg();
        const int32_t minTarget = global.MinTecTarget >= kTecTargetMin ? int32_t(global.MinTecTarget) : p.tecTargetMin;
        const int32_t maxTarget = global.MaxTecTarget >= kTecTargetMin ? int32_t(global.MaxTecTarget) : p.tecTargetMax;
        tecTarget_ = c.GetInt("TECTarget", tecTarget_, minTarget, maxTarget);
    }
    if (modelFlag(kFlagHeater))
        heat_ = c.GetUShort("Heat", heat_, 0, p.heatMax);
    if (modelFlag(kFlagLightSource))
        lightSource_ = c.GetUShort("LightSource", lightSource_, 0, p.lightSourceMax);
    // The limit grows with the scale: 31 * 16 = 496 for a scale of 16. It is capped at 65535 so
    // that the cast cannot wrap.
    if (modelFlag(kFlagBlackLevel))
        blackLevel_ = c.GetUShort("BlackLevel", blackLevel_, 0, uint16_t(std::min<uint32_t>(31 * blackLevelScale(), 0xFFFF)));
    if (modelFlag(kFlagHighFullwell))
        highFullwell_ = c.GetUIntRange("HighFullwell", highFullwell_ != 0 ? 1 : 0, 0, 1) != 0 ? 1 : 0;
    if (feature(features, kFeatureLowPower)) {
        lowPower_ = uint8_t(c.GetUIntRange("LowPower", lowPower_ != 0 ? 1 : 0, 0, 1));
        if (p.lowPowerTime != 0)
            lowPowerTime_ = c.GetUInt("LowPowerTime", lowPowerTime_);
    }
    // Sent right here because applyOwnEngineSettings has no call for the readout mode.
    if (feature(features, kFeatureReadoutMode)) {
        readoutMode_ = c.GetUChar("ReadoutMode", readoutMode_, 0, 1);
        cam_->bSetReadoutMode(readoutMode_);
    }
    if (feature(features, kFeatureDenoise))
        denoise_ = c.GetUChar("Denoise", denoise_, 0, 100);
    usmStrength_ = c.GetUShort("UsmStrength", usmStrength_, 0, 500);
    usmRadius_ = c.GetUChar("UsmRadius", usmRadius_, 1, 10);
    usmThreshold_ = c.GetUChar("UsmThreshold", usmThreshold_, 0, 255);
    // Repeats the limits so that the two members end within 0 to 500 and 1 to 10 whatever the
    // getter returned. The threshold may take any byte value and needs no such step.
    usmStrength_ = std::min<uint16_t>(usmStrength_, 500);
    usmRadius_ = std::clamp<uint8_t>(usmRadius_, 1, 10);
    if (feature(features, kFeatureHdr)) {
        hdrK_ = c.GetUShort("HdrK", hdrK_, 1, 25500);
        hdrB_ = c.GetUShort("HdrB", hdrB_, 0, 65535);
        hdrThreshold_ = c.GetUShort("HdrThreshold", hdrThreshold_, 0, 4094);
    }
    if (feature(features, kFeatureGlobalReset))
        globalReset_ = c.GetIntDef("GlobalResetMode", globalReset_ != 0 ? 1 : 0) != 0 ? 1 : 0;
    // A maximum of 0 means there is nothing to restore, and overclock_ keeps its value.
    if (const uint8_t overclockMax = cam_->GetOverclockMax(); overclockMax != 0)
        overclock_ = c.GetUChar("Overclock", overclock_, 0, overclockMax);
    if (feature(features, kFeatureBitRange))
        bitRange_ = c.GetUChar("BitRange", bitRange_, 0, 16);
    if (feature(features, kFeatureCds))
        cds_ = c.GetUChar("CDS", cds_, 0, p.maxCds);
    ByteList lanes{};
    cam_->GetLaneList(&lanes);
    // The stored number is an index into the lane list, not a lane value; applyOwnEngineSettings
    // looks the value up. Three entries allow 0 to 2. The test for an empty list keeps the - 1
    // from turning into 255.
    if (lanes.count != 0)
        lane_ = c.GetUChar("Lane", lane_, 0, uint8_t(std::min<uint16_t>(lanes.count, sizeof(lanes.items)) - 1));
    if (p.antiBloomingMax != 0)
        antiBlooming_ = c.GetUChar("AntiBlooming", antiBlooming_, 0, p.antiBloomingMax);
    // Unlike its neighbours this falls back to voltageBiasDefault_, not to the current
    // voltageBias_.
    if (p.voltageBiasMax != 0)
        voltageBias_ = c.GetUShort("VoltageBias", voltageBiasDefault_, p.voltageBiasMin, p.voltageBiasMax);
    if (feature(features, kFeatureTaillight)) {
        taillight_ = c.GetUChar("Taillight", taillight_, 0, 1);
        cam_->bSetTaillight(taillight_);
    }
}

// Takes the stored format only if the device listed it in PlbFirstOpen1; otherwise the current one
// stays. It must follow the restoring of resolution_, which forms part of the key in the first
// branch.
void PlBase::restorePixelFormat()
{
    if (supportedCount_ <= 1)
        return;
    // These cameras store one format per resolution: resolution 2 reads "PixelFormat2". The format
    // must also pass checkepf for that resolution, not just be supported.
    if (IsEpf()) {
        char key[32];
        std::snprintf(key, sizeof(key), "PixelFormat%u", unsigned(resolution_));
        const uint8_t f = cfg_->GetUChar(key, pixelFormat_, 0, kPixelFormatCount - 1);
        if (supported_[f] != 0 && checkepf(f, resolution_))
            pixelFormat_ = f;
    } else {
        const uint8_t f = cfg_->GetUChar("PixelFormat", pixelFormat_, 0, kPixelFormatCount - 1);
        if (supported_[f] != 0)
            pixelFormat_ = f;
    }
}

// Sends the members to a camera whose transport has its own engine. It does not read the settings,
// so without a source it sends whatever the members already hold. The same feature and limit tests
// as in restoreSettings decide which calls are made.
void PlBase::applyOwnEngineSettings()
{
    const uint64_t features = cam_->GetFeatures();
    const ModelPrivate& p = model_->priv;
    if (cam_->GetOverclockMax() != 0)
        cam_->bSetOverclock(overclock_);
    if (modelFlag(kFlagLowNoise))
        cam_->bSetLowNoise(0);
    if (feature(features, kFeatureLowPower))
        cam_->bSetLowPower(lowPower_);
    if (feature(features, kFeatureCds))
        cam_->bSetCDS(cds_);
    if (feature(features, kFeatureBitRange))
        cam_->bSetBitRange(bitRange_);
    if (feature(features, kFeatureTaillight))
        cam_->bSetTaillight(taillight_);
    if (feature(features, kFeatureSeqTimestamp) || feature(features, kFeatureSeqTimestampMode))
        cam_->bSetModeSeqTimestamp(seqTimestampMode_);
    ByteList lanes{};
    cam_->GetLaneList(&lanes);
    // The list is fetched anew, and lane_ may not have been restored against it, so the index is
    // checked again: with three lanes and lane_ at 3 nothing is sent.
    if (lanes.count != 0 && lane_ < std::min<uint16_t>(lanes.count, sizeof(lanes.items)))
        cam_->bSetLane(lanes.items[lane_]);
    if (p.antiBloomingMax != 0)
        cam_->bSetAntiBlooming(antiBlooming_);
    if (p.voltageBiasMax != 0)
        cam_->bSetVoltageBias(voltageBias_);
}

// Second step of opening. The order matters: resolution and binning first, then the settings, then
// the pixel format, then the pipeline. The precise frame rate and black levels come after, as they
// depend on the format or on a pipeline being there; the camera is written last. Without a source
// the format check, PLNew and the own-engine writes still run.
void PlBase::PlbFirstOpen2()
{
    if (cam_ == nullptr || cfg_ == nullptr || model_ == nullptr)
        return;
    const bool hasSource = cfg_->source() != 0;
    const ModelV2& m = model_->v2;

    if (hasSource && m.preview > 1)
        resolution_ = uint8_t(cfg_->GetUIntRange("PreviewSize", resolution_, 0, m.preview - 1));
    uint8_t binX = 1, binY = 1;
    if (hasSource) {
        restoreBinning();
        const uint32_t res = resolution_ < kMaxResolutions ? resolution_.load() : 0u;
        const uint32_t bw = cam_->binnedWidth();
        const uint32_t bh = cam_->binnedHeight();
        // Recovers the horizontal factor by trying each division. From 2 up the result is rounded
        // down to an even number: a width of 1936 with factor 3 gives 645, then 644, so a binned
        // width of 644 yields binX = 3. No match leaves 1. The factors found here go only into the
        // trace below.
        for (uint8_t f = 1; f <= 8; ++f) {
            if (bw != 0 && (f == 1 ? m.res[res].width : (m.res[res].width / f) & ~1u) == bw) {
                binX = f;
                break;
            }
        }
        for (uint8_t f = 1; f <= 8; ++f) {
            if (bh != 0 && (f == 1 ? m.res[res].height : (m.res[res].height / f) & ~1u) == bh) {
                binY = f;
                break;
            }
        }
    }
    PHARNOX_TRACE("%s: res = %hhu, bin = %hhux%hhu", "PlbFirstOpen2", resolution_.load(), binX, binY);
    if (hasSource)
        restoreSettings();

    restorePixelFormat();

    PLNew(nullptr);

    // Precise values are looked up by resolution and pixel format, so both must be settled by now.
    if (hasSource && modelFlag(kFlagPreciseFrameRate)) {
        cfg_->GetPrecise(precise_, resolution_, pixelFormat_);
        if ((modelFlags() & kFrameGrabberMask) == 0)
            bandwidth_ = cfg_->GetUChar("Bandwidth", bandwidth_, 1, 100);
    }
    if (hasSource && hasPipeline()) {
        // Works on a copy of the three levels: GetBlackBalance may replace them, and the update
        // then publishes all three together.
        std::array<uint16_t, 3> black = image_->read([](const PlImageState& s) { return s.param.BlackLevel; });
        GetBlackBalance(black.data(), pixelFormat_);
        PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetBlackBalance", black[0], black[1], black[2]);
        image_->update([&](PlImageState& s) { s.param.BlackLevel = black; });
    }
    if (ownEngine())
        applyOwnEngineSettings();
}

// Writes the current settings under the keys restoreSettings and PlbFirstOpen2 read. A key, its
// condition or its value range must change on both sides together.
void PlBase::FlushCfg()
{
    PHARNOX_TRACE("%s", "FlushCfg");
    if (cfg_ == nullptr || cam_ == nullptr)
        return;
    // Held until the method returns, so the pipeline's PL_Save at the end also runs under it.
    const SettingsLock lock(*this);
    Implcfg& c = *cfg_;
    const uint64_t features = cam_->GetFeatures();

    // Stores the whole byte, method bits included: 0x42 is written as 66, and restoredBinning
    // takes it apart at the next open.
    c.PutInt("Binning", cam_->binning());
    if (modelFlag(kFlagBinSkip))
        c.PutInt("Skip", int32_t(skip_));
    c.PutUShort("FrameRate", speed_);
    if (modelFlag(kFlagPreciseFrameRate)) {
        c.PutPrecise(precise_, resolution_, pixelFormat_);
        if ((modelFlags() & kFrameGrabberMask) == 0)
            c.PutUChar("Bandwidth", bandwidth_);
    }
    if (modelFlag(kFlagFan))
        c.PutUShort("Fan", fan_);
    if (modelFlag(kFlagTec)) {
        c.PutInt("TEC", int32_t(tecOn_));
        c.PutInt("TECTarget", tecTarget_);
    }
    if (modelFlag(kFlagHeater))
        c.PutUShort("Heat", heat_);
    if (modelFlag(kFlagLightSource))
        c.PutUShort("LightSource", lightSource_);
    if (modelFlag(kFlagBlackLevel))
        c.PutUShort("BlackLevel", blackLevel_);
    if (modelFlag(kFlagHighFullwell))
        c.PutInt("HighFullwell", highFullwell_ != 0 ? 1 : 0);
    if (feature(features, kFeatureLowPower)) {
        c.PutInt("LowPower", lowPower_ != 0 ? 1 : 0);
        // Unlike restoreSettings, this method has not been promised a model, hence the null test.
        if (model_ != nullptr && model_->priv.lowPowerTime != 0)
            c.PutUInt("LowPowerTime", lowPowerTime_);
    }
    if (feature(features, kFeatureReadoutMode))
        c.PutUChar("ReadoutMode", readoutMode_);

    withPipe([](auto* pipe) { PL_Save(pipe); });
}

}  // namespace pharnox
