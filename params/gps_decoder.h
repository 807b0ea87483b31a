// The time and position a camera attaches to a frame: UTC nanoseconds broken
// down into a calendar time, and the 60-byte GPS/UTC block of a frame
// trailer (binary digits, one per byte, with ASCII separators) decoded into
// the frame information's UTC, longitude, latitude, altitude and satellite
// fields. Reentrant; no state.
#pragma once

#include <cstdint>

namespace pharnox {

struct FrameInfo;

struct UtcDateTime {
    uint16_t year;
    uint16_t month;   // 1..12
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t millisecond;
    uint16_t microsecond;
    uint16_t nanosecond;
};

inline constexpr uint32_t kGpsBlockBytes = 60;
inline constexpr uint32_t kGpsTimeBytes = 15;

// UTC nanoseconds since 1970 to calendar time; false, out untouched, when
// the calendar conversion fails.
bool NsToDateTime(uint64_t ns, UtcDateTime* out);

// Broken-down UTC time to seconds since 1970-01-01: year counts from 1900,
// month from 0 (months outside 0..11 carry into the year), Gregorian leap
// years.
int64_t DateTimeToSec(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);

// A 15-byte time of the block: year (from 2000), month, day as two digits
// each, hour, minute, second, then milliseconds, microseconds, nanoseconds
// as little-endian u16; UTC nanoseconds since 1970.
uint64_t ParseGpsTime(const uint8_t* time);
// Six altitude characters (the fifth, the decimal point, is not read): mm.
int32_t ParseGpsAltitude(const uint8_t* text);
// Fills info's utcstart .. satellite fields from a block; false, writing
// nothing, when the block's valid byte is 0. A block whose satellite digits
// are both 21 carries the times only.
bool ParseGps(FrameInfo& info, const uint8_t* block);

}  // namespace pharnox
