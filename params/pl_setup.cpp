// PlBase: creating and re-creating the image pipeline for the pixel format,
// size and output settings, the stored settings sent when a resolution is
// chosen and when a stream starts, the pixel-format switch and choice, and
// black balance and black level in the units of each pixel format.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/frame_workers.h"
#include "pipeline/pixel_conversions.h"
#include "pipeline/pl_pipe.h"
#include "pipeline/pl_setters.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "sdk/process_facts.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagDefectHw = 16;  // transport feature
constexpr unsigned kFeatureAePercent = 7;
constexpr unsigned kFeatureDynamicDefect = 33;
constexpr unsigned kFeatureIspAe = 34;
constexpr unsigned kFlagConversionGain = 26;

// The configuration store as the pipeline sees it.
class StoreSettings final : public PlSettings {
public:
    // Holds a reference, not a copy, so each call reads or writes the live store and the store
    // must outlive this object.
    explicit StoreSettings(Implcfg& c) : c_(c) {}
    uint32_t GetUInt(std::string_view k, uint32_t d) override { return c_.GetUInt(k, d); }
    uint32_t GetUIntRange(std::string_view k, uint32_t d, uint32_t lo, uint32_t hi) override
    {
        return c_.GetUIntRange(k, d, lo, hi);
    }
    int32_t GetInt(std::string_view k, int32_t d, int32_t lo, int32_t hi) override { return c_.GetInt(k, d, lo, hi); }
    int32_t GetIntDef(std::string_view k, int32_t d) override { return c_.GetIntDef(k, d); }
    uint16_t GetUShort(std::string_view k, uint16_t d, uint16_t lo, uint16_t hi) override
    {
        return c_.GetUShort(k, d, lo, hi);
    }
    uint8_t GetUChar(std::string_view k, uint8_t d, uint8_t lo, uint8_t hi) override
    {
        return c_.GetUChar(k, d, lo, hi);
    }
    int16_t GetPseudoEnable() override { return c_.GetPseudoEnable(); }
    void PutUInt(std::string_view k, uint32_t v) override { c_.PutUInt(k, v); }
    void PutInt(std::string_view k, int32_t v) override { c_.PutInt(k, v); }
    void PutUShort(std::string_view k, uint16_t v) override { c_.PutUShort(k, v); }
    void PutUChar(std::string_view k, uint8_t v) override { c_.PutUChar(k, v); }
    void PutPseudoEnable(int16_t v) override { c_.PutPseudoEnable(v); }
    // The switches are read on each call, so a change to them is seen without making the adapter
    // again.
    bool tempTintMode() const override { return c_.switches().temptint != 0; }
    uint8_t aeDefault() const override { return c_.switches().ae; }
    bool godMode() const override { return c_.switches().god != 0; }

private:
    Implcfg& c_;
};

// An index past the table gives "?", which lets the trace calls pass a format number that nobody
// has checked yet.
const char* formatName(uint8_t f)
{
    return f < kPixelFormatCount ? PixelFormatNames[f] : "?";
}

// An unknown format counts as 8 bits deep. PLNew then picks the 8-bit build for it, and
// GetBlackBalance limits its levels to 255.
uint8_t formatDepth(uint8_t f)
{
    return f < kPixelFormatCount ? FormatBitDepth[f] : 8;
}

}  // namespace

// ---- Creating the pipeline -------------------------------------------------------

void PlBase::PLNew(const PlParam* block)
{
    // A null block marks the camera's first pipeline, which is seeded from the members here;
    // PLInit passes the settings copied from the pipeline being replaced. Format, resolution,
    // output format and orientation are read from the members, so callers must set those first.
    static constexpr char kTag[] = "PLNew";
    const uint8_t bgr = image_->read([](const PlImageState& s) { return s.ColorBGR; });
    PHARNOX_TRACE("%s: pixelformat = %hhu, rgb = %u(%s), bgr = %c, upsizedown = %c", kTag, pixelFormat_.load(),
                  outputFormat_, plOutFormatName(outputFormat_), bgr != 0 ? 'y' : 'n', upsideDown_ != 0 ? 'y' : 'n');
    if (model_ == nullptr || cam_ == nullptr)
        return;
    // Made once and kept by this object, because every pipeline built later gets a bare pointer to
    // it through the description.
    if (!plSettings_ && cfg_ != nullptr)
        plSettings_ = std::make_unique<StoreSettings>(*cfg_);

    const uint64_t features = cam_->GetFeatures();
    // The range test comes first because shifting a 64-bit value by 64 or more is undefined.
    auto feature = [features](unsigned bit) { return bit < 64 && ((features >> bit) & 1) != 0; };
    if (block == nullptr) {
        // The first pipeline of the camera: the image settings take the
        // camera's own colour inputs as they stand.
        std::lock_guard<std::mutex> lock(colorMutex_);
        image_->update([&](PlImageState& s) {
            if (wbGainEnable_ != 0 && wbGain_[0] > 0)
                for (int i = 0; i < 3; ++i)
                    s.ChannelFactor[i] = uint32_t(wbGain_[i]);
            // The tiny threshold takes a first element of zero or below as "no matrix set", and
            // the image settings then keep the matrix they have.
            if (colorMatrixEnable_ != 0 && colorMatrix_[0] > 1.1920929e-7) {
                s.ColorMatrix = colorMatrix_;
                // An identity matrix is stored but left switched off, since applying it would
                // change no pixel.
                s.ColorMatrixOn = IsIdentityMatrix(colorMatrix_.data()) ? 0 : 1;
            }
        });
    }
    PlDesc d;
    d.caps.antiShutter = feature(kFeatureAntiShutter) ? 1 : 0;
    d.caps.ispAe = feature(kFeatureIspAe) ? 1 : 0;
    d.format = pixelFormat_;
    d.resolution = resolution_;
    d.width = int32_t(cam_->binnedWidth());
    d.height = int32_t(cam_->binnedHeight());
    d.settings = plSettings_.get();
    d.image = image_;
    d.model = model_;
    // The table is indexed by resolution, so an index at or past the model's preview count leaves
    // the description's exposure pointer as it was constructed.
    if (model_->priv.exposureTable != nullptr && resolution_ < model_->v2.preview)
        d.exposure = &model_->priv.exposureTable[resolution_];
    d.threading = multithread_;
    d.outFormat = outputFormat_;
    d.bayerPhase = bayerPhase_;
    d.upsidedown = upsideDown_;
    d.saved = block;
    d.callbacks = makePlCallbacks();
    if (feature(kFeatureIspAe))
        d.ispCallbacks = makePlIspCallbacks();

    PipeRefs made;
    // The sample type is 8-bit when either the model or the format stays below 9 bits. A 12-bit
    // model in an 8-bit format gets PlPipe8; the same model in a 12-bit format gets PlPipe16. One
    // of the two references is filled, each with the deleter of its own sample type.
    const bool narrow = model_->priv.maxBitDepth < 9 || formatDepth(pixelFormat_) < 9;
    if (narrow)
        made.p8 = std::shared_ptr<PlPipe8>(PL_New<uint8_t>(d), PL_Delete<uint8_t>);
    else
        made.p16 = std::shared_ptr<PlPipe16>(PL_New<uint16_t>(d), PL_Delete<uint16_t>);
    if (!made) {
        // No pipeline for this geometry: none at all rather than one made
        // for another.
        publishPipes(std::move(made));
        return;
    }

    pharnox::withPipe(made, [&](auto* pipe) {
        PL_SetAutoExpoRange(pipe, aeMaxTime_, aeMinTime_, aeMaxGain_, aeMinGain_);
        if (pipe->HistogramV2Limiter &&
            image_->read([](const PlImageState& s) { return s.histogramContextV2 != nullptr; }))
            pipe->HistogramV2Limiter->Reset();
        // The camera's first pipeline takes the sharpening the pipeline does
        // (none where the camera sharpens itself); later ones find it set.
        if (block == nullptr && (features & (1u << 3)) == 0) {
            const SettingsLock lock(*this);
            // Strength starts at bit 0, radius at bit 16 and threshold at bit 24. Strength 100,
            // radius 2 and threshold 1 give 100 + 131072 + 16777216 = 16908388. InitPipeLineStep2
            // packs the same way.
            PL_SetUSM(pipe, uint32_t(usmStrength_) | uint32_t(usmRadius_) << 16 | uint32_t(usmThreshold_) << 24);
        }
    });
    // Published once it is complete; whoever still holds the one it replaces
    // keeps that one until done with it.
    publishPipes(std::move(made));
}

void PlBase::publishPipes(PipeRefs next)
{
    {
        // Both references change under one lock, so code that copies them under the same mutex
        // cannot see the new one of one depth beside the old one of the other. Empty references
        // passed in clear both.
        std::lock_guard<std::mutex> lock(pipeMutex_);
        std::swap(pipe8_, next.p8);
        std::swap(pipe16_, next.p16);
    }
    // The ones replaced go here, outside the lock, when nobody else holds them.
}

namespace {

// The innermost rebuild gate this thread has locked, of any camera; each
// links to the one locked before it.
thread_local const PlBase::RebuildGate* t_innermostGate = nullptr;

}  // namespace

// The enclosing gate is noted before this one joins the chain. A second gate for the same camera
// on the same thread locks nothing and is not linked, because locking a shared mutex again on the
// thread that owns it is undefined.
PlBase::RebuildGate::RebuildGate(const PlBase& owner, bool exclusive)
    : owner_(owner), exclusive_(exclusive), outer_(t_innermostGate)
{
    // Held already (PLInit does not ask for it exclusively while this
    // thread holds it shared).
    if (owner_.holdsRebuildGate())
        return;
    if (exclusive_)
        owner_.rebuildGate_.lock();
    else
        owner_.rebuildGate_.lock_shared();
    // Set after the lock call has returned; the destructor goes by this flag to tell a gate that
    // owns the lock from a nested one that must leave the lock and the chain alone.
    locked_ = true;
    t_innermostGate = this;
    hold_.emplace();
}

PlBase::RebuildGate::~RebuildGate()
{
    if (!locked_)
        return;
    // Restoring the enclosing gate is right when gates end in the reverse order of their making
    // and on the thread that made them, as scoped objects do.
    t_innermostGate = outer_;
    if (exclusive_)
        owner_.rebuildGate_.unlock();
    else
        owner_.rebuildGate_.unlock_shared();
    hold_.reset();
}

// Walks this thread's chain from the innermost gate outwards, passing over gates of other cameras.
// Nested gates are not linked, so a camera appears at most once and the first match decides. With
// the gate held exclusively, the plain question gives true and the sharedOnly one gives false.
bool PlBase::holdsRebuildGate(bool sharedOnly) const
{
    for (const RebuildGate* held = t_innermostGate; held != nullptr; held = held->outer_) {
        if (&held->owner_ == this)
            return !sharedOnly || !held->exclusive_;
    }
    return false;
}

// For a caller that worked on the pipeline in held while PLInit may have published another. If the
// references differ, the published pipeline's tables are rebuilt when stale. Comparing pointers is
// sound because held keeps its pipeline alive, so a new one cannot reuse its address.
void PlBase::catchUpTables(const PipeRefs& held) const
{
    const PipeRefs now = pipes();
    if (now.p8 == held.p8 && now.p16 == held.p16)
        return;
    pharnox::withPipe(now, [](auto* pipe) {
        if (!tablesCurrent(pipe))
            RebuildTables(pipe);
    });
}

PlParam PlBase::liveSettingsBlock() const
{
    PlParam block;
    // Without a configuration store the camera counts as being in temperature and tint mode, so
    // the gains are not packed below.
    const bool tempTint = cfg_ == nullptr || cfg_->switches().temptint != 0;
    const PlImageState image = image_->snapshot();
    withPipe([&](auto* pipe) {
        {
            // Automatic exposure changes time and gain from the frame path.
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            static_cast<PlAeParam&>(block) = pipe->param;
        }
        PlRect* rel[3] = {&block.AERect, &block.AWBRect, &block.ABBRect};
        for (int which = 0; which < 3; ++which) {
            // The measuring rectangles are carried over relative to the frame, because the next
            // pipeline may have another width and height and pixel positions would no longer fit.
            if (const auto px = userMeasuringRect(pipe, which))
                *rel[which] = RectToRel(pipe, *px);
        }
    });
    static_cast<PlImageParam&>(block) = image.param;
    if (!tempTint) {
        // In gain mode the three gains travel in the two temperature and tint fields: the first in
        // the low 16 bits, the second in the high 16, the third as the tint. The mask keeps the
        // sign bits of a negative first gain out of the upper half: gains 10 and -5 give
        // 0xFFFB000A.
        block.WhiteBalanceTemp = int32_t((uint32_t(image.WbGain[0]) & 0xFFFF) | (uint32_t(image.WbGain[1]) << 16));
        block.WhiteBalanceTint = image.WbGain[2];
    }
    return block;
}

// Returns true once the old pipeline has been stopped, even if no new one could be made for the
// geometry. False means nothing was replaced: there was no pipeline or camera, nothing differed,
// or this thread holds the gate shared. SwitchPipeline and EpfPixelFormat both branch on this.
bool PlBase::PLInit(uint8_t f, bool presetLoad)
{
    PHARNOX_TRACE("%s: newformat = %hhu(%s), prestload = %s", "PLInit", f, formatName(f), trueFalse(presetLoad));
    const PipeRefs old = pipes();
    if (!old || cam_ == nullptr)
        return false;
    bool same = false;
    pharnox::withPipe(old, [&](auto* pipe) {
        same = pipe->format == f && pipe->rgb == outputFormat_ && pipe->bayerPhase == bayerPhase_ &&
               pipe->threading == multithread_ && pipe->upsidedown == upsideDown_ &&
               pipe->resolution == resolution_ && pipe->width == int32_t(cam_->binnedWidth()) &&
               pipe->height == int32_t(cam_->binnedHeight());
    });
    if (same)
        return false;
    if (holdsRebuildGate(true)) {
        // It would wait for itself; without the gate a setter could change
        // the old pipeline after its settings were copied. The calls that
        // rebuild refuse before they change anything; this is the last line.
        PHARNOX_LOG_ERROR("%s: exclusive asked while held shared", "RebuildGate");
        return false;
    }

    // No setter changes the old pipeline from the copy of its settings to
    // the new one's publication.
    std::optional<RebuildGate> gate(std::in_place, *this, true);
    const PlParam block = liveSettingsBlock();
    // The old pipeline's samples: its format and depth (8 in the 8-bit build).
    uint8_t oldFormat = pixelFormat_, oldDepth = 8;
    pharnox::withPipe(old, [&](auto* pipe) {
        // Taken from the pipeline itself because pixelFormat_ may already be ahead of it:
        // SwitchPipeline on a stopped stream changes the member and rebuilds nothing.
        oldFormat = pipe->format;
        oldDepth = pipe->bitdepth;
        PL_Save(pipe);
        // Its workers end here; a setter still holding it only rebuilds its
        // tables, which nothing reads any more.
        PL_Stop(pipe);
    });
    // Must come before PLNew, which reads the member both for the description and for the choice
    // of sample type.
    pixelFormat_ = f;
    PLNew(&block);
    gate.reset();
    const PipeRefs made = pipes();
    if (!made)
        return true;
    uint8_t newDepth = 8;
    pharnox::withPipe(made, [&](auto* pipe) { newDepth = pipe->bitdepth; });

    // The black levels are in units of the pipeline's samples: a preset takes
    // the ones stored for the format, otherwise they follow the change of
    // sample depth (none when only the resolution changed). Converted in one
    // step on the settings themselves, so a level set meanwhile is converted
    // too.
    std::array<uint16_t, 3> stored = block.BlackLevel;
    if (presetLoad)
        GetBlackBalance(stored.data(), f);
    std::array<uint16_t, 3> black{};
    // Going from 8 to 12 bits shifts left by 4, so 10 becomes 160; going back shifts right and
    // gives 10 again. Equal depths shift by 0. The sum is done in 32 bits and capped, so 5000
    // shifted by 4 gives 65535, not a wrapped 14464.
    image_->update([&](PlImageState& s) {
        black = s.param.BlackLevel;
        if (presetLoad) {
            black = stored;
        } else if (newDepth > oldDepth) {
            for (uint16_t& v : black)
                v = uint16_t(std::min<uint32_t>(uint32_t(v) << (newDepth - oldDepth), 0xFFFF));
        } else {
            for (uint16_t& v : black)
                v = uint16_t(v >> (oldDepth - newDepth));
        }
        s.param.BlackLevel = black;
    });
    if (!presetLoad) {
        // The levels as the old format had them, for the day it comes back.
        PutBlackBalance(block.BlackLevel.data(), oldFormat);
    }
    PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetBlackBalance", black[0], black[1], black[2]);
    // A setter that changed the settings while the new pipeline was being
    // made may have rebuilt the old one's tables only.
    pharnox::withPipe(made, [](auto* pipe) {
        if (!tablesCurrent(pipe))
            RebuildTables(pipe);
    });
    return true;
}

void PlBase::SwitchPipeline(uint8_t f, bool presetLoad, bool started)
{
    PHARNOX_TRACE("%s: newformat = %hhu(%s), prestload = %s, bStarted = %s", "SwitchPipeline", f, formatName(f),
                  trueFalse(presetLoad), trueFalse(started));
    // The choice is stored whether or not a pipeline is rebuilt. With IsEpf() the key carries the
    // resolution index, such as "PixelFormat2", so each resolution remembers its own format;
    // EpfPixelFormat reads the same keys.
    if (cfg_ != nullptr) {
        if (IsEpf()) {
            char key[32];
            std::snprintf(key, sizeof key, "PixelFormat%u", unsigned(resolution_));
            cfg_->PutUChar(key, f);
        } else {
            cfg_->PutUChar("PixelFormat", f);
        }
    }
    const bool rereadPrecise = modelFlag(kFlagPreciseFrameRate) && cfg_ != nullptr && cfg_->source() != 0;
    if (started) {
        // The rate is read again between the two calls because InitPipeLineStep2 uses precise_
        // when it sends the rate. If PLInit replaced nothing, the camera is not sent its settings
        // again.
        if (PLInit(f, presetLoad)) {
            if (rereadPrecise)
                cfg_->GetPrecise(precise_, resolution_, pixelFormat_);
            InitPipeLineStep2();
        }
        return;
    }
    // With no stream running the format is merely noted; InitPipeLineStep1 hands it to PLInit
    // later.
    pixelFormat_ = f;
    if (rereadPrecise)
        cfg_->GetPrecise(precise_, resolution_, pixelFormat_);
}

void PlBase::SetRGB(uint32_t x)
{
    PHARNOX_TRACE("%s: %d(%s)", "SetRGB", int32_t(x), plOutFormatName(x));
    // Nothing is rebuilt here. PLInit compares this value with the pipeline's own, so the change
    // takes effect at the next call that reaches it.
    outputFormat_ = x;
}

void PlBase::EpfPixelFormat(uint32_t res)
{
    static constexpr char kTag[] = "EpfPixelFormat";
    PHARNOX_TRACE("%s: res = %u", kTag, res);
    uint8_t fallback = 0;
    const uint8_t def = model_ != nullptr ? model_->priv.defPixelFormat : 0;
    // The fallback is the model's default if the camera supports it, otherwise the lowest-numbered
    // supported format, and 0 if there is none.
    if (def < kPixelFormatCount && supported_[def] != 0) {
        fallback = def;
    } else {
        for (uint8_t f = 0; f < kPixelFormatCount; ++f) {
            if (supported_[f] != 0) {
                fallback = f;
                break;
            }
        }
    }
    uint8_t f = fallback;
    if (cfg_ != nullptr) {
        char key[32];
        std::snprintf(key, sizeof key, "PixelFormat%u", res);
        f = cfg_->GetUChar(key, fallback, 0, kPixelFormatCount - 1);
    }
    // A stored format can be in range and still be unsupported, or be refused by checkepf for this
    // resolution, so it is tested again after reading.
    if (f >= kPixelFormatCount || supported_[f] == 0 || !checkepf(f, res))
        f = fallback;
    // On false no pipeline was replaced, and PLInit has not stored the format, so it is set here.
    if (!PLInit(f, false))
        pixelFormat_ = f;
    PHARNOX_TRACE("%s: res = %u, pixelformat = %s", kTag, res, formatName(f));
}

// ---- Resolution and stream start ---------------------------------------------------

void PlBase::InitPipeLineStep1(uint8_t r)
{
    if (model_ == nullptr || cam_ == nullptr)
        return;
    const SettingsLock lock(*this);
    // An index past the table is shown in the trace as entry 0; resolution_ below still gets r
    // itself.
    const uint32_t ri = r < kMaxResolutions ? r : 0;
    PHARNOX_TRACE("%s: res = %hhu, %d x %d, bin = %hhux%hhu", "InitPipeLineStep1", r, int(model_->v2.res[ri].width),
                  int(model_->v2.res[ri].height), uint8_t(cam_->binning() & 0x0F), uint8_t(cam_->binning() & 0x0F));
    // The ready mark, resolution and exposure limits are set before PLInit, because PLNew
    // describes the new pipeline from resolution_, and the stored trigger time below is bounded by
    // these limits.
    ready_ = 1;
    resolution_ = r;
    if (model_->priv.exposureTable != nullptr && r < model_->v2.preview) {
        const ExposureLimits& e = model_->priv.exposureTable[r];
        expoMin_ = e.min;
        expoMax_ = e.max;
        expoDef_ = e.def;
    }
    // Read while no rate is set, so a rate chosen earlier is not overwritten by the stored one.
    if (modelFlag(kFlagPreciseFrameRate) && cfg_ != nullptr && cfg_->source() != 0 && precise_ == 0)
        cfg_->GetPrecise(precise_, resolution_, pixelFormat_);
    PLInit(pixelFormat_, false);

    const uint64_t features = cam_->GetFeatures();
    auto feature = [features](unsigned bit) { return bit < 64 && ((features >> bit) & 1) != 0; };
    if (cfg_ != nullptr && cfg_->switches().god != 0 &&
        (modelFlag(kFlagTriggerSoftware) || modelFlag(kFlagTriggerExternal)) && cam_->GetOpenFlag() == 0) {
        const uint32_t t = cfg_->GetUIntRange("VideoModeTime", expoDef_, expoMin_, std::min(expoMax_, kTriggerTimeMax));
        withPipe([&](auto* pipe) {
            std::lock_guard<std::mutex> lock(pipe->aeMutex);
            pipe->param.ExpoTime = t;
        });
    }
    if (modelFlag(kFlagIsp))
        IspEnWBMatrix();
    // Copied after PLInit, so the values sent below are those of the settings once any rebuild is
    // finished. With no pipeline, zeros are sent in their place.
    const PlImageParam image = image_->read([](const PlImageState& s) { return s.param; });
    const bool piped = hasPipeline();
    if (feature(kFeatureAntiShutter)) {
        const uint8_t v = piped ? image.AntiShutter : 0;
        PHARNOX_TRACE("%s: %hhu", "PSetAntiShutter", v);
        if (ready_ != 0)
            cam_->bSetAntiShutter(v);
    }
    if (feature(kFlagDefectHw)) {
        const bool on = piped && (image.PlFlags & kPlDefect) != 0;
        // The camera's own correction needs both bit 0 of EnableDefect and the defect flag in the
        // image settings; with either missing, 0 is sent.
        cam_->bSetDefectHW(((dllCfg().EnableDefect & 1) != 0 && on) ? 1 : 0);
    }
    if (feature(kFeatureDynamicDefect))
        cam_->bSetDynamicDefect(piped ? image.DefectT1 : 0, piped ? image.DefectT2 : 0);
    if (feature(kFeatureMechShutter))
        cam_->bSetMechanicalShutter(mechanicalShutter_);
}

void PlBase::InitPipeLineStep2()
{
    // Sends the kept settings to the camera for a starting stream. SwitchPipeline also runs it
    // after a rebuild, so the steps must bear being repeated on a camera that already has them.
    PHARNOX_TRACE("%s", "InitPipeLineStep2");
    if (model_ == nullptr || cam_ == nullptr)
        return;
    const SettingsLock lock(*this);
    const uint64_t features = cam_->GetFeatures();
    auto feature = [features](unsigned bit) { return bit < 64 && ((features >> bit) & 1) != 0; };
    if (modelFlag(kFlagIsp))
        ispRectAllowed_ = 1;
    if (feature(kFeatureReadoutMode))
        cam_->bSetReadoutMode(readoutMode_);

    const bool frameGrabber = (modelFlags() & kFrameGrabberMask) != 0;
    if (!modelFlag(kFlagPreciseFrameRate) || frameGrabber) {
        if ((modelFlags() & kNetworkMask) != 0)
            cam_->bSetSpeed(speed_, false);
    } else {
        uint32_t precise;
        if (bandwidthSpeed_ != 0) {
            SetBandwidth(bandwidth_, 0);
            precise = precise_ != 0 ? precise_ : GetPreciseMax();
        } else {
            const uint32_t maxSpeed = model_->v2.maxspeed;
            // Turns a speed level into a percentage of the bandwidth. With a top level of 3,
            // levels 0, 1 and 3 give 25, 50 and 100; a level above the top is capped at 100.
            SetBandwidth(uint8_t(std::min<uint32_t>((uint32_t(speed_) + 1) * 100 / (uint32_t(maxSpeed) + 1), 100)), 0);
            precise = GetPreciseMax();
        }
        SetPrecise(precise);
    }
    if (feature(kFeatureDenoise) && denoise_ != 0)
        lSetDenoise(denoise_);
    SetUSM(uint32_t(usmStrength_) | uint32_t(usmRadius_) << 16 | uint32_t(usmThreshold_) << 24, true);

    if (!modelFlag(kFlagMono) && !modelFlag(kFlagIsp) && ProcessorCount >= 4 && multithread_ != 0 &&
        hasPipeline()) {
        PHARNOX_TRACE("%s: thread = %u", "PL_Start", ProcessorCount < 8 ? 1u : 3u);
        withPipe([&](auto* pipe) { PL_Start(pipe, ProcessorCount); });
    }
    // The flag is copied under aeMutex and the setter called after its release, since a std::mutex
    // must not be locked twice by one thread.
    uint32_t aeEnable = 0;
    withPipe([&](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        aeEnable = pipe->param.AeEnable;
    });
    if (hasPipeline())
        SetAutoExpoEnable(aeEnable);
    if (feature(kFeatureAePercent)) {
        uint8_t percent = 0;
        withPipe([&](auto* pipe) { percent = pipe->param.AePercent; });
        PHARNOX_TRACE("%s: %hhu", "SetHwPercent", percent);
        // The percentage stays 0 without a pipeline, and a value above 100 is not sent at all.
        if (percent <= 100 && ready_ != 0)
            cam_->bSetAePercent(percent);
    }
    if (testPattern_ != 0)
        cam_->bSetTestPattern(testPattern_);
    if (feature(kFeatureHdr)) {
        cam_->bSetHdrKb(hdrK_, int16_t(hdrB_));
        cam_->bSetHdrThreshold(hdrThreshold_);
    }
    if (feature(kFeatureGlobalReset))
        cam_->bSetGlobalReset(globalReset_);

    ApplyIspDefaults();
    if (hasPipeline())
        CallExpoBoth(this);
    if (Is2630())
        InitDefect();
    ApplyBlackLevel();
    SetTECTarget(tecTarget_);
    SetFan(fan_);
    SetTEC(tecOn_);
    SetHeat(heat_);
    SetLightSource(lightSource_);
    if (modelFlag(kFlagConversionGain))
        PlCG(GetCG());
    ApplyAuxRect();

    if (modelFlag(kFlagLevelRange) && cfg_ != nullptr && cfg_->source() != 0) {
        const uint16_t stored = cfg_->GetUShort("LevelRange", 0, 0, 65535);
        // The store holds the mode unsigned, so 0xFFFE stands for -2, which has the same 16 bits.
        // A value other than 2 or 0xFFFE becomes 0.
        const int16_t mode = stored == 2 ? 2 : stored == 0xFFFE ? -2 : 0;
        const uint32_t low = cfg_->GetUInt("LevelRangeLow", 0);
        const uint32_t high = cfg_->GetUInt("LevelRangeHigh", 0xFFFFFFFFu);
        // These two defaults together span the full range of every byte, so there is nothing to
        // send.
        if (!(low == 0 && high == 0xFFFFFFFFu)) {
            uint16_t lo[4], hi[4];
            for (int i = 0; i < 4; ++i) {
                // Each word packs four 8-bit limits, lowest byte first: 0x04030201 unpacks to 1,
                // 2, 3, 4.
                lo[i] = uint16_t((low >> (8 * i)) & 0xFF);
                hi[i] = uint16_t((high >> (8 * i)) & 0xFF);
            }
            PHARNOX_TRACE("%s: levelrange = %hu, low = (%hu, %hu, %hu, %hu), high = (%hu, %hu, %hu, %hu)",
                          "InitPipeLineStep2", uint16_t(mode), lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]);
            SetLevelRangeV2(mode, nullptr, lo, hi);
        }
    }
    if (cfg_ != nullptr && cfg_->source() != 0) {
        uint32_t t = 0;
        // The stored limit goes through a local, so aeMaxTime_ keeps its value when the read
        // reports none. The limits are sent below in either case.
        if (cfg_->TryGetUIntRange("AeMaxTime", t, 10000, 5000000))
            aeMaxTime_ = t;
        uint16_t g = 0;
        if (gainRange() && cfg_->GetAeMaxGain(g))
            aeMaxGain_ = g;
        SetMaxAutoExpoTimeGain(aeMaxTime_, aeMaxGain_);
    }
    if (feature(kFeatureTaillight))
        cam_->bSetTaillight(taillight_);
}

HRESULT PlBase::ApplyPrecise()
{
    if (!modelFlag(kFlagPreciseFrameRate) || cam_ == nullptr)
        return E_NOTIMPL;
    const SettingsLock lock(*this);
    const uint32_t max = cam_->GetMaxPrecise();
    const uint32_t min = cam_->GetMinPrecise();
    uint32_t precise = max;
    if (bandwidthSpeed_ != 0 && precise_ != 0)
        precise = std::clamp(precise_, std::min(min, max), max);
    cam_->bSetPrecise(precise);
    return 0;
}

// ---- Black balance and black level --------------------------------------------------

void PlBase::GetBlackBalance(uint16_t levels[3], uint8_t f)
{
    // The levels passed in serve as the defaults for absent keys, so the caller must fill them
    // first; without a store they come back unchanged. The upper limit follows the format: 255 up
    // to 8 bits, 4095 at 12.
    const uint8_t d = formatDepth(f);
    const uint16_t max = d <= 8 ? 255 : uint16_t((1u << d) - 1);
    if (cfg_ == nullptr)
        return;
    char key[16];
    if (modelFlag(kFlagMono)) {
        std::snprintf(key, sizeof key, "BBG%u", unsigned(f));
        // A mono camera has one level, kept under the green key and copied to all three channels.
        const uint16_t v = cfg_->GetUShort(key, levels[1], 0, max);
        levels[0] = levels[1] = levels[2] = v;
        return;
    }
    static constexpr const char* kKeys[3] = {"BBR%u", "BBG%u", "BBB%u"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(key, sizeof key, kKeys[i], unsigned(f));
        levels[i] = cfg_->GetUShort(key, levels[i], 0, max);
    }
}

void PlBase::PutBlackBalance(const uint16_t levels[3], uint8_t f)
{
    // Writes the keys GetBlackBalance reads, one set for each format, such as "BBR3", "BBG3" and
    // "BBB3" for format 3. A mono camera stores the middle level alone.
    if (cfg_ == nullptr)
        return;
    char key[16];
    if (modelFlag(kFlagMono)) {
        std::snprintf(key, sizeof key, "BBG%u", unsigned(f));
        cfg_->PutUShort(key, levels[1]);
        return;
    }
    static constexpr const char* kKeys[3] = {"BBR%u", "BBG%u", "BBB%u"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(key, sizeof key, kKeys[i], unsigned(f));
        cfg_->PutUShort(key, levels[i]);
    }
}

namespace {

// Shift between the model's maximum raw depth b and the format's depth d.
int blackShift(uint8_t b, uint8_t d)
{
    // A 12-bit model gives 4 for an 8-bit format and 0 for a 12-bit one. Models of 8 bits or less
    // give 0, so the result is never negative.
    return (b > 8 && d < b) ? b - d : 0;
}

}  // namespace

HRESULT PlBase::GetBlackLevel(uint32_t* value)
{
    if (!modelFlag(kFlagBlackLevel))
        return E_NOTIMPL;
    if (value == nullptr)
        return E_POINTER;
    // blackLevel_ is kept at the model's full raw depth and scaled down for the caller: on a
    // 12-bit model, 160 reads as 10 in an 8-bit format. The low bits stay in the member, so a
    // change of format loses nothing.
    const uint8_t b = model_ != nullptr ? model_->priv.maxBitDepth : 8;
    *value = uint32_t(blackLevel_) >> blackShift(b, formatDepth(pixelFormat_));
    return S_OK;
}

HRESULT PlBase::PutBlackLevel(uint32_t v)
{
    if (!modelFlag(kFlagBlackLevel))
        return E_NOTIMPL;
    // Takes the value in raw-depth units, unlike SetBlackLevel, which takes the current format's
    // units and converts them before calling here.
    if (v > 31 * blackLevelScale())
        return E_INVALIDARG;
    blackLevel_ = uint16_t(v);
    // The level is already stored by now, so on a camera that is not ready the call gives S_FALSE
    // and InitPipeLineStep2 sends the level later.
    return ApplyBlackLevel();
}

HRESULT PlBase::SetBlackLevel(uint32_t v)
{
    if (!modelFlag(kFlagBlackLevel))
        return E_NOTIMPL;
    const uint8_t b = model_ != nullptr ? model_->priv.maxBitDepth : 8;
    const int shift = blackShift(b, formatDepth(pixelFormat_));
    // Tested before shifting, because the shift could wrap to a small number that passes the range
    // test. With a shift of 4, 0x10000001 would turn into 0x10; the limit here is 0x0FFFFFFF.
    if (v > (UINT32_MAX >> shift))
        return E_INVALIDARG;
    return PutBlackLevel(v << shift);
}

HRESULT PlBase::ApplyBlackLevel()
{
    if (ready_ == 0 || cam_ == nullptr)
        return S_FALSE;
    const uint8_t b = model_ != nullptr ? model_->priv.maxBitDepth : 8;
    // The camera gets the level in the units of the current format, so it must be sent again when
    // the format's depth changes; InitPipeLineStep2 does so after a rebuild.
    return cam_->bSetBlackLevel(uint16_t(blackLevel_ >> blackShift(b, formatDepth(pixelFormat_))));
}

}  // namespace pharnox
