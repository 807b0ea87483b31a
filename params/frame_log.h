// The per-frame log line of a frame's information, shared by the grab path
// and the transports' engines.
#pragma once

#include <cstdint>

namespace pharnox {

struct FrameInfo;

// Writes (without testing the log level) the line that the information's
// flags call for: GPS, brightness, sequence and time stamp, or the bare
// count on every 100th frame only. n is the frame's count.
void logFrameLine(const char* tag, uint32_t n, const FrameInfo& info);

// A frame's UTC time as the log lines show it, or the raw number when it
// has no calendar form.
void frameUtcText(uint64_t ns, char (&out)[48]);

}  // namespace pharnox
