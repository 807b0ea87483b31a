// The part of the pipeline's state that the tone, white-balance, level-range
// and colour table builders write and the LUT, colour and histogram stages
// read: the tables themselves, their generation counters, the cached table
// objects of the LUT primitive, and the few model and creation facts the
// builders consult.
// The pipeline object embeds one per build (8-bit or 16-bit samples) and fills
// the plain fields when it is made; the kernels see nothing else of it. The
// settings the builders read come in a LutParams taken from one copy of the
// image settings.
//
// Thread use: the builders run on the thread of whoever changed a setting;
// each builds a complete new table set and publishes it with one swap
// (builders are serialised among themselves). The fields fixed when the
// pipeline is made are the only plain fields a builder reads; ColorBGR is
// written by the frame driver alone, at the start of a frame. A frame takes
// the current set once, at its start, and every stage of that frame reads
// that set, so a rebuild never changes a table a running frame is reading.
// Band stages run on the frame driver's thread and up to three workers at
// once, each using only its own band slot of the LUT set-up arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "imaging/table_slot.h"
#include "platform/aligned_buffer.h"

namespace pharnox {

// The ModelFlags bit the builders and the colour stage test: the camera's
// processor applies tone LUT, white balance and colour matrix.
inline constexpr uint64_t kLutModelIspProcessing = uint64_t(1) << 18;

// PlFlags tone-mapping bits: 0x80 the built-in table, 0x100 the computed curve.
inline constexpr uint32_t kToneMapping1 = 0x80;
inline constexpr uint32_t kToneMapping2 = 0x100;

// The parameter-block fields the builders and the colour stage read.
struct LutParams {
    int32_t Hue = 0;           // -180..180 degrees
    int32_t Saturation = 128;  // 0..255, 128 neutral
    int32_t Brightness = 0;    // -255..255
    int32_t Contrast = 0;      // -255..255
    int32_t Gamma = 100;       // hundredths, 100 neutral
    uint8_t MonochromeEnable = 0;
    // Level-range entries 0..2 for the output samples in memory order, 3 for grey; 8-bit units.
    std::array<uint8_t, 4> LevelLow{0, 0, 0, 0};
    std::array<uint8_t, 4> LevelHigh{255, 255, 255, 255};
    uint32_t PlFlags = kToneMapping2;
    // The camera's colour matrix (identity when off) and whether it is not
    // the identity.
    std::array<double, 9> ColorMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint8_t ColorMatrixOn = 0;
    // Samples in B, G, R order: the level builder orders its channel tables by it.
    uint8_t ColorBGR = 0;
    // The application's curves (256 bytes; 65,536 entries) or null; they stay
    // valid for as long as the copy of the settings they came from.
    const uint8_t* UserCurve8 = nullptr;
    const uint16_t* UserCurve16 = nullptr;
};

// Hand-offs to the camera's own image processor, called synchronously on the
// builder's thread; each receiver copies what it needs before returning. The
// pipeline installs all three for cameras that have such a processor; calling
// one that is not installed throws std::bad_function_call.
struct IspCallbacks {
    void (*colorMatrix)(const double* matrix, void* context) = nullptr;  // nine doubles, row-major
    void (*whiteBalance)(const int32_t* gains, void* context) = nullptr;  // R, G, B; 256 = 1.0
    // 256 bytes when the camera's LUT depth is 8, else 2^depth 16-bit entries.
    void (*toneLut)(const void* table, void* context) = nullptr;
    void* context = nullptr;
};

// Which stage made a cached table object. The gray and colour level stages
// share their slots, so the kind is part of the key: a change of the
// monochrome switch alone must not find the other stage's tables current.
enum class LutStageKind : uint8_t { kRaw, kTone, kCurve, kGrayLevel, kColorLevel };

// A cached table object of the imaging primitives' LUT operation (a prepared
// LUT), keyed by the generation of the table it was made from and the region
// it was made for.
struct IppLutSpec {
    uint32_t generation = 0;
    int32_t width = 0;
    int32_t height = 0;
    LutStageKind kind = LutStageKind::kRaw;
    plat::AlignedBuffer buffer;  // the primitive's table object, with its own copy of the table
};
using IppLutSlot = std::shared_ptr<IppLutSpec>;

inline constexpr int kMaxBands = 4;

// The tables the builders make, published together and never changed once
// published. Each generation counts the rebuilds of its tables (wrapping
// modulo 2^32, compared for equality only); as it travels in the same set as
// the tables, a cached table object keyed by it always matches them.
template <typename T> struct LutTables {
    static constexpr std::size_t kEntries = sizeof(T) == 1 ? 256 : 65536;
    using Product = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

    // Identity tables, the neutral matrix and generation 0.
    LutTables()
        : ToneLut(kEntries), ToneCurve8(256), ToneCurve16(65536), GrayLevelLut(kEntries), HueSatTables(9 * kEntries)
    {
        for (int c = 0; c < 3; ++c) {
            WbLuts[c].resize(kEntries);
            ChannelLevelLuts[c].resize(kEntries);
        }
        for (std::size_t v = 0; v < kEntries; ++v) {
            ToneLut[v] = T(v);
            GrayLevelLut[v] = T(v);
            for (int c = 0; c < 3; ++c) {
                WbLuts[c][v] = T(v);
                ChannelLevelLuts[c][v] = T(v);
            }
        }
    }

    // Tone LUT (contrast, brightness, gamma) and the prepared tone curves.
    std::vector<T> ToneLut;
    std::vector<uint8_t> ToneCurve8;
    std::vector<uint16_t> ToneCurve16;

    // White balance R, G, B and whether the stage applies them.
    std::array<std::vector<T>, 3> WbLuts;
    uint8_t WbLutOn = 0;

    // Level ranges: grey, and first/second/third colour table.
    std::vector<T> GrayLevelLut;
    std::array<std::vector<T>, 3> ChannelLevelLuts;

    // Hue/saturation matrix as doubles, Q14 coefficients and product tables
    // [row r][column i][value v] at (3 * r + i) * kEntries + v.
    std::array<double, 9> HueSatMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<int32_t, 9> HueSatCoef{16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    std::vector<Product> HueSatTables;

    uint32_t LevelGeneration = 0;
    uint32_t CurveGeneration = 0;
    uint32_t LutGeneration = 0;
};

template <typename T> using LutTablesPtr = std::shared_ptr<const LutTables<T>>;

// T is the build's sample type: uint8_t or uint16_t.
template <typename T> struct LutContext {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    using Sample = T;
    // Entries of every sample-indexed table: the whole sample range of the build.
    static constexpr std::size_t kEntries = LutTables<T>::kEntries;
    // Entries of the hue/saturation product tables: 32 bits hold 8-bit products,
    // 16-bit samples times a coefficient of up to about 50,000 need 64.
    using Product = typename LutTables<T>::Product;

    LutContext()
    {
        static constexpr double kWeights[3] = {0.299, 0.587, 0.114};
        for (int c = 0; c < 3; ++c) {
            LumaWeights[c].resize(kEntries);
            for (std::size_t v = 0; v < kEntries; ++v)
                LumaWeights[c][v] = double(v) * kWeights[c];
        }
        tables_.store(std::make_shared<const LutTables<T>>());
    }
    LutContext(const LutContext&) = delete;
    LutContext& operator=(const LutContext&) = delete;

    // Largest sample value of the build at its bit depth.
    unsigned maxValue() const { return sizeof(T) == 1 ? 255u >> (8 - bitdepth) : 65535u >> (16 - bitdepth); }

    // The current table set; the caller keeps it for as long as it reads it.
    LutTablesPtr<T> tables() const { return tables_.load(); }

    // Copies the current set, lets `change` rewrite the copy, and publishes
    // the copy in one swap. Rebuilds are serialised so that two setters
    // cannot lose one another's tables. Returns the published set. `change`
    // must not start another rebuild.
    template <typename F> LutTablesPtr<T> rebuild(F&& change)
    {
        std::lock_guard<std::mutex> lock(rebuildMutex_);
        auto next = std::make_shared<LutTables<T>>(*tables_.load());
        change(*next);
        LutTablesPtr<T> published = std::move(next);
        tables_.store(published);
        return published;
    }

    // Fixed when the pipeline is made (ColorBGR: at each frame's start).
    uint8_t bitdepth = sizeof(T) == 1 ? 8 : 16;  // significant bits per sample
    uint8_t comp = 3;                            // samples per output pixel: 1, 3 or 4
    uint8_t ColorBGR = 0;                        // B, G, R order when set
    uint8_t ipplut = 0;                          // LUT primitives allowed
    uint8_t cpulut = 0;                          // tone LUT stays on the CPU although the camera has a processor
    uint8_t IspCurve = 0;                        // the camera's LUT takes the tone curve
    // Model record facts.
    uint64_t ModelFlags = 0;
    uint8_t CurveSupport = 0;
    uint8_t IspLutDepth = 0;  // 0: MaxBitDepth
    uint8_t MaxBitDepth = sizeof(T) == 1 ? 8 : 16;

    // v * 0.299, v * 0.587, v * 0.114.
    std::array<std::vector<double>, 3> LumaWeights;

    // Cached table objects of the LUT primitive: the raw frame's, and one per
    // band for the tone LUT, the tone curve and the two level stages.
    IppLutSlot RawLutSpec;
    std::array<IppLutSlot, kMaxBands> LutSpecs, CurveSpecs, LevelSpecs;

    // Empties the per-band slots (the workers stopped); the raw slot stays.
    void releaseBandSpecs()
    {
        for (int i = 0; i < kMaxBands; ++i) {
            LutSpecs[i].reset();
            CurveSpecs[i].reset();
            LevelSpecs[i].reset();
        }
    }

private:
    TableSlot<LutTables<T>> tables_;
    std::mutex rebuildMutex_;  // serialises rebuild()
};

}  // namespace pharnox
