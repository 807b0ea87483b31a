// Worker threads, the band split of a frame and the band stages.
#include "pipeline/frame_workers.h"

#include <system_error>

#include "imaging/color_stage.h"
#include "imaging/lut_apply.h"
#include "imaging/tone_curve.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// The load is relaxed because only the flag's own value matters; nothing else is read on the
// strength of it.
template <typename T> bool stopRequested(const PlPipe<T>* pipe)
{
    return pipe->workers.StopRequest.load(std::memory_order_relaxed) != 0;
}

// The observer is optional. RunBand calls this for the frame driver's band only, so the bands of
// one frame never enter the observer side by side.
template <typename T> void report(PlPipe<T>* pipe, PlStage stage)
{
    if (pipe->kernels.stageObserver)
        pipe->kernels.stageObserver(stage);
}

}  // namespace

// Index 3 is the pair used for grey rendering. Colour looks at all four pairs, and one of them off
// 0..255 is enough: LevelHigh[1] = 254 alone gives true in colour and false in grey.
template <typename T> bool levelStageWanted(const PlPipe<T>* pipe, bool grey)
{
    if (pipe->modelFlags() & kModelLevelRange)
        return false;
    const PlImageParam& p = pipe->frame.param;
    if (grey)
        return p.LevelLow[3] != 0 || p.LevelHigh[3] != 255;
    for (int i = 0; i < 4; ++i)
        if (p.LevelLow[i] != 0 || p.LevelHigh[i] != 255)
            return true;
    return false;
}

// With kModelIspWb set, the host applies the curve only if caps.cpulut is also set; CurveSupport
// is required in both cases.
template <typename T> bool toneStageWanted(const PlPipe<T>* pipe)
{
    const LutContext<T>& lut = pipe->kernels.lut;
    return lut.CurveSupport != 0 && ((pipe->modelFlags() & kModelIspWb) == 0 || pipe->caps.cpulut != 0);
}

// Tries the imaging-primitive form first and falls back to the plain table walk when that form is
// off, excluded by plainOnly, or returns false. A false return must mean the samples are
// untouched, or the level would be applied twice.
template <typename T>
void levelStage(PlPipe<T>* pipe, const LutTables<T>& t, bool grey, T* image, int width, int rows, int slot,
                bool plainOnly)
{
    LutContext<T>& lut = pipe->kernels.lut;
    const bool primitive = !plainOnly && pipe->ipplut != 0;
    // A one-sample image has only the grey table to go through.
    if (grey || pipe->comp == 1) {
        if (!(primitive && ApplyGrayLevelIpp(lut, t, width, rows, image, slot)))
            ApplyGrayLut(t.GrayLevelLut.data(), width, rows, image, pipe->comp);
        return;
    }
    if (!(primitive && ApplyLevelIpp(lut, t, width, rows, image, slot)))
        ApplyChannelLut(t.ChannelLevelLuts[0].data(), t.ChannelLevelLuts[1].data(), t.ChannelLevelLuts[2].data(),
                        width, rows, image, pipe->comp, pipe->ColorBGR != 0);
}

// Follows the same primitive-then-plain order as levelStage. The curve is looked up only for the
// plain form, and a null curve leaves the image as it is.
template <typename T>
void toneStage(PlPipe<T>* pipe, const LutTables<T>& tables, const LutParams& params, T* image, int width, int rows,
               int slot, bool plainOnly)
{
    LutContext<T>& lut = pipe->kernels.lut;
    if (!plainOnly && pipe->ipplut != 0 && ApplyCurveIpp(lut, tables, params, width, rows, image, slot))
        return;
    const T* curve = GetToneCurve(lut, tables, params);
    if (!curve)
        return;
    // The curve maps three samples a pixel; a one-sample image has one.
    if (pipe->comp == 1)
        ApplyGrayLut(curve, width, rows, image, 1);
    else
        ApplyCurve(curve, width, rows, image, pipe->comp);
}

// The stage order is part of the result: the histogram counts samples after vignetting and colour
// but before level and tone. Workers and the frame driver run this at the same time on separate
// rows, so a stage added here may write only to its own rows and to data chosen by slot.
template <typename T>
void RunBand(PlPipe<T>* pipe, T* image, uint32_t firstRow, uint32_t rows, uint32_t slot, bool worker)
{
    PlKernels<T>& k = pipe->kernels;
    const PlBandJob<T>& job = k.band;
    const int width = job.width;
    // A stage runs unless the frame is being abandoned; the frame driver's
    // band tells the observer.
    auto begin = [&](PlStage stage) {
        // A stop is noticed only between stages; a stage that has begun finishes its rows. Each
        // condition below calls begin last, so the observer hears only of stages that really run.
        if (stopRequested(pipe))
            return false;
        if (!worker)
            report(pipe, stage);
        return true;
    };
    // Each band counts into its own set, which is why no lock is needed while counting.
    HistogramCounts& counts = k.histogram.BandHistograms[slot];
    if (rows == 0) {
        // An empty band still contributes its (empty) histogram set.
        if (job.histogram)
            CalcHistogram(k.lut, k.histogram, job.params.MonochromeEnable != 0, image, width, 0, false, counts);
        return;
    }
    // firstRow is the band's row in the whole image, not 0, because the gain depends on the
    // pixel's place in the frame.
    if (job.vignet && job.vignetTable && begin(PlStage::kVignet))
        ApplyVignet(*job.vignetTable, image, width, int32_t(firstRow), int32_t(rows), pipe->comp, pipe->bitdepth,
                    pipe->ColorBGR != 0);
    if (job.color && begin(PlStage::kColor))
        ApplyColor(k.lut, *job.tables, job.params, dllCfg().PipelineMatrix, image, width, int(rows));
    if (job.histogram && begin(PlStage::kHistogram))
        CalcHistogram(k.lut, k.histogram, job.params.MonochromeEnable != 0, image, width, int(rows), false, counts);
    if (job.level && begin(PlStage::kLevel))
        levelStage(pipe, *job.tables, job.params.MonochromeEnable != 0, image, width, int(rows), int(slot), false);
    if (job.tone && begin(PlStage::kToneCurve))
        toneStage(pipe, *job.tables, job.params, image, width, int(rows), int(slot), false);
}

// Sleeps on its start event, runs one band per wake-up and counts itself off in pending. fetch_sub
// returns the value before the subtraction, so with three workers out they see 3, 2 and 1, and the
// one that sees 1 wakes the frame driver. A band cut short by StopRequest is still counted,
// otherwise runBands would wait forever.
template <typename T> void threadBottom(PlPipe<T>* pipe, uint32_t index)
{
    PHARNOX_TRACE("%s: <--", "threadBottom");
    PlWorkers<T>& w = pipe->workers;
    while (w.running.load()) {
        w.startEvents[index]->wait(plat::kInfinite);
        // PL_Stop clears running only while no frame's bands are out, so a
        // worker it wakes has no band to count.
        if (!w.running.load())
            break;
        // The band job, bandStart and bandRows are plain fields read without a lock. That works
        // because runBands fills them before it sets the start event and leaves them alone until
        // doneEvent.
        const uint32_t firstRow = index * pipe->kernels.band.rowsPerWorker;
        RunBand(pipe, w.bandStart[index], firstRow, w.bandRows[index], index, true);
        // The frame's own count decides who is last: nothing of this frame is
        // read after it, so a worker that is slow to get here can never count
        // toward the next frame.
        if (w.pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            w.doneEvent->set();
    }
    PHARNOX_TRACE("%s: -->", "threadBottom");
}

template <typename T> void PL_Start(PlPipe<T>* pipe, uint32_t cpuCount)
{
    PHARNOX_TRACE("%s", "PL_Start");
    if (!pipe || pipe->isMono() || cpuCount < 4 || (pipe->modelFlags() & kModelIspWb) != 0 || !pipe->threading)
        return;
    PlWorkers<T>& w = pipe->workers;
    if (w.running.load())
        return;
    const uint32_t wanted = cpuCount < 8 ? 1 : 3;
    PHARNOX_TRACE("%s: thread = %u", "PL_Start", wanted);
    // LUT table objects cached before a restart are built anew.
    pipe->kernels.lut.releaseBandSpecs();
    // Must be set before the first thread starts, since threadBottom tests it on entry and would
    // return at once.
    w.running.store(1);
    w.pending.store(0);
    w.count = 0;
    // Auto reset makes one set() release one wait, so the end of one frame's bands cannot satisfy
    // the wait of the next.
    w.doneEvent = std::make_unique<plat::Event>(plat::Event::Reset::Auto);
    for (uint32_t i = 0; i < wanted; ++i) {
        // The index comes from the count of started workers, not from i, so the slots in use stay
        // 0 .. count - 1 without gaps, as runBands expects. If the try with i = 1 fails, the one
        // with i = 2 takes index 1.
        const uint32_t index = w.count;
        w.desc[index] = {pipe, index};
        // The event has to exist before the thread does, because the worker waits on it straight
        // away.
        w.startEvents[index] = std::make_unique<plat::Event>(plat::Event::Reset::Auto);
        try {
            w.threads[index] = std::thread(threadBottom<T>, pipe, index);
        } catch (const std::system_error& e) {
            PHARNOX_LOG_ERROR("%s: thread %u, %s", "PL_Start", i, e.what());
            w.startEvents[index].reset();
            w.desc[index] = {};
            continue;
        }
        ++w.count;
    }
    // With no worker started, clearing running sends runBands down its one-band path and lets a
    // later PL_Start try again.
    if (w.count == 0) {
        w.running.store(0);
        w.doneEvent.reset();
    }
}

// The conditions mirror those of RunBand, so a stage added there needs its cost here. Vignetting,
// histogram and level together give 2 + 1 + 1 = 4.
template <typename T> uint32_t bandWork(const PlPipe<T>* pipe)
{
    const PlBandJob<T>& job = pipe->kernels.band;
    uint32_t work = 0;
    if (job.vignet && job.vignetTable)
        work += 2;  // the radius look-up and the gain per sample
    if (job.color)
        work += uint32_t(ColorStageCost(pipe->kernels.lut, job.params, dllCfg().PipelineMatrix));
    work += job.histogram ? 1 : 0;
    work += job.level ? 1 : 0;
    if (job.tone) {
        // The tone stage has nothing to do while no curve is in force.
        work += GetToneCurve(pipe->kernels.lut, *job.tables, job.params) != nullptr ? 1 : 0;
    }
    return work;
}

template <typename T> uint32_t bandsFor(const PlWorkers<T>& w, uint32_t work, int32_t width, uint32_t rows)
{
    // Formed in 64 bits, as 5 x 30000 x 30000 already exceeds 32. Work 4 on 1920 x 1080 is
    // 8,294,400; with minBandWork at 2,000,000 that pays for 4 bands, cut to 2 if only one worker
    // was started.
    const uint64_t total = uint64_t(work) * uint64_t(width > 0 ? width : 0) * rows;
    // Keeps a zero minBandWork from dividing by zero.
    const uint64_t least = w.minBandWork > 0 ? w.minBandWork : 1;
    const uint64_t bands = total / least;
    return bands < 1 ? 1 : (bands > w.count + 1 ? w.count + 1 : uint32_t(bands));
}

// The caller fills kernels.band first. On the worker path bandsMutex is held from the test of
// running until all bands have ended.
template <typename T> uint32_t runBands(PlPipe<T>* pipe, T* image, int32_t height)
{
    PlWorkers<T>& w = pipe->workers;
    PlBandJob<T>& job = pipe->kernels.band;
    const uint32_t rows = height > 0 ? uint32_t(height) : 0;
    std::unique_lock<std::mutex> lock(pipe->kernels.bandsMutex);
    // As many bands as the stages' work pays for: a frame whose band stages
    // have nothing to do, or little, wakes no worker or fewer.
    const uint32_t n = w.running.load() ? bandsFor(w, bandWork(pipe), job.width, rows) - 1 : 0;
    // No worker is involved, so the lock is dropped before the long work, and the whole image goes
    // through as slot 0.
    if (n == 0) {
        lock.unlock();
        job.rowsPerWorker = 0;
        RunBand(pipe, image, 0, rows, 0, false);
        return 1;
    }
    // 1079 rows on 4 bands: 1079 / 4 = 269, rounded down to 268. The workers take rows 0 to 803
    // and the frame driver the remaining 275.
    const uint32_t t = (rows / (n + 1)) & ~1u;
    job.rowsPerWorker = t;
    w.bandMono = job.params.MonochromeEnable;
    w.active = n;
    // Must hold the full count before any start event is set; a quick worker would otherwise count
    // down from a stale value and the last one would not be recognised.
    w.pending.store(n, std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
        w.bandRows[i] = t;
        // The pitch is in samples, not bytes, since image is a T pointer.
        w.bandStart[i] = image + job.pitch * std::size_t(i) * t;
    }
    for (uint32_t i = 0; i < n; ++i)
        w.startEvents[i]->set();
    // The frame driver uses slot n, next to the workers' 0 .. n - 1, so no histogram set or cache
    // slot is shared.
    RunBand(pipe, image + job.pitch * std::size_t(n) * t, n * t, rows - n * t, n, false);
    // Waited for even when the frame is being stopped: until then workers may still write to the
    // image and read the job.
    w.doneEvent->wait(plat::kInfinite);
    return n + 1;
}

// The template bodies live in this source file, so a function used from elsewhere links only if it
// is listed here for both sample types.
#define PHARNOX_FRAME_WORKERS_INSTANTIATE(T)                                                                           \
    template bool levelStageWanted<T>(const PlPipe<T>*, bool);                                                         \
    template bool toneStageWanted<T>(const PlPipe<T>*);                                                                \
    template void levelStage<T>(PlPipe<T>*, const LutTables<T>&, bool, T*, int, int, int, bool);                       \
    template void toneStage<T>(PlPipe<T>*, const LutTables<T>&, const LutParams&, T*, int, int, int, bool);            \
    template void RunBand<T>(PlPipe<T>*, T*, uint32_t, uint32_t, uint32_t, bool);                                      \
    template void threadBottom<T>(PlPipe<T>*, uint32_t);                                                               \
    template void PL_Start<T>(PlPipe<T>*, uint32_t);                                                                   \
    template uint32_t runBands<T>(PlPipe<T>*, T*, int32_t);                                                            \
    template uint32_t bandWork<T>(const PlPipe<T>*);                                                                   \
    template uint32_t bandsFor<T>(const PlWorkers<T>&, uint32_t, int32_t, uint32_t);

PHARNOX_FRAME_WORKERS_INSTANTIATE(uint8_t)
PHARNOX_FRAME_WORKERS_INSTANTIATE(uint16_t)

}  // namespace pharnox
