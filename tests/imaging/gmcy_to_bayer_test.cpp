// The complementary-colour conversion against frames worked out by hand from
// its rules (row pairs i and i + 2, the four-row swap, odd-column negation,
// edge repetition), the 12-bit limit of the 16-bit form, and frames too small
// to convert or with edges the rows never compute.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/gmcy_to_bayer.h"

namespace pharnox {
namespace {

struct Golden {
    uint32_t width, height;
    std::vector<uint8_t> src, dst;
};

TEST(GmcyToBayer, EightBitFramesMatchTheHandWorkedResult)
{
    const Golden cases[] = {
        {8, 8,
         {127, 141, 129, 127, 135, 145, 94,  93,  135, 130, 148, 93,  82,  127, 108, 88,
          81,  138, 75,  146, 120, 127, 148, 90,  149, 71,  137, 78,  0,   74,  94,  100,
          146, 73,  129, 111, 126, 145, 95,  136, 99,  107, 255, 70,  80,  128, 105, 122,
          140, 80,  102, 110, 99,  135, 106, 73,  78,  142, 83,  121, 83,  107, 119, 78},
         {230, 82,  230, 185, 162, 255, 59,  255, 255, 255, 255, 86,  197, 28,  183, 28,
          230, 82,  230, 185, 162, 255, 59,  255, 255, 255, 255, 86,  197, 28,  183, 28,
          80,  169, 80,  196, 173, 242, 120, 242, 255, 57,  255, 61,  210, 84,  165, 84,
          80,  169, 80,  196, 173, 242, 120, 242, 255, 57,  255, 61,  210, 84,  165, 84}},
        // Odd width: the last pair of columns is a single odd column.
        {7, 6,
         {91,  90,  103, 103, 93,  120, 114, 115, 116, 94,  126, 102, 107, 111, 95,  109, 111, 90,  116, 97,  98,
          105, 96,  90,  93,  119, 121, 101, 125, 102, 118, 122, 102, 98,  116, 114, 97,  115, 116, 103, 90,  107},
         {83,  195, 83,  249, 61,  203, 61,  219, 110, 219, 126, 204, 90,  204, 83,  195, 83,  249, 61,  203, 61,
          219, 110, 219, 126, 204, 90,  204, 83,  195, 83,  249, 61,  203, 61,  219, 110, 219, 126, 204, 90,  204}},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        std::vector<uint8_t> dst(c.src.size(), 0xAA);
        ASSERT_TRUE(GmcyToBayer8(c.src.data(), dst.data(), c.width, c.height));
        EXPECT_EQ(dst, c.dst);
    }
}

TEST(GmcyToBayer, SixteenBitResultsStayWithinTwelveBits)
{
    const std::vector<uint16_t> src = {
        4095, 4095, 0,    4095, 4095, 4095, 3000, 4095, 0,    100,  2048, 4095,
        4000, 4000, 0,    4095, 100,  2048, 4000, 2048, 2048, 4000, 4095, 3000,
        2048, 2048, 3000, 3000, 3000, 0,    100,  3000, 2048, 100,  100,  100,
    };
    const std::vector<uint16_t> expected = {
        4095, 2048, 4095, 1051, 4095, 1051, 4095, 3275, 4095, 702,  3051, 702,
        4095, 2048, 4095, 1051, 4095, 1051, 4095, 3275, 4095, 702,  3051, 702,
        4095, 2048, 4095, 1051, 4095, 1051, 4095, 3275, 4095, 702,  3051, 702,
    };
    std::vector<uint16_t> dst(src.size(), 0xFFFF);
    ASSERT_TRUE(GmcyToBayer16(src.data(), dst.data(), 6, 6));
    EXPECT_EQ(dst, expected);
}

// Below 3 columns or 4 rows nothing is written. Just above, the edge copies
// reach cells the rows never compute; the result must not depend on what
// the destination held before.
TEST(GmcyToBayer, SmallFramesAreLeftOrFullyDefined)
{
    struct Size {
        uint32_t width, height;
        bool converted;
    };
    const Size sizes[] = {{2, 8, false}, {8, 3, false}, {1, 1, false}, {0, 0, false},
                          {3, 4, true},  {3, 9, true},  {4, 4, true},  {9, 5, true}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height);
        const size_t n = size_t(s.width) * s.height;
        std::vector<uint8_t> src(n);
        for (size_t i = 0; i < n; ++i)
            src[i] = uint8_t(100 + 7 * (i % 5) + (i / s.width) % 3);
        std::vector<uint8_t> first(n, 0x00), second(n, 0xFF);
        EXPECT_EQ(GmcyToBayer8(src.data(), first.data(), s.width, s.height), s.converted);
        EXPECT_EQ(GmcyToBayer8(src.data(), second.data(), s.width, s.height), s.converted);
        if (s.converted) {
            EXPECT_EQ(first, second);
        } else {
            EXPECT_EQ(first, std::vector<uint8_t>(n, 0x00));
            EXPECT_EQ(second, std::vector<uint8_t>(n, 0xFF));
        }
        std::vector<uint16_t> wide(src.begin(), src.end()), a(n, 0), b(n, 0xFFFF);
        EXPECT_EQ(GmcyToBayer16(wide.data(), a.data(), s.width, s.height), s.converted);
        GmcyToBayer16(wide.data(), b.data(), s.width, s.height);
        if (s.converted) {
            EXPECT_EQ(a, b);
        }
    }
}

// The vector form against the generic one on a frame whose width leaves a
// tail after the vector body, with samples over the whole range.
TEST(GmcyToBayer, VectorFormMatchesTheGenericForm)
{
    constexpr uint32_t kW = 107, kH = 16;
    std::mt19937 rng(5);
    std::vector<uint8_t> src8(kW * kH);
    std::vector<uint16_t> src16(kW * kH);
    for (auto& v : src8)
        v = uint8_t(rng());
    for (auto& v : src16)
        v = uint16_t(rng() % 4096);
    src16[3 * kW + 50] = 65535;  // out-of-range samples stay within the limit too
    std::vector<uint8_t> a8(src8.size()), b8(src8.size());
    ASSERT_TRUE(GmcyToBayer8(src8.data(), a8.data(), kW, kH, false));
    ASSERT_TRUE(GmcyToBayer8(src8.data(), b8.data(), kW, kH, true));
    EXPECT_EQ(a8, b8);
    std::vector<uint16_t> a16(src16.size()), b16(src16.size());
    ASSERT_TRUE(GmcyToBayer16(src16.data(), a16.data(), kW, kH, false));
    ASSERT_TRUE(GmcyToBayer16(src16.data(), b16.data(), kW, kH, true));
    EXPECT_EQ(a16, b16);
    for (uint16_t v : a16)
        ASSERT_LE(v, 4095);
}

}  // namespace
}  // namespace pharnox
