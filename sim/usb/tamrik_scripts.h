// What the two TAMRIK board generations expect alike of the sensor they
// share: its start-up values, its readout rows per resolution, and the
// rules of its gain and exposure-start registers. Written from the model
// descriptions, not from the library's tables, so that a wrong row there
// is a fault here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/usb/write_script.h"

namespace pharnox::sim::tamrik {

// Gains the TAMRIK models offer, percent.
inline constexpr uint32_t kMinGain = 100;
inline constexpr uint32_t kMaxGain = 5000;
inline constexpr uint32_t kFullWidth = 5440;
inline constexpr uint32_t kFullHeight = 3648;
inline constexpr uint32_t kResolutions[4][2] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

// The sensor's 27 start-up writes through the port's banks 0, 3, 5 and 6.
// Six leading and three closing rows are fixed; the 18 between them are
// the sensor's own start-up values, which its register documentation
// supplies and the model descriptions leave to the implementer: only their
// number and their banks are checked.
std::vector<ScriptStep> startupValues(ScriptBook& book);

// The five readout rows of a resolution (sensor registers 0x03 to 0x07),
// in 8-bit or high-bit-depth form (only resolution 0 differs).
std::vector<ScriptStep> readoutRows(uint8_t resolution, bool high);

// The gain code's two sensor-port writes (low byte, then bits 8 to 10),
// checked as a code the models offer; `sensorRegister` reads the low byte
// the board already holds.
std::vector<ScriptStep> gainSteps(std::function<uint8_t(uint8_t bank, uint8_t reg)> sensorRegister);

// The black level's sensor-port write: in 8-bit depth the level's two low
// bits are zero.
std::vector<ScriptStep> blackLevelSteps(std::function<bool()> highDepth);

// Whether an 11-bit gain code is (2048 - 204800 / g) mod 2048 for a gain g
// the models offer.
bool gainCodeFits(uint32_t code);

// Whether exposure start line s and frame length v fit the rule: for a
// frame-length base b, an exposure of n >= nMin lines gives s = b - n and
// v = b while n < b - 15, else s = 15 and v = n + 15.
bool exposureFits(uint32_t s, uint64_t v, uint64_t b, uint32_t nMin);

}  // namespace pharnox::sim::tamrik
