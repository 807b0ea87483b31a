// The own bilinear demosaic method (method 0, and every method number without
// a method of its own). It fills the border first (DemosaicBorder), then the
// interior. kBgr selects the channel order written: B, G, R when true, R, G, B
// when false.
#pragma once

#include <cstdint>

namespace pharnox {

// Per 2x2 cell: an R or B site keeps its sample and takes the means of its four
// row/column and four diagonal neighbours; a G site takes as green the mean of
// itself and its upper-left (green) neighbour, and its row and column pairs for
// the other two colours. No clamp: every value is a mean of samples.
template <typename T, bool kBgr>
void DemosaicBilinear(uint8_t phase, const uint8_t* phaseTable, int32_t width, int32_t height, const T* raw, T* out,
                      uint8_t bitdepth, uint8_t comp, uint8_t upsidedown);

}  // namespace pharnox
