// PlBase: construction defaults from the model, destruction, the default
// bodies of the virtual operations and the small helpers.
#include "params/pl_base.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "pipeline/pl_pipe.h"
#include "platform/aligned_buffer.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

// Works with a null model: each initializer that reads it has a fallback, and the body then stops
// after the settings that come from the global configuration. With a model, its private entry
// supplies the defaults, and later steps depend on earlier ones: the exposure range needs
// resolution_, and the pixel format needs supported_ filled.
PlBase::PlBase(const ModelEntry* model, Implcfg* cfg)
    : Preset(cfg, model != nullptr ? model->v2.name : nullptr),
      defects_(newDefectMap(model != nullptr ? model->priv.resolutionModeCount : 0,
                            model != nullptr ? model->v2.preview : 0,
                            model != nullptr && ((model->v2.flags >> kFlagBinSkip) & 1) != 0,
                            model != nullptr && (model->v2.flags & kOwnEngineMask) != 0,
                            model != nullptr ? model->v2.res : nullptr, this)),
      model_(model),
      cfg_(cfg),
      image_(std::make_shared<ImageSettings>())
{
    PHARNOX_TRACE("%s", "PlBase");
    // A table that cannot be read leaves the camera without presets.
    PgtLoad();
    const DllCfgSettings& global = dllCfg();
    zeroPadding_ = global.ZeroPadding ? 1 : 0;
    threadPriority_ = int32_t(global.ThreadPriority);
    realTime_ = int32_t(global.RealTime);
    // The identity matrix, row by row; it stays unless the global settings ask for the model's own
    // matrix further down.
    colorMatrix_ = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Output in blue, green, red order until the application asks otherwise.
    image_->update([](PlImageState& s) { s.ColorBGR = 1; });
    if (model == nullptr)
        return;

    const ModelPrivate& p = model->priv;
    bandwidthSpeed_ = modelFlag(kFlagPreciseFrameRate) ? 1 : 0;
    resolution_ = p.defResolution;
    bayerPhase_ = p.bayerPhase;
    highFullwell_ = p.defHighFullwell;
    denoise_ = p.defDenoise;
    cds_ = p.defCds;
    lane_ = p.defLane;
    antiBlooming_ = p.defAntiBlooming;
    lowPower_ = p.defLowPower;
    blackLevelAuto_ = p.defBlackLevelAuto;
    readoutMode_ = p.defReadoutMode;
    triggerCancelMode_ = p.defTriggerCancelMode;
    usmStrength_ = p.defSharpening;
    fan_ = p.defFanSpeed;
    heat_ = p.heatDef;
    speed_ = p.defSpeed;
    hdrK_ = hdrKDefault_ = p.defHdrK;
    hdrB_ = hdrBDefault_ = p.defHdrB;
    hdrThreshold_ = hdrThresholdDefault_ = p.defHdrThreshold;
    voltageBias_ = voltageBiasDefault_ = p.voltageBiasDef;
    tecVoltageMax_ = p.tecVoltageMax;
    lightSource_ = uint16_t(p.lightSourceMax >> 1);
    lowPowerTime_ = p.lowPowerTime;
    std::copy(std::begin(p.wbGain), std::end(p.wbGain), wbGain_.begin());
    if (modelFlag(kFlagBinSkip))
        skip_ = p.defSkip != 0 ? 1 : 0;
    if (modelFlag(kFlagTec))
        tecOn_ = p.defTec;
    // A configured target below kTecTargetMin counts as not set, and the model's default is taken.
    tecTarget_ = global.DefTecTarget >= kTecTargetMin ? global.DefTecTarget : p.tecTargetDef;

    if (global.ThisMatrix)
        std::copy(std::begin(p.colorMatrix), std::end(p.colorMatrix), colorMatrix_.begin());

    // Multiplied in 32 bits and capped before the cast, so a large product ends at 65535 instead
    // of wrapping. With a 12-bit model the scale is 16, so a default of 10 becomes 160.
    if (modelFlag(kFlagBlackLevel))
        blackLevel_ = uint16_t(std::min<uint32_t>(uint32_t(p.defBlackLevel) * blackLevelScale(), 0xFFFF));

    aeMaxGain_ = std::min<uint16_t>(kAeMaxGainDefault, p.gainMax);
    aeMinGain_ = std::min<uint16_t>(kAeMinGainDefault, p.gainMin);

    // Testing supported_ first keeps supportedCount_ right when two flag bits name the same
    // format.
    for (const FormatBit& fb : kFormatBits) {
        if (modelFlag(fb.bit) && supported_[fb.format] == 0) {
            supported_[fb.format] = 1;
            ++supportedCount_;
        }
    }
    // The range check must come first, as the format is used as an index. A default that is out of
    // range or unsupported gives way to the lowest-numbered supported format, or to 0 when there
    // is none.
    if (p.defPixelFormat < kPixelFormatCount && supported_[p.defPixelFormat] != 0) {
        pixelFormat_ = p.defPixelFormat;
    } else {
        pixelFormat_ = 0;
        for (uint8_t f = 0; f < kPixelFormatCount; ++f) {
            if (supported_[f] != 0) {
                pixelFormat_ = f;
                break;
            }
        }
    }

    // The table has limits per resolution, so it is used only when resolution_ is below the
    // model's resolution count; otherwise one range serves the whole model.
    if (p.exposureTable != nullptr && resolution_ < model->v2.preview) {
        const ExposureLimits& e = p.exposureTable[resolution_];
        expoMin_ = e.min;
        expoMax_ = e.max;
        expoDef_ = e.def;
    } else {
        expoMin_ = p.expoMin;
        expoMax_ = p.expoMax;
        expoDef_ = p.expoDef;
    }
    // The general defaults are cut to expoMax_, so neither time starts beyond what the model
    // allows.
    aeMaxTime_ = std::min(kAeMaxTimeDefault, expoMax_);
    aeMinTime_ = expoMin_;
    videoModeTime_ = expoDef_;
    triggerModeTime_ = std::min(expoMax_, kTriggerTimeMax);
}

PlBase::~PlBase()
{
    PHARNOX_TRACE("%s", "~PlBase");
    // The pipelines go first: their callbacks point into this object.
    publishPipes({});
    clearDefects();
    if (stillBuffer_ != nullptr) {
        plat::alignedFree(stillBuffer_);
        stillBuffer_ = nullptr;
    }
    fpncNotifier_ = nullptr;
    dfcNotifier_ = nullptr;
    ffcNotifier_ = nullptr;
    colorNotifier_ = nullptr;
    expoNotifier_ = nullptr;
    eventSink_ = nullptr;
}

// Changes only the bits in mask, inside one update. Flags 1010 with mask 0011 and bits 0101 become
// 1001: the upper two are kept, the lower two replaced. Returns true only if the word changed.
bool PlBase::setImageFlags(uint32_t mask, uint32_t bits)
{
    return image_->update([&](PlImageState& s) {
        const uint32_t flags = (s.param.PlFlags & ~mask) | (bits & mask);
        const bool changed = flags != s.param.PlFlags;
        s.param.PlFlags = flags;
        return changed;
    });
}

uint32_t PlBase::imageFlags() const
{
    return image_->read([](const PlImageState& s) { return s.param.PlFlags; });
}

void PlBase::SetByteOrder(uint8_t bgr)
{
    if (hasPipeline())
        withPipe([&](auto* pipe) { PL_SetByteOrder(pipe, bgr); });
    else
        image_->update([&](PlImageState& s) { s.ColorBGR = bgr; });
}

uint8_t PlBase::GetByteOrder() const
{
    return image_->read([](const PlImageState& s) { return s.ColorBGR; });
}

// Both references are read under one hold of pipeMutex_, so a swap made under that mutex cannot
// fall between them.
PipeRefs PlBase::pipes() const
{
    std::lock_guard<std::mutex> lock(pipeMutex_);
    return {pipe8_, pipe16_};
}

// Locks may nest on one thread; settingsDepth_ counts them and is touched only while
// settingsMutex_ is held.
PlBase::SettingsLock::SettingsLock(PlBase& owner) : owner_(owner)
{
    owner_.settingsMutex_.lock();
    ++owner_.settingsDepth_;
    hold_.emplace();
}

PlBase::SettingsLock::~SettingsLock()
{
    bool notify = false;
    // Only the outermost lock takes the flag, and clears it while still holding the mutex. At
    // depth 2 the inner lock leaves it set for the outer one.
    if (--owner_.settingsDepth_ == 0)
        notify = std::exchange(owner_.expoChanged_, false);
    // Must precede the calls below, or application code would run with the settings mutex held.
    owner_.settingsMutex_.unlock();
    // The calls into the application raised under it go out first, in the
    // order raised, unless this thread holds another such lock still.
    hold_.reset();
    if (notify && owner_.expoNotifier_)
        owner_.expoNotifier_();
}

// Only marks the change; the notifier runs when the outermost lock ends. That is this one if the
// caller holds none, and several marks under one outer lock give a single call.
void PlBase::notifyExpoChanged()
{
    const SettingsLock lock(*this);
    expoChanged_ = true;
}

int PlBase::DevGrabFrame(FrontBuffer*, uint32_t, uint32_t, plat::Event*)
{
    return -1;
}

void PlBase::PutDefectData(const uint8_t*, uint32_t) {}

HRESULT PlBase::GetStreamInfo(StreamInfo* info)
{
    if (info != nullptr)
        *info = StreamInfo{};
    return 0;
}

void PlBase::SetReservedEEPROM(uint32_t, uint32_t) {}

// Two to the power of the bits above 8: 1 for 8 bits or no model, 16 for 12 bits.
uint32_t PlBase::blackLevelScale() const
{
    const uint8_t depth = model_ != nullptr ? model_->priv.maxBitDepth : 8;
    return depth > 8 ? 1u << (depth - 8) : 1u;
}

uint32_t PlBase::CalcFrameBytes(const FrontBuffer& node, uint32_t width, uint32_t height) const
{
    uint64_t n;
    // roi holds two opposite corners, the second exclusive. The product is formed in 64 bits.
    if (node.crop != 0)
        n = uint64_t(node.roi[2] - node.roi[0]) * (node.roi[3] - node.roi[1]);
    else
        n = uint64_t(width) * height;
    const uint8_t f = node.pixelFormat;
    uint64_t bytes;
    // Formats 12 and 19 are packed at 12 and 10 bits per pixel and rounded down to whole 16-byte
    // blocks after adding 15, which rounds up: 100 pixels take 150 bytes, so 160, or 125, so 128.
    // The bound on f protects the depth table.
    if (f == 7 || f == 8)
        bytes = 3 * n;
    else if (f == 12)
        bytes = (3 * n / 2 + 15) & ~uint64_t(15);
    else if (f == 19)
        bytes = (10 * n / 8 + 15) & ~uint64_t(15);
    else if ((f < kPixelFormatCount && FormatBitDepth[f] > 8) || f == 11 || f == 6)
        bytes = 2 * n;
    else
        bytes = n;
    // The trailer is added after the rounding, and an oversized sum stops at UINT32_MAX instead of
    // wrapping to a small size.
    return uint32_t(std::min<uint64_t>(bytes + node.trailer, UINT32_MAX));
}

bool PlBase::HasHdrFormat() const
{
    for (uint8_t f = 14; f <= 18; ++f) {
        if (supported_[f] != 0)
            return true;
    }
    return false;
}

// True means the format is absent from the camera's list for this resolution, which includes an
// empty list or no camera.
bool PlBase::checkepf(uint8_t format, uint32_t resolution) const
{
    if (cam_ == nullptr)
        return true;
    ByteList list{};
    cam_->GetFormatList(resolution, &list);
    // Capped so that a count larger than the array cannot lead the loop past its end.
    const uint16_t n = std::min<uint16_t>(list.count, sizeof(list.items));
    for (uint16_t i = 0; i < n; ++i) {
        if (list.items[i] == format)
            return false;
    }
    return true;
}

// True once one resolution has a non-empty list. The list is cleared on each pass, so no count
// carries over from the resolution before.
bool PlBase::IsEpf() const
{
    if (cam_ == nullptr || model_ == nullptr)
        return false;
    for (uint32_t i = 0; i < model_->v2.preview && i < kMaxResolutions; ++i) {
        ByteList list{};
        cam_->GetFormatList(i, &list);
        if (list.count != 0)
            return true;
    }
    return false;
}

// Without a model no flag is set, so tests such as ownEngine() come out false.
uint64_t PlBase::modelFlags() const
{
    return model_ != nullptr ? model_->v2.flags : 0;
}

bool PlBase::ownEngine() const
{
    return (modelFlags() & kOwnEngineMask) != 0;
}

}  // namespace pharnox
