// Clocks on CLOCK_MONOTONIC and the C library's time conversions; the fake
// clock for tests.
#include "platform/clock.h"

#include <time.h>

#include <cassert>

namespace pharnox::plat {

namespace {

// Answers steady time and wall time from one of two sources: the system clocks, or a FakeClock
// whose address is held in g_fakeClock. The steady and wall-time functions load that pointer on
// each call, so a fake takes over once its constructor has published it and stops at its
// destructor. highResCounter skips the lookup. Both sources turn epoch seconds into a WallTime
// through breakDown.
std::atomic<FakeClock*> g_fakeClock{nullptr};

int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool breakDown(int64_t seconds, int millisecond, bool local, WallTime* out)
{
    const time_t t = time_t(seconds);
    tm fields{};
    // On failure *out is left untouched, so realWallTime and FakeClock::wallTime, which ignore the
    // result, then return a WallTime of zeros. The _r forms fill the local fields, so threads
    // share no buffer.
    if ((local ? ::localtime_r(&t, &fields) : ::gmtime_r(&t, &fields)) == nullptr)
        return false;
    out->year = fields.tm_year + 1900;
    out->month = fields.tm_mon + 1;
    out->dayOfWeek = fields.tm_wday;
    out->day = fields.tm_mday;
    out->hour = fields.tm_hour;
    out->minute = fields.tm_min;
    out->second = fields.tm_sec;
    out->millisecond = millisecond;
    return true;
}

WallTime realWallTime(bool local)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    WallTime w;
    breakDown(ts.tv_sec, int(ts.tv_nsec / 1000000), local, &w);
    return w;
}

}  // namespace

uint32_t steadyMs32()
{
    // Keeps the low 32 bits: 4294967301 ms becomes 5, and unsigned differences stay right across
    // the wrap.
    return uint32_t(steadyMs64());
}

int64_t steadyMs64()
{
    if (FakeClock* fake = activeFakeClock())
        return fake->nowMs();
    return monotonicNs() / 1000000;
}

int64_t highResCounter()
{
    return monotonicNs();
}

int64_t highResFrequency()
{
    return 1000000000;
}

WallTime localTime()
{
    if (FakeClock* fake = activeFakeClock())
        return fake->wallTime(true);
    return realWallTime(true);
}

WallTime utcTime()
{
    if (FakeClock* fake = activeFakeClock())
        return fake->wallTime(false);
    return realWallTime(false);
}

bool utcTimeFromEpoch(int64_t seconds, WallTime* out)
{
    return breakDown(seconds, 0, false, out);
}

FakeClock::FakeClock(int64_t startMs, int64_t epochSeconds)
    : startMs_(startMs), epochSeconds_(epochSeconds), nowMs_(startMs)
{
    FakeClock* expected = nullptr;
    const bool installed = g_fakeClock.compare_exchange_strong(expected, this);
    assert(installed && "one FakeClock at a time");
    (void)installed;
}

FakeClock::~FakeClock()
{
    FakeClock* expected = this;
    // Clears the pointer only if it still names this clock, so a clock that was never installed
    // cannot remove another.
    g_fakeClock.compare_exchange_strong(expected, nullptr);
}

void FakeClock::advance(int64_t ms)
{
    nowMs_.fetch_add(ms);
}

void FakeClock::sleep(uint32_t ms)
{
    sleptMs_.fetch_add(ms);
    nowMs_.fetch_add(ms);
}

WallTime FakeClock::wallTime(bool local) const
{
    const int64_t elapsed = nowMs_.load() - startMs_;
    // Floor division, so a clock moved back before its start still breaks down.
    int64_t seconds = elapsed / 1000;
    int64_t ms = elapsed % 1000;
    // The remainder takes the sign of elapsed: -1 ms gives 0 s and -1 ms, which becomes -1 s and
    // 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    WallTime w;
    breakDown(epochSeconds_ + seconds, int(ms), local, &w);
    return w;
}

FakeClock* activeFakeClock()
{
    return g_fakeClock.load(std::memory_order_acquire);
}

}  // namespace pharnox::plat
