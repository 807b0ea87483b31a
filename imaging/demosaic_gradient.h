// The own gradient demosaic method (method 2). It fills the border first
// (DemosaicBorder), then the interior. kBgr selects the channel order written:
// B, G, R when true, R, G, B when false.
#pragma once

#include <cstdint>

namespace pharnox {

// Green along the direction of least change, then red and blue guided by
// green (three passes over the interior, results clamped to the sample maximum).
template <typename T, bool kBgr>
void DemosaicGradient(uint8_t phase, const uint8_t* phaseTable, int32_t width, int32_t height, const T* raw, T* out,
                      uint8_t bitdepth, uint8_t comp, uint8_t upsidedown);

}  // namespace pharnox
