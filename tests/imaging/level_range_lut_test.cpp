// Level-range LUTs at 8 bits and at the wide depths, and their channel placement.
#include "imaging/level_range_lut.h"

#include <gtest/gtest.h>

#include <memory>

#include "imaging/lut_apply.h"

namespace pharnox {
namespace {

// Sets the bit depth and leaves the other settings at their defaults. The depth has to be in place
// before CalcLevelRangeLut runs, because the 8-bit limits are scaled up to it.
template <typename T> std::unique_ptr<LutContext<T>> makeContext(int depth)
{
    auto ctx = std::make_unique<LutContext<T>>();
    ctx->bitdepth = uint8_t(depth);
    return ctx;
}

TEST(LevelRangeLutTest, Range16To235At8And12Bits)
{
    // Limits are 8-bit numbers at every depth. Entries 0 to 2 belong to the colour channels and
    // entry 3 to the grey table.
    const uint8_t low[4] = {16, 16, 16, 16}, high[4] = {235, 235, 235, 235};
    auto ctx8 = makeContext<uint8_t>(8);
    CalcLevelRangeLut(*ctx8, low, high, false);
    // Values between the limits are stretched and truncated: (100 - 16) * 255 / 219 is 97.8, which
    // gives 97.
    const std::pair<int, int> entries8[] = {{0, 0}, {16, 0}, {100, 97}, {235, 255}, {255, 255}};
    for (auto [in, out] : entries8) {
        EXPECT_EQ(ctx8->tables()->GrayLevelLut[in], out) << in;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[c][in], out) << in;
    }

    auto ctx12 = makeContext<uint16_t>(12);
    CalcLevelRangeLut(*ctx12, low, high, false);
    // At 12 bits the limits grow by a factor of 16, so 16 becomes 256 and 235 becomes 3760.
    for (int v = 0; v <= 256; ++v)
        ASSERT_EQ(ctx12->tables()->GrayLevelLut[v], 0) << v;
    EXPECT_GT(ctx12->tables()->GrayLevelLut[257], 0);
    // The upper limit maps to 255 * 16 = 4080, not to the 12-bit maximum; the last entry still
    // reaches 4095.
    EXPECT_EQ(ctx12->tables()->GrayLevelLut[3760], 4080);
    EXPECT_EQ(ctx12->tables()->ChannelLevelLuts[1][3760], 4080);
    EXPECT_EQ(ctx12->tables()->GrayLevelLut[4095], 4095);
}

TEST(LevelRangeLutTest, IdentityAtEveryDepth)
{
    const uint8_t low[4] = {0, 0, 0, 0}, high[4] = {255, 255, 255, 255};
    auto ctx8 = makeContext<uint8_t>(8);
    CalcLevelRangeLut(*ctx8, low, high, false);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(ctx8->tables()->ChannelLevelLuts[2][v], v);
    // 255 scaled to 9 bits is 510, yet 511 has to stay 511, so values past the scaled limit must
    // not be cut down to it.
    for (int depth = 9; depth <= 16; ++depth) {
        auto ctx = makeContext<uint16_t>(depth);
        CalcLevelRangeLut(*ctx, low, high, false);
        const int max = (1 << depth) - 1;
        for (int v = 0; v <= max; ++v) {
            ASSERT_EQ(ctx->tables()->GrayLevelLut[v], v) << depth;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(ctx->tables()->ChannelLevelLuts[c][v], v) << depth;
        }
    }
}

TEST(LevelRangeLutTest, EqualLowAndHighGiveAStepWithoutNaN)
{
    const uint8_t low[4] = {100, 100, 0, 200}, high[4] = {100, 100, 0, 100};
    auto ctx8 = makeContext<uint8_t>(8);
    CalcLevelRangeLut(*ctx8, low, high, false);
    EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[0][0], 0);
    EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[0][100], 0);
    EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[0][101], 255);
    EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[2][0], 0);  // low = high = 0
    EXPECT_EQ(ctx8->tables()->ChannelLevelLuts[2][1], 255);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(ctx8->tables()->GrayLevelLut[v], 0);  // high below low

    auto ctx12 = makeContext<uint16_t>(12);
    CalcLevelRangeLut(*ctx12, low, high, false);
    // 100 * 16 = 1600 is the last input that gives 0; above the step the output is the full 4095,
    // not 4080.
    EXPECT_EQ(ctx12->tables()->ChannelLevelLuts[0][1600], 0);
    EXPECT_EQ(ctx12->tables()->ChannelLevelLuts[0][1601], 4095);
}

TEST(LevelRangeLutTest, OutputSampleKUsesEntryKInBothOrders)
{
    // Entry 0 stretches 0..50 over the range, entry 1 0..100, entry 2 0..150.
    const uint8_t low[4] = {0, 0, 0, 0}, high[4] = {50, 100, 150, 255};
    for (int bgr = 0; bgr < 2; ++bgr) {
        auto ctx = makeContext<uint8_t>(8);
        // The table builder and ApplyChannelLut get the same order flag, and their two swaps must
        // cancel. If just one of them swapped, sample 0 would use entry 2 and give 42 instead of
        // 127.
        CalcLevelRangeLut(*ctx, low, high, bgr != 0);
        EXPECT_EQ(ctx->tables()->LevelGeneration, 1u);
        uint8_t pixel[4] = {25, 25, 25, 0};  // one-pixel band: 3 samples + padding
        ApplyChannelLut(ctx->tables()->ChannelLevelLuts[0].data(), ctx->tables()->ChannelLevelLuts[1].data(),
                        ctx->tables()->ChannelLevelLuts[2].data(), 1, 1, pixel, 3, bgr != 0);
        EXPECT_EQ(pixel[0], 127) << bgr;  // 25 * 255 / 50
        EXPECT_EQ(pixel[1], 63) << bgr;   // 25 * 255 / 100
        EXPECT_EQ(pixel[2], 42) << bgr;   // 25 * 255 / 150
        CalcLevelRangeLut(*ctx, low, high, false);
        EXPECT_EQ(ctx->tables()->LevelGeneration, 2u);
    }
}

}  // namespace
}  // namespace pharnox
