// Model flags and capability masks name their features by bit number; tests
// build the masks they expect from those numbers.
#pragma once

#include <cstdint>

namespace pharnox {

inline constexpr uint64_t bit(unsigned n) { return uint64_t(1) << n; }

}  // namespace pharnox
