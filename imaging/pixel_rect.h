// A rectangle of a frame: left, top, right, bottom. In pixels, right and
// bottom are exclusive where it is used as a range; in relative form every
// coordinate is in units of 1/10,000,000 of the frame's width or height.
#pragma once

#include <cstdint>

namespace pharnox {

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

inline constexpr int32_t kRelativeUnit = 10000000;

}  // namespace pharnox
