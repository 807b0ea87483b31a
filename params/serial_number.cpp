// Serial-number validation.
#include "params/serial_number.h"

#include <cstdio>
#include <cstring>

#include "sdk/log.h"

namespace pharnox {

namespace {

// Checks a serial number in two accepted shapes and returns its length, or 0 with a logged reason.
// The text is first copied up to 31 printable characters, then the copy's length picks the loose
// check or the full dated one.
constexpr int kMaxSnLength = 31;

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int ValidateSn(const char* text)
{
    if (!text)
        return 0;
    // A terminated copy: the record need not hold a NUL within its 32 bytes,
    // and the scans below must not run past them.
    char sn[kMaxSnLength + 1] = {};
    int n = 0;
    for (; n < kMaxSnLength && text[n]; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c < 0x21 || c > 0x7E) {
            PHARNOX_LOG_ERROR("%s: bad char, %hhu", "ValidateSn", c);
            return 0;
        }
        sn[n] = text[n];
    }

    // The short form only needs three numbers after the first two characters; their values are not
    // range-checked.
    if (n >= 9 && n <= 30) {
        unsigned a = 0, b = 0, c = 0;
        if (std::sscanf(sn + 2, "%2u%02u%02u", &a, &b, &c) != 3) {
            PHARNOX_LOG_ERROR("%s: bad sscanf", "ValidateSn");
            return 0;
        }
        return n;
    }
    if (n != kMaxSnLength) {
        PHARNOX_LOG_ERROR("%s: bad snlen = %d", "ValidateSn", n);
        return 0;
    }

    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(sn + 2, "%2u%02u%02u%02u%02u%02u", &year, &month, &day, &hour, &minute, &second) != 6) {
        PHARNOX_LOG_ERROR("%s: bad sscanf", "ValidateSn");
        return 0;
    }
    // The day is checked against 31 whatever the month, so 31 February passes.
    if (year < 11 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        PHARNOX_LOG_ERROR("%s: bad date/time, %u, %u, %u, %u, %u, %u", "ValidateSn", year, month, day, hour, minute,
                          second);
        return 0;
    }
    // Two letters and twelve date digits fill indexes 0 to 13, which leaves 17 tail characters.
    for (int i = 14; i < kMaxSnLength; ++i) {
        if (!isDigit(sn[i]) && !isUpper(sn[i])) {
            PHARNOX_LOG_ERROR("%s: bad tail char", "ValidateSn");
            return 0;
        }
    }
    if (!isUpper(sn[0]) || !isUpper(sn[1])) {
        PHARNOX_LOG_ERROR("%s: bad first two char", "ValidateSn");
        return 0;
    }
    return kMaxSnLength;
}

}  // namespace pharnox
