// Clocks: the steady millisecond clock, the high-resolution counter, wall
// time broken down into fields, and a fake clock that tests install so that
// seconds of waiting pass at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace pharnox::plat {

// Milliseconds of the steady clock, from an arbitrary start. The 32-bit form
// wraps after 49.7 days; compare its values by unsigned subtraction.
uint32_t steadyMs32();
int64_t steadyMs64();

// The high-resolution counter and its ticks per second. Always the real
// clock, also under a fake clock: callers spin on it for short waits.
int64_t highResCounter();
int64_t highResFrequency();

// Broken-down wall time with milliseconds, fields as the original platform
// gives them (month 1-12, day of week 0 = Sunday).
struct WallTime {
    int year = 0;
    int month = 0;
    int dayOfWeek = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

WallTime localTime();
WallTime utcTime();
// Converts seconds since 1970 (UTC) to fields; false when out of range.
bool utcTimeFromEpoch(int64_t seconds, WallTime* out);

// While an instance lives, steadyMs32/64, localTime and utcTime read it, and
// sleepMs (platform/sync.h) advances it instead of sleeping. One at a time.
// Thread-safe: code under test may read and sleep from any thread.
class FakeClock {
public:
    // Starts at the given steady time; wall time starts at the given epoch
    // seconds (UTC; local time uses the process's time zone).
    explicit FakeClock(int64_t startMs = 1000, int64_t epochSeconds = 1700000000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advance(int64_t ms);
    int64_t nowMs() const { return nowMs_.load(); }
    // Total of all sleeps that went through this clock.
    int64_t sleptMs() const { return sleptMs_.load(); }

    // For sleepMs: moves the clock on by ms and counts the sleep.
    void sleep(uint32_t ms);
    WallTime wallTime(bool local) const;

private:
    const int64_t startMs_;
    const int64_t epochSeconds_;
    std::atomic<int64_t> nowMs_;
    std::atomic<int64_t> sleptMs_{0};
};

// The installed fake clock, or null.
FakeClock* activeFakeClock();

}  // namespace pharnox::plat
