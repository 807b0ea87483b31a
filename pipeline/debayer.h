// DeBayer: bilinear demosaic of a caller's raw Bayer image into blue, green,
// red pixels, behind the deBayer exports. Reentrant.
#pragma once

#include <cstdint>

namespace pharnox {

// fourcc "RGGB", "BGGR", "GRBG", anything else "GBRG". input: width x height
// samples without row padding, 8-bit for bitdepth 8, 16-bit for 9..16.
// outBitsPerPixel: 24 or 32 (8-bit samples, 3 or 4 a pixel), and for wider
// input also 48 or 64 (16-bit samples). Output rows in input order, padded to
// 4 bytes. Where the output has a fourth sample, 8-bit input and 16-bit
// output leave it as it was and 16-bit input narrowed to 8 bits gives 0.
// Other combinations write nothing.
void DeBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, int bitdepth,
             int outBitsPerPixel);

}  // namespace pharnox
