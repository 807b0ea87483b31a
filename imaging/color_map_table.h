// The 26 built-in pseudo-colour maps: control points of red, green and blue
// (values 0..1) spread evenly over the index range. Map number e + 1 is entry
// e; maps are chosen by number only, the names are kept for reference.
#pragma once

#include <array>
#include <cstddef>

namespace pharnox {

struct ColorMapEntry {
    const char* name;
    int n;  // control points per channel, at least 2
    const float* red;
    const float* green;
    const float* blue;
};

inline constexpr std::size_t kColorMapCount = 26;

extern const std::array<ColorMapEntry, kColorMapCount> ColorMapTable;

}  // namespace pharnox
