// The vector form of the quarter turns' inner step for three-byte pixels:
// one tile, already copied into a small contiguous block, written out as
// the turned image's row runs, eight pixels by eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox::turn_avx2 {

// To be called only when the processor has AVX2. Block row r holds source
// row r of the tile (rows blockRow bytes apart, at least 8 bytes readable
// behind the last pixel the step reads of the last row). Run position n of
// column j takes block row n (rising) or rows - 1 - n, and is written at
// runs[j] + 3 n. Writes positions 0 .. rows8 - 1 of columns 0 .. columns8 - 1
// (both multiples of 8); the caller does the rest.
void turnTileRgb8(const uint8_t* block, std::ptrdiff_t blockRow, int rows, int rows8, int columns8, bool rising,
                  uint8_t* const* runs);

}  // namespace pharnox::turn_avx2
