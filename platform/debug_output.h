// The "debugger output" sink: where log lines go while no log file is open.
// Silent by default; PHARNOX_DEBUG_STDERR=1 mirrors each line to standard
// error, and tests read what was written through DebugOutputCapture.
#pragma once

#include <string>
#include <vector>

namespace pharnox::plat {

// Writes one message (a line, normally ending in '\n'). Thread-safe.
void debugOutput(const char* text);

// While an instance lives, every message is also kept for the test to read.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();
};

}  // namespace pharnox::plat
