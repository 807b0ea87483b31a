// Derived-table rebuild: the relative-rectangle conversion, the white-balance
// gains, the builders' order (spies) and the generation counters with the
// real builders.
#include "imaging/table_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pharnox {
namespace {

// Checks how RebuildTables turns settings into derived tables, starting with RelToRect, which maps
// ten-millionths of a side to pixels: 4000000 of 1920 is 768. Most fixture tests pass spies in
// place of the builders, so they see which steps run and in what order, along with the gains and
// rectangles left in the context. The last two use the real builders and read the generation
// counters. A step that is skipped must leave its earlier state alone.
TEST(RelToRect, RoundsClampsAndOrders)
{
    EXPECT_EQ(RelToRect(1920, 1080, {4000000, 4000000, 6000000, 6000000}), (PixelRect{768, 432, 1152, 648}));
    EXPECT_EQ(RelToRect(1920, 1080, {-5, 0, 10000000, 10000000}), (PixelRect{0, 0, 1919, 1079}));
    EXPECT_EQ(RelToRect(1000, 1000, {7000000, 0, 3000000, 10}), (PixelRect{300, 0, 700, 0}));
    EXPECT_EQ(RelToRect(1000, 1000, {0, 8000000, 10, 2000000}), (PixelRect{0, 200, 0, 800}));
    // Half a pixel rounds up; far beyond the frame gives its last pixel.
    EXPECT_EQ(RelToRect(3, 3, {5000000, 0, 0, 0}).right, 2);
    EXPECT_EQ(RelToRect(100, 100, {0, 0, 2147483647, 0}).right, 99);
}

// The context only points to the three table holders beside it, so SetUp must connect them before
// RebuildTables is called. Each test gets a new fixture, with counters and call list starting
// afresh.
struct RebuildFixture : testing::Test {
    LutContext<uint8_t> lut;
    VignetContext vignet;
    PseudoContext pseudo;
    TableRebuildContext<uint8_t> ctx;
    RebuildParams params;
    std::vector<std::string> calls;

    void SetUp() override
    {
        ctx.width = 1920;
        ctx.height = 1080;
        ctx.lut = &lut;
        ctx.vignet = &vignet;
        ctx.pseudo = &pseudo;
        params.AERect = params.AWBRect = params.ABBRect = {4000000, 4000000, 6000000, 6000000};
    }

    TableBuilders<uint8_t> spies()
    {
        TableBuilders<uint8_t> b;
        // Each spy only records its name, so no tables are built. It keeps a pointer to the
        // fixture and must not outlive it.
        auto spy = [this](const char* name) {
            return [this, name](TableRebuildContext<uint8_t>&, const RebuildParams&) { calls.push_back(name); };
        };
        b.tempTintToGain = spy("TempTintToGain");
        b.calcLevelRangeLut = spy("CalcLevelRangeLut");
        b.updateWbLut = spy("UpdateWbLut");
        b.calcHueSatMatrix = spy("CalcHueSatMatrix");
        b.updateLut = spy("UpdateLut");
        b.calcVignet = spy("CalcVignet");
        b.calcPseudoLut = spy("CalcPseudoLut");
        return b;
    }
};

TEST_F(RebuildFixture, BuildersRunInOrder)
{
    params.VignetEnable = 1;
    RebuildTables(ctx, params, true, spies());
    EXPECT_EQ(calls, (std::vector<std::string>{"TempTintToGain", "CalcLevelRangeLut", "UpdateWbLut", "CalcHueSatMatrix",
                                               "UpdateLut", "CalcVignet", "CalcPseudoLut"}));
    EXPECT_EQ(ctx.AeRectPx, (PixelRect{768, 432, 1152, 648}));
    EXPECT_EQ(ctx.AwbRectPx, ctx.AeRectPx);
    EXPECT_EQ(ctx.AbbRectPx, ctx.AeRectPx);

    // The spies append, so the first run's names have to go before the second is checked.
    calls.clear();
    params.VignetEnable = 0;
    ctx.temptint = false;
    RebuildTables(ctx, params, true, spies());
    EXPECT_EQ(calls, (std::vector<std::string>{"CalcLevelRangeLut", "UpdateWbLut", "CalcHueSatMatrix", "UpdateLut",
                                               "CalcPseudoLut"}));
}

TEST_F(RebuildFixture, RgbGainsAreUnpackedAndClamped)
{
    ctx.temptint = false;
    params.WhiteBalanceTemp = 0x00C80000;
    params.WhiteBalanceTint = 300;
    RebuildTables(ctx, params, true, spies());
    // The low part of WhiteBalanceTemp is 0 and is raised to 1, the part from bit 16 up is 0xC8 =
    // 200, and the tint of 300 is cut to 255.
    EXPECT_EQ(ctx.WbGain, (std::array<int32_t, 3>{1, 200, 255}));

    ctx.WbGain = {0, 128, 400};
    // With false the gains in the context are clamped where they are and the parameters are not
    // read again: green stays 128 instead of returning to 200.
    RebuildTables(ctx, params, false, spies());
    EXPECT_EQ(ctx.WbGain, (std::array<int32_t, 3>{1, 128, 255}));
}

TEST_F(RebuildFixture, MonochromeModelKeepsWhiteBalanceState)
{
    lut.ModelFlags = kMonoModelFlag;
    ctx.temptint = false;
    // These gains lie above 255 on purpose, so that even a clamp without unpacking would show.
    ctx.WbGain = {300, 301, 302};
    ctx.AwbRectPx = {1, 2, 3, 4};
    params.WhiteBalanceTemp = 0x00C80000;
    RebuildTables(ctx, params, true, spies());
    EXPECT_EQ(ctx.WbGain, (std::array<int32_t, 3>{300, 301, 302}));
    EXPECT_EQ(ctx.AwbRectPx, (PixelRect{1, 2, 3, 4}));
    EXPECT_EQ(calls, (std::vector<std::string>{"CalcLevelRangeLut", "CalcHueSatMatrix", "UpdateLut", "CalcPseudoLut"}));
}

TEST_F(RebuildFixture, CountersMoveOnlyForRewrittenTables)
{
    params.VignetEnable = 1;
    params.VignetAmount = 0.6;
    params.pseudo = {24, 0, 0};
    RebuildTables(ctx, params, true);
    EXPECT_EQ(lut.tables()->LevelGeneration, 1u);
    EXPECT_EQ(lut.tables()->LutGeneration, 1u);  // the tone LUT stays in software
    EXPECT_EQ(lut.tables()->CurveGeneration, 0u);
    ASSERT_TRUE(vignet.current());
    EXPECT_EQ(vignet.current()->gain.size(), 1102u);
    EXPECT_TRUE(pseudo.PseudoLutValid());

    // Vignetting off: the earlier tables stay as they were.
    const auto tables = vignet.current();
    params.VignetEnable = 0;
    RebuildTables(ctx, params, true);
    EXPECT_EQ(vignet.current(), tables);
    EXPECT_EQ(lut.tables()->LevelGeneration, 2u);
    EXPECT_EQ(lut.tables()->LutGeneration, 2u);
}

// At file scope the hook below can count without a capture. The value outlives a test, so the test
// sets it to 0 first.
int lutHandOffs = 0;

TEST_F(RebuildFixture, CameraTakingTheLutLeavesItsCounter)
{
    lut.ModelFlags = kLutModelIspProcessing;
    lut.MaxBitDepth = 8;
    ctx.isp.colorMatrix = [](const double*, void*) {};
    ctx.isp.whiteBalance = [](const int32_t*, void*) {};
    // Once this hook takes the tone LUT, its generation stays at 0, while the level table is still
    // built in software and counts 1.
    ctx.isp.toneLut = [](const void*, void*) { ++lutHandOffs; };
    lutHandOffs = 0;
    RebuildTables(ctx, params, true);
    EXPECT_EQ(lutHandOffs, 1);
    EXPECT_EQ(lut.tables()->LutGeneration, 0u);
    EXPECT_EQ(lut.tables()->LevelGeneration, 1u);
}

}  // namespace
}  // namespace pharnox
