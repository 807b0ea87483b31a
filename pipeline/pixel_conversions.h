// Small conversions around the pipeline: the camera's packed YUV formats to
// 24-bit colour, the in-place crop of a full frame to a region, the identity
// test of the colour matrix and the hand-over of a histogram that the
// camera's own processor computed. Reentrant; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// width x height / 2 pixel pairs (4 bytes each) into blue, green, red bytes,
// pixels back to back with no row padding; nothing below one pair. VUYY
// holds Cr, Cb, luma of the second pixel, luma of the first; UYVY Cb, luma
// of the first, Cr, luma of the second.
void VuyyToRgb(const uint8_t* src, uint8_t* dst, int width, int height);
void UyvyToRgb(const uint8_t* src, uint8_t* dst, int width, int height);

// Moves the region's rows to the start of the buffer, back to back, then the
// trailing bytes that followed the full frame (the camera's statistics)
// right behind them. False, moving nothing, when the region does not lie
// inside the frame.
bool CropToRoi(uint8_t* buffer, int fullWidth, int fullHeight, int roiWidth, int roiHeight, int roiLeft, int roiTop,
               int bytesPerPixel, std::size_t trailer);

// True when each element of the row-major 3x3 matrix is within 2^-23 of the identity's.
bool IsIdentityMatrix(const double* m);

// The camera's histogram: 256 little-endian 64-bit bins, a valid flag (bit 0)
// 2064 bytes from its start. When valid, every bin goes to the same index of
// all four arrays; otherwise the arrays keep what they held.
inline constexpr std::size_t kIspHistogramFlagOffset = 2064;
inline constexpr std::size_t kIspHistogramBytes = kIspHistogramFlagOffset + 1;
void IspHistogramToFloat(const uint8_t* histogram, float* luma, float* red, float* green, float* blue);

}  // namespace pharnox
