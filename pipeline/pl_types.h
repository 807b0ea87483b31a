// The records of the image pipeline: the persisted settings block PlParam,
// the creation record PlDesc, the two callback sets through which the
// pipeline reaches its camera, the automatic-exposure working state and the
// small value types they share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "pharnox.h"
#include "sdk/model_registry.h"

namespace pharnox {

class PlSettings;
class ImageSettings;

// Output formats of the pipeline.
enum PlOutFormat : uint32_t {
    kOutRgb24 = 0,
    kOutRgb48 = 1,
    kOutRgb32 = 2,
    kOutGray8 = 3,
    kOutGray16 = 4,
    kOutRgb64 = 5,
};

constexpr const char* plOutFormatName(uint32_t f)
{
    constexpr const char* kNames[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
    return f < 6 ? kNames[f] : "bad";
}

// Output formats of 16-bit samples.
constexpr bool plOutWide(uint32_t f)
{
    return f == kOutRgb48 || f == kOutRgb64 || f == kOutGray16;
}

// Samples per output pixel.
constexpr uint8_t plOutComp(uint32_t f)
{
    return (f == kOutGray8 || f == kOutGray16) ? 1 : (f == kOutRgb32 || f == kOutRgb64) ? 4 : 3;
}

// Left, top, right, bottom; right and bottom exclusive where used as ranges.
struct PlRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const PlRect&) const = default;
};

// Relative rectangles are in units of 1e-7 of the width or height.
inline constexpr int32_t kRelUnit = 10000000;
inline constexpr PlRect kRelRectDefault{4000000, 4000000, 6000000, 6000000};

// Bits of PlParam::PlFlags.
inline constexpr uint32_t kPlNegative = 0x1;
inline constexpr uint32_t kPlRotate90 = 0x8;
inline constexpr uint32_t kPlRotate180 = 0x10;
inline constexpr uint32_t kPlRotate270 = 0x20;
inline constexpr uint32_t kPlRotateMask = 0x38;
inline constexpr uint32_t kPlCg0 = 0x40;
inline constexpr uint32_t kPlToneMap1 = 0x80;  // wins over kPlToneMap2 where both are set
inline constexpr uint32_t kPlToneMap2 = 0x100;
inline constexpr uint32_t kPlCg1 = 0x200;
inline constexpr uint32_t kPlDefect = 0x1000;
inline constexpr uint32_t kPlLowNoise = 0x4000;

// ModelFlags bits the pipeline tests.
inline constexpr uint64_t kModelMono = 1ull << 4;
inline constexpr uint64_t kModelIspWb = 1ull << 18;     // camera applies white balance and the LUT
inline constexpr uint64_t kModelCg = 1ull << 26;        // conversion gain
inline constexpr uint64_t kModelCg3 = 1ull << 35;       // with kModelCg3b: three conversion-gain modes
inline constexpr uint64_t kModelLowNoise = 1ull << 40;
inline constexpr uint64_t kModelLevelRange = 1ull << 41;
inline constexpr uint64_t kModelIspAe1 = 1ull << 53;
inline constexpr uint64_t kModelCg3b = 1ull << 56;
inline constexpr uint64_t kModelIspAe2 = 1ull << 57;

// The persisted settings block: what PL_Save writes, PL_Load reads,
// PL_Defaults fills and a re-created pipeline takes over from the old one.
// It is kept in two parts with one owner each. The automatic-exposure part
// belongs to the pipeline object and changes under its AE mutex (the frame
// path's exposure control writes it); every other setting is in the image
// part, of which a camera has one copy, owned by its ImageSettings, that
// every pipeline made for the camera shares. PlParam puts the two together
// where the whole block travels (presets, re-creation, load and save).
struct PlAeParam {
    uint8_t AeTarget = 0;          // "AutoExposureTarget" 16..220
    uint16_t AeGain = 0;           // "ExposureAGain"
    uint32_t AeEnable = 0;         // "AutoExposureEnable" 0..1
    uint32_t ExpoTime = 0;         // "ExposureTime[%d]", microseconds
    uint8_t AePercent = 0;         // 0..99
    PlRect AERect;                 // relative, 1e-7 units
    PlRect AWBRect;
    uint16_t ExpoTimeDamp = 0;     // 0..1000
    uint16_t Overexposure = 0;     // 0..1000
    uint8_t HZ50 = 0;              // 0 60 Hz, 1 50 Hz, 2 no anti-flicker
    uint16_t ExpoGainDamp = 0;     // 0..1000
    PlRect ABBRect;
    uint8_t AePolicy = 0;          // 0..3
    uint32_t AeThreshold = 0;      // 2..15
    uint32_t AeThldTrigger = 0;    // 2..64
};

struct PlImageParam {
    uint8_t LutFlags = 0;          // bit 2 (4): raw-domain LUT stage; the other bits belong to the owner
    int32_t Hue = 0;               // -180..180
    int32_t Saturation = 0;        // 0..255, 128 neutral
    int32_t Brightness = 0;        // -255..255
    int32_t Contrast = 0;          // -255..255
    int32_t Gamma = 0;             // 20..MaxGamma, 100 linear
    uint8_t MonochromeEnable = 0;
    uint8_t VideoDemosaic = 0;     // 0..4
    uint8_t StillDemosaic = 0;     // 0..4
    uint8_t MirrorDirection = 0;   // 0..3
    uint8_t AntiShutter = 0;       // "AntiShutterEffect"
    uint8_t DefectT1 = 0;          // 0..100
    uint8_t DefectT2 = 0;          // 0..100
    // Temperature/tint mode: kelvin and tint. RGB-gain mode: red gain in the
    // low and green gain in the high 16 bits of WhiteBalanceTemp, blue gain in
    // WhiteBalanceTint.
    int32_t WhiteBalanceTemp = 0;
    int32_t WhiteBalanceTint = 0;
    std::array<uint8_t, 4> LevelLow{};   // three colour channels, then grey
    std::array<uint8_t, 4> LevelHigh{};
    uint8_t VignetEnable = 0;
    double VignetAmount = 0;       // -100..100
    double VignetMidPoint = 0;     // 0..0.25
    uint32_t PlFlags = 0;          // kPl* bits
    // Black levels red, green, blue, in sample units of the build; mono
    // frames use BlackLevel[0] (the mono black level).
    std::array<uint16_t, 3> BlackLevel{};
    uint32_t PseudoStart = 0;      // 0x00BBGGRR
    uint32_t PseudoEnd = 0;
    int32_t PseudoEnable = 0;      // 0 off, -1 gradient, 1..26 colour map
    int32_t AwbContinuous = 0;     // 0 off, n > 0 every n ms, n < 0 every -n frames
};

struct PlParam : PlAeParam, PlImageParam {};

// The pipeline's calls back into its camera. An empty member that the
// pipeline calls raises std::bad_function_call: the owner installs every
// member the pipeline calls.
struct PlCallbacks {
    std::function<void(uint32_t code)> event;                    // 0: post an event code
    std::function<void(uint16_t gain)> exposure;                 // 1: apply AE time (read from the pipe) and gain
    std::function<void(int32_t temp, int32_t tint)> wbTempTint;  // 2: one-shot white balance result
    std::function<void(const int32_t* gains)> wbGains;           // 3: RGB gains
    std::function<void(const uint16_t* levels)> blackBalance;    // 4: one-shot black-balance result
    std::function<void()> ffcProgress;                           // 5
    std::function<void()> dfcProgress;                           // 6
    std::function<void()> fpncProgress;                          // 7
    std::function<void(const double* matrix)> ispMatrix;         // 8
    std::function<void(const int32_t* gains)> ispWbGains;        // 9
    std::function<void(const uint16_t* levels)> ispBlackLevels;  // 10
    std::function<void(const void* lut)> ispLut;                 // 11: 8-bit, or 16-bit entries above depth 8
    std::function<uint32_t(uint32_t us)> realExpoTime;           // 12: the exposure the camera will use
};

// Forwarders to the camera's own automatic exposure, installed only for
// cameras whose image processor runs it.
struct PlIspCallbacks {
    std::function<HRESULT(uint8_t)> setAEMode;
    std::function<HRESULT(uint16_t)> setAETarget;
    std::function<HRESULT(uint8_t)> setAEPolicy;
    std::function<HRESULT(uint32_t min, uint32_t max)> setAETime;
    std::function<HRESULT(uint16_t min, uint16_t max)> setAEGain;
    std::function<HRESULT(uint8_t)> setAEThreshold;
    std::function<HRESULT(uint8_t)> setAEPeak;
    std::function<HRESULT(uint16_t time, uint16_t gain)> setAEDamp;
    std::function<HRESULT(uint16_t)> setAEOverThreshold;
    std::function<HRESULT(uint16_t)> setAEOverPolicy;
    std::function<HRESULT(uint8_t)> setHZ;
};

// What the camera does itself, fixed when the pipeline is made.
struct PlCaps {
    uint8_t blackLevelByCamera = 0;    // no software black subtraction; measured levels go to the camera
    uint8_t cpulut = 0;                // the pipeline keeps its own LUT although the camera takes LUTs
    uint8_t IspCurve = 0;              // LUT format switch of the LUT builder
    uint8_t brightnessFromCamera = 0;  // AE reads the frame's brightness from FrameInfo
    uint8_t antiShutter = 0;           // the camera supports the anti-shutter effect
    uint8_t dfcMarkedOnly = 0;         // dark-field capture takes only frames flagged 0x200
    uint8_t outlierOff = 0;            // software outlier filter off
    uint8_t ispAe = 0;                 // the camera's processor runs automatic exposure
};

// What automatic exposure reads of one received frame.
struct AeFrame {
    uint32_t expoTime = 0;  // microseconds the frame was taken with
    uint16_t gain = 0;
    int32_t average = 0;    // the camera's own brightness measures, 0..255
    int32_t peak = 0;
};

// A record of the parameter object that the pipeline carries unchanged.
struct PlCameraRecord {
    std::array<uint8_t, 32> bytes{};
};

// The creation record: PL_New copies what it needs and keeps no reference.
struct PlDesc {
    PlCallbacks callbacks;
    PlIspCallbacks ispCallbacks;
    uint8_t format = 0;
    uint8_t bayerPhase = 0;
    uint32_t outFormat = kOutRgb24;
    uint8_t threading = 0;
    uint8_t upsidedown = 0;
    uint32_t resolution = 0;
    int32_t width = 0;   // after sensor binning
    int32_t height = 0;
    PlCaps caps;
    const ExposureLimits* exposure = nullptr;  // of the resolution; null: the model's single set
    // A saved block to take over (its automatic-exposure part; with no
    // `image`, its image part too); null: read the settings store.
    const PlParam* saved = nullptr;
    const PlCameraRecord* cameraRecord = nullptr;
    const ModelEntry* model = nullptr;
    PlSettings* settings = nullptr;
    // The camera's image settings (byte order, channel factors, colour
    // matrix, raw-domain LUT and the rest), shared with the pipeline; null: a
    // settings object of the pipeline's own, with the defaults.
    std::shared_ptr<ImageSettings> image;
};

// The working state of automatic exposure that the pipeline object fixes;
// the AE machine keeps its own histories beside it.
struct AeState {
    uint16_t appliedGain = 0;
    uint16_t gainMin = 0;  // AE gain range
    uint16_t gainMax = 0;
    uint32_t expoMin = 0;  // exposure limits of the resolution
    uint32_t expoMax = 0;
    uint32_t expoDef = 0;
    uint32_t timeMin = 0;  // AE time range
    uint32_t timeMax = 0;
    uint32_t appliedTime = 0;
    uint32_t skip = 0;
    uint32_t threshold = 0;
    int32_t status = 0;  // 0 idle, 1 one reference, 2 time bracket, 3 gain tuning, 4 gain bracket
    // Reference points: 0 and 1 the dark and bright side of a time bracket,
    // 2 and 3 of a gain bracket.
    std::array<int32_t, 4> refBri{};
    std::array<int32_t, 4> refTime{};
    std::array<int32_t, 4> refGain{};
    int32_t lastBri = 0;  // brightness of the step that last opened or moved a bracket
};

// Application callbacks the pipeline hands histograms to.
using HistogramCallback = void (*)(const float* luma, const float* red, const float* green, const float* blue,
                                   void* context);
// bins: 2^bitdepth counts (grey) or three such blocks R, G, B; depth: bit
// depth, plus 0x8000 for grey.
using HistogramCallbackV2 = void (*)(const uint32_t* bins, uint32_t depth, void* context);

// Cached objects of the imaging-primitive LUT and blur paths; those paths
// define them. On this platform the caches stay empty.
struct IppLutSpec;
struct IppGaussState;

}  // namespace pharnox
