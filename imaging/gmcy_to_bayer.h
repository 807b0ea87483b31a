// Conversion of complementary-colour (green, magenta, cyan, yellow) sensor
// frames to the RGGB-style Bayer mosaic the demosaic stage expects.
#pragma once

#include <cstdint>

namespace pharnox {

// The SIMD-allowed bit of LogFlags (imaging/pixel_kernels.h).
bool simdAllowedByLogFlags();

// Frames smaller than this are left as they are: the conversion needs two
// rows above each output row's partner and one column on either side.
inline constexpr uint32_t kGmcyMinWidth = 3;
inline constexpr uint32_t kGmcyMinHeight = 4;

// src -> dst (both width x height samples, rows packed). Each output sample
// is built from rows i and i + 2 of the source; the outermost two rows and
// the outermost column on each side repeat their neighbours. Returns false,
// writing nothing, for a frame below the minimum size. 16-bit results are
// limited to 12 bits. simd: the AVX2 form where the processor has it (the
// results are the same).
bool GmcyToBayer8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                  bool simd = simdAllowedByLogFlags());
bool GmcyToBayer16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height,
                   bool simd = simdAllowedByLogFlags());

}  // namespace pharnox
