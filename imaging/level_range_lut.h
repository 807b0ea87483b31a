// Level-range LUTs: a range of input values [low, high], given in 8-bit units
// at every depth, stretched onto the full output range. One table for grey
// output and three for the colour samples, applied by the level stages.
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// Builds GrayLevelLut from entry 3 and ChannelLevelLuts from entries 0..2 so
// that, in either channel order, output sample k is mapped by the range of
// entry k: the first table (applied to sample 2 under colorBgr, else sample 0)
// comes from entry 2 under colorBgr and entry 0 otherwise. Increments
// LevelGeneration. A range with high = low gives a step (0 up to low * 2^s,
// max above it); one with high < low gives 0 everywhere.
template <typename T>
void CalcLevelRangeLut(LutContext<T>& ctx, const uint8_t levelLow[4], const uint8_t levelHigh[4], bool colorBgr);

}  // namespace pharnox
