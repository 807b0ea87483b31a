// Geometric transforms of a kernel image in place: mirror, row flip and the
// quarter, half and three-quarter turns. Images have comp samples per pixel
// (1, 3 or 4) and rows padded to a multiple of 4 bytes; every operation
// computes its pitches from its own width, height and comp.
//
// Reentrant: each call touches only the image (and scratch buffer) it is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// Samples of one row of `samples` samples of type T, padding included.
template <typename T> constexpr std::size_t samplePitch(std::size_t samples)
{
    return sizeof(T) == 1 ? (samples + 3) & ~std::size_t(3) : (samples + 1) & ~std::size_t(1);
}

// Bytes of scratch a quarter or three-quarter turn of a width x height image
// of T samples needs: the larger of the upright and the transposed image.
template <typename T> constexpr std::size_t rotateScratchBytes(int width, int height, int comp)
{
    const std::size_t upright = samplePitch<T>(std::size_t(comp) * width) * std::size_t(height);
    const std::size_t turned = samplePitch<T>(std::size_t(comp) * height) * std::size_t(width);
    return (upright > turned ? upright : turned) * sizeof(T);
}

// MirrorDirection bits.
inline constexpr uint8_t kMirrorLeftRight = 0x1;
inline constexpr uint8_t kMirrorTopBottom = 0x2;

// Bit 0: each row reversed pixel by pixel (an odd width keeps its middle
// pixel); bit 1: the row order reversed. With `ipp`, the left-right and the
// two-axis mirrors go through the primitives' mirror; the result is the same.
template <typename T> void MirrorImage(uint8_t direction, int width, int height, T* image, int comp, bool ipp);

// Rows i and height - 1 - i exchanged whole, padding included.
template <typename T> void FlipRows(int width, int height, T* image, int comp);

// Quarter turn: pixel (row i, column j) of the width x height image goes to
// row width - 1 - j, column i of a height x width image in the same buffer,
// which must hold pitch(comp x height) x width samples; scratch must hold
// rotateScratchBytes(). Rows are counted in memory order, so a bottom-up
// image turns clockwise as displayed and a top-down one counter-clockwise.
template <typename T> void RotateImage90(T* image, T* scratch, int width, int height, int comp);
// The inverse turn: pixel (i, j) goes to row j, column height - 1 - i.
template <typename T> void RotateImage270(T* image, T* scratch, int width, int height, int comp);
// Half turn in place.
template <typename T> void RotateImage180(T* image, int width, int height, int comp);

}  // namespace pharnox
