// Decoding of frame times and of the GPS/UTC block of a frame trailer.
#include "params/gps_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>

#include "camera/frame_node.h"

namespace pharnox {
namespace {

// 2024-03-15T12:30:45.007008009 as a block time.
constexpr std::array<uint8_t, 15> kTime = {2, 4, 0, 3, 1, 5, 12, 30, 45, 7, 0, 8, 0, 9, 0};
// Seconds of 2024-03-15T12:30:45Z since 1970, plus 7 ms, 8 us and 9 ns: 7000000 + 8000 + 9 =
// 7008009.
constexpr uint64_t kTimeNs = 1710505845ull * 1000000000ull + 7008009ull;

// Two 15-byte times come first, then the satellites at 30, longitude and its hemisphere at 32 to
// 42, latitude and its own at 43 to 52, a flag at 53 and the altitude from 54. Numbers are raw
// digit values, letters and punctuation are character codes.
std::array<uint8_t, kGpsBlockBytes> block()
{
    std::array<uint8_t, kGpsBlockBytes> b{};
    std::memcpy(b.data(), kTime.data(), kTime.size());
    std::memcpy(b.data() + 15, kTime.data(), kTime.size());
    b[29] = 10;  // high byte of utcend's nanoseconds
    b[30] = 0;
    b[31] = 7;
    // 012 degrees and 30.30000 minutes: 12 + 30.3 / 60 = 12.505, and 'W' makes it negative, hence
    // -12505000.
    const uint8_t lon[] = {0, 1, 2, 3, 0, 3, 0, 0, 0, 0};
    std::memcpy(b.data() + 32, lon, sizeof lon);
    b[42] = 'W';
    // 48 degrees and 12.00000 minutes give 48.2, hence 48200000.
    const uint8_t lat[] = {4, 8, 1, 2, 0, 0, 0, 0, 0};
    std::memcpy(b.data() + 43, lat, sizeof lat);
    b[52] = 'N';
    b[53] = 1;
    const uint8_t alt[] = {',', 'M', ',', 5, '.', 3};
    std::memcpy(b.data() + 54, alt, sizeof alt);
    return b;
}

TEST(GpsDecoder, TimeOfTheBlockIsUtcNanoseconds)
{
    EXPECT_EQ(ParseGpsTime(kTime.data()), kTimeNs);
    UtcDateTime t{};
    ASSERT_TRUE(NsToDateTime(kTimeNs, &t));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 45);
    EXPECT_EQ(t.millisecond, 7);
    EXPECT_EQ(t.microsecond, 8);
    EXPECT_EQ(t.nanosecond, 9);
}

TEST(GpsDecoder, DateTimeToSecMatchesTheSystemCalendar)
{
    // Leap days, century rules and months carried into the year.
    struct Case {
        int year, month, day;
    } cases[] = {{70, 0, 1}, {100, 1, 29}, {200, 1, 28}, {124, 11, 31}, {99, 12, 1}, {101, -1, 1}, {300, 2, 1}};
    // Years count from 1900 and months from 0, so {100, 1, 29} is 2000-02-29 and {99, 12, 1} means
    // January 2000.
    for (const Case& c : cases) {
        std::tm tm{};
        tm.tm_year = c.year;
        tm.tm_mon = c.month;
        tm.tm_mday = c.day;
        tm.tm_hour = 5;
        tm.tm_min = 6;
        tm.tm_sec = 7;
        // timegm carries out-of-range months too and may rewrite tm while doing so, so the call
        // under test takes its values from c.
        const int64_t expected = int64_t(timegm(&tm));
        EXPECT_EQ(DateTimeToSec(c.year, c.month, c.day, 5, 6, 7), expected) << c.year << " " << c.month;
    }
}

TEST(GpsDecoder, AltitudeForms)
{
    struct Case {
        // The sign may stand at the first, second or third place; 1234.5 gives 1234500 mm.
        uint8_t text[6];
        int32_t mm;
    } cases[] = {
        {{',', 'M', ',', 5, '.', 3}, 5300},       {{'-', 1, 2, 3, '.', 4}, -123400},
        {{'M', ',', '-', 2, '.', 0}, -2000},      {{'M', ',', 4, 5, '.', 6}, 45600},
        {{',', '-', 7, 8, '.', 9}, -78900},       {{',', 1, 2, 3, '.', 4}, 123400},
        {{1, 2, 3, 4, '.', 5}, 1234500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseGpsAltitude(c.text), c.mm);
}

TEST(GpsDecoder, BlockFillsTimesPositionAltitudeAndSatellites)
{
    const auto b = block();
    FrameInfo info{};
    ASSERT_TRUE(ParseGps(info, b.data()));
    EXPECT_EQ(info.utcstart, kTimeNs);
    EXPECT_EQ(info.utcend, kTimeNs + 10ull * 256);
    EXPECT_EQ(info.longitude, -12505000);
    EXPECT_EQ(info.latitude, 48200000);
    EXPECT_EQ(info.altitude, 5300);
    EXPECT_EQ(info.satellite, 7);
}

TEST(GpsDecoder, TimesOnlyAndInvalidBlocks)
{
    auto b = block();
    // With 21 in both satellite bytes the times are still filled, but the position keeps its old
    // 99.
    b[30] = 21;
    b[31] = 21;
    FrameInfo info{};
    info.longitude = 99;
    ASSERT_TRUE(ParseGps(info, b.data()));
    EXPECT_EQ(info.utcstart, kTimeNs);
    EXPECT_EQ(info.longitude, 99);
    EXPECT_EQ(info.satellite, 0);

    // A zero flag byte refuses the whole block, times included.
    b[53] = 0;
    FrameInfo untouched{};
    EXPECT_FALSE(ParseGps(untouched, b.data()));
    EXPECT_EQ(untouched.utcstart, 0u);
}

}  // namespace
}  // namespace pharnox
