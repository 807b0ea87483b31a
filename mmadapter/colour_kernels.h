// The per-pixel work of the colour conversions: one sample taken out of
// each interleaved pixel, and the grey value G * 0.59 + B * 0.11 + R * 0.3.
//
// The grey value is defined by that sum in double precision, added in that
// order and truncated; the fast forms compute it in integers and fall back
// to the double sum for the one case where the two can differ, so every
// form gives the same samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace colour_kernels {

// destination[i] = source[channel + i * stride], i < count.
template <class S>
void deinterleave(const S* source, S* destination, size_t count, size_t stride, size_t channel)
{
    const S* in = source + channel;
    for (size_t i = 0; i < count; ++i, in += stride)
        destination[i] = *in;
}

// The grey value of one pixel by its definition, in double precision.
uint8_t greyByDefinition(const uint8_t* pixel);
uint16_t greyByDefinition(const uint16_t* pixel);

// Grey of `count` pixels of `stride` samples (blue, green, red first), on
// the fastest form this processor runs.
void rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride);
void rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride);

// The forms the dispatch chooses between, for tests that hold each to the
// same result.
namespace scalar {
void rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride);
void rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride);
}  // namespace scalar

namespace avx2 {
// Whether this processor runs the AVX2 form.
bool available();
// 8-bit pixels of four samples (the library's 8-bit colour layout).
void rgbToMonoBgrx(const uint8_t* source, uint8_t* destination, size_t count);
}  // namespace avx2

}  // namespace colour_kernels
