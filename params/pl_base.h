// PlBase: the parameter object of one opened camera, between the camera
// object, the transport (Cam) and the image pipeline (PlPipe). It holds the
// camera's current settings, the application callbacks the pipeline calls,
// the factory defect lists and serial number, and the pipeline built for the
// current pixel format; it restores the saved settings at the first open and
// writes them back on request.
//
// Its bodies are spread by concern: pl_base.cpp (construction, destruction,
// virtual defaults, small helpers), pl_base_restore.cpp (the first-open
// steps and FlushCfg), pl_base_frame.cpp (frame-record preparation).
//
// Setters run on the application's threads, the frame path on the grab and
// pipeline threads. The settings that are sent to the device (exposure,
// gain, automatic exposure, speed, bandwidth, frame rate, sharpening, the
// stream start's set-up and the save at stop) change under the settings
// lock, whichever thread changes them. The image settings have one owner,
// the ImageSettings object every pipeline of the camera shares (image()),
// with its own short lock. The pipelines are reached through references
// (pipes()) that keep them alive while they are used; a rebuild replaces
// them under pipeMutex_, holding the rebuild gate against the setters of what
// each pipeline keeps of its own while it copies that into the new one. The
// other fields are thread-compatible, serialised by the camera object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "camera/cam.h"
#include "camera/frame_node.h"
#include "imaging/demosaic_context.h"
#include "imaging/histogram.h"
#include "imaging/pixel_format.h"
#include "params/phase_fair_mutex.h"
#include "params/preset.h"
#include "params/self_trigger_params.h"
#include "pipeline/calibration_state.h"
#include "pipeline/image_settings.h"
#include "pipeline/pl_settings.h"
#include "pipeline/pl_types.h"
#include "sdk/app_calls.h"

namespace pharnox {

namespace plat {
class Event;
}

// Kept out of this header: the defect map's and the model table's headers
// each declare a resolution-count constant of their own.
class DefectMap;
struct DefectList;
struct ModelEntry;
template <typename T> struct PlPipe;
using PlPipe8 = PlPipe<uint8_t>;
using PlPipe16 = PlPipe<uint16_t>;

// ModelFlags bits the parameter object tests.
inline constexpr unsigned kFlagMono = 4;
inline constexpr unsigned kFlagBinSkip = 5;
inline constexpr unsigned kFlagHighFullwell = 11;
inline constexpr unsigned kFlagFan = 16;
inline constexpr unsigned kFlagTec = 17;
inline constexpr unsigned kFlagIsp = 18;
inline constexpr unsigned kFlagTriggerSoftware = 19;
inline constexpr unsigned kFlagTriggerExternal = 20;
inline constexpr unsigned kFlagBlackLevel = 22;
inline constexpr unsigned kFlagPreciseFrameRate = 38;
inline constexpr unsigned kFlagHeater = 39;
inline constexpr unsigned kFlagLowNoise = 40;
inline constexpr unsigned kFlagLevelRange = 41;
inline constexpr unsigned kFlagLightSource = 43;

// Transport feature bits (Cam::GetFeatures) the parameter object tests.
inline constexpr unsigned kFeatureTaillight = 4;
inline constexpr unsigned kFeatureDenoise = 5;
inline constexpr unsigned kFeatureAntiShutter = 8;
inline constexpr unsigned kFeatureGlobalReset = 10;
inline constexpr unsigned kFeatureLowPower = 12;
inline constexpr unsigned kFeatureReadoutMode = 13;
inline constexpr unsigned kFeatureHdr = 14;
inline constexpr unsigned kFeatureDefectHw = 16;
inline constexpr unsigned kFeatureCds = 20;
inline constexpr unsigned kFeatureSeqTimestamp = 23;
inline constexpr unsigned kFeatureTriggerCancel = 24;
inline constexpr unsigned kFeatureMechShutter = 25;
inline constexpr unsigned kFeatureBitRange = 27;
inline constexpr unsigned kFeatureSeqTimestampMode = 30;
inline constexpr unsigned kFeatureBlacklevelAuto = 32;

inline constexpr uint32_t kAeMaxTimeDefault = 350000;   // microseconds
inline constexpr uint32_t kTriggerTimeMax = 5000000;    // microseconds
inline constexpr uint16_t kAeMaxGainDefault = 500;
inline constexpr uint16_t kAeMinGainDefault = 100;

// The seven 32-bit words of a stream-information record.
struct StreamInfo {
    uint32_t words[7];
};
static_assert(sizeof(StreamInfo) == 28);

// Application callbacks kept here and handed to each new pipeline.
using PlTempTintCallback = void (*)(int32_t temp, int32_t tint, void* ctx);
using PlWbGainCallback = void (*)(const int32_t gain[3], void* ctx);
using PlBlackLevelCallback = void (*)(const uint16_t level[3], void* ctx);

// Pixel-format walk: which model bit makes which format supported, in the
// order the walk takes them.
struct FormatBit {
    unsigned bit;
    uint8_t format;
};
inline constexpr std::array<FormatBit, 15> kFormatBits = {{
    {31, 0}, {12, 1}, {55, 13}, {13, 2}, {53, 12}, {57, 19}, {14, 3}, {15, 4},
    {27, 5}, {28, 6}, {29, 7}, {30, 8}, {32, 9}, {33, 10}, {34, 11},
}};

// References to the pipelines of one moment (at most one is set); each
// stays alive for as long as the reference is held.
struct PipeRefs {
    std::shared_ptr<PlPipe8> p8;
    std::shared_ptr<PlPipe16> p16;
    explicit operator bool() const { return p8 != nullptr || p16 != nullptr; }
};

// Calls fn with whichever pipeline exists.
template <typename Fn> void withPipe(const PipeRefs& pipes, Fn&& fn)
{
    if (pipes.p8 != nullptr)
        fn(pipes.p8.get());
    else if (pipes.p16 != nullptr)
        fn(pipes.p16.get());
}

// fn(pipe) on whichever pipeline exists; E_UNEXPECTED without one.
template <typename Fn> HRESULT onPipe(const PipeRefs& pipes, Fn&& fn)
{
    if (pipes.p8 != nullptr)
        return fn(pipes.p8.get());
    if (pipes.p16 != nullptr)
        return fn(pipes.p16.get());
    return E_UNEXPECTED;
}

class PlBase : public Preset {
public:
    PlBase(const ModelEntry* model, Implcfg* cfg);
    virtual ~PlBase();
    PlBase(const PlBase&) = delete;
    PlBase& operator=(const PlBase&) = delete;

    // ---- Virtual operations and their defaults --------------------------
    // Opens the device; only USB objects can.
    virtual HRESULT OpenUSB() { return E_NOTIMPL; }
    // Reads one frame into node: above 0 a frame, 0 none yet, below 0 error.
    virtual int DevGrabFrame(FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    virtual void IspEnWBMatrix() {}
    // True: the defect map is read at each stream start, not at first open.
    virtual bool Is2630() { return false; }
    // Re-applies a stored light frequency (the models that keep it apart).
    virtual void RestoreHZ(uint8_t frequency) { SetHZ(frequency); }
    virtual void PutDefectData(const uint8_t* data, uint32_t length);
    virtual HRESULT GetStreamInfo(StreamInfo* info);
    virtual void SetPriority(int32_t priority) { threadPriority_ = priority; }
    virtual void SetRealTime(int32_t mode) { realTime_ = mode; }
    virtual void SetReservedEEPROM(uint32_t length, uint32_t address);

    // ---- First open, flush, helpers -------------------------------------
    void PlbFirstOpen1();
    void PlbFirstOpen2();
    void FlushCfg();
    // Bytes of one frame of the node's format and ROI (or width x height),
    // trailer included.
    uint32_t CalcFrameBytes(const FrontBuffer& node, uint32_t width, uint32_t height) const;
    bool HasHdrFormat() const;
    // Loads the factory defect map once: 0 read, 1 read before, E_FAIL not.
    HRESULT InitDefect();
    // Forgets the defect map and lists read so far (the next InitDefect reads
    // the device again).
    void DefectClear() { clearDefects(); }
    // The stored video (trigger false) or trigger-mode time: true with the
    // time replaced, false and the time unchanged when nothing applies.
    bool GetModeTime(bool trigger, uint32_t& time);
    // Prepares a free frame record for the next read.
    void InitFrameNode(FrontBuffer* node);

    // ---- Frame path (pl_frame_path.cpp) ------------------------------------
    // Has the device read one frame of width x height into node: above 0 a
    // frame, 0 none yet, below 0 an error.
    int GrabFrame(FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    // Defect correction and automatic exposure of a received frame.
    void OnRawFrame(FrontBuffer* node);
    void CorrectDefect(FrontBuffer* node);
    // The defect list for a resolution (never null; may be empty).
    const DefectList& GetDefectList(uint32_t resolution, bool ispInUse);
    // In place: zero offset, software binning and, for a frame handed out
    // raw, AlignRawSamples. The pipeline reads samples at the sensor's depth,
    // so a frame it processes (or measures) is never aligned.
    void PreProcessRaw(FrontBuffer* node, uint32_t width, uint32_t height, bool handedOutRaw);
    // With zero padding on, shifts the width x height samples of 9 to 15
    // bits to the top of their 16 bits, in place.
    void AlignRawSamples(FrontBuffer* node, uint32_t width, uint32_t height);
    // One 8-bit frame through the pipeline; roi null for the whole frame.
    void RunPipeLine(uint8_t* src, uint8_t* dst, const uint32_t* roi, uint32_t factor, bool still, FrameInfo* info);
    // One still image at a still resolution: result -1 before anything
    // happened, the read's error, 0 when cancelled, 1 with a finished image;
    // format 20 (none) until a frame was read.
    void PlbStillGrab(int32_t* result, uint8_t* format, FrameInfo* info, void* processed, void* raw, bool ispInUse,
                      int32_t bits, plat::Event* cancel, uint8_t resolution);
    // The camera's image processor handles this frame (defect lists apply
    // unshifted then).
    bool ispInUse() const;
    uint32_t frameCount() const { return frameCount_.load(std::memory_order_relaxed); }

    // ---- Transport and model --------------------------------------------
    void setTransport(Cam* cam) { cam_ = cam; }
    Cam* transport() const { return cam_; }
    const ModelEntry* modelEntry() const { return model_; }
    Implcfg* cfg() const { return cfg_; }
    uint64_t modelFlags() const;
    bool modelFlag(unsigned bit) const { return ((modelFlags() >> bit) & 1) != 0; }
    // Network, PCIe and GenTL transports: their own receive engine.
    bool ownEngine() const;
    // The transport's pixel-format list for a resolution leaves format
    // available (an empty list leaves every format available).
    bool checkepf(uint8_t format, uint32_t resolution) const;
    // Some preview resolution has its own list of unavailable formats.
    bool IsEpf() const;
    // Raw-bit-depth scale of black levels: 2^(maximum raw depth - 8).
    uint32_t blackLevelScale() const;

    // ---- Pipeline --------------------------------------------------------
    // The current pipelines, held by the caller for as long as it uses them.
    PipeRefs pipes() const;
    std::shared_ptr<PlPipe8> pipe8() const { return pipes().p8; }
    std::shared_ptr<PlPipe16> pipe16() const { return pipes().p16; }
    bool hasPipeline() const { return bool(pipes()); }
    // fn(pipe) on the current pipeline, held during the call. A setter whose
    // pipeline was replaced during the call changed the settings after the
    // rebuild may have looked at them and rebuilt the old one's tables only:
    // the one that replaced it catches up.
    template <typename Fn> void withPipe(Fn&& fn) const
    {
        const PipeRefs held = pipes();
        pharnox::withPipe(held, std::forward<Fn>(fn));
        catchUpTables(held);
    }
    // What a pipeline keeps of its own (automatic exposure, the measuring
    // rectangles) is copied into its successor by a rebuild: fn runs inside
    // the rebuild gate, so that no rebuild copies the settings between the
    // moment fn finds the pipeline and the moment it has changed it.
    template <typename Fn> HRESULT onPipe(Fn&& fn) const
    {
        const RebuildGate gate(*this);
        const PipeRefs held = pipes();
        const HRESULT hr = pharnox::onPipe(held, std::forward<Fn>(fn));
        catchUpTables(held);
        return hr;
    }
    // Rebuilds the current pipeline's tables when it is not `held` and they
    // were not made from the settings as they are.
    void catchUpTables(const PipeRefs& held) const;
    // Held shared by a call of onPipe, exclusively by a rebuild from its
    // copy of the old pipeline's settings to the new one's publication. A
    // rebuild that waits for it bars new setters: it waits only for those
    // already inside, and a setter that comes meanwhile waits for that one
    // rebuild. A thread that already holds it (a setter nested in a setter,
    // a rebuild that sets) passes; one that holds it shared must not ask for
    // it exclusively (it would wait for itself): PLInit refuses that rebuild.
    // Gates are let go in the reverse order of taking. The application is
    // never called while it is held (AppCallHold).
    class RebuildGate {
    public:
        explicit RebuildGate(const PlBase& owner, bool exclusive = false);
        ~RebuildGate();
        RebuildGate(const RebuildGate&) = delete;
        RebuildGate& operator=(const RebuildGate&) = delete;

    private:
        friend class PlBase;
        const PlBase& owner_;
        const bool exclusive_;
        const RebuildGate* outer_ = nullptr;  // the gate this thread locked before this one, if any
        bool locked_ = false;
        std::optional<AppCallHold> hold_;  // while locked_
    };
    // The calling thread holds this object's rebuild gate (shared only:
    // sharedOnly true, in either mode otherwise).
    bool holdsRebuildGate(bool sharedOnly = false) const;
    // The camera's image settings, shared by every pipeline made for it.
    ImageSettings& image() const { return *image_; }
    // Sets the bits of mask in the settings' flag word (kPl*) as in bits;
    // true when the word changed.
    bool setImageFlags(uint32_t mask, uint32_t bits);
    uint32_t imageFlags() const;
    // Output in blue, green, red order (1) or red, green, blue (0).
    void SetByteOrder(uint8_t bgr);
    uint8_t GetByteOrder() const;

    // ---- Pipeline set-up, pixel format, black level (pl_setup.cpp) ---------
    // Builds the pipeline for the current format, size and output settings;
    // block: the settings a new pipeline takes over (null: the store's).
    void PLNew(const PlParam* block);
    // Rebuilds the pipeline for format when anything it was built for
    // changed; true when it did.
    bool PLInit(uint8_t format, bool presetLoad);
    void SwitchPipeline(uint8_t format, bool presetLoad, bool started);
    // The live settings block as a new pipeline or a preset takes it over:
    // changed statistics rectangles in relative units and, in RGB-gain
    // mode, the white-balance gains packed into the temperature and tint
    // fields. The default block without a pipeline.
    PlParam liveSettingsBlock() const;
    void SetRGB(uint32_t outputFormat);
    void InitPipeLineStep1(uint8_t resolution);
    // The stored settings sent at every stream start; starts the workers.
    void InitPipeLineStep2();
    HRESULT ApplyPrecise();
    // Chooses the pixel format a start uses at resolution res.
    void EpfPixelFormat(uint32_t resolution);
    // Stored black balance of a pixel format, in that format's units.
    void GetBlackBalance(uint16_t levels[3], uint8_t format);
    void PutBlackBalance(const uint16_t levels[3], uint8_t format);
    // Black level in the current format's units (Get, Set) or in the
    // model's maximum-depth units (Put).
    HRESULT GetBlackLevel(uint32_t* value);
    HRESULT PutBlackLevel(uint32_t value);
    HRESULT SetBlackLevel(uint32_t value);
    HRESULT ApplyBlackLevel();

    // ---- The device part of user presets (pl_preset.cpp) -------------------
    // The factory preset ("default"): the pipeline's defaults and the
    // model's device defaults. Returns rec.
    PresetRecord* DefaultPreset(PresetRecord* rec);
    // The current settings of the pipeline and the device. Returns rec.
    PresetRecord* CapturePreset(PresetRecord* rec);
    // Brings every field of rec into this camera's ranges; the pixel format
    // is checked against the formats available at resolution.
    void ClampPreset(PresetRecord* rec, uint32_t resolution);
    // Applies preset index (-1: the factory preset) to the pipeline and the
    // device: 0, or -1 without a pipeline or for a record without a name
    // (nothing changes then). The pipeline is not rebuilt for the preset's
    // pixel format; the caller restarts capture when that is needed.
    HRESULT LoadPreset(int32_t index);
    // The pixel format LoadPreset(index) would set (index -1: the factory
    // preset's), and the model's default format when it is supported, else
    // the lowest supported one, else RAW8.
    uint8_t PresetFormat(int32_t index);
    uint8_t defaultPixelFormat() const;
    // A record's pixel format as stored (older records keep it in the
    // flags word), and a format brought to one this camera can take at
    // resolution.
    static uint8_t storedFormat(const PresetRecord& r);
    uint8_t clampedFormat(uint8_t format, uint32_t resolution) const;
    // Preset index into rec; zeros when index is not below the count.
    void CopyPreset(uint32_t index, PresetRecord* rec);
    // LoadPreset's last step: the clamped record's device settings, in their
    // fixed order, to this object and the camera (pl_preset_device.cpp).
    void LoadPresetDevice(const PresetRecord& rec, const PlParam& block, uint8_t format);

    // ---- Exposure, gain and automatic exposure (pl_exposure.cpp) ----------
    // The pipeline's time (ExpoTime, ExpoBoth) and the given gain brought into
    // their limits and sent when they differ from what the camera accepted
    // last, or when forced; a value is counted as sent once the camera took
    // it, so a failed request goes out again with the next apply.
    HRESULT ExpoTime(bool force);
    HRESULT ExpoGain(uint16_t gain, bool force);
    HRESULT ExpoBoth(uint16_t gain);
    // Plain-function forms for the camera models; context: the PlBase.
    static HRESULT CallExpoTime(void* context);
    static HRESULT CallExpoBoth(void* context);
    static HRESULT CallExpoGain(void* context);
    HRESULT SetExpoTime(uint32_t us);
    HRESULT SetExpoGain(uint16_t gain);
    HRESULT SetAutoExpoEnable(uint32_t enable);
    HRESULT SetAutoExpoTarget(uint8_t target);
    HRESULT SetAeThreshold(uint32_t value);
    HRESULT SetAeThldTrigger(uint32_t value);
    HRESULT SetExpoTimeDamp(uint16_t value);
    HRESULT SetExpoGainDamp(uint16_t value);
    HRESULT SetAePolicy(uint8_t policy);
    HRESULT SetOverPolicy(uint32_t policy);
    HRESULT GetAePolicy(uint8_t* policy);
    HRESULT GetOverPolicy(int32_t* policy);
    // Light frequency: 0 60 Hz, 1 50 Hz, 2 none.
    HRESULT SetHZ(uint8_t frequency);
    // The exposure the camera really uses: the pipeline's time quantised for
    // the light frequency; the exposure minimum without a pipeline.
    uint32_t CalcRealExpoTime() const;
    HRESULT QueryRealExpoTime(uint32_t* us) const;
    HRESULT SetAutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain);
    HRESULT SetMaxAutoExpoTimeGain(uint32_t time, uint16_t gain);
    HRESULT SetMinAutoExpoTimeGain(uint32_t time, uint16_t gain);
    // The camera's own exposure and gain requests (step 0 of a sequencer too).
    HRESULT PSetExpoTime(uint32_t us);
    HRESULT PSetExpoGain(uint16_t gain);
    // The model's maximum bit depth and the current format's are both above 8.
    bool IsHighBitDepth() const;
    // The model has a gain range to work in.
    bool gainRange() const;
    // The model takes an exposure time and a gain (a CMOS or CCD sensor).
    bool takesExposure() const { return (modelFlags() & 0x7) != 0; }
    bool transportFeature(unsigned bit) const;
    // A gamma or LUT table to the camera's image processor, in its depth.
    void ApplyIspGamma(const void* table);
    uint8_t ispGammaDepth() const;

    // ---- Level range (pl_level_range.cpp) -------------------------------------
    // mode 0 a manual range (low and high per channel), 1 one automatic
    // range; on models with a hardware level range also 2 continuous
    // automatic, -2 the software range with the camera passing all, -1 a
    // one-off request. rect (left, top, right, bottom) may be null.
    HRESULT SetLevelRangeV2(int16_t mode, const int32_t* rect, const uint16_t* low, const uint16_t* high);
    HRESULT GetLevelRangeV2(int16_t* mode, int32_t* rect, uint16_t* low, uint16_t* high);
    void DoLevelRangeAuto();
    // The levels a hardware-level-range camera reports in the trailer behind
    // the image (frameBytes: the whole frame); pipeline thread.
    void ApplyLevelRangeAuto(const uint8_t* frame, uint32_t frameBytes, bool wide, const uint32_t* roi,
                             uint32_t fullWidth, uint32_t fullHeight);
    // The frame path's call: mono cameras with a hardware level range report
    // it in the frame's statistics trailer (roi: the cut rectangle or null).
    void LevelRangeFromFrame(const FrontBuffer& node, const uint32_t* roi);
    // Persists the levels of the second frame after a one-shot request.
    void SaveLevelRange(const uint16_t low[4], const uint16_t high[4]);
    // The histogram of the next frame of this kind, handed to fn.
    void RequestHistogram(HistogramCallback fn, void* ctx, uint32_t kind);

    // ---- Colour, tone and sensor modes (pl_color.cpp) ------------------------
    // Rows whose sum is off 1 by more than 0.01 are divided by it (rows
    // summing to 0 are kept).
    static void NormalizeColorMatrix(double m[9]);
    // The channel factors and the colour matrix of the image settings made
    // anew from the camera's colour inputs, and the tables after them.
    void ApplyWBGain();
    void ApplyColorMatrix();
    // The inputs: the base white-balance gains, the colour matrix, and the
    // switches that put each in force.
    void PutInitWBGain(const uint16_t gain[3]);
    void PutColorMatrix(const std::array<double, 9>& m);
    void SetWBGainEnable(uint8_t on);
    void SetColorMatrixEnable(uint8_t on);
    uint8_t GetWBGainEnable() const;
    uint8_t GetColorMatrixEnable() const;
    HRESULT SetTempTint(uint32_t temp, uint32_t tint);
    HRESULT SetGamma(int32_t gamma);
    // E_OUTOFMEMORY leaves vignetting off.
    HRESULT SetVignetEnable(uint8_t on);
    // One rectangle for AE, AWB and ABB, in pixels of the pipeline's frame.
    HRESULT SetAuxRect(const PlRect& rect);
    // Inside the pipeline's frame, ordered, at least 4 pixels each way.
    bool auxRectFits(const PlRect& rect) const;
    HRESULT SetDefectEanble(uint8_t on);
    HRESULT SetDefectHW(uint8_t on);
    HRESULT SetDefectSW(uint8_t on);
    bool GetLowNoise() const;
    HRESULT SetLowNoise(uint8_t on, uint8_t cameraArg);
    HRESULT SetHighFullwell(uint8_t v);
    HRESULT SetLowPower(uint8_t v);
    HRESULT SetReadoutMode(uint8_t v);
    HRESULT SetTriggerCancelMode(uint8_t v);
    HRESULT SetMechanicalShutter(uint8_t v);
    // kind: 0 both (video and still), 1 video, 2 still; methods 0..4.
    HRESULT GetDemosaic(uint32_t kind, int32_t* method) const;
    HRESULT SetDemosaic(uint8_t method, uint32_t kind);
    // Continuous white balance: above 0 every v ms, below 0 every -v frames.
    HRESULT SetAwbContinuous(int32_t v);

    // ---- Image settings and auxiliary rectangles (pl_image_settings.cpp) ----
    // which: 0 AE, 1 AWB, 2 ABB. 1 when unchanged.
    HRESULT SetStatRect(int which, const PlRect& rect);
    // The rectangles to the camera's image processor, x from the read
    // window's left and y from its bottom edge.
    void ApplyAuxRect();
    // At stream start: neutral settings for the camera's image processor
    // where the pipeline does a stage itself, then the pipeline's own.
    void ApplyIspDefaults();
    void ApplyStatRect(int which);
    HRESULT SetRotate(int32_t degrees);
    HRESULT SetPseudoEnable(int8_t selector);
    HRESULT SetPseudoColor(bool end, uint32_t rgb);
    // The pixel-format options: nothing for an unsupported or the current format.
    void PutPixelFormat(uint8_t format, bool apply);
    // After a preset set the current format: the pipeline and the camera
    // follow it from the previous one.
    void PresetPixelFormat(uint8_t previous);
    // How often the device's mode was set up again for a new format. A
    // model may program its whole frame there, so the camera object learns
    // from a change of this count that the region in force is due again.
    uint32_t modeSetUps() const { return modeSetUps_.load(std::memory_order_acquire); }
    // Tone curve 0 none, 1 or 2; 1 when unchanged.
    HRESULT SetCurve(int32_t curve);
    int32_t GetCurve() const;
    HRESULT SetLutFlags(uint8_t flags);
    // The pipeline's LUT flag byte (bit 2: linear table); 0 without a pipeline.
    uint8_t GetLutFlags() const;

    // ---- Device settings (pl_device.cpp) ---------------------------------------
    // A setter that finds the device closed keeps the value and answers 1.
    HRESULT SetFan(uint16_t speed);
    HRESULT SetTEC(uint32_t on);
    HRESULT SetTECTarget(int32_t target);
    // The sensor temperature, tenths of a degree; 1 with the device closed.
    HRESULT QueryTemperature(int16_t* tenths);
    HRESULT SetHeat(uint16_t level);
    HRESULT SetLightSource(uint16_t level);
    // 0 becomes 1, above 100 becomes 100; always sent.
    HRESULT SetBandwidth(uint8_t percent, uint8_t precise);
    HRESULT SetBandwidthLoose(uint8_t percent);
    uint32_t GetPreciseMax() const;
    // 0 stands for 90 % of the top rate; kept inside the camera's limits.
    uint32_t FixPrecise(uint32_t rate) const;
    HRESULT SetPrecise(uint32_t rate);
    HRESULT SetPreciseLoose(uint32_t rate);
    // The speed level; applies the exposure again for the new timing.
    HRESULT tSetSpeed(uint16_t level, bool force);
    // K in the high half, B in the low half; 0xFFFFFFFF the model's defaults.
    HRESULT SetHdrKb(uint32_t packed);
    HRESULT PSetHdrKb(uint16_t k, int16_t b);
    HRESULT SetHdrThreshold(uint32_t threshold);
    HRESULT SetLane(int32_t index);
    // word: 0xFF000000 the lane count, 0xFE0000nn lane nn's value, else the
    // current lane index.
    HRESULT GetLane(uint32_t* word);
    HRESULT SetBinSkipMode(uint32_t mode);
    HRESULT SetDenoise(uint8_t level);
    // The start's resend of the stored denoise level.
    HRESULT lSetDenoise(uint8_t level);
    HRESULT SetAePercent(uint8_t percent);
    HRESULT SetAntiShutter(uint8_t mode);
    HRESULT PSetAntiShutter(uint8_t mode);
    // Conversion gain: bit 0 and bit 1 of the value (SetCG also keeps it
    // in the pipeline's flags); PlCG only sends it.
    HRESULT SetCG(uint8_t value);
    HRESULT PlCG(uint8_t value);
    uint8_t GetCG() const;
    HRESULT SetOverclock(uint8_t v);
    HRESULT SetBitRange(uint8_t v);
    HRESULT SetCDS(uint8_t v);
    HRESULT SetTaillight(uint8_t v);
    HRESULT SetAntiBlooming(uint8_t v);
    HRESULT SetVoltageBias(uint16_t v);
    HRESULT SetBlacklevelAuto(uint8_t v);
    HRESULT SetGlobalReset(uint8_t v);
    HRESULT PSetHdrThreshold(uint16_t v);
    // 1 when unchanged; sent once the camera is ready.
    HRESULT SetTestPattern(uint32_t pattern);
    // The camera subtracts the offset itself when its features say so;
    // otherwise the frame path's software switch takes the value.
    HRESULT SetZeroOffset(uint8_t on);
    // The cooler voltage limit, kept only once the camera took it.
    HRESULT bSetTecVoltageMax(uint32_t limit);
    // Sharpening: strength bits 0-15 (at most 500), radius 16-23 (0 means 2,
    // else 1..10), threshold 24-31; 1 when unchanged and not forced.
    HRESULT SetUSM(uint32_t packed, bool force);
    // The sharpening setting in SetUSM's packing.
    uint32_t GetUSM();
    // ---- Sequencer, motors, timed and self triggers (pl_sequencer_triggers.cpp)
    // steps 1..255: step 0 is the main exposure, steps 1..n-1 are kept here.
    HRESULT SetSequencerNumber(uint32_t steps);
    // Steps 1..n-1 only; the main exposure (step 0) has its own setters.
    HRESULT SetSequencerExpotime(uint32_t step, uint32_t us);
    HRESULT SetSequencerExpogain(uint32_t step, uint16_t gain);
    HRESULT SetMotorNumber(uint32_t count);
    HRESULT SetMotorPos(uint32_t index, uint32_t position);
    HRESULT SetTimedTriggerNum(uint32_t count);
    // Completes entry index (UTC nanoseconds since 1970) with its high half
    // and sends it.
    HRESULT SetTimedTriggerHigh(uint32_t index, uint32_t high);
    // 1 for the record already sent.
    HRESULT SetSelfTrigger(const SelfTriggerParams& params);

    // ---- Calibrated corrections (pl_correction.cpp) ------------------------
    // Starts one calibration capture of the kind; E_UNEXPECTED without a pipeline.
    HRESULT OnceCalib(CalibKindId kind);
    HRESULT OnceFfc() { return OnceCalib(CalibKindId::kFfc); }
    HRESULT OnceDfc() { return OnceCalib(CalibKindId::kDfc); }
    HRESULT OnceFpnc() { return OnceCalib(CalibKindId::kFpnc); }
    // 0 off, 1 on (with data), -1 discard, 0xFF000000 + n the frames averaged.
    HRESULT SetCalibStatus(CalibKindId kind, int32_t value);
    HRESULT SetFfcStatus(int32_t value) { return SetCalibStatus(CalibKindId::kFfc, value); }
    HRESULT SetDfcStatus(int32_t value) { return SetCalibStatus(CalibKindId::kDfc, value); }
    HRESULT SetFpncStatus(int32_t value) { return SetCalibStatus(CalibKindId::kFpnc, value); }
    // The pipeline's status word of the kind; 0 without a pipeline.
    uint32_t GetCalibStatus(CalibKindId kind);
    // The size of calibration frames: the region, else the resolution after
    // hardware binning, then after software binning; even both ways.
    void GetCalibSize(int32_t* width, int32_t* height) const;
    // Thresholds 0..100 each; 1 when unchanged.
    HRESULT SetDynamicDefect(uint16_t t1, uint16_t t2);
    uint32_t GetDynamicDefect() const;
    // The model switches its cooler (bits 7 and 17).
    bool tecSwitchable() const;

    // The settings lock (see the class comment): held recursively, since a
    // camera model called under it may call back; never held while a
    // capture thread is waited for. An exposure change notified under it
    // goes out when the outermost holder lets go, and the application is
    // never called with it held (AppCallHold).
    //
    // It is also the device's sequence lock: every write sequence sent to
    // the device (a start-up list, a speed, window or mode change, a
    // trigger-mode switch, a trigger, a pause or flush) runs whole under it,
    // so that two never interleave on the wire; a device refuses a write
    // that lands inside another's list. Only the exposure and gain writes
    // need it for their settings alone (the device takes them at any time).
    // Lock order: the lifecycle lock, then this one, then the transport's
    // own short locks; a capture thread may take it, a thread holding it
    // never waits for a capture thread, a stream restart or the application.
    class SettingsLock {
    public:
        explicit SettingsLock(PlBase& owner);
        ~SettingsLock();
        SettingsLock(const SettingsLock&) = delete;
        SettingsLock& operator=(const SettingsLock&) = delete;

    private:
        PlBase& owner_;
        std::optional<AppCallHold> hold_;
    };
    SettingsLock lockSettings() { return SettingsLock(*this); }
    // Runs one device write sequence under the settings lock (as is without
    // a parameter object).
    template <typename F> static decltype(auto) sequence(PlBase* params, F&& f)
    {
        if (params == nullptr)
            return f();
        const SettingsLock lock(*params);
        return f();
    }

    // The callables each new pipeline gets (pl_callbacks.cpp).
    PlCallbacks makePlCallbacks();
    PlIspCallbacks makePlIspCallbacks();

    // ---- Settings (fields) -----------------------------------------------
    // Serialises cooler writes and temperature reads: the camera takes one at
    // a time.
    std::mutex tecMutex_;
    uint32_t outputFormat_ = 0;   // rgb24
    // The camera's own colour inputs, from which the image settings' channel
    // factors and colour matrix are made: the base white-balance gains and
    // the colour matrix (the model's or the application's) and their
    // switches. Guarded by colorMutex_.
    mutable std::mutex colorMutex_;
    uint8_t wbGainEnable_ = 1;
    uint8_t colorMatrixEnable_ = 1;
    uint8_t multithread_ = 1;
    uint8_t upsideDown_ = 1;
    std::atomic<uint8_t> ready_{0};  // set by the first stream start
    uint8_t ispRectAllowed_ = 0;
    uint8_t ispSwitchable_ = 0;
    std::array<uint8_t, kPixelFormatCount> supported_{};
    uint8_t supportedCount_ = 0;
    uint8_t aeInTrigger_ = 0;
    uint8_t bandwidthSpeed_ = 0;  // guarded by the settings lock
    // Switched by its option while frames flow.
    std::atomic<uint8_t> zeroPadding_{0};
    uint16_t blackLevel_ = 0;   // units of the model's maximum raw depth
    uint16_t aeMaxGain_ = kAeMaxGainDefault;
    uint16_t aeMinGain_ = kAeMinGainDefault;
    int16_t levelRangeMode_ = 0;       // guarded by levelRangeMutex_
    uint16_t levelRangeFrames_ = 0;    // guarded by levelRangeMutex_
    uint32_t expoMin_ = 0;
    uint32_t expoMax_ = 0;
    uint32_t expoDef_ = 0;
    std::array<int32_t, 3> wbGain_{};  // guarded by colorMutex_
    int32_t threadPriority_ = 0;
    uint32_t expoSent_ = 0;  // guarded by the settings lock
    uint32_t triggerModeTime_ = 0;
    uint32_t videoModeTime_ = 0;
    uint32_t aeMaxTime_ = kAeMaxTimeDefault;
    uint32_t aeMinTime_ = 0;
    std::array<int32_t, 4> levelRangeRect_{};  // guarded by levelRangeMutex_
    // Guards the level-range mode, rectangle and frame count: application
    // threads set them, the pipeline thread counts frames.
    std::mutex levelRangeMutex_;
    uint32_t lowPowerTime_ = 0;
    std::array<double, 9> colorMatrix_{};  // guarded by colorMutex_
    SelfTriggerParams selfTrigger_{};
    std::vector<uint32_t> sequencerTimes_;
    std::vector<uint16_t> sequencerGains_;
    std::vector<uint64_t> timedTriggerTimes_;
    std::vector<uint32_t> motorPositions_;
    // The factory defect lists and serial number.
    struct DefectMapDeleter {
        void operator()(DefectMap* map) const;
    };
    std::unique_ptr<DefectMap, DefectMapDeleter> defects_;
    bool defectMapRead() const;
    // The serial number a transport gave at construction, else the one of
    // the factory record ("" when none was valid).
    const char* serialNumber() const;
    // Keeps sn (cut to 31 characters, so it always fits a 32-byte answer
    // with its terminator) as the serial number; the defect map keeps its
    // own for the factory record's checks.
    void setSerialNumber(std::string_view sn);
    std::array<char, 32> serial_{};
    uint8_t serialLength_ = 0;
    // A network camera's name as its descriptor held it at construction
    // (1..31 characters, else empty), and the model values and block its
    // descriptor carries; zero for other cameras.
    std::array<char, 32> cameraName_{};
    uint8_t cameraNameLength_ = 0;
    std::array<uint16_t, 3> modelValues_{};
    std::array<uint8_t, 72> modelBlock_{};

    // Notifications to the camera object, installed by it.
    std::function<void(uint32_t)> eventSink_;
    std::function<void()> expoNotifier_;
    std::function<void()> colorNotifier_;
    std::function<void()> ffcNotifier_;
    std::function<void()> dfcNotifier_;
    std::function<void()> fpncNotifier_;
    // Guards the three one-shot callbacks and their contexts: the pipeline
    // thread takes a pair while the application's thread may install one.
    std::mutex oneShotMutex_;
    PlTempTintCallback awbOnceCallback_ = nullptr;
    void* awbOnceContext_ = nullptr;
    PlWbGainCallback awbInitCallback_ = nullptr;
    void* awbInitContext_ = nullptr;
    PlBlackLevelCallback abbOnceCallback_ = nullptr;
    void* abbOnceContext_ = nullptr;

    // The current preview resolution, read by every thread (the transport
    // reads it through its current-mode pointer).
    CurrentMode resolution_{0};
    uint8_t bayerPhase_ = 0;
    // Set by the format's owner (a rebuild, with capture's lifecycle held);
    // read by the device setters (speed, black level) on any thread.
    std::atomic<uint8_t> pixelFormat_{0};
    uint8_t highFullwell_ = 0;
    uint8_t denoise_ = 0;
    uint8_t bandwidth_ = 100;  // guarded by the settings lock
    uint8_t overclock_ = 0;
    uint8_t bitRange_ = 0;
    uint8_t seqTimestampMode_ = 0;
    uint8_t cds_ = 0;
    uint8_t taillight_ = 1;
    uint8_t lane_ = 0;
    uint8_t antiBlooming_ = 0;
    uint8_t globalReset_ = 0;
    uint8_t lowPower_ = 0;
    uint8_t blackLevelAuto_ = 0;
    uint8_t readoutMode_ = 0;
    uint8_t triggerCancelMode_ = 0;
    uint8_t mechanicalShutter_ = 0;
    uint8_t usmRadius_ = 2;       // guarded by the settings lock
    uint8_t usmThreshold_ = 0;    // guarded by the settings lock
    uint16_t usmStrength_ = 0;    // guarded by the settings lock
    uint16_t fan_ = 0;
    uint16_t heat_ = 0;
    std::atomic<uint16_t> speed_{0};  // changed under the settings lock
    uint16_t gainSent_ = 0;           // guarded by the settings lock
    uint16_t hdrKDefault_ = 0;
    uint16_t hdrBDefault_ = 0;
    uint16_t hdrThresholdDefault_ = 0;
    uint16_t hdrK_ = 0;
    uint16_t hdrB_ = 0;
    uint16_t hdrThreshold_ = 0;
    uint16_t voltageBias_ = 0;
    uint16_t voltageBiasDefault_ = 0;
    uint16_t tecVoltageMax_ = 0;
    uint16_t lightSource_ = 0;
    // Read by transport receive threads (drop-older decisions) while the
    // application sets it.
    std::atomic<int32_t> realTime_{0};
    uint32_t ddrDepth_ = 0;
    uint32_t precise_ = 0;  // guarded by the settings lock
    uint32_t tecOn_ = 0;
    uint32_t skip_ = 0;
    uint32_t testPattern_ = 0;
    int32_t tecTarget_ = 0;
    void* stillBuffer_ = nullptr;   // aligned, owned
    uint8_t zeroOffset_ = 0;        // software zero-offset switch
    uint8_t zeroOffsetOn_ = 0;      // the zero-offset setting last asked for
    // Frames that arrived, live and still; for the log only.
    std::atomic<uint32_t> frameCount_{0};

protected:
    const ModelEntry* const model_;
    Implcfg* const cfg_;
    Cam* cam_ = nullptr;   // set by the composite object right after construction
    std::recursive_mutex settingsMutex_;  // the settings lock; guards the two below
    uint32_t settingsDepth_ = 0;
    bool expoChanged_ = false;  // an exposure change to notify at the outermost release
    // Tells the camera object of an exposure change: at once when nobody
    // holds the settings lock, else when its outermost holder lets go.
    void notifyExpoChanged();
    // The settings store as the pipeline reads it (made by the first PLNew).
    std::unique_ptr<PlSettings> plSettings_;
    // The camera's image settings: made with the object, outliving every
    // pipeline made for it.
    const std::shared_ptr<ImageSettings> image_;
    // Guards the two references below (not the pipelines): readers take a
    // copy under it, a rebuild swaps them under it.
    mutable std::mutex pipeMutex_;
    std::shared_ptr<PlPipe8> pipe8_;
    std::shared_ptr<PlPipe16> pipe16_;
    // Makes next the current pipelines.
    void publishPipes(PipeRefs next);
    // The rebuild gate (RebuildGate). Lock order: the settings lock, then
    // this one, then the tables, AE and image-settings locks.
    mutable PhaseFairMutex rebuildGate_;

private:
    void preciseLimits(uint32_t& min, uint32_t& max) const;
    // 1 while the camera is not ready, else send(v).
    HRESULT whenReady(HRESULT (Cam::*send)(uint8_t), uint8_t v);
    // Traces tag and v, keeps v in field and under key, then whenReady.
    HRESULT keepWhenReady(const char* tag, uint8_t& field, uint8_t v, const char* key, HRESULT (Cam::*send)(uint8_t));
    // res: the model's resolution list (null: none).
    static std::unique_ptr<DefectMap, DefectMapDeleter> newDefectMap(uint32_t listCount, uint32_t previewCount,
                                                                     bool binSkip, bool ownEngine,
                                                                     const PharnoxResolution* res, PlBase* self);
    void clearDefects();
    void restoreSettings();
    void restoreBinning();
    void restorePixelFormat();
    void applyOwnEngineSettings();
    // The device's mode for the current format (deep: above 8 bits),
    // counted in modeSetUps_, then the black level in the new format's units.
    void applyDeviceMode(bool deep, uint8_t previous);

    std::atomic<uint32_t> modeSetUps_{0};
};

// The stored "Binning" byte as it is taken back: the method (0x40 plain
// sum, 0x80 average) with a factor of 1..8; any other factor becomes 1 and
// any other method none.
uint8_t restoredBinning(int32_t stored);

}  // namespace pharnox
