// Colour-filter-array to RGB conversion: one Bayer channel in, three channels
// out in R, G, B order, every pixel of the region written, borders included.
//
// Interpolation (mode 0, the only one): edge-directed bilinear. Green at a red
// or blue site is the rounded mean of the row pair or of the column pair,
// whichever differs less (all four on a tie); red and blue come from the
// rounded means of their nearest same-colour neighbours (row or column pair at
// a green site, the four diagonals at the opposite site). Every output is a
// mean of input samples, so it never exceeds the largest input value and no
// clamp is needed at any bit depth. Beyond the region's edge the image is
// mirrored about the edge pixel, which keeps the Bayer pattern intact.
#pragma once

#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

// src: the source image's first pixel (srcSize, rows srcStep bytes apart);
// srcRoi: the region converted, within srcSize, at least 2 x 2; grid: the
// Bayer layout at the region's top-left pixel; dst: where the region's first
// row goes, dstStep bytes (signed) to the next; interpolation: 0.
Status cfaToRgb(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                int interpolation);
Status cfaToRgb(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep, int grid,
                int interpolation);

}  // namespace pharnox::ipp
