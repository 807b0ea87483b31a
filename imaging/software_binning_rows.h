// Vector row routines of software binning: the 2 x 2 average of RGB888
// frames, the common case on colour cameras. Give the scalar routine's values.
#pragma once

#include <cstdint>

namespace pharnox::opt_ssse3 {

// Output pixels 0 .. n - 1 (n a multiple of 8, the largest up to outPixels)
// of one output row from input rows row0 and row1 (2 x outPixels pixels of
// three bytes each); returns n. out may be row0 itself or lie before it.
int binRgbAverage2Row(const uint8_t* row0, const uint8_t* row1, int outPixels, uint8_t* out);

}  // namespace pharnox::opt_ssse3

namespace pharnox::opt_avx512 {

// All outPixels output pixels of one output row, as above (returns outPixels).
int binRgbAverage2Row(const uint8_t* row0, const uint8_t* row1, int outPixels, uint8_t* out);

}  // namespace pharnox::opt_avx512
