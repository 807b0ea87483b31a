// The process-wide record of what the simulated network cameras refused: a
// datagram that broke its format, a value outside what the camera holds.
// Each camera keeps its own list too; this one lets a test fixture check
// every camera it made, whatever their life span.
#pragma once

#include <string>
#include <vector>

namespace pharnox::sim::net {

// Thread-safe.
void recordNetSimFault(std::string text);
// The faults recorded since the last call, in order; the record is emptied.
std::vector<std::string> takeNetSimFaults();

}  // namespace pharnox::sim::net
