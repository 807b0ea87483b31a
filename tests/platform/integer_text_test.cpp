// Integer texts read as the original platform's 32-bit strtoul reads them.
#include "platform/integer_text.h"

#include <gtest/gtest.h>

namespace pharnox::plat {
namespace {

// With no base given, the prefix picks it: "010" is octal and gives 8, "0x10" gives 16, and "08"
// stops at the 8, which is no octal digit, leaving 0. Values past 32 bits clamp to 0xFFFFFFFF even
// after a minus sign, while "-2" fits and wraps to 0xFFFFFFFE.
TEST(IntegerText, ThirtyTwoBitStrtoul)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"010", 8},          {"0x10", 16},          {"0X1f", 31},        {"  42", 42},
        {"12abc", 12},       {"abc", 0},            {"", 0},             {"08", 0},
        {"0x", 0},           {"-1", 0xFFFFFFFFu},   {"-2", 0xFFFFFFFEu}, {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},                {"0x100000000", 0xFFFFFFFFu},
        {"-4294967296", 0xFFFFFFFFu},               {"99999999999999999999999", 0xFFFFFFFFu},
        {"+7", 7},           {"\t\n 9", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textToUlong(c.text), c.value) << '"' << c.text << '"';
    // Base 10 knows no 0x prefix, so reading stops at the x.
    EXPECT_EQ(textToUlong("0x10", 10), 0u);
    EXPECT_EQ(textToUlong("ff", 16), 255u);

    const IntegerText big = parseIntegerText("0x1FFFFFFFFFFFFFFFF");
    EXPECT_TRUE(big.digits);
    EXPECT_TRUE(big.overflow);
    EXPECT_FALSE(parseIntegerText(" -x").digits);
}

}  // namespace
}  // namespace pharnox::plat
