// Tests of the pipeline object: creation in both builds, a saved block taken
// over, the histogram limiter, rectangles, stop and delete.
#include "pipeline/pl_pipe.h"

#include <gtest/gtest.h>

#include <thread>

#include "pipeline/frame_paths.h"
#include "sdk/global_settings.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;

// Gives each test a colour model, a mono model and a settings store, from which it builds
// pipelines, and then checks their fields, tables and threads. The library configuration is
// process-wide, so it is reset before and after each test; otherwise a limiter rate set in one
// would reach the next. Creation records hold plain pointers to the models and the store, which as
// fixture members outlive the pipelines local to a test body. Tests of saved settings build one
// pipeline, copy its block, edit it and create a second pipeline from the copy.
class PlPipeTest : public ::testing::Test {
protected:
    void SetUp() override { resetDllCfgForTest(); }
    void TearDown() override { resetDllCfgForTest(); }
    ModelEntry colour_ = testModel();
    ModelEntry mono_ = testModel(kModelMono);
    FakePlSettings store_;
};

TEST_F(PlPipeTest, RefusesEmptyFramesAndMissingModel)
{
    // PL_New is called directly because a refusal returns null and leaves nothing to delete.
    EXPECT_EQ(PL_New<uint8_t>(testDesc(&colour_, &store_, kFormatRaw8, 0, 30)), nullptr);
    EXPECT_EQ(PL_New<uint16_t>(testDesc(&colour_, &store_, kFormatRaw12, 40, -1)), nullptr);
    EXPECT_EQ(PL_New<uint8_t>(testDesc(nullptr, &store_)), nullptr);
}

TEST_F(PlPipeTest, BuildsDifferOnlyInSampleType)
{
    auto p8 = makePipe<uint8_t>(testDesc(&colour_, &store_, kFormatRaw8));
    auto p16 = makePipe<uint16_t>(testDesc(&colour_, &store_, kFormatRaw12));
    ASSERT_TRUE(p8 && p16);
    EXPECT_EQ(p8->bitdepth, 8);
    EXPECT_EQ(p16->bitdepth, 12);
    // Table size follows the sample type, not the bit depth: the 12-bit pipeline still gets 65536
    // entries.
    EXPECT_EQ(p8->kernels.lut.tables()->WbLuts[0].size(), 256u);
    EXPECT_EQ(p16->kernels.lut.tables()->WbLuts[2].size(), 65536u);
    EXPECT_EQ(p16->kernels.lut.tables()->WbLuts[1][4095], 4095);
    EXPECT_DOUBLE_EQ(p8->kernels.lut.LumaWeights[1][200], 200 * 0.587);
    // Studio-range luma, 1.164 x (Y - 16), truncated toward zero: 235 gives 254.9, so 254, and 0
    // gives -18.6, so -18. The table keeps negative values.
    EXPECT_EQ(p8->YuvLuma[16], 0);
    EXPECT_EQ(p8->YuvLuma[235], 254);
    EXPECT_EQ(p8->YuvLuma[0], -18);
    for (auto* rc : {&p8->AeRectPx, &p8->AwbRectPx, &p8->AbbRectPx})
        EXPECT_EQ(*rc, (PlRect{16, 12, 24, 18}));  // the central fifth of 40 x 30
    EXPECT_EQ(test::imageOf(p8.get()).LutFlags, 255);
    EXPECT_EQ(p8->settings->snapshot().WbGain, (std::array<int32_t, 3>{256, 256, 256}));
    // With no saved block, the applied gain and time start at the model's defaults.
    EXPECT_EQ(p8->ae.appliedGain, 150);
    EXPECT_EQ(p8->ae.appliedTime, 20000u);
    EXPECT_EQ(p8->settings->snapshot().UsmRadius, 2u);
    EXPECT_EQ(p8->comp, 3);
    EXPECT_EQ(p8->demosaic.comp, 3);
    EXPECT_EQ(p8->demosaic.MaxWidth, 64u);
    // The 16-bit build narrows into 8-bit rgb24 through its wide image.
    EXPECT_EQ(p16->wideImage.size(), 120u * 30u);
    EXPECT_TRUE(p8->wideImage.empty());
}

TEST_F(PlPipeTest, WideImageOnlyWhenTheOutputIsNarrow)
{
    // The sample count is row samples times 30 rows: 40 pixels of rgb32 make 160. Colour into
    // 16-bit grey has a wide image too, although that output is not narrow, while mono into the
    // same format has none.
    struct Case {
        const ModelEntry* model;
        uint32_t out;
        std::size_t samples;
    } cases[] = {
        {&mono_, kOutGray16, 0},  {&mono_, kOutGray8, 40 * 30},   {&colour_, kOutRgb48, 0},
        {&colour_, kOutRgb64, 0}, {&colour_, kOutRgb32, 160 * 30}, {&colour_, kOutGray16, 40 * 30},
    };
    for (const Case& c : cases) {
        PlDesc d = testDesc(c.model, &store_, kFormatRaw12);
        d.outFormat = c.out;
        auto p = makePipe<uint16_t>(d);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->wideImage.size(), c.samples) << "output " << c.out;
        EXPECT_EQ(p->comp, plOutComp(c.out));
    }
}

TEST_F(PlPipeTest, SavedBlockIsTakenOverWithClamps)
{
    PlParam saved;
    {
        // A throwaway pipeline supplies a complete, valid block, so only the fields edited below
        // are unusual.
        auto first = makePipe<uint8_t>(testDesc(&colour_, &store_));
        saved = test::blockOf(first.get());
    }
    saved.ABBRect = {5000000, 4000000, 5000000, 6000000};  // left == right
    // Tiny but correctly ordered, so it is kept as it is, unlike the empty rectangle above.
    saved.AERect = {1, 2, 3, 4};
    saved.AWBRect = {100, 200, 9000000, 9500000};
    saved.AeTarget = 250;
    saved.Gamma = 5;
    saved.Hue = 300;
    saved.WhiteBalanceTemp = 100;
    saved.VignetMidPoint = 0.5;
    saved.ExpoTime = 3333;
    saved.AeGain = 777;
    saved.AeThreshold = 9;
    store_.values["Gamma"] = 150;  // must not be read

    PlDesc d = testDesc(&colour_, &store_);
    d.saved = &saved;
    auto p = makePipe<uint8_t>(d);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->param.ABBRect, kRelRectDefault);
    EXPECT_EQ(p->param.AERect, (PlRect{1, 2, 3, 4}));
    EXPECT_EQ(p->param.AWBRect, (PlRect{100, 200, 9000000, 9500000}));
    // Out-of-range values go to the nearest limit instead of back to a default: 250 becomes 220
    // here, and gamma 5 becomes 20. Gamma 20 also shows that the store's 150 was not used.
    EXPECT_EQ(p->param.AeTarget, 220);
    EXPECT_EQ(test::imageOf(p.get()).Gamma, 20);
    EXPECT_EQ(test::imageOf(p.get()).Hue, 180);
    EXPECT_EQ(test::imageOf(p.get()).WhiteBalanceTemp, 2000);
    EXPECT_DOUBLE_EQ(test::imageOf(p.get()).VignetMidPoint, 0.25);
    // Exposure starts from the saved values, not from the model's 20000 and 150.
    EXPECT_EQ(p->ae.appliedTime, 3333u);
    EXPECT_EQ(p->ae.appliedGain, 777);
    EXPECT_EQ(p->ae.threshold, 9u);
    // Relative units run to 10000000 per side. Right is 9000000 x 40 / 10000000 = 36; bottom is
    // 28.5, rounded to 29. The left and top values are far below half a pixel and become 0.
    EXPECT_EQ(p->AwbRectPx, (PlRect{0, 0, 36, 29}));
}

TEST_F(PlPipeTest, SavedBlockOfMonoCameraIsNeutralised)
{
    PlParam saved;
    {
        auto first = makePipe<uint8_t>(testDesc(&mono_, &store_));
        saved = test::blockOf(first.get());
    }
    saved.Saturation = 10;
    saved.Brightness = 20;
    saved.MonochromeEnable = 0;
    PlDesc d = testDesc(&mono_, &store_);
    d.saved = &saved;
    auto p = makePipe<uint8_t>(d);
    // A mono camera overrides what the block says: the colour adjustments return to neutral and
    // monochrome is forced on.
    EXPECT_EQ(test::imageOf(p.get()).Saturation, 128);
    EXPECT_EQ(test::imageOf(p.get()).Brightness, 0);
    EXPECT_EQ(test::imageOf(p.get()).MonochromeEnable, 1);
}

TEST_F(PlPipeTest, SavedGainsInRgbModeBecomeTheWhiteBalanceGains)
{
    // Set before the first pipeline is built, because the saved block already takes its form from
    // this mode.
    store_.tempTint = false;
    PlParam saved;
    {
        auto first = makePipe<uint8_t>(testDesc(&colour_, &store_));
        saved = test::blockOf(first.get());
    }
    // Two gains share this field, red in the low 16 bits and green in the high 16, both 128 here.
    // Blue is kept in the tint field.
    EXPECT_EQ(saved.WhiteBalanceTemp, 0x800080);
    saved.WhiteBalanceTemp = 100 | (300 << 16);
    saved.WhiteBalanceTint = 0;
    PlDesc d = testDesc(&colour_, &store_);
    d.saved = &saved;
    auto p = makePipe<uint8_t>(d);
    // Gains are limited to 1 to 255: green 300 becomes 255 and blue 0 becomes 1, while red 100
    // passes unchanged.
    EXPECT_EQ(p->settings->snapshot().WbGain, (std::array<int32_t, 3>{100, 255, 1}));
}

// A pipeline that takes over a block builds the tables its frames read from
// that block, not the neutral ones it starts with.
TEST_F(PlPipeTest, TakenOverSettingsReachTheTablesTheFramesRead)
{
    store_.tempTint = false;
    PlParam saved;
    {
        auto first = makePipe<uint8_t>(testDesc(&colour_, &store_));
        saved = test::blockOf(first.get());
    }
    saved.Gamma = 180;
    saved.WhiteBalanceTemp = 200 | (128 << 16);  // red gain 200, green 128
    saved.WhiteBalanceTint = 64;                 // blue gain 64
    saved.VignetEnable = 1;
    saved.VignetAmount = 50;
    PlDesc d = testDesc(&colour_, &store_);
    d.saved = &saved;
    auto p = makePipe<uint8_t>(d);

    const auto tables = p->kernels.lut.tables();
    // Counts entries that differ from their own index; a neutral tone table would give 0.
    int changed = 0;
    for (int v = 0; v < 256; ++v)
        changed += tables->ToneLut[v] != v;
    EXPECT_GT(changed, 0) << "gamma left the tone table neutral";
    // Red is raised against green, blue lowered.
    EXPECT_GT(tables->WbLuts[0][100], tables->WbLuts[1][100]);
    EXPECT_LT(tables->WbLuts[2][100], tables->WbLuts[1][100]);
    // Vignetting has a current table only if the saved enable flag and amount were applied during
    // creation.
    EXPECT_NE(p->kernels.vignet.current(), nullptr);
}

TEST_F(PlPipeTest, HistogramLimiterOnlyWhenAskedFor)
{
    EXPECT_EQ(makePipe<uint8_t>(testDesc(&colour_, &store_))->HistogramV2Limiter, nullptr);

    // Either switch creates the limiter: this one gives a limit of 6, while a configured rate is
    // used as the limit itself.
    store_.god = true;
    auto god = makePipe<uint8_t>(testDesc(&colour_, &store_));
    ASSERT_NE(god->HistogramV2Limiter, nullptr);
    EXPECT_EQ(god->HistogramV2Limiter->limit(), 6u);

    store_.god = false;
    dllCfg().FrameRateHistogramV2 = 15;
    auto rate = makePipe<uint16_t>(testDesc(&colour_, &store_, kFormatRaw12));
    ASSERT_NE(rate->HistogramV2Limiter, nullptr);
    EXPECT_EQ(rate->HistogramV2Limiter->limit(), 15u);
}

TEST_F(PlPipeTest, ByteOrderFillsThePhaseTable)
{
    PlDesc d = testDesc(&colour_, &store_);
    d.image = test::imageWithByteOrder(1);
    auto p = makePipe<uint8_t>(d);
    const uint8_t* rggb = p->PhaseChannelTable.data() + 4 * kPhaseRggb;
    // With blue first in the output, red is channel 2 and blue channel 0.
    EXPECT_EQ((std::array<uint8_t, 4>{rggb[0], rggb[1], rggb[2], rggb[3]}), (std::array<uint8_t, 4>{2, 1, 1, 0}));
    // A frame takes the new order at its start.
    PL_SetByteOrder(p.get(), 0);
    // The setter alone leaves the table unchanged, so a frame being processed does not switch
    // channels halfway. syncKernels then updates both the table and the demosaic's own copy of the
    // order.
    EXPECT_EQ(p->PhaseChannelTable[4 * kPhaseRggb], 2);
    syncKernels(p.get());
    EXPECT_EQ(p->PhaseChannelTable[4 * kPhaseRggb], 0);
    EXPECT_EQ(p->demosaic.ColorBGR, 0);
}

TEST_F(PlPipeTest, RectanglesConvertBothWays)
{
    auto p = makePipe<uint8_t>(testDesc(&colour_, &store_, kFormatRaw8, 1920, 1080));
    const PlRect px{100, 50, 1900, 1079};
    const PlRect rel = RectToRel(p.get(), px);
    // Adding 960, half the divisor, rounds to nearest, giving 520833.
    EXPECT_EQ(rel.left, (100 * 10000000 + 960) / 1920);
    // The way back must round too: 520833 x 1920 / 10000000 is just under 100, and truncation
    // would give 99.
    EXPECT_EQ(RelToRect(p.get(), rel), px);
    // Outside the frame: clamped to it, and ordered.
    EXPECT_EQ(RelToRect(p.get(), PlRect{-5, 20000000, 10000000, 0}), (PlRect{0, 0, 1919, 1079}));
    // Left and right arrive swapped and are put in order: 2000000 is pixel 384 and 8000000 is
    // pixel 1536. A full-height bottom of 1080 is held to the last row, 1079.
    EXPECT_EQ(RelToRect(p.get(), PlRect{8000000, 0, 2000000, 10000000}), (PlRect{384, 0, 1536, 1079}));
}

TEST_F(PlPipeTest, StopWithoutWorkersChangesNothingAndIsSafeTwice)
{
    auto p = makePipe<uint8_t>(testDesc(&colour_, &store_));
    p->workers.StopRequest = 1;
    PL_Stop(p.get());
    // With no workers running, the stop returns without touching the request flag.
    EXPECT_EQ(p->workers.StopRequest.load(), 1);
    PL_Stop(p.get());
    // The sample type is spelled out because it can't be deduced from nullptr.
    PL_Stop<uint8_t>(nullptr);
    PL_Delete<uint16_t>(nullptr);
}

TEST_F(PlPipeTest, StopJoinsRunningWorkersAndClearsTheBlock)
{
    auto p = makePipe<uint16_t>(testDesc(&colour_, &store_, kFormatRaw12));
    PlWorkers<uint16_t>& w = p->workers;
    w.doneEvent = std::make_unique<plat::Event>(plat::Event::Reset::Auto);
    // Set before the threads start, since a worker that wakes and finds it 0 exits.
    w.running = 1;
    w.count = 2;
    for (uint32_t i = 0; i < 2; ++i) {
        // The event must exist before its thread, which waits on it at once.
        w.startEvents[i] = std::make_unique<plat::Event>(plat::Event::Reset::Auto);
        w.threads[i] = std::thread([&w, i] {
            while (true) {
                w.startEvents[i]->wait(plat::kInfinite);
                // Counted on each wake-up, including the last one before exit, so the stop has to
                // reset the counter after the workers are done.
                w.pending.fetch_add(1);
                if (!w.running.load())
                    return;
            }
        });
    }
    w.StopRequest = 1;
    // Returns only if running is cleared before the workers are woken; a worker that still saw 1
    // would go back to waiting and the join would hang.
    PL_Stop(p.get());
    EXPECT_EQ(w.running.load(), 0);
    EXPECT_EQ(w.count, 0u);
    // The camera's next start clears it: a frame still on a thread that the
    // stop let go runs no further stage meanwhile.
    EXPECT_EQ(w.StopRequest.load(), 1);
    EXPECT_EQ(w.pending.load(), 0u);
    // Checks every slot, not just the two used. A std::thread still joinable when destroyed would
    // end the process.
    for (uint32_t i = 0; i < kMaxPlWorkers; ++i) {
        EXPECT_FALSE(w.threads[i].joinable());
        EXPECT_EQ(w.startEvents[i], nullptr);
    }
    EXPECT_EQ(w.doneEvent, nullptr);
}

}  // namespace
}  // namespace pharnox
