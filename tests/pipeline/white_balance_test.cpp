// Tests of the colour-temperature model, the AWB schedule, the result in
// either white-balance mode with its report, the table stages, and where
// the frame paths place AWB and the table stage.
#include "pipeline/white_balance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipeline/black_balance.h"
#include "pipeline/color_temperature.h"
#include "pipeline/frame_paths.h"
#include "sdk/global_settings.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;
using Gains = std::array<int32_t, 3>;

// Gains are in the order red, green, blue, and 256 means a gain of one: the neutral pair 6503 and
// 1000 gives 256 three times. Tint scales green alone, so halving it from 1000 to 500 at 5000 K
// takes green from 308 to 154.
TEST(ColorTemperature, TempTintToGainTable)
{
    struct Case {
        int32_t temp, tint;
        Gains want;
    } cases[] = {
        {6503, 1000, {256, 256, 256}}, {6504, 1000, {256, 256, 256}},  {5000, 1000, {256, 308, 417}},
        {5000, 500, {256, 154, 417}},  {2000, 1000, {256, 1014, 11267}}, {10000, 1000, {435, 355, 256}},
    };
    for (const Case& c : cases) {
        Gains g{};
        TempTintToGain(c.temp, c.tint, g.data());
        EXPECT_EQ(g, c.want) << c.temp << " " << c.tint;
    }
    // The limits are checked by comparing two calls, one beyond the limit and one on it, so no
    // gain values need to be written out here.
    Gains a{}, b{};
    TempTintToGain(1500, 1000, a.data());
    TempTintToGain(2000, 1000, b.data());
    EXPECT_EQ(a, b) << "below 2000 K uses 2000 K";
    TempTintToGain(5000, 3000, a.data());
    TempTintToGain(5000, 2500, b.data());
    EXPECT_EQ(a, b) << "tint above 2500 uses 2500";
}

TEST(ColorTemperature, GainToTempTintRoundTrip)
{
    // These are the gains the table above gives for 5000 K and tint 1000. Being rounded to whole
    // numbers they do not lead back exactly, hence the tolerance of 10 K and the tint of 999.
    const Gains g{256, 308, 417};
    int32_t temp = 0, tint = 0;
    EXPECT_TRUE(GainToTempTint(g.data(), &temp, &tint));
    EXPECT_NEAR(temp, 5005, 10);
    EXPECT_EQ(tint, 999);
    // Only the ratios between the gains count: three times 300 is as neutral as three times 256.
    const Gains equal{300, 300, 300};
    EXPECT_TRUE(GainToTempTint(equal.data(), &temp, &tint));
    EXPECT_EQ(temp, 6503);
    EXPECT_EQ(tint, 1000);
    const Gains green{256, 2560, 256};
    EXPECT_FALSE(GainToTempTint(green.data(), &temp, &tint)) << "a tint far outside its range";
}

// The pipe is declared after the model and the settings, so it is destroyed before the objects
// whose addresses its descriptor was given.
struct WbFixture {
    ModelEntry model;
    FakePlSettings settings;
    test::PipePtr<uint8_t> pipe;
    std::vector<std::pair<int32_t, int32_t>> tempTints;
    std::vector<Gains> gainReports;

    explicit WbFixture(bool tempTint, uint64_t flags = 0) : model(testModel(flags))
    {
        // The mode is chosen before the pipe is made, so that loading the settings already sees
        // it.
        settings.tempTint = tempTint;
        pipe = makePipe<uint8_t>(testDesc(&model, &settings));
        // Both callbacks capture this, so a fixture must stay where it was constructed; a copied
        // or moved one would still report into the old object.
        pipe->callbacks.wbTempTint = [this](int32_t t, int32_t n) { tempTints.emplace_back(t, n); };
        pipe->callbacks.wbGains = [this](const int32_t* g) { gainReports.push_back({g[0], g[1], g[2]}); };
    }
};

TEST(WhiteBalance, AwbScheduleByFrameCountAndClock)
{
    WbFixture fx(true);
    PlPipe8* p = fx.pipe.get();
    EXPECT_FALSE(AwbDue(p)) << "off";
    // The schedule is the frame's copy of the setting.
    p->frame.param.AwbContinuous = -3;
    std::vector<int> due;
    // AwbDue changes state: each call counts as one frame, so calling it once more, even just to
    // look, would shift the schedule.
    for (int frame = 1; frame <= 9; ++frame)
        if (AwbDue(p))
            due.push_back(frame);
    EXPECT_EQ(due, (std::vector<int>{3, 6, 9}));
    // The request is answered by the very next call and restarts the count, so two refusals follow
    // before the third call is due again.
    PL_RequestAwb(p);
    EXPECT_TRUE(AwbDue(p)) << "the one-shot request";
    EXPECT_FALSE(AwbDue(p));
    EXPECT_FALSE(AwbDue(p));
    EXPECT_TRUE(AwbDue(p)) << "the one-shot request restarted the count";

    // A positive setting is an interval in milliseconds. The request leaves a reset counter rather
    // than the current time, so the call after it is due as well; that call records the time, and
    // the next one is refused as long as it comes within 500 ms.
    p->frame.param.AwbContinuous = 500;
    PL_RequestAwb(p);
    EXPECT_TRUE(AwbDue(p));
    EXPECT_TRUE(AwbDue(p)) << "the clock is far past the reset counter";
    EXPECT_FALSE(AwbDue(p)) << "less than 500 ms since the last run";
}

TEST(WhiteBalance, RgbGainModeResultSavedAndReported)
{
    WbFixture fx(false);
    PlPipe8* p = fx.pipe.get();
    const int32_t measured[3] = {300, 256, 150};
    ApplyWbResult(p, measured);
    // The gains are scaled so that the largest becomes 128: 300 gives 128, 256 * 128 / 300 gives
    // 109, and 150 * 128 / 300 gives 64.
    EXPECT_EQ(p->settings->snapshot().WbGain, (Gains{128, 109, 64}));
    // Saved as offsets from 128, the form in which loading expects them: 109 is stored as -19.
    EXPECT_EQ(fx.settings.values["WBGainR"], 0);
    EXPECT_EQ(fx.settings.values["WBGainG"], -19);
    EXPECT_EQ(fx.settings.values["WBGainB"], -64);
    NotifyWhiteBalance(p);
    // A single report after both calls shows that applying and notifying do not each send one.
    ASSERT_EQ(fx.gainReports.size(), 1u);
    EXPECT_EQ(fx.gainReports[0], (Gains{0, -19, -64}));
    EXPECT_TRUE(fx.tempTints.empty());

    // Means red 50, green 100, blue 200 give (512, 256, 128): 128, 64, 32 here.
    const double sums[3] = {50, 100, 200};
    // With counts of one, the sums are the means themselves.
    const uint64_t counts[3] = {1, 1, 1};
    WbGainFromMeans(p, sums, counts);
    EXPECT_EQ(p->settings->snapshot().WbGain, (Gains{128, 64, 32}));
    // A red mean of zero (or a tiny one) falls back to equal red and blue.
    for (double red : {0.0, 1e-10, 1e-300}) {
        // Without the fallback, 100 / 1e-10 * 256 would be far beyond a 32-bit gain, and a mean of
        // zero would divide by zero.
        const double s[3] = {red, 100, 100};
        WbGainFromMeans(p, s, counts);
        EXPECT_EQ(p->settings->snapshot().WbGain, (Gains{128, 128, 128})) << red;
    }
}

TEST(WhiteBalance, TempTintModeResultAndReport)
{
    WbFixture fx(true);
    PlPipe8* p = fx.pipe.get();
    const int32_t measured[3] = {256, 308, 417};
    ApplyWbResult(p, measured);
    EXPECT_NEAR(test::imageOf(p).WhiteBalanceTemp, 5005, 10);
    EXPECT_EQ(test::imageOf(p).WhiteBalanceTint, 999);
    EXPECT_EQ(fx.settings.values["WhiteBalanceTemp"], test::imageOf(p).WhiteBalanceTemp);
    EXPECT_EQ(fx.settings.values["WhiteBalanceTint"], 999);
    // In this mode the gains keep their scale, where 256 is one, and are not brought down to a
    // largest value of 128.
    EXPECT_EQ(p->settings->snapshot().WbGain, (Gains{256, 308, 417}));
    NotifyWhiteBalance(p);
    ASSERT_EQ(fx.tempTints.size(), 1u);
    EXPECT_EQ(fx.tempTints[0].second, 999);

    // Outside the ranges: clamped and the gains recomputed from the clamped pair.
    const int32_t green[3] = {256, 2560, 256};
    ApplyWbResult(p, green);
    EXPECT_EQ(test::imageOf(p).WhiteBalanceTint, 2500);
    // The expected gains are computed from the temperature the pipe settled on and the clamped
    // tint, so the test requires the stored gains and the stored pair to agree.
    Gains want{};
    TempTintToGain(test::imageOf(p).WhiteBalanceTemp, 2500, want.data());
    EXPECT_EQ(p->settings->snapshot().WbGain, want);

    const double sums[3] = {50, 100, 200};
    const uint64_t counts[3] = {1, 1, 1};
    WbGainFromMeans(p, sums, counts);
    // For gains derived from means only the allowed range of 2000 to 15000 is required, not an
    // exact temperature.
    EXPECT_GE(test::imageOf(p).WhiteBalanceTemp, 2000);
    EXPECT_LE(test::imageOf(p).WhiteBalanceTemp, 15000);
}

TEST(WhiteBalance, TableStagesFollowPhaseAndChannelOrder)
{
    std::vector<uint8_t> red(256), green(256), blue(256);
    // Each table adds a different amount, so an output byte tells which table it went through: 10
    // becomes 11 by red, 12 by green and 13 by blue.
    for (int v = 0; v < 256; ++v) {
        red[v] = uint8_t(v + 1);
        green[v] = uint8_t(v + 2);
        blue[v] = uint8_t(v + 3);
    }
    const uint8_t* const tables[3] = {red.data(), green.data(), blue.data()};
    // RGGB, 3 x 2: row 0 R G R, row 1 G B G.
    std::vector<uint8_t> raw(6, 10);
    ApplyWbLutRaw<uint8_t>(kPhaseRggb, tables, 3, 2, raw.data());
    EXPECT_EQ(raw, (std::vector<uint8_t>{11, 12, 11, 12, 13, 12}));

    // 2 x 1 BGR pixels, row padded to 8 bytes.
    std::vector<uint8_t> bgr = {10, 10, 10, 20, 20, 20, 99, 99};
    ApplyWbLutRgb<uint8_t>(tables, 2, 1, bgr.data(), 3, true);
    EXPECT_EQ(bgr, (std::vector<uint8_t>{13, 12, 11, 23, 22, 21, 99, 99}));
    // With four bytes per pixel the last byte belongs to no colour and stays 0.
    std::vector<uint8_t> rgb = {10, 10, 10, 0};
    ApplyWbLutRgb<uint8_t>(tables, 1, 1, rgb.data(), 4, false);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{11, 12, 13, 0}));
}

// Where the raw path runs AWB and the tables, under the switches that
// silence the table stage.
TEST(WhiteBalance, FramePathPlacesAwbAndTableStage)
{
    struct Case {
        bool pipelineWb;
        uint64_t flags;
        bool wantTable;
    } cases[] = {{true, 0, true}, {false, 0, false}, {true, kModelIspWb, false}};
    for (const Case& c : cases) {
        resetDllCfgForTest();
        // Set before the fixture makes its pipe, so the switch is in place whenever it is read.
        dllCfg().PipelineWB = c.pipelineWb;
        WbFixture fx(false, c.flags);
        PlPipe8* p = fx.pipe.get();
        std::vector<PlStage> stages;
        // Records the stages in the order they run; positions in this list stand for time in the
        // checks below.
        p->kernels.stageObserver = [&](PlStage s) { stages.push_back(s); };
        // A red cast: red 200, green 100, blue 50 over an RGGB mosaic,
        // with a statistics block behind it saying the same.
        std::vector<uint8_t> data(std::size_t(p->width) * std::size_t(p->height) + IspStat::kBytes);
        for (int32_t y = 0; y < p->height; ++y)
            for (int32_t x = 0; x < p->width; ++x)
                data[std::size_t(y) * std::size_t(p->width) + std::size_t(x)] =
                    (y & 1) == 0 && (x & 1) == 0 ? 200 : (y & 1) && (x & 1) ? 50 : 100;
        // The statistics block holds sums over the AWB rectangle, so each channel's value is
        // multiplied by the area. Means taken from the block or from the pixels then agree, and
        // the expected gains hold for either source.
        const PlRect rc = p->AwbRectPx;
        const int64_t area = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
        const int64_t awb[3] = {200 * area, 100 * area, 50 * area};
        std::memcpy(data.data() + std::size_t(p->width) * std::size_t(p->height) + IspStat::kAwbOffset, awb,
                    sizeof awb);
        PL_RequestAwb(p);
        std::vector<uint8_t> out(PL_OutputBytes(p->width, p->height, 3, 1));
        PL_ProcessRaw<uint8_t>(p, data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);

        // One report is expected in each case: the switches that silence the table stage do not
        // stop AWB from measuring and reporting.
        ASSERT_EQ(fx.gainReports.size(), 1u) << c.pipelineWb << " " << c.flags;
        // Gains (128, 256, 512) from the means, as RGB gains 32, 64, 128.
        EXPECT_EQ(fx.gainReports[0], (Gains{-96, -64, 0}));
        // Gives the position of a stage, or the size of the list when the stage did not run, which
        // is why the checks compare against stages.size().
        auto at = [&](PlStage s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
        const auto awbAt = at(PlStage::kAutoWhiteBalance), tableAt = at(PlStage::kWbLut);
        ASSERT_LT(std::size_t(awbAt), stages.size());
        EXPECT_LT(awbAt, at(PlStage::kDemosaic));
        EXPECT_EQ(std::size_t(tableAt) < stages.size(), c.wantTable) << c.pipelineWb << " " << c.flags;
        if (c.wantTable) {
            // Nothing may run between the two stages, so the tables are applied directly after the
            // measurement in the same frame.
            EXPECT_EQ(tableAt, awbAt + 1);
        }
    }
    // Puts the shared settings back so that the last case's switch does not reach tests that run
    // later.
    resetDllCfgForTest();
}

}  // namespace
}  // namespace pharnox
