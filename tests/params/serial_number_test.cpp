#include "params/serial_number.h"

#include <gtest/gtest.h>

#include <string>

namespace pharnox {
namespace {

TEST(ValidateSn, Cases)
{
    const std::string tail17 = "0123456789ABCDEFG";
    const struct {
        std::string sn;
        int expected;
    } cases[] = {
        {"AB250101123059" + tail17, 31},
        {"AB251301123059" + tail17, 0},                    // month 13
        {"AB250101123059" + tail17.substr(0, 16) + "g", 0},  // lower-case tail
        {"AB250132123059" + tail17, 0},                    // day 32
        {"AB250101243059" + tail17, 0},                    // hour 24
        {"AB100101123059" + tail17, 0},                    // year 10
        {"Ab250101123059" + tail17, 0},                    // first two not upper case
        {"AB2501011230X9" + tail17, 0},                    // date does not scan
        {"XY123456", 0},                                   // 8 characters
        {"XY1234567", 9},
        {"XYabcdefg", 0},  // characters 3..8 not digits
        {"XY" + std::string(28, '1'), 30},
        {"XY 123456", 0},  // not printable
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateSn(c.sn.c_str()), c.expected) << c.sn;
}

TEST(ValidateSn, ReadsAtMostThirtyOneCharacters)
{
    // No terminator within the field: exactly 32 bytes, the last one not NUL.
    const std::string field = "AB250101123059" + std::string(17, 'Z') + "Q";
    char buffer[32];
    field.copy(buffer, 32);
    EXPECT_EQ(ValidateSn(buffer), 31);
    EXPECT_EQ(ValidateSn(nullptr), 0);
}

}  // namespace
}  // namespace pharnox
