// Tests of automatic exposure: the anti-flicker quantisation, the brightness
// measures, the controller driven by a camera played by callbacks
// (brightness proportional to time x gain), and its per-frame entry.
#include "pipeline/auto_exposure.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::PipePtr;
using test::testDesc;
using test::testModel;

// A pipeline whose camera uses the requested times and records what the
// pipeline hands it.
struct AeFixture {
    // The model and settings are declared before pipe because its description takes their
    // addresses. The callbacks capture this, so a fixture must stay where it was built.
    ModelEntry model = testModel();
    FakePlSettings settings;
    PipePtr<uint8_t> pipe;
    std::vector<uint32_t> events;
    int exposureCalls = 0;
    int realCalls = 0;

    explicit AeFixture(uint8_t format = kFormatRaw8)
    {
        model.priv.aeStep = 0;
        pipe = makePipe<uint8_t>(testDesc(&model, &settings, format));
        PlCallbacks& c = pipe->callbacks;
        c.event = [this](uint32_t code) { events.push_back(code); };
        c.exposure = [this](uint16_t) { ++exposureCalls; };
        // Returns the time unchanged, so a test sees the controller's own result, and counts how
        // often the camera was asked.
        c.realExpoTime = [this](uint32_t us) {
            ++realCalls;
            return us;
        };
        PlAeParam& p = pipe->param;
        p.AeEnable = 1;
        p.AePolicy = 0;
        // 2 turns the anti-flicker steps off, so the tests can expect exact times.
        p.HZ50 = 2;
        p.AeTarget = 120;
        p.AeThreshold = p.AeThldTrigger = 5;
        p.ExpoTimeDamp = p.ExpoGainDamp = 0;
        // The threshold in use is kept apart from the two parameters and starts here at the tight
        // one.
        pipe->ae.threshold = 5;
        setTime(10000);
    }
    void setTime(uint32_t t)
    {
        // Both are set together, since a frame whose settings differ from the current ones is
        // skipped.
        pipe->param.ExpoTime = pipe->ae.appliedTime = t;
    }
    // One frame of brightness b taken with the current settings.
    int32_t frame(uint8_t b)
    {
        std::vector<uint8_t> data(std::size_t(pipe->width) * std::size_t(pipe->height), b);
        AeFrame f;
        // Stamps the frame with the settings in force, so that it counts as taken with them.
        f.expoTime = pipe->param.ExpoTime;
        f.gain = pipe->param.AeGain;
        return PL_AutoExposure(pipe.get(), data.data(), nullptr, f);
    }
};

TEST(QuantizeExpoTime, AntiFlickerSteps)
{
    // hz 1 rounds to the nearest multiple of 10000 us: 14999 goes down, 15000 up, and 3000 becomes
    // one whole step rather than 0. With a limit of 25000, 27000 would round to 30000 and falls
    // back to 20000. hz 0 has steps of 1000000 / 120 = 8333.3 us, so the halfway point is 12500.
    struct Case {
        uint8_t hz;
        uint32_t limit;
        uint32_t t;
        uint32_t expected;
    } cases[] = {
        {1, 1000000, 14999, 10000}, {1, 1000000, 15000, 20000}, {1, 1000000, 3000, 10000},
        {1, 25000, 27000, 20000},   {1, 8000, 3000, 10000},
        // No step fits under the limit: the camera's own time, never 0.
        {1, 8000, 6000, 6000},
        {0, 1000000, 12500, 16666}, {0, 1000000, 12499, 8333}, {2, 1000000, 12345, 12345},
    };
    for (const Case& c : cases) {
        AeFixture fx;
        fx.pipe->param.HZ50 = c.hz;
        // The limit is the pipeline's expoMax, not an argument.
        fx.pipe->ae.expoMax = c.limit;
        EXPECT_EQ(QuantizeExpoTime(fx.pipe.get(), fx.pipe->callbacks, c.t), c.expected)
            << int(c.hz) << " " << c.limit << " " << c.t;
        EXPECT_EQ(fx.realCalls, 1);
    }
    for (const auto& [hz, step] : {std::pair{1, 10000u}, std::pair{0, 8333u}}) {
        // A new fixture for each pass brings the call count back to 0.
        AeFixture fx;
        fx.pipe->param.HZ50 = uint8_t(hz);
        EXPECT_EQ(QuantizeExpoTime(fx.pipe.get(), fx.pipe->callbacks, 1), step);
        EXPECT_EQ(fx.realCalls, 0) << "one step is not the camera's to convert";
    }
    AeFixture fx;
    // A null pipeline leaves the time as it is; the sample type is spelled out because nullptr
    // gives nothing to deduce it from.
    EXPECT_EQ(QuantizeExpoTime<uint8_t>(nullptr, fx.pipe->callbacks, 777), 777u);
}

TEST(AeMeasures, Table)
{
    // 10 x 10 rectangle: ten samples of 250, ninety of 10.
    std::vector<uint8_t> bytes(100, 10);
    std::fill(bytes.begin() + 40, bytes.begin() + 50, 250);
    // One entry for each 16-bit value. The byte and 16-bit measures share it, so their results
    // must not depend on what an earlier call left in it.
    std::vector<uint32_t> histogram(65536);
    const PlRect all{0, 0, 10, 10};
    // The first argument is the percentage of brightest samples averaged. 10 takes the ten samples
    // of 250; 20 adds ten of 10, so (2500 + 100) / 20 = 130.
    EXPECT_EQ(PeakAverageIntensityByte(10, 10, 10, all, bytes.data(), histogram.data()), 250);
    EXPECT_EQ(PeakAverageIntensityByte(20, 10, 10, all, bytes.data(), histogram.data()), 130);
    // The plain mean is (2500 + 900) / 100 = 34.
    EXPECT_EQ(AvgIntensityByte(10, 10, all, bytes.data()), 34);
    EXPECT_EQ(AvgIntensityByte(10, 10, PlRect{10, 0, 20, 10}, bytes.data()), -1) << "empty after clipping";

    std::vector<uint16_t> wide(100, 4095);
    // 12-bit samples are brought to the 8-bit scale: 4095 / 16 gives 255 and 1600 / 16 gives 100.
    EXPECT_EQ(AvgIntensityUshort(10, 10, all, 12, wide.data()), 255);
    wide.assign(100, 1600);
    EXPECT_EQ(AvgIntensityUshort(10, 10, all, 12, wide.data()), 100);
    EXPECT_EQ(PeakAverageIntensityUshort(50, 10, 10, all, 12, wide.data(), histogram.data()), 100);

    // Rows are the camera's, top row first: image row 0 is the first
    // buffer row.
    std::vector<uint8_t> rows(100, 0);
    std::fill(rows.begin(), rows.begin() + 10, 200);
    // The last two numbers of a rectangle are exclusive, so 0 to 1 covers the top row only.
    EXPECT_EQ(AvgIntensityByte(10, 10, PlRect{0, 0, 10, 1}, rows.data()), 200);
    EXPECT_EQ(AvgIntensityByte(10, 10, PlRect{0, 9, 10, 10}, rows.data()), 0);

    AeFixture fx;
    std::vector<uint8_t> yuv(4 * 4 * 2, 10);  // luma 10 everywhere
    EXPECT_EQ(AvgIntensityYuv(4, 4, PlRect{0, 0, 4, 4}, yuv.data(), fx.pipe->YuvLuma.data(), kFormatUyvy), 0);
    // In UYVY the luma lies at the odd offsets, so only these change. The measure goes through the
    // YuvLuma table, where 10 counts as 0 and 116 stays 116.
    for (std::size_t i = 1; i < yuv.size(); i += 2)
        yuv[i] = 116;
    EXPECT_EQ(AvgIntensityYuv(4, 4, PlRect{0, 0, 4, 4}, yuv.data(), fx.pipe->YuvLuma.data(), kFormatUyvy), 116);
}

TEST(AutoExposure, WorkedSequenceConvergesWithEvent13)
{
    AeFixture fx;
    // Half the target of 120 doubles the time, 10000 to 20000, and status becomes 1 for a raise.
    EXPECT_EQ(fx.frame(60), 0);
    EXPECT_EQ(fx.pipe->param.ExpoTime, 20000u);
    EXPECT_EQ(fx.pipe->ae.status, 1);
    EXPECT_EQ(fx.exposureCalls, 1);
    EXPECT_EQ(fx.frame(130), 0);
    // Now the frame is too bright and status 2 marks a lowering. Plain proportion would give 20000
    // * 120 / 130 = 18461; the controller takes the smaller step to 18572.
    EXPECT_EQ(fx.pipe->ae.status, 2);
    EXPECT_EQ(fx.pipe->param.ExpoTime, 18572u);
    // 118 is within the threshold, so the time stays, event 13 is sent once and the exposure
    // callback is not called again.
    EXPECT_EQ(fx.frame(118), kAeStable);
    EXPECT_EQ(fx.pipe->ae.status, 0);
    EXPECT_EQ(fx.pipe->param.ExpoTime, 18572u);
    EXPECT_EQ(fx.events, std::vector<uint32_t>{13});
    EXPECT_EQ(fx.exposureCalls, 2);
}

TEST(AutoExposure, ThresholdEdge)
{
    // The distance from 120 must be below the threshold of 5: 116 and 124 are 4 away and stable,
    // 115 and 125 are 5 away and not.
    for (const auto& [b, stable] : {std::pair{116, true}, std::pair{124, true}, std::pair{115, false},
                                   std::pair{125, false}}) {
        AeFixture fx;
        EXPECT_EQ(fx.frame(uint8_t(b)), stable ? kAeStable : 0) << b;
    }
}

TEST(AutoExposure, OnceTooDarkAtMaximumEndsWith14)
{
    AeFixture fx;
    // 2 asks for a single run, which ends by setting AeEnable to 0 whether or not the target was
    // met.
    fx.pipe->param.AeEnable = 2;
    fx.pipe->ae.timeMax = 50000;
    // The time already stands at its maximum, so a brightness of 40 cannot be raised towards 120
    // and the run gives up at once.
    fx.setTime(50000);
    EXPECT_EQ(fx.frame(40), kAeOnceFailed);
    EXPECT_EQ(fx.events, std::vector<uint32_t>{14});
    EXPECT_EQ(fx.pipe->param.AeEnable, 0u);
    EXPECT_EQ(fx.frame(40), 0) << "the once run is over";
}

TEST(AutoExposure, IdleCases)
{
    {
        AeFixture fx;
        // While this is set, even a dark frame must change nothing.
        fx.pipe->calib.ffc.capturing = 1;
        EXPECT_EQ(fx.frame(20), 0);
        EXPECT_EQ(fx.pipe->param.ExpoTime, 10000u);
        EXPECT_EQ(fx.exposureCalls, 0);
    }
    // Frames whose luma the measure cannot read get no AE, rather than the
    // longest time for a brightness of 0.
    for (uint8_t format : {kFormatYuv411, kFormatYuv444, kFormatRgb888}) {
        AeFixture fx(format);
        EXPECT_EQ(fx.frame(0), 0);
        EXPECT_EQ(fx.pipe->param.ExpoTime, 10000u) << PixelFormatNames[format];
    }
    {
        // A frame taken with other settings is skipped.
        AeFixture fx;
        std::vector<uint8_t> data(40 * 30, 20);
        AeFrame f;
        // The current time is 10000, so this frame says nothing about it, although its brightness
        // of 20 would call for a longer one.
        f.expoTime = 5000;
        EXPECT_EQ(PL_AutoExposure(fx.pipe.get(), data.data(), nullptr, f), 0);
        EXPECT_EQ(fx.pipe->param.ExpoTime, 10000u);
    }
}

TEST(AutoExposure, ContinuousUsesTriggerThresholdAfterConvergence)
{
    AeFixture fx;
    fx.pipe->param.AeThldTrigger = 20;
    EXPECT_EQ(fx.frame(118), kAeStable);
    // Once settled, the looser trigger threshold applies, so small changes do not restart the
    // search.
    EXPECT_EQ(fx.pipe->ae.threshold, 20u);
    // 15 away from the target: outside 5 but inside 20. The next frame, 30 away, restarts the
    // control and brings back the tight threshold.
    EXPECT_EQ(fx.frame(135), kAeStable) << "inside the looser threshold";
    EXPECT_EQ(fx.frame(150), 0);
    EXPECT_EQ(fx.pipe->ae.threshold, 5u);
}

TEST(AutoExposure, Policy1FoldsGainIntoTime)
{
    AeFixture fx;
    fx.pipe->param.AePolicy = 1;
    // The applied gain is set too, so that the frame matches the current settings.
    fx.pipe->param.AeGain = fx.pipe->ae.appliedGain = 200;  // gMin 100
    fx.frame(60);
    // Time times gain is the same before and after, 10000 * 200 = 20000 * 100; the gain drops to
    // its minimum and the time takes over.
    EXPECT_EQ(fx.pipe->param.ExpoTime, 20000u);
    EXPECT_EQ(fx.pipe->param.AeGain, 100);
}

// A camera whose brightness is proportional to time x gain, under random
// settings of every policy: the time stays inside the AE range and is never
// 0, the gain inside its range, and no conversion overflows.
TEST(AutoExposure, RandomRunsStayInRange)
{
    // The fixed seed gives the same 160 runs each time, so a reported run number can be repeated.
    std::mt19937 rng(19);
    for (int run = 0; run < 160; ++run) {
        AeFixture fx;
        PlAeParam& p = fx.pipe->param;
        // The policy changes with each run and AeEnable every four, so each of the eight pairs
        // gets 20 runs.
        p.AePolicy = uint8_t(run % 4);
        p.HZ50 = uint8_t(rng() % 3);
        p.AeEnable = (run / 4) % 2 == 0 ? 1 : 2;
        p.Overexposure = uint16_t(rng() % 1001);
        p.ExpoTimeDamp = uint16_t(rng() % 3 == 0 ? rng() % 1001 : 0);
        p.ExpoGainDamp = uint16_t(rng() % 3 == 0 ? rng() % 1001 : 0);
        p.AeTarget = uint8_t(16 + rng() % 205);
        p.AePercent = uint8_t(rng() % 2 ? 0 : rng() % 100);
        fx.pipe->ae.expoMax = 100 + rng() % 400000;
        fx.pipe->ae.timeMax = fx.pipe->ae.expoMax;
        // The minimum may not pass the maximum, or the subtraction that picks the starting time
        // below would wrap.
        fx.pipe->ae.timeMin = std::min<uint32_t>(fx.pipe->ae.expoMax, 100 + rng() % 5000);
        fx.model.priv.aeStep = rng() % 3;
        fx.setTime(fx.pipe->ae.timeMin + rng() % (fx.pipe->ae.timeMax - fx.pipe->ae.timeMin + 1));
        p.AeGain = fx.pipe->ae.appliedGain = uint16_t(100 + rng() % 4900);
        // Ranges from 2^-29 to 100, so scenes run from black at every setting to saturated at
        // every setting.
        const double k = std::ldexp(1.0, -int(rng() % 30)) * (1 + rng() % 100);
        // The bounds are rounded like the controller's own times. Rounding can swap them: with a
        // limit of 8000 the table above turns 3000 into 10000 but leaves 6000 alone, hence the min
        // and max in the checks.
        const uint32_t tMin = QuantizeExpoTime(fx.pipe.get(), fx.pipe->callbacks, fx.pipe->ae.timeMin);
        const uint32_t tMax = QuantizeExpoTime(fx.pipe.get(), fx.pipe->callbacks, fx.pipe->ae.timeMax);
        for (int i = 0; i < 40; ++i) {
            // p refers to the live parameters, so each frame answers the settings chosen after the
            // one before. A gain of 100 means a factor of one.
            const double b = std::min(255.0, k * p.ExpoTime * p.AeGain / 100.0);
            fx.frame(uint8_t(b));
            // The time is not checked under policy 2, nor the gain under policy 0.
            if (p.AePolicy != 2) {
                ASSERT_GT(p.ExpoTime, 0u) << "run " << run << " frame " << i;
                ASSERT_LE(p.ExpoTime, std::max(tMin, tMax)) << "run " << run << " frame " << i;
                ASSERT_GE(p.ExpoTime, std::min(tMin, tMax)) << "run " << run << " frame " << i;
            }
            if (p.AePolicy != 0) {
                ASSERT_GE(p.AeGain, fx.pipe->ae.gainMin) << "run " << run;
                ASSERT_LE(p.AeGain, fx.pipe->ae.gainMax) << "run " << run;
            }
        }
    }
}

}  // namespace
}  // namespace pharnox
