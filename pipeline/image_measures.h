// Image measures and sample conversions on whole images or tables: the Bayer
// phase of a sub-window, in-place unpacking of RAW10PACK and RAW12PACK, the
// signed bit shift of 16-bit samples, the downsampling of a 16-bit LUT, the
// Gaussian kernel of the sharpening blur and the clarity (focus) measure.
// Plain functions of their arguments; reentrant.
//
// The negative image and the narrowing of 16-bit samples to 8 bits are the
// pixel kernels NegativeImage and NarrowTo8 (imaging/pixel_kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/unsharp_mask.h"  // GaussianKernel

namespace pharnox {

// The phase of a window whose origin is (x, y) in a frame of phase `phase`
// at its origin: the phase whose channel table, read from the window's
// origin, matches the frame's table read from (x, y). A window at an even
// origin keeps the phase; shifting by one row or one column twice gives the
// phase back.
uint8_t BayerPhaseAt(uint8_t phase, uint32_t x, uint32_t y);

// Unpack width x height packed samples in place into 16-bit samples (the
// buffer holds 2 x width x height bytes, plus the trailer). The trailer of
// `trailer` bytes that followed the packed data, rounded up to 16 bytes, is
// first moved behind the unpacked samples. RAW10PACK: 4 samples in 5 bytes
// (width x height a multiple of 4); RAW12PACK: 2 samples in 3 bytes (even).
void UnpackRaw10(uint8_t* buffer, std::size_t trailer, int width, int height);
void UnpackRaw12(uint8_t* buffer, std::size_t trailer, int width, int height);

// Byte length of the packed data before its trailer.
std::size_t packedRaw10Bytes(int width, int height);
std::size_t packedRaw12Bytes(int width, int height);

// Shifts every sample of width x height 16-bit samples (rows padded to an
// even count) left by `shift` when positive, right by -shift when negative;
// 16 or more either way gives 0. The left shifts run on the pixel kernel
// ShiftBits16 and its vector forms when simd is set.
void shiftBits16Signed(uint16_t* image, int width, int height, int16_t shift, bool simd);

// out[i] = in[i << (16 - n)] >> (16 - n) for i < 2^n; returns 2^n, or 0 for
// an n outside 1..16 (nothing written).
uint32_t LutDownsample(uint16_t* out, const uint16_t* in, int n);


// Population variance of the brightness of the pixels of rectangle (x, y,
// w, h); -1.0 for a null image, w or h below 2, a rectangle not inside the
// image, or a bits-per-pixel value other than 8, 16, 24, 32, 30, 33, 36, 42,
// 48 and 64. Rows follow the kernel layout (padded to 4 bytes).
double CalcClarityFactor(const void* image, int bitsPerPixel, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t w, int32_t h);

}  // namespace pharnox
