// Creation, defaults, stop and deletion of the pipeline object, in its 8-bit
// and 16-bit builds.
#include "pipeline/pl_pipe.h"

#include <algorithm>
#include <cmath>

#include "imaging/pixel_format.h"
#include "imaging/hue_saturation.h"
#include "imaging/level_range_lut.h"
#include "imaging/table_rebuild.h"
#include "imaging/tone_curve.h"
#include "imaging/tone_lut.h"
#include "imaging/white_balance_lut.h"
#include "pipeline/color_temperature.h"
#include "pipeline/frame_paths.h"
#include "pipeline/pixel_conversions.h"
#include "pipeline/pl_settings.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

// The exposure limits a pipeline starts from: the resolution's own, else the
// model's single set.
ExposureLimits exposureLimits(const PlDesc& desc)
{
    if (desc.exposure)
        return *desc.exposure;
    // Reads desc.model without a check, so a caller must have ruled out a null model first; PL_New
    // does so before it gets here.
    const ModelPrivate& p = desc.model->priv;
    return {p.expoMin, p.expoMax, p.expoDef};
}

// Integer division throughout, and the size is added to the corner rather than scaled separately.
// For 1920 x 1080 the corner is (3840 / 5, 2160 / 5) = (768, 432) and the far edges are 768 + 384
// = 1152 and 432 + 216 = 648.
PlRect centralFifth(int32_t width, int32_t height)
{
    const int32_t left = 2 * width / 5, top = 2 * height / 5;
    return {left, top, left + width / 5, top + height / 5};
}

PixelRect toPixelRect(const PlRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

// One hand-off the owner did not install raises std::bad_function_call, as
// calling it directly would.
template <typename T> IspCallbacks plIspHandOffs(PlPipe<T>* pipe)
{
    IspCallbacks isp;
    // Only the raw pointer is stored, so the hand-offs must not be used after the pipeline is
    // gone. The lambdas capture nothing and get the pipeline back through ctx; its callbacks are
    // therefore looked up when a hand-off runs, not when this structure is made.
    isp.context = pipe;
    isp.colorMatrix = [](const double* matrix, void* ctx) { static_cast<PlPipe<T>*>(ctx)->callbacks.ispMatrix(matrix); };
    isp.whiteBalance = [](const int32_t* gains, void* ctx) {
        static_cast<PlPipe<T>*>(ctx)->callbacks.ispWbGains(gains);
    };
    isp.toneLut = [](const void* table, void* ctx) { static_cast<PlPipe<T>*>(ctx)->callbacks.ispLut(table); };
    return isp;
}

namespace {

// A saved block's image settings brought into the ranges of this pipeline.
template <typename T> void clampImageSettings(const PlPipe<T>* pipe, PlImageParam& p)
{
    const int32_t maxGamma = dllCfg().MaxGamma;
    p.Contrast = std::clamp(p.Contrast, -255, 255);
    // std::clamp is undefined when its upper bound is below its lower one, so a configured maximum
    // under 20 is raised to 20. With MaxGamma at 10, for example, the range shrinks to 20..20 and
    // the gamma becomes 20.
    p.Gamma = std::clamp(p.Gamma, 20, std::max(20, maxGamma));
    // On a mono model the colour settings are overwritten with fixed values instead of being
    // clamped, so whatever a block carries for them has no effect.
    if (pipe->isMono()) {
        p.Saturation = 128;
        p.Brightness = 0;
        p.MonochromeEnable = 1;
        p.WhiteBalanceTemp = 6503;
        p.WhiteBalanceTint = 1000;
    } else {
        p.Hue = std::clamp(p.Hue, -180, 180);
        p.Saturation = std::clamp(p.Saturation, 0, 255);
        p.Brightness = std::clamp(p.Brightness, -255, 255);
        // In RGB-gain mode these two fields hold packed gains, not a temperature and a tint.
        // Clamping them here would destroy the packing: the default 8388736 would turn into 15000.
        // adoptImageBlock limits the unpacked gains instead.
        if (pipe->tempTintMode()) {
            p.WhiteBalanceTemp = std::clamp(p.WhiteBalanceTemp, 2000, 15000);
            p.WhiteBalanceTint = std::clamp(p.WhiteBalanceTint, 200, 2500);
        }
    }
    // NaN compares false everywhere; it becomes the neutral value.
    p.VignetAmount = std::isnan(p.VignetAmount) ? 0.0 : std::clamp(p.VignetAmount, -100.0, 100.0);
    // The replacement for NaN equals the PL_Defaults value. Without the test NaN would pass
    // through, since std::clamp returns its argument when both comparisons are false.
    p.VignetMidPoint = std::isnan(p.VignetMidPoint) ? 0.125 : std::clamp(p.VignetMidPoint, 0.0, 0.25);
}

// The automatic-exposure part of a saved block (caller holds aeMutex).
template <typename T> void takeOverSavedAe(PlPipe<T>* pipe, const PlAeParam& saved)
{
    PlAeParam& p = pipe->param;
    p = saved;
    p.AeTarget = std::clamp<uint8_t>(p.AeTarget, 16, 220);
    // An empty or inverted rectangle, such as one with left equal to right, is replaced as a
    // whole; single edges are not repaired.
    if (p.ABBRect.left >= p.ABBRect.right || p.ABBRect.top >= p.ABBRect.bottom)
        p.ABBRect = kRelRectDefault;
}

// Copies the facts fixed at creation into the stage contexts; the frame
// paths copy the settings of each frame themselves (syncKernels).
template <typename T> void initKernels(PlPipe<T>* pipe)
{
    LutContext<T>& lut = pipe->kernels.lut;
    lut.bitdepth = pipe->bitdepth;
    lut.comp = pipe->comp;
    lut.ColorBGR = pipe->ColorBGR;
    lut.ipplut = pipe->ipplut;
    lut.cpulut = pipe->caps.cpulut;
    lut.IspCurve = pipe->caps.IspCurve;
    lut.ModelFlags = pipe->modelFlags();
    lut.IspLutDepth = pipe->model->priv.ispLutDepth;
    // A zero in the model record means no value is given, and the context keeps the depth it was
    // constructed with.
    if (pipe->model->priv.maxBitDepth != 0)
        lut.MaxBitDepth = pipe->model->priv.maxBitDepth;
    // The model's tone-curve byte says whether curves 1 and 2 exist.
    lut.CurveSupport = pipe->model->priv.defCurve != 0 ? 1 : 0;
}

}  // namespace

template <typename T> void PL_SetByteOrder(PlPipe<T>* pipe, uint8_t colorBgr)
{
    PHARNOX_TRACE("%s: ColorBGR = %s", "PL_SetByteOrder", boolText(colorBgr != 0));
    // The settings must change before the rebuild, because rebuildTables takes its own fresh
    // snapshot; the other way round the level tables would be built in the old order.
    pipe->settings->update([&](PlImageState& s) { s.ColorBGR = colorBgr; });
    // The level tables are ordered by it; frames take it at their start.
    rebuildTables(pipe, kTablesLevels);
}

// Only reads the pipeline, but depends on model, Implcfg, caps and ae.expoDef, so PL_New fills
// those in before it calls this. Without a configuration object, automatic exposure is off and
// white balance is in temperature/tint mode.
template <typename T> void PL_Defaults(const PlPipe<T>* pipe, PlParam* param)
{
    PlParam& p = *param;
    // Resets the whole block first, so nothing the caller left in it survives in fields that are
    // not assigned below.
    p = PlParam{};
    const ModelEntry& m = *pipe->model;
    const uint64_t flags = m.v2.flags;
    p.VignetMidPoint = 0.125;
    p.AeTarget = 120;
    p.AeEnable = pipe->Implcfg ? pipe->Implcfg->aeDefault() : 0;
    p.ExpoTime = pipe->ae.expoDef;
    p.AeGain = m.priv.gainDef;
    if (!pipe->Implcfg || pipe->Implcfg->tempTintMode()) {
        p.WhiteBalanceTemp = 6503;
        p.WhiteBalanceTint = 1000;
    } else {
        // In gain mode the field carries two gains of 128, one in the low and one in the high 16
        // bits (0x00800080), and the tint field carries the third.
        p.WhiteBalanceTemp = 128 | (128 << 16);
        p.WhiteBalanceTint = 128;
    }
    p.Saturation = 128;
    p.Gamma = 100;
    p.MonochromeEnable = (flags & kModelMono) ? 1 : 0;
    // A model whose minimum and maximum gain are equal has nothing to adjust, so it gets policy 0.
    p.AePolicy = pipe->hasGainRange() ? 1 : 0;
    p.AeThreshold = 5;
    p.AeThldTrigger = 5;
    p.AERect = p.AWBRect = p.ABBRect = kRelRectDefault;
    p.HZ50 = 2;
    p.PlFlags = kPlDefect | kPlToneMap2;
    // The two low bits are translated independently: 1 gives kPlCg0, 2 gives kPlCg1, 3 gives both
    // and 0 gives neither.
    if (flags & kModelCg)
        p.PlFlags |= ((m.priv.defConversionGain & 1) ? kPlCg0 : 0) | ((m.priv.defConversionGain & 2) ? kPlCg1 : 0);
    if ((flags & kModelLowNoise) && m.priv.defLowNoise)
        p.PlFlags |= kPlLowNoise;
    p.LevelHigh = {255, 255, 255, 255};
    if (pipe->caps.antiShutter)
        p.AntiShutter = m.priv.defAntiShutter;
}

template <typename T> PlPipe<T>* PL_New(const PlDesc& desc)
{
    const std::shared_ptr<ImageSettings> image = desc.image ? desc.image : std::make_shared<ImageSettings>();
    // Read once here and reused for the phase table, the demosaic context and the LUT context, so
    // all of them start from the same byte order even if another thread changes a shared settings
    // object meanwhile.
    const uint8_t colorBgr = image->read([](const PlImageState& s) { return s.ColorBGR; });
    PHARNOX_TRACE("%s: ColorBGR = %s", "PL_New", boolText(colorBgr != 0));
    if (desc.width < 1 || desc.height < 1 || !desc.model)
        return nullptr;

    // The unique_ptr owns the object until the last line, so an exception on the way, such as the
    // std::bad_alloc below, destroys the half-built pipeline instead of leaking it.
    auto owner = std::make_unique<PlPipe<T>>();
    PlPipe<T>* pipe = owner.get();
    pipe->settings = image;
    pipe->callbacks = desc.callbacks;
    pipe->ispCallbacks = desc.ispCallbacks;

    const uint32_t logFlagWord = logFlags();
    pipe->simd = (logFlagWord & kFlagSimdAllowed) ? 1 : 0;
    pipe->ipp = (logFlagWord & kFlagIppAllowed) ? 1 : 0;
    // Both bits must be set: the masked word is compared with the full mask, since a plain test
    // for non-zero would accept either one alone.
    pipe->ipplut = (logFlagWord & (kFlagIppAllowed | kFlagIpp2)) == (kFlagIppAllowed | kFlagIpp2) ? 1 : 0;

    pipe->model = desc.model;
    pipe->Implcfg = desc.settings;
    pipe->format = desc.format;
    if (desc.cameraRecord)
        pipe->cameraRecord = *desc.cameraRecord;
    // The 8-bit build ignores the format's own depth. In the 16-bit build a format number outside
    // the table uses entry 0 rather than reading past the end.
    pipe->bitdepth = sizeof(T) == 1 ? 8 : FormatBitDepth[desc.format < kPixelFormatCount ? desc.format : 0];
    pipe->caps = desc.caps;
    pipe->rgb = desc.outFormat;
    pipe->bayerPhase = desc.bayerPhase;
    pipe->comp = plOutComp(desc.outFormat);
    pipe->threading = desc.threading;
    pipe->ColorBGR = colorBgr;
    pipe->PhaseChannelTable = makePhaseChannelTable(colorBgr != 0);
    pipe->upsidedown = desc.upsidedown;
    pipe->resolution = desc.resolution;
    pipe->width = desc.width;
    pipe->height = desc.height;

    const ExposureLimits limits = exposureLimits(desc);
    pipe->ae.expoMin = limits.min;
    pipe->ae.expoMax = limits.max;
    pipe->ae.expoDef = limits.def;
    pipe->ae.timeMin = limits.min;
    pipe->ae.timeMax = limits.max;
    pipe->ae.appliedTime = limits.def;
    pipe->ae.gainMin = desc.model->priv.gainMin;
    pipe->ae.gainMax = desc.model->priv.gainMax;

    const PlRect fifth = centralFifth(desc.width, desc.height);
    pipe->AeRectPx = pipe->AwbRectPx = pipe->AbbRectPx = fifth;
    pipe->ae.appliedGain = desc.model->priv.gainDef;

    PlParam defaults;
    PL_Defaults(pipe, &defaults);
    defaults.LutFlags = 255;
    // Only the automatic-exposure base of the block is kept here. The image part of the same
    // defaults goes into the shared settings further down, and only when there is no saved block.
    pipe->param = defaults;
    pipe->ae.threshold = 5;

    // The cast truncates toward zero and nothing is clamped, so entries can lie outside 0..255: k
    // = 0 gives -18.624, stored as -18; k = 16 gives 0; k = 235 gives 254.916, stored as 254; k =
    // 255 gives 278.
    for (int k = 0; k < 256; ++k)
        pipe->YuvLuma[k] = int32_t(double(k - 16) * 1.164);
    // One counter for each value T can hold, so a sample indexes inside the vector whatever the
    // bit depth.
    pipe->aeHistogram.assign(PlPipe<T>::kLutSize, 0);

    // What the demosaic dispatcher reads.
    DemosaicContext<T>& dc = pipe->demosaic;
    // These are copies, not references, so they have to be taken after the fields above are final;
    // a later change to one of those fields must be repeated here.
    dc.format = pipe->format;
    dc.bitdepth = pipe->bitdepth;
    dc.comp = pipe->comp;
    dc.upsidedown = pipe->upsidedown;
    dc.ColorBGR = pipe->ColorBGR;
    dc.ipp = pipe->ipp;
    // The larger of the model's limit and this frame's size, so the maximum never falls below the
    // frame actually being processed.
    dc.MaxWidth = std::max<uint32_t>(desc.model->priv.maxWidth, uint32_t(desc.width));
    dc.MaxHeight = std::max<uint32_t>(desc.model->priv.maxHeight, uint32_t(desc.height));
    initKernels(pipe);

    if constexpr (sizeof(T) == 2) {
        const bool wideOut = desc.outFormat == kOutRgb48 || desc.outFormat == kOutRgb64 ||
                             (pipe->isMono() && desc.outFormat == kOutGray16);
        if (!wideOut) {
            // Rounds the row up to an even number of samples, which makes it a multiple of 4
            // bytes. With 3 components, a width of 1921 gives 5763 and becomes 5764, while 1920
            // gives 5760 and stays.
            const std::size_t row = (std::size_t(pipe->comp) * std::size_t(desc.width) + 1) & ~std::size_t(1);
            pipe->wideImage.assign(row * std::size_t(desc.height), T(0));
        }
    }
    if (pipe->ipp && !pipe->isMono() && !dc.allocateIppBuffers())
        throw std::bad_alloc();

    if (desc.saved) {
        {
            // The lock covers just this block. It must be released before RebuildTables, which
            // locks the same non-recursive mutex and takes tablesMutex ahead of it.
            std::lock_guard<std::mutex> guard(pipe->aeMutex);
            takeOverSavedAe(pipe, *desc.saved);
            // Replaces the default time and gain set earlier, so exposure control continues from
            // the saved values.
            pipe->ae.appliedTime = pipe->param.ExpoTime;
            pipe->ae.appliedGain = pipe->param.AeGain;
            pipe->ae.skip = 0;
            pipe->ae.status = 0;
            pipe->ae.threshold = pipe->param.AeThreshold;
        }
        // A shared settings object already holds the camera's image
        // settings, which stay as they are (a setter may have changed them
        // since the block was saved); an own one takes the block's.
        const bool tempTint = pipe->tempTintMode();
        image->update([&](PlImageState& s) {
            if (!desc.image)
                adoptImageBlock(s, *desc.saved, tempTint);
            // Runs in both cases, so the fields of a shared settings object are also brought into
            // the ranges of this pipeline, though the saved block does not replace them.
            clampImageSettings(pipe, s.param);
        });
        RebuildTables(pipe);
    } else {
        // A new camera starts from the defaults, then whatever the store holds.
        const bool tempTint = pipe->tempTintMode();
        // Unlike the saved-block branch, this one overwrites the image settings even when the
        // object is shared.
        image->update([&](PlImageState& s) { adoptImageBlock(s, defaults, tempTint); });
        PL_Load(pipe);
    }

    const uint32_t histogramRate = dllCfg().FrameRateHistogramV2;
    if (histogramRate != 0 || (pipe->Implcfg && pipe->Implcfg->godMode())) {
        pipe->HistogramV2Limiter = std::make_unique<CFrameRate>();
        // A configured rate takes precedence. With a rate of 0, god mode gets a limit of 6, and
        // otherwise no limiter is created, which means every frame.
        pipe->HistogramV2Limiter->SetLimit(histogramRate != 0 ? histogramRate : 6);
    }

    PHARNOX_TRACE("%s: width = %d, height = %d, format = %s, bitdepth = %d, rgb = %u(%s), comp = %d, "
                  "upsidedown = %d, simd = %d, ipp = %d, ipplut = %d, cpulut = %d",
                  "PL_New", pipe->width, pipe->height,
                  pipe->format < kPixelFormatCount ? PixelFormatNames[pipe->format] : "bad", int(pipe->bitdepth),
                  unsigned(pipe->rgb), plOutFormatName(pipe->rgb), int(pipe->comp), pipe->upsidedown ? 1 : 0,
                  pipe->simd ? 1 : 0, pipe->ipp ? 1 : 0, pipe->ipplut ? 1 : 0, pipe->caps.cpulut ? 1 : 0);
    return owner.release();
}

template <typename T> void PL_Stop(PlPipe<T>* pipe)
{
    PHARNOX_TRACE("%s", "PL_Stop");
    // Makes a repeated stop, or one on a pipeline whose workers never started, a no-op.
    if (!pipe || !pipe->workers.running.load())
        return;
    const std::lock_guard<std::mutex> bands(pipe->kernels.bandsMutex);
    PlWorkers<T>& w = pipe->workers;
    // Has to be cleared before the start events are set: a worker that woke and still saw it set
    // would not leave, and the join below would not return.
    w.running.store(0);
    // Goes through every slot rather than the first w.count, and joinable() picks out those that
    // hold a thread.
    for (uint32_t i = 0; i < kMaxPlWorkers; ++i) {
        // A worker wakes on its start event, sees running clear and leaves;
        // no frame's bands are out while bandsMutex is held here.
        if (w.threads[i].joinable()) {
            if (w.startEvents[i])
                w.startEvents[i]->set();
            w.threads[i].join();
        }
        // Released only after the join, because until then the worker may still be waiting on the
        // event.
        w.startEvents[i].reset();
    }
    w.doneEvent.reset();
    w.bandStart = {};
    w.bandRows = {};
    w.pending.store(0);
    w.count = 0;
    w.active = 0;
    w.bandMono = 0;
    w.desc = {};
    // The next frame after a restart builds its LUT table objects anew.
    pipe->kernels.lut.releaseBandSpecs();
}

template <typename T> void PL_Delete(PlPipe<T>* pipe)
{
    PHARNOX_TRACE("%s", "PL_Delete");
    if (!pipe)
        return;
    // Must come before the delete: the workers use the object, and destroying a std::thread that
    // is still joinable ends the process through std::terminate.
    PL_Stop(pipe);
    // Everything else the object owns is released with it.
    delete pipe;
}

template <typename T> PlRect RectToRel(const PlPipe<T>* pipe, const PlRect& px)
{
    auto rel = [](int32_t v, int32_t d) -> int32_t {
        if (d <= 0)
            return 0;
        // The product is formed in 64 bits, as 1280 x 10,000,000 already exceeds 32. Adding half
        // the divisor rounds non-negative coordinates to the nearest unit: 1280 of 1920 is
        // 6666666.67 and gives 6666667, where plain division would give 6666666.
        const int64_t r = (int64_t(v) * kRelUnit + d / 2) / d;
        return (r < INT32_MIN || r > INT32_MAX) ? 0 : int32_t(r);
    };
    return {rel(px.left, pipe->width), rel(px.top, pipe->height), rel(px.right, pipe->width),
            rel(px.bottom, pipe->height)};
}

template <typename T> PlRect RelToRect(const PlPipe<T>* pipe, const PlRect& rel)
{
    // Calls the overload that takes a width and a height, not this function again; this one just
    // supplies the pipeline's dimensions and converts the rectangle types.
    const PixelRect px = RelToRect(pipe->width, pipe->height, toPixelRect(rel));
    return {px.left, px.top, px.right, px.bottom};
}

LutParams lutParamsOf(const PlImageState& s)
{
    const PlImageParam& p = s.param;
    LutParams l;
    l.Hue = p.Hue;
    l.Saturation = p.Saturation;
    l.Brightness = p.Brightness;
    l.Contrast = p.Contrast;
    l.Gamma = p.Gamma;
    l.MonochromeEnable = p.MonochromeEnable != 0 ? 1 : 0;
    l.LevelLow = p.LevelLow;
    l.LevelHigh = p.LevelHigh;
    l.PlFlags = p.PlFlags;
    l.ColorMatrix = s.ColorMatrix;
    l.ColorMatrixOn = s.ColorMatrixOn;
    l.ColorBGR = s.ColorBGR;
    // The result borrows the curve data instead of copying it, so s has to stay alive while the
    // result is in use. The rebuild functions keep their snapshot in a local variable for that
    // reason. A null pointer means no user curve.
    l.UserCurve8 = s.UserCurve8 ? s.UserCurve8->data() : nullptr;
    l.UserCurve16 = s.UserCurve16 ? s.UserCurve16->data() : nullptr;
    return l;
}

void adoptImageBlock(PlImageState& s, const PlImageParam& block, bool tempTint)
{
    s.param = block;
    if (tempTint) {
        TempTintToGain(block.WhiteBalanceTemp, block.WhiteBalanceTint, s.WbGain.data());
        return;
    }
    s.WbGain = unpackRgbGains(block.WhiteBalanceTemp, block.WhiteBalanceTint);
    // Applies to unpacked gains only, since temperature/tint mode has already returned. A block
    // holding a gain of 0 ends up with 1.
    for (int32_t& g : s.WbGain)
        g = std::clamp(g, 1, 255);
}

namespace {

// The standard builders with the temperature/tint model, which belongs here.
template <typename T> const TableBuilders<T>& tableBuilders()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static const TableBuilders<T>& builders = *new const TableBuilders<T>([] {
        // Runs once per sample type, on the first call; other threads arriving during that call
        // wait for it to finish. Only the temperature/tint entry differs from the standard set.
        TableBuilders<T> b = standardTableBuilders<T>();
        b.tempTintToGain = [](TableRebuildContext<T>& c, const RebuildParams& params) {
            TempTintToGain(params.WhiteBalanceTemp, params.WhiteBalanceTint, c.WbGain.data());
        };
        return b;
    }());
    return builders;
}

// A camera that applies the LUT itself gets the rebuilt LUT with the curve
// folded in; otherwise the pipeline's own tone curve is rebuilt.
template <typename T> void rebuildCurve(PlPipe<T>* pipe, const LutParams& params)
{
    LutContext<T>& lut = pipe->kernels.lut;
    // The cpulut capability wins over the model flag: with it set, the pipeline's own curve is
    // used even on such a model. A model that matches neither branch has no curve to rebuild.
    if ((pipe->modelFlags() & kModelIspWb) != 0 && !pipe->caps.cpulut)
        UpdateLut(lut, params, plIspHandOffs(pipe));
    else if (lut.CurveSupport)
        UpdateToneCurve(lut, params);
}

template <typename T> void rebuildWb(PlPipe<T>* pipe, const PlImageState& s)
{
    const int32_t factors[3] = {int32_t(s.ChannelFactor[0]), int32_t(s.ChannelFactor[1]), int32_t(s.ChannelFactor[2])};
    UpdateWbLut(pipe->kernels.lut, s.WbGain.data(), factors, plIspHandOffs(pipe));
}

template <typename T> void rebuildPseudo(PlPipe<T>* pipe, const PlImageParam& p)
{
    PseudoParams params;
    params.PseudoEnable = int8_t(p.PseudoEnable);
    params.PseudoStart = p.PseudoStart;
    params.PseudoEnd = p.PseudoEnd;
    CalcPseudoLut<T>(pipe->kernels.pseudo, params, pipe->comp, pipe->bitdepth);
}

}  // namespace

// The groups are tested in a fixed order whatever the caller combined. tablesVersion is
// deliberately left alone, because groups not asked for may still lag behind the settings; only
// RebuildTables records a version.
template <typename T> void rebuildTables(PlPipe<T>* pipe, uint32_t groups)
{
    std::lock_guard<std::mutex> tables(pipe->tablesMutex);
    const PlImageState s = pipe->settings->snapshot();
    const LutParams params = lutParamsOf(s);
    LutContext<T>& lut = pipe->kernels.lut;
    if (groups & kTablesLevels)
        CalcLevelRangeLut(lut, params.LevelLow.data(), params.LevelHigh.data(), params.ColorBGR != 0);
    if ((groups & kTablesWb) && !pipe->isMono())
        rebuildWb(pipe, s);
    if (groups & kTablesHueSat)
        CalcHueSatMatrix(lut, params, plIspHandOffs(pipe));
    if (groups & kTablesTone)
        UpdateLut(lut, params, plIspHandOffs(pipe));
    if (groups & kTablesCurve)
        rebuildCurve(pipe, params);
    // Amount and midpoint changes made while vignetting is off build nothing, so switching it on
    // has to request this group again.
    if ((groups & kTablesVignet) && s.param.VignetEnable)
        CalcVignet(pipe->kernels.vignet, s.param.VignetAmount, s.param.VignetMidPoint, pipe->width, pipe->height);
    if (groups & kTablesPseudo)
        rebuildPseudo(pipe, s.param);
}

template <typename T> bool tablesCurrent(PlPipe<T>* pipe)
{
    // Waits for a rebuild in progress to finish. The answer describes that moment only, as a
    // setter may change the settings right after the return.
    std::lock_guard<std::mutex> tables(pipe->tablesMutex);
    return pipe->tablesVersion == pipe->settings->version();
}

template <typename T> void RebuildTables(PlPipe<T>* pipe)
{
    std::lock_guard<std::mutex> tables(pipe->tablesMutex);
    // Copy and version are fetched together, so the number belongs to exactly the settings the
    // tables are made from.
    const auto [s, version] = pipe->settings->versionedSnapshot();
    const PlImageParam& p = s.param;
    TableRebuildContext<T> ctx;
    ctx.width = pipe->width;
    ctx.height = pipe->height;
    ctx.comp = pipe->comp;
    ctx.temptint = pipe->tempTintMode();
    // The context points at the pipeline's live tables, which are thus rebuilt in place, whereas
    // the pixel rectangles land in the context and are copied back at the end.
    ctx.lut = &pipe->kernels.lut;
    ctx.vignet = &pipe->kernels.vignet;
    ctx.pseudo = &pipe->kernels.pseudo;
    ctx.isp = plIspHandOffs(pipe);
    ctx.WbGain = s.WbGain;
    for (int c = 0; c < 3; ++c)
        ctx.ChannelFactor[c] = int32_t(s.ChannelFactor[c]);

    RebuildParams rp;
    // Kept for the comparison at the end. aeMutex is held only while they are copied, so automatic
    // exposure is not blocked for the length of the rebuild.
    PlRect aeRel, awbRel, abbRel;
    {
        // The relative rectangles belong to automatic exposure.
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        aeRel = pipe->param.AERect;
        awbRel = pipe->param.AWBRect;
        abbRel = pipe->param.ABBRect;
    }
    rp.AERect = toPixelRect(aeRel);
    rp.AWBRect = toPixelRect(awbRel);
    rp.ABBRect = toPixelRect(abbRel);
    rp.WhiteBalanceTemp = p.WhiteBalanceTemp;
    rp.WhiteBalanceTint = p.WhiteBalanceTint;
    rp.VignetEnable = p.VignetEnable;
    rp.VignetAmount = p.VignetAmount;
    rp.VignetMidPoint = p.VignetMidPoint;
    rp.pseudo.PseudoEnable = int8_t(p.PseudoEnable);
    rp.pseudo.PseudoStart = p.PseudoStart;
    rp.pseudo.PseudoEnd = p.PseudoEnd;
    rp.lut = lutParamsOf(s);

    // The settings' own gains already are what the block holds.
    RebuildTables(ctx, rp, false, tableBuilders<T>());
    rebuildCurve(pipe, rp.lut);
    // Records the version of the copy, not the current one. If the copy was version 7 and a setter
    // made it 8 meanwhile, 7 is stored and tablesCurrent keeps returning false until the next full
    // rebuild.
    pipe->tablesVersion = version;

    // A rectangle set while the tables were being made already has its
    // pixels; only one still as it was read takes those made here.
    auto toPl = [](const PixelRect& r) { return PlRect{r.left, r.top, r.right, r.bottom}; };
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    // setMeasuringRect writes the pixels and the relative rectangle under the same lock, so a
    // changed relative rectangle shows that newer pixels are already in place and must not be
    // overwritten.
    if (pipe->param.AERect == aeRel)
        pipe->AeRectPx = toPl(ctx.AeRectPx);
    // A mono pipeline keeps the white-balance rectangle it had.
    if (!ctx.mono() && pipe->param.AWBRect == awbRel)
        pipe->AwbRectPx = toPl(ctx.AwbRectPx);
    if (pipe->param.ABBRect == abbRel)
        pipe->AbbRectPx = toPl(ctx.AbbRectPx);
}

// The templates are defined in this source and only declared in the header, so users elsewhere
// link against the instances listed here. A new public template needs its own line, or its callers
// fail to link.
#define PHARNOX_PL_PIPE_INSTANTIATE(T)                                  \
    template PlPipe<T>* PL_New<T>(const PlDesc&);                       \
    template void PL_Delete<T>(PlPipe<T>*);                             \
    template void PL_Stop<T>(PlPipe<T>*);                               \
    template void PL_Defaults<T>(const PlPipe<T>*, PlParam*);           \
    template void PL_SetByteOrder<T>(PlPipe<T>*, uint8_t);              \
    template IspCallbacks plIspHandOffs<T>(PlPipe<T>*);                 \
    template PlRect RectToRel<T>(const PlPipe<T>*, const PlRect&);      \
    template PlRect RelToRect<T>(const PlPipe<T>*, const PlRect&);      \
    template void rebuildTables<T>(PlPipe<T>*, uint32_t);               \
    template bool tablesCurrent<T>(PlPipe<T>*);                         \
    template void RebuildTables<T>(PlPipe<T>*);

PHARNOX_PL_PIPE_INSTANTIATE(uint8_t)
PHARNOX_PL_PIPE_INSTANTIATE(uint16_t)

}  // namespace pharnox
