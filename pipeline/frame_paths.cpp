// The video frame paths: raw, mono and RGB, and what they share.
#include "pipeline/frame_paths.h"

#include <algorithm>
#include <cstring>

#include "imaging/color_stage.h"
#include "imaging/demosaic.h"
#include "imaging/image_transforms.h"
#include "imaging/lut_apply.h"
#include "imaging/pixel_kernels.h"
#include "pipeline/black_balance.h"
#include "pipeline/calibration.h"
#include "pipeline/frame_path_steps.h"
#include "pipeline/frame_workers.h"
#include "pipeline/image_measures.h"
#include "pipeline/outlier_filter.h"
#include "pipeline/pixel_conversions.h"
#include "pipeline/white_balance.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Carries a frame from received samples to finished output along one of three routes: raw samples
// are demosaiced, mono samples expanded, and RGB images processed where they lie. Each route
// starts a FrameRun, which checks the geometry and then takes the frame's settings and table set,
// and hands its stages to run or step. run gives the frame up once StopRequest is set, while the
// closing stages use step and finish regardless. Early stages change the received samples, later
// ones the working image. The kernel contexts, calibration state and request flags are shared
// through PlPipe.
template <typename V> void setIfChanged(V& field, const V& value)
{
    // An equal value is not stored again, so a thread reading an unchanged field meets no
    // concurrent write.
    if (!(field == value))
        field = value;
}

// Frame size after region and software binning; false when nothing is left
// or the region does not lie inside the pipeline's frame.
template <typename T>
bool frameGeometry(const PlPipe<T>* pipe, const PlRect* region, uint8_t bin, int32_t& width, int32_t& height)
{
    // Held in 64 bits so that the subtraction of region edges cannot overflow before the size is
    // checked.
    int64_t w = pipe->width, h = pipe->height;
    if (region) {
        // right and bottom are exclusive: in a 1920 wide frame, left 1280 and right 1920 are
        // accepted and give 640 columns. A region whose right is not beyond its left passes this
        // test and is refused below, where w is less than 1.
        if (region->left < 0 || region->top < 0 || region->right > pipe->width || region->bottom > pipe->height) {
            PHARNOX_LOG_ERROR("%s: bad region, %d, %d, %d, %d", "PL_Process", region->left, region->top,
                              region->right, region->bottom);
            return false;
        }
        w = int64_t(region->right) - region->left;
        h = int64_t(region->bottom) - region->top;
    }
    // Factors 0 and 1 both mean no binning. Otherwise the size is divided and rounded down to an
    // even number: 1926 columns at factor 4 give 481, then 480. A side of 3 at factor 2 gives 1,
    // then 0, and the frame is refused.
    if (bin > 1) {
        w = (w / bin) & ~int64_t(1);
        h = (h / bin) & ~int64_t(1);
    }
    if (w < 1 || h < 1 || w > pipe->width || h > pipe->height) {
        PHARNOX_LOG_ERROR("%s: bad frame size, %lld x %lld", "PL_Process", (long long)w, (long long)h);
        return false;
    }
    // The results are written only on success, so a refused frame leaves the caller's width and
    // height as they were.
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

}  // namespace

// Brings the kernel contexts in line with one snapshot of the settings. It writes plain fields
// that the stages read, so it belongs at the start of a frame, before any band is running.
template <typename T> void syncKernels(PlPipe<T>* pipe)
{
    // The frame's own copy of the settings: whatever a setter does from here
    // on shows from the next frame.
    pipe->frame = pipe->settings->snapshot();
    const PlImageState& f = pipe->frame;
    // The phase table depends on the colour order alone, so it is rebuilt only when that order
    // changes.
    if (pipe->ColorBGR != f.ColorBGR) {
        pipe->ColorBGR = f.ColorBGR;
        pipe->PhaseChannelTable = makePhaseChannelTable(f.ColorBGR != 0);
    }
    DemosaicContext<T>& dc = pipe->demosaic;
    dc.ColorBGR = f.ColorBGR;
    dc.processCallback = f.processCallback;
    dc.processContext = f.processContext;
    dc.demosaicCallback = f.demosaicCallback;
    dc.demosaicContext = f.demosaicContext;
    // The kernel gets the flag's address, not its value, so a stop raised while a stage is running
    // can still be noticed there.
    dc.StopRequest = &pipe->workers.StopRequest;

    PlKernels<T>& k = pipe->kernels;
    LutContext<T>& lut = k.lut;
    setIfChanged(lut.ColorBGR, f.ColorBGR);

    // The larger of the demosaic limit and the current frame wins: a limit of 1920 with a 2592
    // wide pipeline gives 2592.
    const uint32_t maxWidth = std::max(pipe->demosaic.MaxWidth, uint32_t(pipe->width));
    const uint32_t maxHeight = std::max(pipe->demosaic.MaxHeight, uint32_t(pipe->height));
    OutputContext<T>& o = k.output;
    setIfChanged(o.MirrorDirection, f.param.MirrorDirection);
    setIfChanged(o.PlFlags, f.param.PlFlags);
    setIfChanged(o.comp, pipe->comp);
    setIfChanged(o.bitdepth, pipe->bitdepth);
    setIfChanged(o.ColorBGR, f.ColorBGR);
    setIfChanged(o.ipp, pipe->ipp);
    setIfChanged(o.simd, pipe->simd);
    setIfChanged(o.ShowAuxRect, f.ShowAuxRect);
    const PlRect aePx = measuringRect(pipe, 0);
    const PixelRect ae{aePx.left, aePx.top, aePx.right, aePx.bottom};
    setIfChanged(o.AeRectPx, ae);
    o.StopRequest = &pipe->workers.StopRequest;
    setIfChanged(o.width, pipe->width);
    setIfChanged(o.height, pipe->height);
    setIfChanged(o.MaxWidth, maxWidth);
    setIfChanged(o.MaxHeight, maxHeight);
    o.pseudo = &k.pseudo;
    // These are pointers into the LUT context, not copies, so k.lut has to stay in place for as
    // long as the output stage uses them.
    for (int c = 0; c < 3; ++c)
        o.LumaWeights[c] = lut.LumaWeights[c].data();
    o.LumaEntries = LutContext<T>::kEntries;

    UsmContext<T>& u = k.usm;
    // Each of the three values is atomic by itself. Relaxed order does not make them a set, so a
    // reader on another thread could see a new strength with an old radius.
    u.strength.store(f.UsmStrength, std::memory_order_relaxed);
    u.radius.store(int32_t(f.UsmRadius), std::memory_order_relaxed);
    u.threshold.store(int32_t(f.UsmThreshold), std::memory_order_relaxed);
    setIfChanged(u.comp, pipe->comp);
    setIfChanged(u.bitdepth, pipe->bitdepth);
    setIfChanged(u.ipp, pipe->ipp);
    setIfChanged(u.simd, pipe->simd);
    setIfChanged(u.MaxWidth, maxWidth);
    setIfChanged(u.MaxHeight, maxHeight);
}

template <typename T> bool FrameRun<T>::start(PlPipe<T>* p, T* d, const PlRect* r, uint8_t bin, uint8_t s)
{
    pipe = p;
    data = d;
    region = r;
    still = s;
    // Geometry is checked before anything is consumed: a refused frame leaves the histogram
    // request pending and the settings copy unchanged.
    if (!frameGeometry(pipe, region, bin, width, height))
        return false;
    // The request before the copy of the settings: whoever asked set its
    // callback first, so a frame that takes the request also has the
    // callback to answer it.
    histogram = pipe->HistogramRequest.fetch_and(~1u) != 0;
    syncKernels(pipe);
    tables = pipe->kernels.lut.tables();
    // The region's origin decides which colour its first sample has: starting one column further
    // right swaps the columns of the pattern. The full frame's phase would therefore give wrong
    // colours for a region with an odd origin.
    phase = region ? BayerPhaseAt(pipe->bayerPhase, uint32_t(region->left), uint32_t(region->top)) : pipe->bayerPhase;
    pipe->roi = region;
    // Stored as at least 1, so later code can compare with 1 to recognise an unbinned frame even
    // when the caller passed 0.
    pipe->binning = bin > 1 ? bin : 1;
    pitch = samplePitch<T>(std::size_t(pipe->comp) * std::size_t(width));
    return true;
}

template <typename T> void FrameRun<T>::takeOwnTables()
{
    // Stages read this member and not the context's current set. Without the refresh, the
    // white-balance stage that follows would still apply the gains from before the measurement.
    tables = pipe->kernels.lut.tables();
}

template <typename T> bool FrameRun<T>::stopped() const
{
    // Relaxed order is enough for polling a lone flag. It orders no other data, so code here must
    // not rely on anything the stopping thread wrote before setting it.
    return pipe->workers.StopRequest.load(std::memory_order_relaxed) != 0;
}

template <typename T> void FrameRun<T>::report(PlStage stage) const
{
    if (pipe->kernels.stageObserver)
        pipe->kernels.stageObserver(stage);
}

// Picks the working image and the outputs from the sample width and the buffers given. When no
// branch fits, all three pointers stay null; the raw and mono paths then end after their work on
// the received samples.
template <typename T> void FrameRun<T>::chooseBuffers(uint8_t* out, uint16_t* wideOut)
{
    if constexpr (sizeof(T) == 1) {
        (void)wideOut;
        image = out;
        out8 = out;
    } else if (wideOut) {
        image = wideOut;
        out16 = wideOut;
        // Both outputs may be wanted at once: the stages run in the wide buffer, and out8, if not
        // null, can receive a narrowed copy afterwards.
        out8 = out;
    } else if (out && !pipe->wideImage.empty()) {
        // The pipeline's own wide buffer is only a workspace here. out16 stays null, so the output
        // stage handles just the narrowed 8-bit image.
        image = pipe->wideImage.data();
        out8 = out;
    } else if (out) {
        // A wide output format handed over as the only output.
        image = reinterpret_cast<T*>(out);
        out16 = reinterpret_cast<uint16_t*>(out);
    }
}

template <typename T> void FrameRun<T>::processCallback(char stage)
{
    const DemosaicContext<T>& dc = pipe->demosaic;
    // The pointer is called without a test, so callers must check that a callback is set before
    // they ask for this step.
    dc.processCallback(stage, still, kFourCCMono, width, height, data, pipe->format, dc.processContext);
}

template <typename T> bool FrameRun<T>::calibrate(const FrameInfo* info, bool rgb)
{
    if (still)
        return true;
    CalibFrame<T> frame;
    frame.data = rgb ? image : data;
    frame.width = width;
    frame.height = height;
    // Mono and colour images have no Bayer pattern, so their calibration is told there is no phase
    // instead of being given the sensor's.
    frame.phase = rgb || pipe->isMono() ? kPhaseNone : phase;
    frame.rgb = rgb;
    if (info) {
        // The public leading part of the frame information carries the flags.
        PharnoxFrameInfoV2 head;
        // Copying the bytes avoids reading the object through an unrelated type. It requires that
        // the frame information begins with the PharnoxFrameInfoV2 layout and is at least that
        // long.
        std::memcpy(&head, reinterpret_cast<const unsigned char*>(info), sizeof(head));
        frame.dark = (head.flag & kFrameInfoDark) != 0;
    }
    PlCalibration<T>& c = pipe->calib;
    struct Kind {
        CalibKindId id;
        PlStage capture, apply;
        bool capturing;
    };
    // The capturing flags are read once, before any capture runs, so a capture that ends during
    // this frame does not alter the list being walked.
    const Kind kinds[] = {
        {CalibKindId::kFfc, PlStage::kFfcCapture, PlStage::kFfcApply, c.ffc.capturing.load() != 0},
        {CalibKindId::kDfc, PlStage::kDfcCapture, PlStage::kDfcApply, c.dfc.capturing.load() != 0},
        {CalibKindId::kFpnc, PlStage::kFpncCapture, PlStage::kFpncApply, c.fpnc.capturing.load() != 0},
    };
    // For each kind the capture step comes before the apply step, so a capture sees samples not
    // yet corrected by its own kind but already past the steps of the kinds before it. The DFC
    // capture, for example, follows the FFC correction. Reordering the array changes what is
    // captured.
    for (const Kind& k : kinds) {
        if (!run(k.capture, k.capturing, [&] { CalibCapture(pipe, k.id, frame); }))
            return false;
        // CalibApplies is asked only after this kind's capture step has returned, so its answer
        // reflects the state the capture left behind.
        if (!run(k.apply, CalibApplies(pipe, k.id, frame), [&] { CalibApply(pipe, k.id, frame); }))
            return false;
    }
    return true;
}

template <typename T> void FrameRun<T>::reportBlackBalance()
{
    pipe->callbacks.blackBalance(pipe->frame.param.BlackLevel.data());
}

template <typename T> bool FrameRun<T>::blackLevelWanted(bool mono) const
{
    const auto& l = pipe->frame.param.BlackLevel;
    // When the camera handles the black level, subtracting it again here would darken the image
    // twice.
    if (pipe->caps.blackLevelByCamera)
        return false;
    // Mono uses the first level only. For colour the three are combined with OR, so levels 0, 0
    // and 5 are enough to run the stage.
    return mono ? l[0] != 0 : (l[0] | l[1] | l[2]) != 0;
}

template <typename T> bool FrameRun<T>::rawLutWanted() const
{
    // Both a table and bit 2 of the flags are needed: with a table set, flags 0x05 turn the stage
    // on and 0x03 leave it off.
    return pipe->frame.template rawLut<T>() != nullptr && (pipe->frame.param.LutFlags & 0x04) != 0;
}

template <typename T> void FrameRun<T>::applyRawLut(bool plainOnly)
{
    const T* table = pipe->frame.template rawLut<T>();
    const uint32_t generation = pipe->frame.RawLutGeneration;
    // The plain loop runs when the IPP variant is not allowed or returns false. That variant must
    // leave the samples untouched when it fails, otherwise the table would be applied on top of a
    // partial result.
    if (!(!plainOnly && pipe->ipplut && ApplyRawLutIpp(pipe->kernels.lut, table, generation, width, height, data)))
        ApplyRawLut(table, width, height, data);
}

template <typename T> void FrameRun<T>::applyWbLut(bool raw)
{
    const T* const wb[3] = {tables->WbLuts[0].data(), tables->WbLuts[1].data(), tables->WbLuts[2].data()};
    // Raw samples hold one colour each, so the phase selects the table; the image form has all
    // colours in a pixel and needs the channel order instead.
    if (raw)
        ApplyWbLutRaw(phase, wb, width, height, data);
    else
        ApplyWbLutRgb(wb, width, height, image, pipe->comp, pipe->ColorBGR != 0);
}

template <typename T> bool FrameRun<T>::outlierWanted() const
{
    const PlImageParam& p = pipe->frame.param;
    // One non-zero threshold is enough to run the filter; with both at 0 it is skipped.
    return !pipe->caps.outlierOff && (p.DefectT1 != 0 || p.DefectT2 != 0);
}

template <typename T> void FrameRun<T>::outlierOutput()
{
    const uint8_t t1 = pipe->frame.param.DefectT1, t2 = pipe->frame.param.DefectT2;
    if constexpr (sizeof(T) == 1) {
        // Anything but 4 is treated as three samples a pixel, so callers test comp >= 3 first; a
        // one-sample image would be read beyond its rows.
        if (pipe->comp == 4)
            OutlierFilterRgb32(image, width, height, t1, t2);
        else
            OutlierFilterRgb24(image, width, height, t1, t2);
    } else {
        if (pipe->comp == 4)
            OutlierFilterRgb64(image, width, height, t1, t2);
        else
            OutlierFilterRgb48(image, width, height, t1, t2);
    }
}

// Gathers what the middle stages need into the job shared through the pipeline. It has to run
// after the frame's last change of tables and before runBands, and not while bands are still
// reading the job.
template <typename T> void FrameRun<T>::fillBandJob(bool monochrome)
{
    PlBandJob<T>& job = pipe->kernels.band;
    const PlImageParam& p = pipe->frame.param;
    job.width = width;
    job.pitch = pitch;
    job.tables = tables;
    job.params = lutParamsOf(pipe->frame);
    job.params.MonochromeEnable = monochrome ? 1 : 0;
    job.vignetTable = pipe->kernels.vignet.current();
    // current() is read once and kept in the job, so the null test here and the later use refer to
    // the same table. A frame with a region gets no vignetting.
    job.vignet = region == nullptr && p.VignetEnable != 0 && job.vignetTable != nullptr;
    job.color = true;
    job.histogram = histogram;
    job.level = levelStageWanted(pipe, monochrome);
    job.tone = toneStageWanted(pipe);
}

template <typename T> void FrameRun<T>::publishHistogram(bool gray)
{
    // Every band, the frame driver's included, counted into its own set.
    publishBandHistograms(pipe->kernels.histogram, int(bands), gray);
}

template <typename T> void FrameRun<T>::histogramCallback()
{
    const PlImageState& f = pipe->frame;
    if (!f.histogramCallback)
        return;
    // The record is copied under the mutex and passed on after its release, so a slow callback
    // does not hold up other users of the record, and one that leads back to the same mutex cannot
    // deadlock. The pointers refer to this local copy and are valid only during the call.
    std::array<std::array<float, 256>, 4> copy;
    {
        std::lock_guard<std::mutex> guard(pipe->kernels.histogram.HistogramMutex);
        copy = pipe->kernels.histogram.HistogramRecord;
    }
    f.histogramCallback(copy[0].data(), copy[1].data(), copy[2].data(), copy[3].data(), f.histogramContext);
}

template <typename T> bool FrameRun<T>::histogramV2Wanted() const
{
    // The limiter is asked only when a callback is set, so frames without one do not use up its
    // passes. A missing limiter means every frame qualifies.
    return pipe->frame.histogramCallbackV2 && (!pipe->HistogramV2Limiter || pipe->HistogramV2Limiter->Pass());
}

template <typename T> void FrameRun<T>::histogramV2(bool gray)
{
    const PlImageState& f = pipe->frame;
    CalcHistogramV2(pipe->kernels.lut, image, width, height, gray, f.histogramCallbackV2, f.histogramContextV2);
}

template <typename T> bool FrameRun<T>::narrowWanted(bool mono) const
{
    if constexpr (sizeof(T) == 1) {
        (void)mono;
        return false;
    } else {
        const uint32_t f = pipe->rgb;
        const bool wide = f == kOutRgb48 || f == kOutRgb64 || (mono && f == kOutGray16);
        // An 8-bit copy is made only if there is a separate buffer for it and the output format is
        // not wide. Comparing the addresses keeps the image from being narrowed onto itself.
        return out8 != nullptr && !wide && reinterpret_cast<uint8_t*>(image) != out8;
    }
}

template <typename T> void FrameRun<T>::narrow()
{
    if constexpr (sizeof(T) == 2)
        NarrowTo8(image, out8, width, height, pipe->comp, pipe->bitdepth, pipe->simd != 0);
}

template <typename T> void FrameRun<T>::output(bool grey, bool narrowed)
{
    // The 8-bit build works directly in out8. The 16-bit build passes it only after narrow() has
    // filled it, since mirroring or turning it earlier would work on stale bytes.
    uint8_t* image8 = sizeof(T) == 1 || narrowed ? out8 : nullptr;
    ApplyOutput(pipe->kernels.output, image8, out16, width, height, grey);
    // Widening comes last because the output stage of this build works on 8-bit samples.
    if (sizeof(T) == 1 && out8 != nullptr && plOutWide(pipe->rgb))
        widen(out8, quarterTurned());
}

template <typename T> bool FrameRun<T>::quarterTurned() const
{
    // Only quarter turns exchange width and height, so the other output flags do not matter here.
    return (pipe->kernels.output.PlFlags & (kOutputRotate90 | kOutputRotate270)) != 0;
}

template <typename T> void FrameRun<T>::widen(uint8_t* finished, bool turned) const
{
    // For a 1920 x 1080 frame turned on its side, the rows are walked as 1080 x 1920. The buffer
    // needs room for two bytes a sample, as the image grows in place.
    WidenTo16(finished, turned ? height : width, turned ? width : height, pipe->comp);
}

// ---------------------------------------------------------------------------

template <typename T> void PL_ProcessRaw(PlPipe<T>* pipe, T* data, uint8_t* out, uint16_t* wideOut,
                                         const PlRect* region, uint8_t bin, uint8_t still, const FrameInfo* info)
{
    FrameRun<T> f;
    if (!f.start(pipe, data, region, bin, still))
        return;
    f.chooseBuffers(out, wideOut);
    // A reference into pipe->frame, which start has just refreshed, so a change a stage makes to
    // the frame's own settings shows in the later reads.
    const PlImageParam& p = pipe->frame.param;
    const bool callback = pipe->demosaic.processCallback != nullptr;

    if (!f.run(PlStage::kProcessCallbackF, callback, [&] { f.processCallback('F'); }))
        return;
    if (!f.calibrate(info, false))
        return;
    // The 'F' callback saw the samples as received; this one gets the same buffer after the
    // calibration steps.
    if (!f.run(PlStage::kProcessCallbackB, callback, [&] { f.processCallback('B'); }))
        return;
    // exchange takes and clears the request in one step, so one request serves one frame and a
    // request set right after it waits for the next. The measurement precedes the subtraction
    // below because it has to see samples that still contain the black level.
    if (!f.run(PlStage::kBlackBalanceOnce, pipe->bbRequest.exchange(0) != 0, [&] {
            BBInitRaw(pipe, data, region, pipe->binning, f.phase);
            f.reportBlackBalance();
        }))
        return;
    if (!f.run(PlStage::kBlackLevel, f.blackLevelWanted(false),
               [&] { SubBlackBalanceRaw(f.phase, p.BlackLevel.data(), f.width, f.height, data); }))
        return;
    // The gains are measured on samples whose black level is already gone, as an offset would
    // distort the channel ratios. The new tables are taken before the callback is told and before
    // the next stage is decided on them.
    if (!f.run(PlStage::kAutoWhiteBalance, !still && AwbDue(pipe), [&] {
            WBInitRaw(pipe, data, region, pipe->binning, f.phase);
            f.takeOwnTables();
            NotifyWhiteBalance(pipe);
        }))
        return;
    if (!f.run(PlStage::kWbLut, wbLutWanted(pipe, *f.tables), [&] { f.applyWbLut(true); }))
        return;
    if (!f.run(PlStage::kRawLut, f.rawLutWanted(), [&] { f.applyRawLut(false); }))
        return;
    // Without a working image the frame ends here, with the raw stages already applied to the
    // received samples.
    if (!f.image)
        return;
    if (!f.run(PlStage::kDemosaic, true, [&] {
            const uint8_t method = still ? p.StillDemosaic : p.VideoDemosaic;
            Demosaic(pipe->demosaic, still, f.phase, pipe->PhaseChannelTable.data(), method, f.width, f.height, data,
                     f.image);
        }))
        return;
    // Catches a stop raised during demosaic before the bands start on the image.
    if (f.stopped())
        return;
    const bool monochrome = p.MonochromeEnable != 0;
    // runBands works from this job, so it is filled first, after any white balance of this frame.
    // The number of bands returned tells publishHistogram how many sets of counts to merge.
    f.fillBandJob(monochrome);
    f.bands = runBands(pipe, f.image, f.height);
    if (f.histogram) {
        // Keeps the counts of an abandoned frame from being published as if they were complete.
        if (f.stopped())
            return;
        f.publishHistogram(monochrome);
        pipe->HistogramPending = 0;
        if (!f.run(PlStage::kHistogramCallback, pipe->frame.histogramCallback != nullptr,
                   [&] { f.histogramCallback(); }))
            return;
    }
    if (!f.run(PlStage::kHistogramV2, f.histogramV2Wanted(), [&] { f.histogramV2(monochrome); }))
        return;
    // Sharpening looks at neighbouring pixels, so it runs on the whole image after the bands have
    // finished, not inside them.
    if (!f.run(PlStage::kUnsharpMask, pipe->frame.UsmStrength != 0,
               [&] { ApplyUSM(pipe->kernels.usm, f.image, f.width, f.height); }))
        return;
    if (!f.run(PlStage::kOutlierOutput, f.outlierWanted() && pipe->comp >= 3, [&] { f.outlierOutput(); }))
        return;
    // From here on no stop is checked, so a frame that gets this far is always carried through to
    // its output. The rectangle is drawn after the sharpening and outlier filters, which would
    // otherwise alter its lines.
    f.step(PlStage::kAuxRect, pipe->frame.ShowAuxRect != 0 && !still,
           [&] { DrawAuxRect(pipe->kernels.output, f.image, f.width, f.height, pipe->upsidedown != 0); });
    // Decided once and used twice: to run the conversion and to tell the output stage whether out8
    // holds this frame.
    const bool narrowed = f.narrowWanted(false);
    f.step(PlStage::kNarrow, narrowed, [&] { f.narrow(); });
    f.step(PlStage::kOutput, true, [&] { f.output(monochrome, narrowed); });
}

template <typename T> void PL_ProcessMono(PlPipe<T>* pipe, T* data, uint8_t* out, uint16_t* wideOut,
                                          const PlRect* region, uint8_t bin, uint8_t still, const FrameInfo* info)
{
    FrameRun<T> f;
    if (!f.start(pipe, data, region, bin, still))
        return;
    f.chooseBuffers(out, wideOut);
    const PlImageParam& p = pipe->frame.param;
    const bool callback = pipe->demosaic.processCallback != nullptr;

    if (!f.run(PlStage::kProcessCallbackF, callback, [&] { f.processCallback('F'); }))
        return;
    if (!f.calibrate(info, false))
        return;
    if (!f.run(PlStage::kProcessCallbackB, callback, [&] { f.processCallback('B'); }))
        return;
    if (!f.run(PlStage::kBlackBalanceOnce, pipe->bbRequest.exchange(0) != 0, [&] {
            BBInitMono(pipe, data, region, pipe->binning);
            f.reportBlackBalance();
        }))
        return;
    // Mono has a single level, so true limits the test to the first entry, the only one
    // subtracted.
    if (!f.run(PlStage::kBlackLevel, f.blackLevelWanted(true),
               [&] { subMonoBlack(f.width, f.height, data, p.BlackLevel[0], pipe->simd != 0); }))
        return;
    if (!f.run(PlStage::kRawLut, f.rawLutWanted(), [&] { f.applyRawLut(false); }))
        return;
    // Runs before expansion, while each pixel is one sample; afterwards the same value would be
    // repeated across the components.
    if (!f.run(PlStage::kOutlierRaw, f.outlierWanted(),
               [&] { OutlierFilter(data, f.width, f.height, p.DefectT1, p.DefectT2); }))
        return;
    if (!f.image)
        return;
    if (!f.run(PlStage::kExpandMono, true,
               [&] { ExpandMono(pipe->demosaic, still, f.width, f.height, data, f.image); }))
        return;
    // The local shared pointer keeps the table alive through the stage even if another one
    // replaces it meanwhile.
    const std::shared_ptr<const VignetTable> vignet = pipe->kernels.vignet.current();
    if (!f.run(PlStage::kVignet, region == nullptr && p.VignetEnable != 0 && vignet != nullptr, [&] {
            ApplyVignet(*vignet, f.image, f.width, 0, f.height, pipe->comp, pipe->bitdepth, pipe->ColorBGR != 0);
        }))
        return;
    // The tone table is applied here unless the model has kModelIspWb and cpulut is 0. With the
    // flag set and cpulut 1 it still runs on the host.
    const bool hostLut = (pipe->modelFlags() & kModelIspWb) == 0 || pipe->caps.cpulut != 0;
    const bool toneLut = hostLut && (p.Contrast != 0 || p.Gamma != 100 || p.Brightness != 0);
    // With four workers this is 4, one past the indexes 0 to 3, and it serves the stages run by
    // the frame's own thread.
    const int slot = int(pipe->workers.count);
    if (!f.run(PlStage::kToneLut, toneLut, [&] {
            LutContext<T>& lut = pipe->kernels.lut;
            if (!(pipe->ipplut && ApplyLutIpp(lut, *f.tables, f.width, f.height, f.image, slot)))
                ApplyGrayLut(f.tables->ToneLut.data(), f.width, f.height, f.image, pipe->comp);
        }))
        return;
    if (f.histogram) {
        if (!f.run(PlStage::kHistogram, true, [&] {
                HistogramState& h = pipe->kernels.histogram;
                // For an unbinned frame of such a model the histogram is read from the received
                // buffer instead of counted. It lies 64 bytes past the samples: at byte 307264 for
                // 640 x 480 in 8 bits, and at 614464 in 16 bits. The buffer must therefore extend
                // beyond the image.
                if (f.pipe->binning == 1 && (pipe->modelFlags() & kModelLevelRange) != 0) {
                    const auto* block = reinterpret_cast<const uint8_t*>(data) +
                                        std::size_t(f.width) * std::size_t(f.height) * sizeof(T) + 64;
                    // The guard ends with this block, before histogramCallback locks the same
                    // mutex; holding it longer would deadlock.
                    std::lock_guard<std::mutex> guard(h.HistogramMutex);
                    IspHistogramToFloat(block, h.HistogramRecord[0].data(), h.HistogramRecord[1].data(),
                                        h.HistogramRecord[2].data(), h.HistogramRecord[3].data());
                } else {
                    CalcHistogram(pipe->kernels.lut, h, true, f.image, f.width, f.height, true, h.BandHistograms[0]);
                }
            }))
            return;
        f.step(PlStage::kHistogramCallback, pipe->frame.histogramCallback != nullptr,
               [&] { f.histogramCallback(); });
    }
    // Counted before the level stage in this path, so the callback sees values that the level
    // tables have not yet changed.
    if (!f.run(PlStage::kHistogramV2, f.histogramV2Wanted(), [&] { f.histogramV2(true); }))
        return;
    if (!f.run(PlStage::kLevel, levelStageWanted(pipe, true),
               [&] { levelStage(pipe, *f.tables, true, f.image, f.width, f.height, slot, false); }))
        return;
    if (!f.run(PlStage::kUnsharpMask, pipe->frame.UsmStrength != 0,
               [&] { ApplyUSM(pipe->kernels.usm, f.image, f.width, f.height); }))
        return;
    f.step(PlStage::kAuxRect, pipe->frame.ShowAuxRect != 0 && !still,
           [&] { DrawAuxRect(pipe->kernels.output, f.image, f.width, f.height, pipe->upsidedown != 0); });
    const bool narrowed = f.narrowWanted(true);
    f.step(PlStage::kNarrow, narrowed, [&] { f.narrow(); });
    f.step(PlStage::kOutput, true, [&] { f.output(true, narrowed); });
}

void PL_ProcessRgb(PlPipe<uint8_t>* pipe, uint8_t* image, const PlRect* region, uint8_t bin, const uint8_t* data,
                   const FrameInfo* info, uint8_t still)
{
    FrameRun<uint8_t> f;
    // The null test comes first, so a missing image consumes no histogram request. The image is
    // passed as the received data too, because this path works in place from start to end.
    if (!image || !f.start(pipe, image, region, bin, still))
        return;
    f.chooseBuffers(image, nullptr);
    const PlImageParam& p = pipe->frame.param;
    if (!f.calibrate(info, true))
        return;
    if (!f.run(PlStage::kBlackBalanceOnce, pipe->bbRequest.exchange(0) != 0, [&] {
            BBInitBmp(pipe, image, region, pipe->binning, data);
            f.reportBlackBalance();
        }))
        return;
    if (!f.run(PlStage::kBlackLevel, f.blackLevelWanted(false), [&] {
            SubBlackBalanceRgb(p.BlackLevel.data(), f.width, f.height, image, pipe->comp, pipe->ColorBGR != 0);
        }))
        return;
    if (!f.run(PlStage::kAutoWhiteBalance, !still && AwbDue(pipe), [&] {
            WBInitBmp(pipe, image, region, pipe->binning, data);
            f.takeOwnTables();
            NotifyWhiteBalance(pipe);
        }))
        return;
    if (!f.run(PlStage::kWbLut, wbLutWanted(pipe, *f.tables), [&] { f.applyWbLut(false); }))
        return;
    // The raw table is applied to the colour samples here, since this path never has Bayer samples
    // to apply it to.
    if (!f.run(PlStage::kRawLut, f.rawLutWanted(),
               [&] { ApplyCurve(pipe->frame.rawLut<uint8_t>(), f.width, f.height, image, pipe->comp); }))
        return;
    const bool monochrome = p.MonochromeEnable != 0;
    f.fillBandJob(monochrome);
    // The job serves as a set of decisions only: the stages below run one after another over the
    // whole image and not through runBands.
    const PlBandJob<uint8_t>& job = pipe->kernels.band;
    // job.vignet is true only with a non-null table, which makes the dereference in the body
    // valid.
    if (!f.run(PlStage::kVignet, job.vignet, [&] {
            ApplyVignet(*job.vignetTable, image, f.width, 0, f.height, pipe->comp, pipe->bitdepth, pipe->ColorBGR != 0);
        }))
        return;
    if (!f.run(PlStage::kColor, true,
               [&] {
                   ApplyColor(pipe->kernels.lut, *f.tables, job.params, dllCfg().PipelineMatrix, image, f.width,
                              f.height);
               }))
        return;
    if (f.histogram) {
        if (!f.run(PlStage::kHistogram, true, [&] {
                HistogramState& h = pipe->kernels.histogram;
                // The whole image is counted by one thread, so the first band's set is enough.
                CalcHistogram(pipe->kernels.lut, h, monochrome, image, f.width, f.height, true, h.BandHistograms[0]);
            }))
            return;
        f.step(PlStage::kHistogramCallback, pipe->frame.histogramCallback != nullptr,
               [&] { f.histogramCallback(); });
    }
    if (!f.run(PlStage::kHistogramV2, f.histogramV2Wanted(), [&] { f.histogramV2(monochrome); }))
        return;
    const int slot = int(pipe->workers.count);
    if (!f.run(PlStage::kLevel, job.level,
               [&] { levelStage(pipe, *f.tables, monochrome, image, f.width, f.height, slot, false); }))
        return;
    if (!f.run(PlStage::kToneCurve, job.tone,
               [&] { toneStage(pipe, *f.tables, job.params, image, f.width, f.height, slot, false); }))
        return;
    if (!f.run(PlStage::kUnsharpMask, pipe->frame.UsmStrength != 0,
               [&] { ApplyUSM(pipe->kernels.usm, image, f.width, f.height); }))
        return;
    if (!f.run(PlStage::kOutlierOutput, f.outlierWanted() && pipe->comp >= 3, [&] { f.outlierOutput(); }))
        return;
    f.step(PlStage::kAuxRect, pipe->frame.ShowAuxRect != 0 && !still,
           [&] { DrawAuxRect(pipe->kernels.output, image, f.width, f.height, true); });
    // false does not withhold the image: the 8-bit build passes out8 to the output stage whatever
    // this argument says.
    f.step(PlStage::kOutput, true, [&] { f.output(monochrome, false); });
}

// ---------------------------------------------------------------------------

bool RgbInputToRows(uint8_t format, const uint8_t* src, uint8_t* dst, int width, int height, int comp)
{
    // Refused sizes and component counts leave dst unwritten. Converting to size_t before
    // multiplying below keeps large images from overflowing int.
    if (width < 1 || height < 1 || (comp != 3 && comp != 4))
        return false;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t packed = pixels * 3;
    switch (format) {
    case kFormatRgb888:
        // The source may already be in dst, in which case only the row spreading remains; memmove
        // also allows a partial overlap.
        if (src != dst)
            std::memmove(dst, src, packed);
        break;
    case kFormatVuyy:
        VuyyToRgb(src, dst, width, height);
        break;
    case kFormatUyvy:
        UyvyToRgb(src, dst, width, height);
        break;
    default:
        return false;
    }
    // The YUV formats share colour between two pixels, so an odd total leaves one without a
    // partner, and it is set to black. For 3 x 3 pixels the packed size is 27 and bytes 24 to 26
    // are cleared.
    if (format != kFormatRgb888 && (pixels & 1))
        std::memset(dst + packed - 3, 0, 3);
    // Spread the packed rows to their padded pitch from the end back, so no
    // row is overwritten before it has moved.
    const std::size_t pitch = samplePitch<uint8_t>(std::size_t(comp) * std::size_t(width));
    // The test comes before the decrement, so the unsigned counter visits height - 1 down to 0
    // without wrapping inside the body. dst needs room for pitch times height bytes, more than the
    // packed image takes.
    for (std::size_t y = std::size_t(height); y-- > 0;) {
        const uint8_t* from = dst + y * std::size_t(width) * 3;
        uint8_t* to = dst + y * pitch;
        if (comp == 3) {
            std::memmove(to, from, std::size_t(width) * 3);
            continue;
        }
        // Within a row the pixels also move from the end back. In row 0, pixel 1 is read from
        // bytes 3 to 5 and written to 4 to 7, so its values are saved in locals before the first
        // write, and pixel 0 in bytes 0 to 2 is still intact.
        for (std::size_t x = std::size_t(width); x-- > 0;) {
            const uint8_t b = from[3 * x], g = from[3 * x + 1], r = from[3 * x + 2];
            to[4 * x] = b;
            to[4 * x + 1] = g;
            to[4 * x + 2] = r;
            to[4 * x + 3] = 0;
        }
    }
    return true;
}

std::size_t PL_OutputBytes(int width, int height, int comp, int sampleBytes)
{
    // Sizes that cannot hold an image give 0. Every sample size above 1 is counted as 16-bit.
    if (width < 1 || height < 1 || comp < 1 || sampleBytes < 1)
        return 0;
    return sampleBytes == 1 ? rotateScratchBytes<uint8_t>(width, height, comp)
                            : rotateScratchBytes<uint16_t>(width, height, comp);
}

// Instantiating the whole struct compiles each member for both sample types, so calls that fit
// only one of them have to stay behind if constexpr. PL_ProcessRgb is an ordinary 8-bit function
// and needs no entry.
#define PHARNOX_FRAME_PATHS_INSTANTIATE(T)                                                                             \
    template struct FrameRun<T>;                                                                                       \
    template void syncKernels<T>(PlPipe<T>*);                                                                          \
    template void PL_ProcessRaw<T>(PlPipe<T>*, T*, uint8_t*, uint16_t*, const PlRect*, uint8_t, uint8_t,               \
                                   const FrameInfo*);                                                                  \
    template void PL_ProcessMono<T>(PlPipe<T>*, T*, uint8_t*, uint16_t*, const PlRect*, uint8_t, uint8_t,              \
                                    const FrameInfo*);

PHARNOX_FRAME_PATHS_INSTANTIATE(uint8_t)
PHARNOX_FRAME_PATHS_INSTANTIATE(uint16_t)

}  // namespace pharnox
