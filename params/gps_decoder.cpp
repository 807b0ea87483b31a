// Decoding the time and position a camera attaches to a frame.
#include "params/gps_decoder.h"

#include <ctime>

#include "camera/frame_node.h"

namespace pharnox {

namespace {

// Days of the year that precede each month, indexed by leap year and then by month from 0: March
// (2) gives 59, or 60 in a leap year.
constexpr int64_t kBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// The days from 0001-01-01 to 1970-01-01.
constexpr int64_t kEpochDays = 719162;

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

// Degrees of `degreeDigits` digits followed by seven minute digits (two
// integer, five decimal), in millionths of a degree.
int32_t coordinate(const uint8_t* p, int degreeDigits, bool negative)
{
    // The digits are binary values, not ASCII. Minutes are gathered in units of 0.00001, so
    // dividing by 6 turns them into millionths of a degree: 113 degrees 30.00000 minutes is
    // 113000000 + 3000000 / 6 = 113500000.
    int64_t degrees = 0;
    for (int i = 0; i < degreeDigits; ++i)
        degrees = degrees * 10 + p[i];
    int64_t minutes = 0;
    for (int i = 0; i < 7; ++i)
        minutes = minutes * 10 + p[degreeDigits + i];
    const int64_t value = degrees * 1000000 + minutes / 6;
    return int32_t(negative ? -value : value);
}

}  // namespace

bool NsToDateTime(uint64_t ns, UtcDateTime* out)
{
    const time_t seconds = time_t(ns / 1000000000u);
    const uint64_t rest = ns % 1000000000u;
    // gmtime_r fills this local instead of a shared buffer, which keeps the function reentrant.
    std::tm tm{};
    if (gmtime_r(&seconds, &tm) == nullptr)
        return false;
    out->year = uint16_t(tm.tm_year + 1900);
    out->month = uint16_t(tm.tm_mon + 1);
    out->day = uint16_t(tm.tm_mday);
    out->hour = uint16_t(tm.tm_hour);
    out->minute = uint16_t(tm.tm_min);
    out->second = uint16_t(tm.tm_sec);
    // Splits the part below one second into three groups of three digits: 123456789 becomes 123,
    // 456 and 789.
    out->millisecond = uint16_t(rest / 1000000);
    out->microsecond = uint16_t(rest % 1000000 / 1000);
    out->nanosecond = uint16_t(rest % 1000);
    return true;
}

int64_t DateTimeToSec(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    if (month >= 12) {
        year += month / 12;
        month %= 12;
    } else if (month < 0) {
        // Division truncates toward zero, so negative months are mirrored around 11 first: month
        // -1 becomes month 11 of the year before.
        year -= (11 - month) / 12;
        month = 11 - (11 - month) % 12;
    }
    const int64_t full = year + 1900;
    const bool leap = full % 400 == 0 || (full % 4 == 0 && full % 100 != 0);
    const int64_t d = full - 1;
    // Counts whole years before this one with their leap days. For 1970-01-01, d is 1969 and 492 +
    // 4 + 718685 - 19 equals kEpochDays, giving day 0.
    const int64_t days = kBeforeMonth[leap ? 1 : 0][month] + d / 4 + d / 400 + 365 * d - d / 100 - kEpochDays + day - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

uint64_t ParseGpsTime(const uint8_t* t)
{
    // Digits 2 and 4 give year 124, which is 2024. The month drops by one because DateTimeToSec
    // counts from 0.
    const int64_t seconds = DateTimeToSec(100 + 10 * t[0] + t[1], 10 * t[2] + t[3] - 1, 10 * t[4] + t[5], t[6], t[7], t[8]);
    return ((uint64_t(seconds) * 1000 + le16(t + 9)) * 1000 + le16(t + 11)) * 1000 + le16(t + 13);
}

int32_t ParseGpsAltitude(const uint8_t* a)
{
    // The number is right-aligned, so separators may fill the leading places. Longer patterns are
    // tested first, or ",M," would be taken for a plain leading comma.
    int32_t value;
    if (a[0] == ',' && a[1] == 'M' && a[2] == ',')
        value = 10 * a[3] + a[5];
    else if (a[0] == 'M' && a[1] == ',' && a[2] == '-')
        value = -(10 * a[3] + a[5]);
    else if (a[0] == 'M' && a[1] == ',')
        value = 100 * a[2] + 10 * a[3] + a[5];
    else if (a[0] == ',' && a[1] == '-')
        value = -(100 * a[2] + 10 * a[3] + a[5]);
    else if (a[0] == ',')
        value = 1000 * a[1] + 100 * a[2] + 10 * a[3] + a[5];
    else if (a[0] == '-')
        value = -(1000 * a[1] + 100 * a[2] + 10 * a[3] + a[5]);
    else
        value = 10000 * a[0] + 1000 * a[1] + 100 * a[2] + 10 * a[3] + a[5];
    // The value so far is in tenths of a metre: ",-12.5" gives -125, then -12500 mm.
    return value * 100;
}

bool ParseGps(FrameInfo& info, const uint8_t* b)
{
    if (b[53] == 0)
        return false;
    info.utcstart = ParseGpsTime(b);
    info.utcend = ParseGpsTime(b + kGpsTimeBytes);
    // The times are already stored here, while the position, altitude and satellite fields keep
    // their earlier contents.
    if (b[30] == 21 && b[31] == 21)
        return true;
    info.longitude = coordinate(b + 32, 3, b[42] == 'W');
    info.latitude = coordinate(b + 43, 2, b[52] == 'S');
    info.altitude = ParseGpsAltitude(b + 54);
    info.satellite = uint16_t(10 * b[30] + b[31]);
    return true;
}

}  // namespace pharnox
