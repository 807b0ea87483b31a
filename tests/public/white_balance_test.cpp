// White balance through the public interface, on the simulated colour camera
// under a warm light: the one-shot balance over the grey ramp calls back
// once, posts its event and leaves the ramp grey; in RGB-gain mode the
// one-shot balance posts its own event and the gains are stored as set.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

// The AWB rectangle over the grey ramp, in the settings file's 1e-7 units of
// the width and height, counted from the top of the image: rows 60 % to 90 %
// are the ramp, clear of the patches above and the counter below.
const std::vector<std::string> kAwbOverRamp = {"AWBRectLeft=1000000", "AWBRectTop=6000000", "AWBRectRight=9000000",
                                               "AWBRectBottom=9000000"};

struct Calls {
    std::atomic<int> tempTint{0};
    std::atomic<int> gains{0};
    std::atomic<int> lastRed{0};
    std::atomic<int> lastBlue{0};
};

void onTempTint(int32_t, int32_t, void* ctx)
{
    ++static_cast<Calls*>(ctx)->tempTint;
}

void onGains(const int32_t g[3], void* ctx)
{
    auto* c = static_cast<Calls*>(ctx);
    c->lastRed = g[0];
    c->lastBlue = g[2];
    ++c->gains;
}

class WhiteBalanceTest : public SimCameraTest {
protected:
    // Pulls images until `n` have been announced after now; returns the last.
    //
    // It waits only for events beyond pulledThrough_, never beyond the count
    // at the call: images announced since the last pull are still queued,
    // and once they fill every pull record the camera announces no more
    // until one is pulled, so waiting for a newer event would wait forever.
    std::vector<uint8_t> pullAfter(int n)
    {
        std::vector<uint8_t> buffer(size_t(kLiveWidth) * kLiveHeight * 3);
        const uint32_t target = events_.images() + uint32_t(n);
        while (pulledThrough_ < target) {
            const bool announced = events_.waitImages(pulledThrough_);
            EXPECT_TRUE(announced) << "no image event after " << pulledThrough_;
            // Each image is queued before its event: pulling until none is
            // left takes every image announced so far.
            pulledThrough_ = events_.images();
            PharnoxFrameInfoV4 info{};
            while (Pharnox_PullImageV4(h_, buffer.data(), 0, 24, 0, &info) == S_OK) {
            }
            if (!announced)
                break;
        }
        return buffer;
    }
    bool waitFor(const std::atomic<int>& counter)
    {
        for (int i = 0; i < 2000 && counter.load() == 0; ++i) {
            pullAfter(1);
        }
        return counter.load() != 0;
    }
    int count(uint32_t code)
    {
        int n = 0;
        for (const uint32_t c : events_.others())
            n += c == code;
        return n;
    }

    uint32_t pulledThrough_ = 0;  // image events whose images have all been pulled
};

TEST_F(WhiteBalanceTest, OneShotUnderACastLeavesTheRampGrey)
{
    ASSERT_NO_FATAL_FAILURE(open(kAwbOverRamp));
    ASSERT_NO_FATAL_FAILURE(startPull());
    {
        const std::vector<uint8_t> before = pullAfter(2);
        const ImageView image{before.data(), kLiveWidth, kLiveHeight, size_t(kLiveWidth) * 3, 3};
        const auto g = image.mean(kLiveWidth / 2, kLiveHeight * 3 / 4 - kCounterRows);
        EXPECT_GT(g[0] - g[2], 3 * kGreyTolerance) << "the light is warm before the balance";
    }
    Calls calls;
    ASSERT_EQ(Pharnox_AwbOnce(h_, &onTempTint, &calls), S_OK);
    ASSERT_TRUE(waitFor(calls.tempTint));
    const std::vector<uint8_t> after = pullAfter(3);
    EXPECT_EQ(calls.tempTint.load(), 1) << "the one-shot callback runs once";
    EXPECT_EQ(count(PHARNOX_EVENT_TEMPTINT), 1);
    const ImageView image{after.data(), kLiveWidth, kLiveHeight, size_t(kLiveWidth) * 3, 3};
    expectScene(image, "after the one-shot balance");
    expectNoErrorEvents();
}

TEST_F(WhiteBalanceTest, RgbGainModeOneShotAndGains)
{
    ASSERT_NO_FATAL_FAILURE(open(kAwbOverRamp, ";wb=rgb"));
    Calls calls;
    EXPECT_EQ(Pharnox_AwbInit(h_, &onGains, &calls), E_UNEXPECTED) << "not capturing";
    ASSERT_NO_FATAL_FAILURE(startPull());
    EXPECT_EQ(Pharnox_AwbOnce(h_, &onTempTint, &calls), E_NOTIMPL) << "temperature/tint is the other mode";
    ASSERT_EQ(Pharnox_AwbInit(h_, &onGains, &calls), S_OK);
    ASSERT_TRUE(waitFor(calls.gains));
    pullAfter(1);
    EXPECT_EQ(count(PHARNOX_EVENT_WBGAIN), 1);
    // Gains relative to the largest, 0 = 1.0: blue, the weakest channel under
    // the warm light, gets the largest gain; red, the strongest, the smallest.
    EXPECT_EQ(calls.lastBlue.load(), 0);
    EXPECT_LT(calls.lastRed.load(), -40);

    const int32_t set[3] = {200, -5, -300};
    ASSERT_EQ(Pharnox_put_WhiteBalanceGain(h_, set), S_OK);
    int32_t got[3] = {};
    ASSERT_EQ(Pharnox_get_WhiteBalanceGain(h_, got), S_OK);
    EXPECT_EQ(std::vector<int32_t>(got, got + 3), (std::vector<int32_t>{127, -5, -127}));
    Pharnox_Stop(h_);
    Pharnox_Close(h_);
    h_ = nullptr;
    std::ifstream in(dir_ + "/camera.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("WBGainR=127"), std::string::npos) << text.str();
}

// Images left unpulled until they fill every pull record (three by default)
// stop the camera until one is pulled; a pull then frees the records and the
// images go on. The balance tests' pulls rely on it when a loaded machine
// keeps them away for a few frames.
TEST_F(WhiteBalanceTest, ImagesGoOnAfterThePullRecordsFilledUp)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    for (uint32_t seen = 0; seen < 3; seen = events_.images())
        ASSERT_TRUE(events_.waitImages(seen));
    const std::vector<uint8_t> last = pullAfter(1);
    const ImageView image{last.data(), kLiveWidth, kLiveHeight, size_t(kLiveWidth) * 3, 3};
    EXPECT_GE(image.counter(), 3u) << "an image announced after the pool filled up";
    expectNoErrorEvents();
}

// The integer vignetting forms read back what was set (the reads round to
// the nearest step; truncating turned a mid-point of 29 into 28).
TEST_F(WhiteBalanceTest, VignettingIntegersReadBackAsSet)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const int32_t m : {0, 1, 29, 57, 100}) {
        ASSERT_EQ(Pharnox_put_VignetMidPointInt(h_, m), S_OK);
        int32_t got = -1;
        ASSERT_EQ(Pharnox_get_VignetMidPointInt(h_, &got), S_OK);
        EXPECT_EQ(got, m);
    }
    for (const int32_t a : {-100, -33, 0, 7, 100}) {
        ASSERT_EQ(Pharnox_put_VignetAmountInt(h_, a), S_OK);
        int32_t got = 0;
        ASSERT_EQ(Pharnox_get_VignetAmountInt(h_, &got), S_OK);
        EXPECT_EQ(got, a);
    }
    EXPECT_EQ(Pharnox_get_VignetAmountInt(h_, nullptr), S_OK);
    ASSERT_EQ(Pharnox_put_Hue(h_, 181), E_INVALIDARG);
    ASSERT_EQ(Pharnox_put_Brightness(h_, -255), S_OK);
    int32_t brightness = 0;
    ASSERT_EQ(Pharnox_get_Brightness(h_, &brightness), S_OK);
    EXPECT_EQ(brightness, -255);
}

}  // namespace
}  // namespace pharnox_public
