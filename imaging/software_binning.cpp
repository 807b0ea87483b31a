// Software binning. One routine per factor, sample type, channel count,
// method and block shape, each with its f x f sample offsets fixed at compile
// time; the loops run over output rows and pixels only.
//
// The pass runs in raster order and stores each output pixel as soon as its
// sums are formed: every input sample that it or a later pixel reads lies at
// or after its own index, so nothing is read after it was overwritten. The
// frame must therefore never be split into bands.
#include "imaging/software_binning.h"

#include <algorithm>
#include <cstddef>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "imaging/software_binning_rows.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

enum class Rule { kSum, kPlainSum, kAverage };

constexpr uint8_t kRgb888 = 8;

// kChannels 1: raw samples; 3: RGB888 pixels, each channel binned on its own.
// kKeepBayer: the f x f samples of one mosaic position of a 2f x 2f cell.
template <typename T, int kChannels, unsigned kF, Rule kRule, bool kKeepBayer>
void binFrame(T* data, uint32_t w, uint32_t h, uint32_t maxValue)
{
    const uint32_t ow = swBinSize(w, kF);
    const uint32_t oh = swBinSize(h, kF);
    if (ow == 0 || oh == 0)
        return;
    constexpr std::size_t kStep = kKeepBayer ? 2 : 1;  // distance of the block's samples
    const std::size_t rowStride = std::size_t(w) * kChannels;
    constexpr bool kVectorRows =
        sizeof(T) == 1 && kChannels == 3 && kF == 2 && kRule == Rule::kAverage && !kKeepBayer;
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    const bool vector = kVectorRows && cpu.ssse3 && simdAllowedByLogFlags();
    const bool permutes = vector && cpu.avx512 && cpu.avx512vbmi;
    T* out = data;
    for (uint32_t i = 0; i < oh; ++i) {
        const std::size_t r0 = kKeepBayer ? 2 * kF * (i / 2) + (i & 1) : std::size_t(kF) * i;
        const T* rowBase = data + r0 * rowStride;
        uint32_t first = 0;
        if constexpr (kVectorRows) {
            if (vector) {
                first = uint32_t(permutes ? opt_avx512::binRgbAverage2Row(rowBase, rowBase + rowStride, int(ow), out)
                                          : opt_ssse3::binRgbAverage2Row(rowBase, rowBase + rowStride, int(ow), out));
                out += std::size_t(first) * kChannels;
            }
        }
        for (uint32_t j = first; j < ow; ++j) {
            const std::size_t c0 = kKeepBayer ? 2 * kF * (j / 2) + (j & 1) : std::size_t(kF) * j;
            const T* block = rowBase + c0 * kChannels;
            uint32_t sum[kChannels] = {};
            for (unsigned u = 0; u < kF; ++u) {
                const T* line = block + u * kStep * rowStride;
                for (unsigned v = 0; v < kF; ++v)
                    for (int c = 0; c < kChannels; ++c)
                        sum[c] += line[v * kStep * kChannels + c];
            }
            for (int c = 0; c < kChannels; ++c) {
                if constexpr (kRule == Rule::kSum)
                    out[c] = T(std::min(sum[c], maxValue));
                else if constexpr (kRule == Rule::kPlainSum)
                    out[c] = T(sum[c]);
                else
                    out[c] = T(sum[c] / (kF * kF));
            }
            out += kChannels;
        }
    }
}

template <typename T, int kChannels, Rule kRule, bool kKeepBayer>
void byFactor(unsigned f, T* data, uint32_t w, uint32_t h, uint32_t maxValue)
{
    switch (f) {
    case 2: binFrame<T, kChannels, 2, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 3: binFrame<T, kChannels, 3, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 4: binFrame<T, kChannels, 4, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 5: binFrame<T, kChannels, 5, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 6: binFrame<T, kChannels, 6, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 7: binFrame<T, kChannels, 7, kRule, kKeepBayer>(data, w, h, maxValue); break;
    case 8: binFrame<T, kChannels, 8, kRule, kKeepBayer>(data, w, h, maxValue); break;
    default: break;
    }
}

template <typename T, int kChannels, bool kKeepBayer>
void byMethod(uint8_t method, unsigned f, T* data, uint32_t w, uint32_t h, uint32_t maxValue)
{
    if (method == SwBinSum)
        byFactor<T, kChannels, Rule::kSum, kKeepBayer>(f, data, w, h, maxValue);
    else if (method == SwBinPlainSum)
        byFactor<T, kChannels, Rule::kPlainSum, kKeepBayer>(f, data, w, h, maxValue);
    else
        byFactor<T, kChannels, Rule::kAverage, kKeepBayer>(f, data, w, h, maxValue);
}

template <typename T> void binRaw(uint8_t method, unsigned f, T* data, uint32_t w, uint32_t h, bool keepBayer,
                                  uint32_t maxValue)
{
    if (keepBayer)
        byMethod<T, 1, true>(method, f, data, w, h, maxValue);
    else
        byMethod<T, 1, false>(method, f, data, w, h, maxValue);
}

}  // namespace

void SwBin(uint8_t* data, uint32_t w, uint32_t h, uint8_t factor, uint8_t method, uint8_t format, uint8_t keepBayer)
{
    if (!data || factor < 2 || factor > 8 || format >= kPixelFormatCount)
        return;
    if (FormatIsRaw[format]) {
        const unsigned depth = FormatBitDepth[format];
        const uint32_t maxValue = (1u << depth) - 1;
        if (depth > 8)
            binRaw(method, factor, reinterpret_cast<uint16_t*>(data), w, h, keepBayer != 0, maxValue);
        else
            binRaw(method, factor, data, w, h, keepBayer != 0, maxValue);
    } else if (format == kRgb888) {
        byMethod<uint8_t, 3, false>(method, factor, data, w, h, 255);
    }
}

}  // namespace pharnox
