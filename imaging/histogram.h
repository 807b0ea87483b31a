// Histograms of the pipeline's images: the 256-bin record (luma, R, G, B)
// counted per band and published under HistogramMutex, and the full-depth
// histogram handed straight to the application.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "imaging/lut_context.h"

namespace pharnox {

// Application callbacks (called on the frame driver's thread, outside any lock).
using HistogramCallback = void (*)(const float* luma, const float* red, const float* green, const float* blue,
                                   void* context);
// bins: 2^bitdepth counts (grey) or three such blocks R, G, B; depth: bit
// depth, plus 0x8000 for grey. The bins are valid during the call only.
using HistogramCallbackV2 = void (*)(const uint32_t* bins, uint32_t depth, void* context);

inline constexpr uint32_t kHistogramGrayDepth = 0x8000;

// One set of counts: luma, R, G, B, 256 bins each.
struct HistogramCounts {
    std::array<std::array<uint32_t, 256>, 4> bins;
};

// The histogram part of the pipeline. Each band counts into its own set
// (band index 0..3: a worker its index, the frame driver's own band the
// number of workers), so bands never share counts; the record is written only
// under HistogramMutex.
struct HistogramState {
    std::array<HistogramCounts, kMaxBands> BandHistograms{};

    std::mutex HistogramMutex;
    // Guarded by HistogramMutex: the last published histogram, luma, R, G, B.
    std::array<std::array<float, 256>, 4> HistogramRecord{};
};

// Counts one band or a whole image into `counts`. Grey: sample 0 into the luma
// bins only (the other three arrays are left alone). Colour: luma
// trunc((W_R[r] + W_G[g]) + W_B[b]) and the three colour samples by the
// channel order. Bin of a value v: v >> (bitdepth - 8), limited to 255, so a
// sample at or above 2^bitdepth counts in the top bin. With `publish`, writes
// the counts to the record under the mutex (grey: into all four arrays).
template <typename T>
void CalcHistogram(const LutContext<T>& ctx, HistogramState& state, bool gray, const T* image, int width, int rows,
                   bool publish, HistogramCounts& counts);

// After the bands of a frame: the sum of the first `bands` band sets into the
// record, under the mutex (grey: the luma sums into all four arrays).
void publishBandHistograms(HistogramState& state, int bands, bool gray);

// Counts the whole image into 2^bitdepth bins per channel (grey: sample 0;
// colour: the R, G and B blocks whatever the channel order) and calls the
// callback once with the depth word. A value at or above 2^bitdepth counts in
// the top bin.
template <typename T>
void CalcHistogramV2(const LutContext<T>& ctx, const T* image, int width, int rows, bool gray,
                     HistogramCallbackV2 callback, void* context);

}  // namespace pharnox
