/*
 * Tests the clock layer in two ways: on the real clock with loose bounds, and under a FakeClock
 * with exact values. While a FakeClock object lives, steady time, sleeping and wall time all
 * follow it, and the end of its scope gives the real clock back. Calendar conversion is also
 * checked on fixed epoch seconds, without any clock.
 */
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"

namespace pharnox::plat {
namespace {

TEST(Clock, SteadyFormsAgreeAndCounterRuns)
{
    const int64_t ms64 = steadyMs64();
    const uint32_t ms32 = steadyMs32();
    // Unsigned subtraction wraps modulo 2^32, so a 32-bit reading that lies behind the 64-bit one
    // gives a huge number and fails as well.
    EXPECT_LT(uint32_t(ms32 - uint32_t(ms64)), 1000u);
    EXPECT_GE(steadyMs64(), ms64);

    EXPECT_EQ(highResFrequency(), 1000000000);
    const int64_t c = highResCounter();
    while (highResCounter() == c) {
    }
}

TEST(FakeClock, LongSleepIsInstantAndAdvancesTheClock)
{
    FakeClock fake(5000);
    const auto realStart = std::chrono::steady_clock::now();
    sleepMs(3400);
    std::thread([] { sleepMs(600); }).join();
    // The first sleep alone would last 3.4 s if it were real, which already breaks this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(3));
    EXPECT_EQ(steadyMs64(), 5000 + 4000);
    EXPECT_EQ(fake.sleptMs(), 4000);
    fake.advance(1);
    EXPECT_EQ(steadyMs32(), 9001u);
}

TEST(FakeClock, ThirtyTwoBitClockWrapsAndSubtractionStillWorks)
{
    // Starts at 4294967286, ten short of 2^32. After 20 ms the 32-bit reading is 10, and 10 -
    // 4294967286 modulo 2^32 is 20.
    FakeClock fake(int64_t(0xFFFFFFFF) - 9);
    const uint32_t before = steadyMs32();
    fake.advance(20);
    EXPECT_LT(steadyMs32(), before);
    EXPECT_EQ(uint32_t(steadyMs32() - before), 20u);
}

TEST(FakeClock, RemovedWithItsScope)
{
    {
        FakeClock fake(1);
        EXPECT_EQ(activeFakeClock(), &fake);
    }
    EXPECT_EQ(activeFakeClock(), nullptr);
    EXPECT_GT(steadyMs64(), 0);
}

TEST(WallTime, BreaksDownUtcAndLocalTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    FakeClock fake(1000, 1700000000);  // 2023-11-14 22:13:20 UTC, a Tuesday
    // 61.5 s after 22:13:20 is 22:14:21.500, so the carry runs from milliseconds up to the minute.
    fake.advance(61500);
    const WallTime utc = utcTime();
    EXPECT_EQ(utc.year, 2023);
    EXPECT_EQ(utc.month, 11);
    EXPECT_EQ(utc.day, 14);
    EXPECT_EQ(utc.dayOfWeek, 2);
    EXPECT_EQ(utc.hour, 22);
    EXPECT_EQ(utc.minute, 14);
    EXPECT_EQ(utc.second, 21);
    EXPECT_EQ(utc.millisecond, 500);
    const WallTime local = localTime();
    EXPECT_EQ(local.hour, 22);
    EXPECT_EQ(local.millisecond, 500);

    ::setenv("TZ", "UTC-2", 1);  // two hours east
    ::tzset();
    // 22:14 UTC plus two hours is 00:14, so the day must move on too.
    EXPECT_EQ(localTime().hour, 0);
    EXPECT_EQ(localTime().day, 15);
}

TEST(WallTime, FromEpoch)
{
    struct Case {
        int64_t seconds;
        int year, month, day, dayOfWeek, hour;
    };
    // dayOfWeek counts from Sunday as 0. The last row lies beyond the signed 32-bit range of
    // seconds.
    const Case cases[] = {
        {0, 1970, 1, 1, 4, 0},
        {951782400, 2000, 2, 29, 2, 0},
        {4102444799, 2099, 12, 31, 4, 23},
    };
    for (const Case& c : cases) {
        WallTime w;
        ASSERT_TRUE(utcTimeFromEpoch(c.seconds, &w));
        EXPECT_EQ(w.year, c.year);
        EXPECT_EQ(w.month, c.month);
        EXPECT_EQ(w.day, c.day);
        EXPECT_EQ(w.dayOfWeek, c.dayOfWeek);
        EXPECT_EQ(w.hour, c.hour);
    }
}

TEST(WallTime, RealClockGivesPlausibleFields)
{
    const WallTime w = utcTime();
    EXPECT_GE(w.year, 2020);
    EXPECT_GE(w.month, 1);
    EXPECT_LE(w.month, 12);
    EXPECT_GE(w.millisecond, 0);
    EXPECT_LT(w.millisecond, 1000);
}

}  // namespace
}  // namespace pharnox::plat
