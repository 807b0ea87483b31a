// Vector 8-bit table look-ups shared by the LUT stages and the LUT primitive's
// stand-in: the per-sample loads of a plain loop take several times a copy
// of the image, byte permutes a fraction of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// Rows of width pixels of `channels` samples (1, 3 or 4) at `pitch` bytes, in
// place: sample c < 3 through tables[c] (each of 256 entries; one-sample
// images use tables[0]), a fourth sample unchanged. Runs only where the
// processor has byte permutes (AVX-512 VBMI) and SIMD is allowed; returns
// false, touching nothing, where the caller's plain loop must run.
bool applyLutRows8(const uint8_t* const tables[3], int channels, int width, int rows, uint8_t* image,
                   std::size_t pitch);

}  // namespace pharnox
