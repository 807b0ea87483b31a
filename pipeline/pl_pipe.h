// PlPipe: the image-pipeline object of one camera, built once for 8-bit and
// once for 16-bit samples (T = uint8_t or uint16_t), with its creation,
// defaults, settings load and save, stop and deletion.
//
// The object is a plain structure; the PL_* functions take it first. It is
// used by the pipeline thread (frames), the receiving thread (automatic
// exposure, defect correction) and application threads (setters). Its owner
// keeps it in a shared pointer: a thread that uses it holds a reference, so
// a rebuild that replaces it never frees it under that thread. The image
// settings are not the object's own: they live in the camera's
// ImageSettings, which every pipeline of the camera shares; a frame renders
// with the copy `frame` it takes at its start. The mutexes say what they
// guard.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/demosaic_context.h"
#include "imaging/pixel_format.h"
#include "pipeline/calibration_state.h"
#include "pipeline/defect_cache.h"
#include "pipeline/frame_rate.h"
#include "pipeline/image_settings.h"
#include "pipeline/pl_kernels.h"
#include "pipeline/pl_settings.h"
#include "pipeline/pl_types.h"
#include "platform/sync.h"

namespace pharnox {

inline constexpr uint32_t kMaxPlWorkers = 3;
// Least work worth a band of its own, in table passes over one pixel's
// samples (see bandWork): below it, waking a worker and waiting for it
// costs more than the rows it would take.
inline constexpr uint64_t kMinBandWork = uint64_t(1) << 16;

// The worker block: written by the pipeline thread (bands of each frame), by
// PL_Start and by PL_Stop; StopRequest only by the camera object.
template <typename T> struct PlWorkers {
    std::atomic<uint8_t> running{0};
    // Set by the camera object to abandon the current frame, and kept from a
    // stop of capture to the next start; read by every stage.
    std::atomic<uint8_t> StopRequest{0};
    std::array<T*, kMaxPlWorkers> bandStart{};
    std::array<uint32_t, kMaxPlWorkers> bandRows{};
    // Worker bands of the current frame not yet finished: set by the frame
    // driver before it wakes them, counted down by each; the one that takes
    // it to 0 wakes the driver.
    std::atomic<uint32_t> pending{0};
    uint32_t count = 0;   // workers started, 0..3
    uint32_t active = 0;  // workers taking a band of the current frame, 0..count (frame driver only)
    uint64_t minBandWork = kMinBandWork;
    uint8_t bandMono = 0;
    struct Desc {
        void* pipe = nullptr;
        uint32_t index = 0;
    };
    std::array<Desc, kMaxPlWorkers> desc{};
    std::array<std::unique_ptr<plat::Event>, kMaxPlWorkers> startEvents;  // auto reset
    std::array<std::thread, kMaxPlWorkers> threads;
    std::unique_ptr<plat::Event> doneEvent;  // auto reset
};

template <typename T> struct PlPipe {
    using Sample = T;
    static constexpr uint32_t kLutSize = sizeof(T) == 1 ? 256 : 65536;

    // The automatic-exposure part of the settings block, guarded by aeMutex.
    PlAeParam param;
    // The camera's image settings, shared with every pipeline made for it.
    std::shared_ptr<ImageSettings> settings;
    // The copy of the image settings the current frame renders with: taken at
    // the start of each frame (and still) and read only by the frame driver
    // and, during its bands, the workers.
    PlImageState frame;
    PlWorkers<T> workers;

    // Image description.
    uint8_t bitdepth = 0;
    uint8_t format = 0;
    PlCameraRecord cameraRecord;
    PlCaps caps;
    uint8_t ColorBGR = 0;       // the frame's byte order (frame driver only)
    std::atomic<uint8_t> bbRequest{0};  // one-shot black balance asked for
    uint8_t HistogramPending = 0;
    uint8_t ipp = 0;
    uint8_t ipplut = 0;
    uint8_t simd = 0;
    uint8_t PseudoLutValid = 0;
    uint8_t bayerPhase = 0;
    uint32_t rgb = kOutRgb24;  // PlOutFormat
    pharnox::PhaseChannelTable PhaseChannelTable{};
    uint8_t comp = 3;
    uint8_t threading = 0;
    uint8_t upsidedown = 0;

    const ModelEntry* model = nullptr;
    PlSettings* Implcfg = nullptr;
    uint32_t resolution = 0;
    int32_t width = 0;
    int32_t height = 0;
    const PlRect* roi = nullptr;  // region of the current frame, null: whole frame
    uint32_t binning = 1;         // software binning of the current frame

    // Measuring rectangles in pixels and whether the user set them, guarded
    // by aeMutex: the frame path measures in them while application threads
    // set them (measuringRect, userMeasuringRect, setMeasuringRect).
    uint8_t aeRectSet = 0, awbRectSet = 0, abbRectSet = 0;
    PlRect AeRectPx, AwbRectPx, AbbRectPx;

    // Set by the application's thread, taken by the pipeline thread.
    std::atomic<uint8_t> wbRequest{0};  // one-shot white balance asked for
    std::atomic<uint32_t> awbCounter{0};  // continuous AWB: last run (ms) or frame count

    AeState ae;  // guarded by aeMutex

    // Bit 0: one frame's histogram asked for; set by the application's
    // thread, taken by the pipeline thread.
    std::atomic<uint32_t> HistogramRequest{0};
    std::unique_ptr<CFrameRate> HistogramV2Limiter;  // null: every frame

    // Trunc(1.164 x (k - 16)), for automatic exposure of YUV frames.
    std::array<int32_t, 256> YuvLuma{};
    // The peak measure's histogram: kLutSize counters, used only by the
    // receiving thread.
    std::vector<uint32_t> aeHistogram;

    // 16-bit build: the wide image the frame is processed into before it is
    // narrowed to 8-bit output (empty when the output itself is wide).
    std::vector<T> wideImage;

    PlCallbacks callbacks;
    PlIspCallbacks ispCallbacks;

    // Defect-correction items per stored list, built once per geometry.
    std::unique_ptr<DefectCaches> defects = std::make_unique<DefectCaches>();

    // AE state and the automatic-exposure settings (param, ae, the measuring
    // rectangles). The LUT, colour and histogram tables and the histogram
    // hand-over live in `kernels`.
    std::mutex aeMutex;
    // Serialises the table rebuilds: each takes its copy of the settings
    // under it, so the last rebuild to publish had the latest settings. Held
    // while tables are built and handed to the camera; never while the
    // application is called. Lock order: tablesMutex, then aeMutex, then the
    // image settings' own lock (a leaf).
    std::mutex tablesMutex;
    // The settings version the last rebuild of every table was made from.
    uint64_t tablesVersion = 0;  // guarded by tablesMutex

    // Flat-field, dark-field and fixed-pattern-noise state, each with its own mutex.
    PlCalibration<T> calib;

    std::shared_ptr<IppGaussState> UsmGaussSpec;

    // What the demosaic dispatcher reads (layout, switches, user callbacks,
    // work buffers), kept in step with the fields above.
    DemosaicContext<T> demosaic;
    // What the other imaging stages read and keep.
    PlKernels<T> kernels;

    // Measuring rectangle `which` (0 exposure, 1 white balance, 2 black
    // balance): in pixels, whether the user set it, and in param's 1e-7 units.
    struct MeasuringRectFields {
        PlRect& px;
        uint8_t& set;
        PlRect& rel;
    };
    MeasuringRectFields measuringRectFields(int which)
    {
        if (which == 0)
            return {AeRectPx, aeRectSet, param.AERect};
        if (which == 1)
            return {AwbRectPx, awbRectSet, param.AWBRect};
        return {AbbRectPx, abbRectSet, param.ABBRect};
    }

    bool isMono() const { return model && (model->v2.flags & kModelMono) != 0; }
    // White balance as temperature and tint (else as RGB gains).
    bool tempTintMode() const { return !Implcfg || Implcfg->tempTintMode(); }
    bool hasGainRange() const { return model && model->priv.gainMin < model->priv.gainMax; }
    uint64_t modelFlags() const { return model ? model->v2.flags : 0; }
    uint32_t sampleMax() const { return (1u << bitdepth) - 1; }
};

// The measuring rectangle `which` (0 exposure, 1 white balance, 2 black
// balance) in pixels, read under aeMutex.
template <typename T> PlRect measuringRect(PlPipe<T>* pipe, int which)
{
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    return pipe->measuringRectFields(which).px;
}

using PlPipe8 = PlPipe<uint8_t>;
using PlPipe16 = PlPipe<uint16_t>;

// Null for a width or height below 1 or a missing model record. Raises
// std::bad_alloc when memory runs out.
template <typename T> PlPipe<T>* PL_New(const PlDesc& desc);
// Both accept null.
template <typename T> void PL_Delete(PlPipe<T>* pipe);
template <typename T> void PL_Stop(PlPipe<T>* pipe);
template <typename T> void PL_Defaults(const PlPipe<T>* pipe, PlParam* param);
template <typename T> void PL_Load(PlPipe<T>* pipe);
template <typename T> void PL_Save(PlPipe<T>* pipe);
template <typename T> void PL_SetByteOrder(PlPipe<T>* pipe, uint8_t colorBgr);
// The table builders' hand-offs to a camera with its own image processor,
// through the pipeline's callbacks.
template <typename T> IspCallbacks plIspHandOffs(PlPipe<T>* pipe);

// Pixel rectangle to 1e-7 units of the pipeline's width and height; a
// coordinate is 0 when the dimension is 0 or the result does not fit.
template <typename T> PlRect RectToRel(const PlPipe<T>* pipe, const PlRect& px);
// Relative rectangle to pixels of the pipeline's frame, inside the frame and ordered.
template <typename T> PlRect RelToRect(const PlPipe<T>* pipe, const PlRect& rel);

// The measuring rectangle `which` in pixels when the user set it.
template <typename T> std::optional<PlRect> userMeasuringRect(PlPipe<T>* pipe, int which)
{
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    const auto f = pipe->measuringRectFields(which);
    return f.set != 0 ? std::optional<PlRect>(f.px) : std::nullopt;
}

// Sets the measuring rectangle `which` to px (in pixels) as the user's;
// false when it already was px.
template <typename T> bool setMeasuringRect(PlPipe<T>* pipe, int which, const PlRect& px)
{
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    const auto f = pipe->measuringRectFields(which);
    if (f.px == px)
        return false;
    f.px = px;
    f.set = 1;
    f.rel = RectToRel(pipe, px);
    return true;
}

// The whole settings block as it is now: the pipeline's automatic-exposure
// part, copied under aeMutex, and the camera's image settings (their whole
// copy in *image when asked for).
template <typename T> PlParam settingsBlockOf(PlPipe<T>* pipe, PlImageState* image = nullptr)
{
    PlParam block;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        static_cast<PlAeParam&>(block) = pipe->param;
    }
    PlImageState copy = pipe->settings->snapshot();
    static_cast<PlImageParam&>(block) = copy.param;
    if (image != nullptr)
        *image = std::move(copy);
    return block;
}

// Groups of tables made from the image settings, for rebuildTables.
enum PlTableGroup : uint32_t {
    kTablesTone = 0x01,    // tone LUT: contrast, brightness, gamma (the camera's LUT with the curve)
    kTablesCurve = 0x02,   // tone curve (the camera's LUT where it takes the curve)
    kTablesHueSat = 0x04,  // hue, saturation and the colour matrix
    kTablesWb = 0x08,      // white-balance LUTs
    kTablesLevels = 0x10,  // level-range LUTs
    kTablesVignet = 0x20,  // vignetting, while it is on
    kTablesPseudo = 0x40,  // pseudo colour
};

// Rebuilds the groups of tables from one copy of the settings taken under
// tablesMutex, so that rebuilds running on several threads publish in the
// order of the settings they saw. Camera-side tables go to the camera on
// the caller's thread.
template <typename T> void rebuildTables(PlPipe<T>* pipe, uint32_t groups);

// Whether the last full rebuild saw the settings as they are now.
template <typename T> bool tablesCurrent(PlPipe<T>* pipe);

// Rebuilds every table derived from the settings through the imaging
// layer's rebuild: the measuring rectangles in pixels, the white-balance,
// level-range, hue/saturation, tone, vignetting and pseudo-colour tables.
template <typename T> void RebuildTables(PlPipe<T>* pipe);

// The settings as the LUT builders and the colour stage take them.
LutParams lutParamsOf(const PlImageState& s);

// Takes over a settings block's image part into s: the fields themselves,
// and the white-balance gains the block holds (in RGB-gain mode, packed
// into the temperature and tint fields; tempTint: temperature/tint mode).
void adoptImageBlock(PlImageState& s, const PlImageParam& block, bool tempTint);

}  // namespace pharnox
