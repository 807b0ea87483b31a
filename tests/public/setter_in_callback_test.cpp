// A setter called from inside the camera's own callbacks while it captures:
// from the process callback and from the histogram callback. The call must
// return (no deadlock with the frame path that runs the callback), read
// back at once, and apply to the images that follow.
//
// The simulated cameras render the same scene in every image but for the
// frame counter over the bottom rows, so with automatic exposure off every
// image is the same, and with the negative on each of its bytes is 255
// minus the positive one's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "listed_camera.h"
#include "pharnox.h"

namespace pharnox_public {
namespace {

// The counter's rows and the row above them that demosaicking blurs into.
constexpr uint32_t kCounterRows = 16;
// A setter and its images, even on a loaded machine under a sanitizer.
constexpr auto kPatience = std::chrono::seconds(60);
// The image that ran the callback and the one after it may have taken their
// settings before the setter returned; later images show its value.
constexpr uint32_t kUnderWay = 2;
// Images after those that must all show it.
constexpr uint32_t kShown = 4;

class SetterInCallbackTest : public ::testing::TestWithParam<ListedCamera> {
protected:
    void SetUp() override
    {
        h_ = openListedCamera(GetParam(), PHARNOX_GENTL_SIM_DIR);
        ASSERT_NE(h_, nullptr);
        const HRESULT n = Pharnox_get_ResolutionNumber(h_);
        ASSERT_GT(n, 0);
        // Video mode and the whole frame, whatever an earlier case of this
        // program left in the settings registry.
        ASSERT_EQ(Pharnox_put_eSize(h_, uint32_t(n) - 1), S_OK);  // the smallest
        ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, 0), 0);
        ASSERT_GE(Pharnox_put_Roi(h_, 0, 0, 0, 0), 0);
        ASSERT_GE(Pharnox_put_AutoExpoEnable(h_, 0), 0);
        ASSERT_GE(Pharnox_put_ExpoTime(h_, 10000), 0);
        ASSERT_GE(Pharnox_put_Negative(h_, 0), 0);
        ASSERT_EQ(Pharnox_put_Process(h_, &SetterInCallbackTest::onProcess, this), S_OK);
        ASSERT_EQ(Pharnox_StartPushModeV4(h_, &SetterInCallbackTest::onImage, this, nullptr, nullptr), S_OK);
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            Pharnox_Stop(h_);
            Pharnox_Close(h_);
        }
    }

    // Pipeline thread: each image, as the same as the first one compared
    // ('P'), its negative ('N') or neither ('?').
    static void onImage(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
    {
        auto& self = *static_cast<SetterInCallbackTest*>(ctx);
        const char kind = self.classify(static_cast<const uint8_t*>(data), info->width, info->height);
        {
            std::lock_guard lock(self.mutex_);
            self.kinds_.push_back(kind);
        }
        self.changed_.notify_all();
    }
    char classify(const uint8_t* data, uint32_t width, uint32_t height)
    {
        const size_t row = size_t(width) * 3, pitch = (row + 3) / 4 * 4;
        if (reference_.empty()) {
            // The first image only shows whether the camera is up; the
            // second is the one compared with.
            if (++seen_ < 2)
                return '?';
            referenceWidth_ = width;
            referenceHeight_ = height;
            for (uint32_t y = 0; y + kCounterRows < height; ++y)
                reference_.insert(reference_.end(), data + y * pitch, data + y * pitch + row);
        }
        if (width != referenceWidth_ || height != referenceHeight_)
            return '?';
        bool same = true, negative = true;
        for (uint32_t y = 0; y + kCounterRows < height && (same || negative); ++y) {
            const uint8_t* got = data + y * pitch;
            const uint8_t* positive = reference_.data() + y * row;
            for (size_t x = 0; x < row; ++x) {
                same = same && got[x] == positive[x];
                negative = negative && got[x] == uint8_t(255 - positive[x]);
            }
        }
        return same ? 'P' : negative ? 'N' : '?';
    }

    // The setter from inside the callbacks: once each time it is armed.
    static void onProcess(char, uint8_t, uint32_t, int32_t, int32_t, void*, uint8_t, void* ctx)
    {
        auto& self = *static_cast<SetterInCallbackTest*>(ctx);
        if (self.processArmed_.exchange(false))
            self.callSetter(1);
    }
    static void onHistogram(const float*, const float*, const float*, const float*, void* ctx)
    {
        auto& self = *static_cast<SetterInCallbackTest*>(ctx);
        if (self.histogramArmed_.exchange(false))
            self.callSetter(0);
    }
    void callSetter(int32_t negative)
    {
        inside_ = true;
        const HRESULT hr = Pharnox_put_Negative(h_, negative);
        {
            std::lock_guard lock(mutex_);
            answer_ = hr;
            setAt_ = uint32_t(kinds_.size());
            returned_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the armed callback's setter; the number of images delivered
    // before it returned. A setter that never returns has the frame path
    // stuck: nothing can stop the camera, so the program ends.
    uint32_t awaitSetter(const char* callback)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return returned_; })) {
            if (inside_) {
                std::fprintf(stderr, "a setter called from %s has not returned in %lld s\n", callback,
                             (long long)kPatience.count());
                std::abort();
            }
            ADD_FAILURE() << callback << " was not called in " << kPatience.count() << " s";
            return 0;
        }
        returned_ = false;
        inside_ = false;
        EXPECT_EQ(answer_, S_OK) << "the setter called from " << callback;
        return setAt_;
    }

    // The images from number `first` on (counted from 1) show `kind`.
    void expectImages(uint32_t first, char kind, const std::string& what)
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return kinds_.size() >= first + kShown - 1; }))
            << what << ": " << kinds_.size() << " images in " << kPatience.count() << " s";
        const std::string seen(kinds_.begin(), kinds_.end());
        EXPECT_EQ(seen.find_first_not_of(kind, first - 1), std::string::npos)
            << what << ": images from number " << first << " should all be '" << kind << "', were " << seen;
    }

    HPharnox h_ = nullptr;
    std::atomic<bool> processArmed_{false}, histogramArmed_{false};
    std::atomic<bool> inside_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> kinds_;  // guarded by mutex_, as the three below
    HRESULT answer_ = S_OK;
    uint32_t setAt_ = 0;
    bool returned_ = false;
    // The pipeline thread's.
    uint32_t seen_ = 0;
    std::vector<uint8_t> reference_;
    uint32_t referenceWidth_ = 0, referenceHeight_ = 0;
};

TEST_P(SetterInCallbackTest, SetFromProcessAndHistogramCallbacksAppliesToLaterImages)
{
    // The scene holds still: images 2 to 4 are the same.
    expectImages(2, 'P', "before any change");

    processArmed_ = true;
    const uint32_t onAt = awaitSetter("the process callback");
    int32_t negative = -1;
    EXPECT_EQ(Pharnox_get_Negative(h_, &negative), S_OK);
    EXPECT_EQ(negative, 1);
    expectImages(onAt + kUnderWay + 1, 'N', "negative set from the process callback");

    histogramArmed_ = true;
    ASSERT_EQ(Pharnox_GetHistogram(h_, &SetterInCallbackTest::onHistogram, this), S_OK);
    const uint32_t offAt = awaitSetter("the histogram callback");
    EXPECT_EQ(Pharnox_get_Negative(h_, &negative), S_OK);
    EXPECT_EQ(negative, 0);
    expectImages(offAt + kUnderWay + 1, 'P', "negative cleared from the histogram callback");
}

// Cameras of this program's PHARNOX_SIM (tests/public/CMakeLists.txt) that
// render the scene.
INSTANTIATE_TEST_SUITE_P(Cameras, SetterInCallbackTest,
                         ::testing::Values(ListedCamera{"TamrikColourUsb", ListedCamera::Transport::Usb, "PHARNOXAC"},
                                           ListedCamera{"TamrikMonoUsb", ListedCamera::Transport::Usb, "PHARNOXAM"},
                                           ListedCamera{"ColourNet", ListedCamera::Transport::Net, "SimNet-Colour"}),
                         [](const ::testing::TestParamInfo<ListedCamera>& info) { return info.param.label; });

}  // namespace
}  // namespace pharnox_public
