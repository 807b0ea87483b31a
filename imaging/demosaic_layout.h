// Addressing shared by the own demosaic methods: raw input read by image
// position, output pixels stored in the row that the row order gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/pixel_format.h"

namespace pharnox {

// Output row pitch in samples: the row rounded up to a multiple of 4 bytes.
template <typename T> constexpr std::size_t outputPitch(int width, int comp)
{
    return imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T);
}

// Largest sample value of a build at a bit depth.
template <typename T> constexpr int sampleMax(int bitdepth)
{
    return sizeof(T) == 1 ? (255 >> (8 - bitdepth)) : (65535 >> (16 - bitdepth));
}

// The output image as the methods see it: image row y lives in output row y
// when upsidedown is set, else in row height - 1 - y (bottom-up).
template <typename T> struct OutputImage {
    T* base;
    std::ptrdiff_t rowStep;  // samples from image row y to image row y + 1
    int comp;

    OutputImage(T* out, int width, int height, int comp_, bool upsidedown)
        : comp(comp_)
    {
        const std::ptrdiff_t pitch = std::ptrdiff_t(outputPitch<T>(width, comp_));
        base = upsidedown ? out : out + (height - 1) * pitch;
        rowStep = upsidedown ? pitch : -pitch;
    }
    T* row(int y) const { return base + y * rowStep; }
    T* pixel(int x, int y) const { return row(y) + std::ptrdiff_t(x) * comp; }
};

// Output sample indices of the three colours for a channel order.
template <bool kBgr> struct ChannelOrder {
    static constexpr int kR = kBgr ? 2 : 0;
    static constexpr int kG = 1;
    static constexpr int kB = kBgr ? 0 : 2;
    // Output sample of a sensor colour (kColorR, kColorG, kColorB).
    static constexpr int of(int colour) { return colour == kColorG ? kG : colour == kColorR ? kR : kB; }
};

}  // namespace pharnox
