// The state the frame paths hand to the imaging stages: the LUT, colour and
// histogram tables, the vignetting and pseudo-colour tables, the unsharp-mask
// and output-stage scratch, and what the frame paths keep per frame for the
// worker bands. The pipeline object embeds one per build; the table builders
// write the tables, the frame paths copy the pipeline's plain switches into
// the contexts at the start of each frame.
//
// Thread use: the frame driver's thread writes `band` before it starts the
// workers of a frame and reads nothing the workers write except the band
// histogram sets; workers only read it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "imaging/histogram.h"
#include "imaging/lut_context.h"
#include "imaging/output_stage.h"
#include "imaging/pseudo_color.h"
#include "imaging/unsharp_mask.h"
#include "imaging/vignette.h"

namespace pharnox {

// Every stage a frame path can run, named for the stage observer.
enum class PlStage : uint8_t {
    kProcessCallbackF,  // 'F' at frame entry
    kFfcCapture,        // calibration captures and corrections, in frame order
    kFfcApply,
    kDfcCapture,
    kDfcApply,  // dark frame subtraction and hot-pixel repair
    kFpncCapture,
    kFpncApply,
    kProcessCallbackB,  // 'B' before balance
    kBlackBalanceOnce,  // one-shot black-balance measurement and report
    kBlackLevel,
    kAutoWhiteBalance,  // AWB measurement and report, when due
    kWbLut,             // white-balance tables
    kRawLut,
    kOutlierRaw,  // outlier filter on the received samples
    kDemosaic,
    kExpandMono,
    kVignet,
    kColor,
    kToneLut,  // contrast/gamma/brightness LUT of grey images
    kHistogram,
    kHistogramCallback,
    kHistogramV2,
    kLevel,
    kToneCurve,
    kUnsharpMask,
    kOutlierOutput,  // outlier filter on the finished colour image
    kAuxRect,
    kNarrow,  // 16-bit working image to 8-bit output
    kOutput,
};

// Called on the frame driver's thread with each stage as it starts; band
// stages are reported once per frame, by the frame driver's own band.
using PlStageObserver = std::function<void(PlStage)>;

// What the bands of the current frame share.
template <typename T> struct PlBandJob {
    int32_t width = 0;      // effective width of the frame
    std::size_t pitch = 0;  // samples from one row to the next
    uint32_t rowsPerWorker = 0;
    LutTablesPtr<T> tables;  // the frame's table set
    LutParams params;
    bool vignet = false;
    std::shared_ptr<const VignetTable> vignetTable;
    bool color = false;
    bool histogram = false;
    bool level = false;
    bool tone = false;
};

template <typename T> struct PlKernels {
    LutContext<T> lut;
    HistogramState histogram;
    VignetContext vignet;
    PseudoContext pseudo;
    UsmContext<T> usm;
    OutputContext<T> output;

    PlBandJob<T> band;
    // Held by a frame while its bands run and by PL_Stop while it ends the
    // workers, so the workers and their events never go away mid-frame.
    std::mutex bandsMutex;
    PlStageObserver stageObserver;  // empty: nobody watches
};

}  // namespace pharnox
