// Reversal of a row's pixel order in place, the kernel behind the mirrors and
// the half turn: whole pixels of `pixelBytes` bytes (1, 2, 3, 4, 6 or 8; any
// size for the scalar form) move, their bytes keep their order.
#pragma once

#include <cstdint>

namespace pharnox {

// Dispatch point: the SSSE3 form where the processor has it and vector code
// is allowed (simdAllowedByLogFlags), else the scalar one; same result.
void reverseRowPixels(uint8_t* row, int width, int pixelBytes);

namespace scalar {
void reverseRowPixels(uint8_t* row, int width, int pixelBytes);
}  // namespace scalar

namespace opt_ssse3 {
// Reverses the outer pixels of the row 48 bytes at a time from both ends and
// returns how many pixels at each end it did; the caller reverses the middle
// (the columns from that count to width - 1 - count) itself.
int reverseRowPixelsOuter(uint8_t* row, int width, int pixelBytes);
}  // namespace opt_ssse3

}  // namespace pharnox
