// The automatic level range: levels found in software from the pipeline's
// histograms, and levels a camera with a hardware level range reports in
// the statistics trailer of its frames.
#pragma once

#include <cstdint>

namespace pharnox {

// Low and high levels from four 256-bin histograms (three colour channels
// and luminance, fractions of the pixel count): per histogram the bin where
// the cumulative fraction from each end comes closest to 0.6 %; then every
// channel gets the smallest low and the largest high. An entry whose
// histogram has no such bin keeps its value before the merge.
void CalcLevelRangeAuto(const float* h0, const float* h1, const float* h2, const float* h3, uint8_t low[4],
                        uint8_t high[4]);

// Offsets in the statistics trailer, from its first byte.
inline constexpr uint32_t kTrailerLevelLow = 2112;
inline constexpr uint32_t kTrailerLevelHigh = 2120;
inline constexpr uint32_t kTrailerLevelValid = 2129;

}  // namespace pharnox
