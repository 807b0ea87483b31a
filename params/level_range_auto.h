// Level ranges: a manual range as the pipeline keeps it, and the automatic
// range, found in software from the pipeline's histograms or reported by a
// camera with a hardware level range in the statistics trailer of its
// frames.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pharnox {

// The pipeline's levels are 8-bit: a bound above 255 means the top (a
// caller's 4095 or 65535 asks for the full range), and a channel whose low
// is not below its high passes every level.
inline void ManualLevels(const uint16_t low[4], const uint16_t high[4], uint8_t outLow[4], uint8_t outHigh[4])
{
    for (int c = 0; c < 4; ++c) {
        const uint8_t lo = uint8_t(std::min<uint16_t>(low[c], 255));
        const uint8_t hi = uint8_t(std::min<uint16_t>(high[c], 255));
        outLow[c] = lo < hi ? lo : 0;
        outHigh[c] = lo < hi ? hi : 255;
    }
}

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
