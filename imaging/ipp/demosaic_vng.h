// VNG colour-filter-array conversion: one Bayer channel in, four channels out
// in B, G, R, A order, every pixel of the region written, borders included.
//
// Algorithm: the pipeline's own integer VNG (eight directions, threshold
// Min + Max / 2, colour-difference averaging) for pixels at least two away
// from every edge of the region; the two outer rows and columns take each
// missing colour as the truncated mean of its 3 x 3 neighbours of that colour
// inside the region (5 x 5 where the region is too small to have one; the
// pixel's own sample where it has none at all). A is the sample type's largest
// value (255 or 65535). Interpolated values never exceed the type's range; the
// 16-bit caller clamps to its bit depth afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

// src: the source image's first pixel (srcSize, rows srcStep bytes apart);
// srcRoi: the region converted, within srcSize; grid: the Bayer layout at the
// source's top-left pixel; dst: where the region's first row goes, dstStep
// bytes (signed) to the next, at least 4 x width samples; scale: factors for
// B, G, R and A (1.0 leaves a channel as computed; others are applied with
// rounding and saturation).
Status cfaToBgraVng(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                    const float scale[4]);
Status cfaToBgraVng(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep,
                    int grid, const float scale[4]);
// The same conversion to three channels, B, G, R, without scaling: the same
// samples as the first three of the four-channel form, written straight
// into a three-sample image (at least 3 x width samples a row).
Status cfaToBgrVng(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid);
Status cfaToBgrVng(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep,
                   int grid);

namespace detail {

// Output sample of each 2 x 2 cell position 2 * (x & 1) + (y & 1) of a region
// whose top-left pixel sits at (roiX, roiY) of a source with Bayer layout
// `grid`, for output samples rIndex, 1 (green) and bIndex.
void gridCell(int grid, int roiX, int roiY, int rIndex, int bIndex, uint8_t cell[4]);

// Argument checks shared by the demosaic stand-ins; kStsNoErr when the call may proceed.
template <typename T>
Status checkCfaArgs(const T* src, Rect srcRoi, Size srcSize, int srcStep, const T* dst, int dstStep, int channels,
                    int grid);

// Writes samples 0..2 of the pixels within `edge` of a side of the region
// (every pixel when the region has no interior at that distance) by
// neighbour means, as described above. dstStep in samples (signed).
template <typename T>
void fillCfaEdges(const uint8_t cell[4], int width, int height, const T* src, std::ptrdiff_t srcStride, T* dst,
                  std::ptrdiff_t dstStep, int channels, int edge);

}  // namespace detail

}  // namespace pharnox::ipp
