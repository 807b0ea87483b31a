// Tests of the frame-rate counter and limiter, on a fake clock.
#include "pipeline/frame_rate.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace pharnox {
namespace {

// Feeds `frames` frames `periodMs` apart through Pass(); returns the times
// (ms since the first frame) of the frames that passed.
std::vector<int64_t> run(CFrameRate& fr, plat::FakeClock& clock, int frames, double periodMs)
{
    std::vector<int64_t> passed;
    const int64_t start = clock.nowMs();
    double t = 0;
    for (int i = 0; i < frames; ++i) {
        const int64_t target = start + int64_t(t);
        clock.advance(target - clock.nowMs());
        if (fr.Pass())
            passed.push_back(clock.nowMs() - start);
        t += periodMs;
    }
    return passed;
}

TEST(FrameRate, LimitZeroPassesEveryFrame)
{
    plat::FakeClock clock;
    CFrameRate fr;
    EXPECT_EQ(run(fr, clock, 90, 1000.0 / 30).size(), 90u);
    auto lock = fr.lock();
    EXPECT_EQ(fr.inCount(), 90);
    EXPECT_EQ(fr.outCount(), 90u);
}

TEST(FrameRate, SixPerSecondFromThirtyAndFirstFrameAlwaysPasses)
{
    plat::FakeClock clock;
    CFrameRate fr;
    fr.SetLimit(6);
    const std::vector<int64_t> passed = run(fr, clock, 300, 1000.0 / 30);  // 10 s
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(passed.front(), 0);
    // Never ahead of 6 per second: the k-th frame after the first passes no
    // earlier than k / 6 s after it (1 ms of slack for the millisecond clock).
    for (std::size_t k = 0; k < passed.size(); ++k)
        EXPECT_GE(passed[k] + 1, int64_t(k) * 1000 / 6) << "frame " << k;
    // And the limiter does not starve: about 6 per second overall.
    EXPECT_GE(passed.size(), 58u);
    EXPECT_LE(passed.size(), 61u);
}

TEST(FrameRate, FramesWithinTenMillisecondsShareOneSample)
{
    plat::FakeClock clock;
    CFrameRate fr;
    auto lock = fr.lock();
    fr.CountIn(plat::steadyMs32());
    clock.advance(5);
    fr.CountIn(plat::steadyMs32());
    EXPECT_EQ(fr.inCount(), 2);
    EXPECT_EQ(fr.sampleCount(), 1u);
    clock.advance(10);
    fr.CountIn(plat::steadyMs32());
    EXPECT_EQ(fr.sampleCount(), 2u);
    EXPECT_EQ(fr.sample(1).in, 3);
}

TEST(FrameRate, RingKeepsTheNewest151Samples)
{
    plat::FakeClock clock;
    CFrameRate fr;
    auto lock = fr.lock();
    for (int i = 0; i < 200; ++i) {
        fr.CountIn(plat::steadyMs32());
        clock.advance(20);
    }
    ASSERT_EQ(fr.sampleCount(), CFrameRate::kCapacity);
    EXPECT_EQ(fr.sample(0).in, 200 - int(CFrameRate::kCapacity) + 1);
    EXPECT_EQ(fr.sample(CFrameRate::kCapacity - 1).in, 200);
}

TEST(FrameRate, ResetLetsTheNextFramePass)
{
    plat::FakeClock clock;
    CFrameRate fr;
    fr.SetLimit(1);
    EXPECT_TRUE(fr.Pass());
    clock.advance(50);
    EXPECT_FALSE(fr.Pass());
    fr.Reset();
    EXPECT_TRUE(fr.Pass());
    auto lock = fr.lock();
    EXPECT_EQ(fr.inCount(), 1);
    EXPECT_EQ(fr.firstTime(), plat::steadyMs32());
}

TEST(FrameRate, ClockWrapDoesNotBlockTheLimiter)
{
    // Starts 100 ms before the 32-bit millisecond clock wraps.
    plat::FakeClock clock(int64_t(0xFFFFFFFFu) - 100);
    CFrameRate fr;
    fr.SetLimit(10);
    const std::vector<int64_t> passed = run(fr, clock, 60, 1000.0 / 30);  // 2 s across the wrap
    EXPECT_GE(passed.size(), 15u);
    EXPECT_LE(passed.size(), 21u);
}

}  // namespace
}  // namespace pharnox
