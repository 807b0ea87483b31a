// The still path: one image, single-threaded, plain table loops, no
// calibration, histograms or callbacks other than the 'F' process callback.
#include <vector>

#include "imaging/color_stage.h"
#include "imaging/demosaic.h"
#include "imaging/image_transforms.h"
#include "imaging/lut_apply.h"
#include "imaging/pixel_kernels.h"
#include "pipeline/black_balance.h"
#include "pipeline/frame_path_steps.h"
#include "pipeline/frame_paths.h"
#include "pipeline/frame_workers.h"
#include "pipeline/outlier_filter.h"
#include "pipeline/white_balance.h"
#include "sdk/global_settings.h"

namespace pharnox {

// Turns one buffer of received samples into a finished still on the calling thread. Black level,
// white balance and the raw table change raw samples in place in data; demosaic or mono expansion
// then fills the working image, and the later stages run on that image. The working image is
// either the caller's buffer or a 16-bit temporary that is narrowed at the end. syncKernels comes
// before any use of pipe->frame or the tables, because it replaces the settings the stages read.
template <typename T>
bool PL_ProcessStill(PlPipe<T>* pipe, T* data, uint8_t* out, int32_t bits, int32_t width, int32_t height)
{
    // An empty size or null data counts as done: true comes back and out stays untouched.
    if (width < 1 || height < 1 || !data)
        return true;
    FrameRun<T> f;
    f.pipe = pipe;
    f.data = data;
    f.still = 1;
    f.width = width;
    f.height = height;
    f.pitch = samplePitch<T>(std::size_t(pipe->comp) * std::size_t(width));
    syncKernels(pipe);
    f.tables = pipe->kernels.lut.tables();
    const PlImageParam& p = pipe->frame.param;
    // The bound is tested before the lookup, so a format past the table counts as not raw instead
    // of indexing beyond FormatIsRaw.
    const bool raw = pipe->format < kPixelFormatCount && FormatIsRaw[pipe->format] != 0;
    const bool mono = pipe->isMono();
    f.phase = raw ? pipe->bayerPhase : 4;

    std::vector<T> temporary;
    if constexpr (sizeof(T) == 2) {
        const uint32_t r = pipe->rgb;
        if (r != kOutGray16 && r != kOutRgb48 && r != kOutRgb64 && bits != 48 && bits != 64) {
            // Sized once: f.image points into this vector, so resizing it later would leave that
            // pointer dangling.
            temporary.assign(f.pitch * std::size_t(height), T(0));
            f.image = temporary.data();
        } else {
            f.image = reinterpret_cast<T*>(out);
        }
    } else {
        f.image = out;
    }

    f.step(PlStage::kProcessCallbackF, pipe->demosaic.processCallback != nullptr, [&] { f.processCallback('F'); });
    f.step(PlStage::kBlackLevel, f.blackLevelWanted(false), [&] {
        if (raw)
            SubBlackBalanceRaw(f.phase, p.BlackLevel.data(), width, height, data);
        else if (f.image)
            SubBlackBalanceRgb(p.BlackLevel.data(), width, height, f.image, pipe->comp, pipe->ColorBGR != 0);
    });
    f.step(PlStage::kWbLut, wbLutWanted(pipe, *f.tables) && (raw || f.image), [&] { f.applyWbLut(raw); });
    if (raw) {
        f.step(PlStage::kRawLut, f.rawLutWanted(), [&] { f.applyRawLut(true); });
        if (!f.image)
            return true;
        if (mono) {
            // Mono is filtered while a pixel is still one sample; the outlier stage on the
            // finished image excludes mono, so it is not filtered twice.
            f.step(PlStage::kOutlierRaw, f.outlierWanted(),
                   [&] { OutlierFilter(data, width, height, p.DefectT1, p.DefectT2); });
            f.step(PlStage::kExpandMono, true, [&] { ExpandMono(pipe->demosaic, 1, width, height, data, f.image); });
        } else {
            f.step(PlStage::kDemosaic, true, [&] {
                Demosaic(pipe->demosaic, 1, f.phase, pipe->PhaseChannelTable.data(), p.StillDemosaic, width, height,
                         data, f.image);
            });
        }
    }
    if (!f.image)
        return true;

    f.step(PlStage::kVignet, p.VignetEnable != 0, [&] {
        // Tables for this image's size only, gone with the still.
        VignetContext tables;
        CalcVignet(tables, p.VignetAmount, p.VignetMidPoint, width, height);
        if (const auto table = tables.current())
            ApplyVignet(*table, f.image, width, 0, height, pipe->comp, pipe->bitdepth, pipe->ColorBGR != 0);
    });
    if (mono) {
        f.step(PlStage::kToneLut, p.Contrast != 0 || p.Gamma != 100 || p.Brightness != 0,
               [&] { ApplyGrayLut(f.tables->ToneLut.data(), width, height, f.image, pipe->comp); });
    } else {
        // Only params of the band job is used here; ApplyColor reads it next, so the job has to be
        // filled first.
        f.fillBandJob(p.MonochromeEnable != 0);
        f.step(PlStage::kColor, true, [&] {
            ApplyColor(pipe->kernels.lut, *f.tables, pipe->kernels.band.params, dllCfg().PipelineMatrix, f.image,
                       width, height);
        });
    }
    const bool grey = p.MonochromeEnable != 0 || mono;
    const LutParams params = lutParamsOf(pipe->frame);
    f.step(PlStage::kLevel, levelStageWanted(pipe, grey),
           [&] { levelStage(pipe, *f.tables, grey, f.image, width, height, 0, true); });
    f.step(PlStage::kToneCurve, toneStageWanted(pipe),
           [&] { toneStage(pipe, *f.tables, params, f.image, width, height, 0, true); });
    f.step(PlStage::kUnsharpMask, pipe->frame.UsmStrength != 0,
           [&] { ApplyUSM(pipe->kernels.usm, f.image, width, height); });
    f.step(PlStage::kOutlierOutput, !mono && f.outlierWanted() && pipe->comp >= 3, [&] { f.outlierOutput(); });
    if constexpr (sizeof(T) == 2) {
        f.step(PlStage::kNarrow, !temporary.empty() && out != nullptr,
               [&] { NarrowTo8(temporary.data(), out, width, height, pipe->comp, pipe->bitdepth, pipe->simd != 0); });
    }
    // The 8-bit build holds 8-bit samples whatever the caller asked for: it
    // finishes a 48-bit image as a 24-bit one and widens it after, so only
    // the 16-bit build hands its output over as a wide image.
    const bool widened = sizeof(T) == 1 && out != nullptr && (bits == 16 || bits == 48 || bits == 64);
    // With bits 24 the output stage gets the 8-bit image in both builds. With bits 48 the 8-bit
    // build passes out as image8 and the 16-bit build passes it as image16. Other depths leave
    // both null, which skips the stage.
    uint8_t* image8 = bits == 24 || (widened && bits == 48) ? out : nullptr;
    uint16_t* image16 = (sizeof(T) == 2 && bits == 48) ? reinterpret_cast<uint16_t*>(out) : nullptr;
    f.step(PlStage::kOutput, image8 != nullptr || image16 != nullptr,
           [&] { ApplyOutput(pipe->kernels.output, image8, image16, width, height, grey); });
    // Width and height swap only if the output stage ran, since that stage does the turning. With
    // bits 16 or 64 it did not run, so the image is widened upright.
    if (widened)
        f.widen(out, image8 != nullptr && f.quarterTurned());
    return true;
}

// The template body is visible only in this source file, so callers can link against these two
// sample types and no others.
template bool PL_ProcessStill<uint8_t>(PlPipe<uint8_t>*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
template bool PL_ProcessStill<uint16_t>(PlPipe<uint16_t>*, uint16_t*, uint8_t*, int32_t, int32_t, int32_t);

}  // namespace pharnox
