// The frame-rate report of a camera: frames over a time span taken from the
// frame counter's history, so that the application divides one by the
// other.
#pragma once

#include <cstdint>

#include "pipeline/frame_rate.h"

namespace pharnox {

struct FrameRateReading {
    uint32_t frames = 0;   // frames queued in the span (rounded up once past 1/3 fps)
    uint32_t timeMs = 1;   // the span, never 0
    uint32_t total = 0;    // frames queued since the start
    uint32_t frames2 = 0;  // frames delivered in the span
    uint32_t total2 = 0;   // frames delivered since the start
};

// now: the steady clock in milliseconds. The span reaches back to the newest
// record at least 1.5 s old (the oldest one when none is) when that is more
// than a second ago; else to the first frame. Takes the counter's lock.
FrameRateReading readFrameRate(CFrameRate& rate, uint32_t now);

}  // namespace pharnox
