// Timing rules the TAMRIK and TAMZEL boards share: exposure in whole lines
// with the frame lengthened to hold it, the line-length scaling of the
// windowed full resolution, which frame-count requests a long exposure
// takes, and the window alignment helpers of RealRoi.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "camera/cam.h"

namespace pharnox::tamrik {

// Exposure start line and frame length, in lines.
struct LineTiming {
    uint64_t startLine;
    uint64_t frameLength;
};

// The exposure rounded to whole lines of lineLength / clocksPerUs
// microseconds, at least minLines; minLines as well when no line length is
// known yet or the count does not fit 32 bits.
inline uint64_t exposureLines(uint32_t us, uint32_t lineLength, uint32_t clocksPerUs, uint64_t minLines)
{
    if (lineLength == 0)
        return minLines;
    const uint64_t n = (uint64_t(clocksPerUs) * us + lineLength / 2) / lineLength;
    if (n > 0xFFFFFFFFull || n < 4)
        return std::max<uint64_t>(4, minLines);
    return std::max(n, minLines);
}

// The exposure start line within a frame of base lines; a longer exposure
// lengthens the frame to n lines after the first startLine lines.
inline LineTiming fitExposure(uint64_t n, uint64_t base, uint32_t minStartLine)
{
    if (n + minStartLine < base)
        return {base - n, base};
    const uint64_t limit = 0xFFFFFFFFull - minStartLine;
    return {minStartLine, n >= limit ? 0xFFFFFFFFull : n + minStartLine};
}

// Resolution 0 with a window: the line length shrinks with the window's
// width, down to what the link can carry.
inline uint32_t scaledLineLength(uint32_t windowWidth, uint32_t tableValue, uint32_t fullWidth, bool usb3)
{
    const uint32_t floor = usb3 ? 720 : 7200;
    const uint32_t scaled = 32 + uint32_t(std::trunc(double(windowWidth) * tableValue / double(fullWidth)));
    return std::max(floor, scaled);
}

// Exposures above this run one triggered frame at a time.
inline constexpr uint32_t kLongExposureUs = 5000000;
inline constexpr uint16_t kContinuous = 0xFFFF;

// What a frame-count request does while the exposure is a long one.
enum class LongRequest {
    Done,    // stop and continuous: already carried out by the stop pass
    Reject,  // more than one frame: the board cannot take them
    Arm,     // one frame: arm the long-exposure sequence
};
inline LongRequest longExposureRequest(uint16_t n)
{
    if (n == 0 || n == kContinuous)
        return LongRequest::Done;
    // A count above one would otherwise be dropped while reporting success,
    // and the caller would wait for frames that never come.
    return n == 1 ? LongRequest::Arm : LongRequest::Reject;
}

// Toward zero for negative values, like the board's integer arithmetic.
inline int32_t alignDown(int32_t v, int32_t m) { return v >= 0 ? v / m * m : -(-v / m * m); }
inline int32_t alignUp(int32_t v, int32_t m) { return v >= 0 ? (v + m - 1) / m * m : -(-v / m * m); }

// Widens [lo, hi) to minimum, toward the side with more room.
inline void widen(int32_t& lo, int32_t& hi, int32_t full, int32_t minimum)
{
    if (full - hi > lo)
        hi = lo + minimum;
    else
        lo = hi - minimum;
}

}  // namespace pharnox::tamrik
