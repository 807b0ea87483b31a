// Software trigger on the simulated network cameras, which have no trigger
// of their own (neither PHARNOX_FLAG_TRIGGER_SOFTWARE nor
// PHARNOX_FLAG_TRIGGER_EXTERNAL): the camera keeps streaming and the library
// lets through only the frames the triggers ask for. Through pharnox.h
// alone, in pull and in push mode, with the trigger mode set before the
// start and while capturing: no frame before a trigger, one after a trigger
// of 1 and three after a trigger of 3, frames without end after 0xFFFF
// until a trigger of 0, and TriggerSync handing over one frame.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "../hang_guard.h"
#include "listed_camera.h"
#include "pharnox.h"
#include "trigger_releases.h"

namespace pharnox_public {
namespace {

using Transport = ListedCamera::Transport;

// PHARNOX_SIM for this program (tests/public/CMakeLists.txt).
const ListedCamera kCameras[] = {
    {"mono", Transport::Net, "SimNet-Mono"},
    {"colour", Transport::Net, "SimNet-Colour"},
};

constexpr uint32_t kFullWidth = 1280, kFullHeight = 1024;
// A frame that is due comes within this on a loaded machine with the
// sanitizers' build.
constexpr uint32_t kFrameDueMs = 10000;
// The cameras stream about 60 frames a second: this is some twenty frame
// periods, in which a free-running camera would have delivered several.
constexpr uint32_t kQuietMs = 300;
// Frames let through before a trigger of 0 that may still be on their way:
// the library's frame records (its queue and the engine's own) and pull
// pool hold fewer than this.
constexpr int kStragglers = 16;
constexpr std::chrono::seconds kCaseBound{300};

struct TriggerCase {
    int camera;  // index into kCameras
    bool push;
    bool modeWhileCapturing;
};

std::string caseName(const TriggerCase& c)
{
    return std::string(kCameras[c.camera].label) + (c.push ? "_push" : "_pull") +
           (c.modeWhileCapturing ? "_modeWhileCapturing" : "_modeBeforeStart");
}

void PrintTo(const TriggerCase& c, std::ostream* out)
{
    *out << caseName(c);
}

// The frames a push-mode data callback was handed.
struct PushedFrames {
    std::mutex mutex;
    std::condition_variable arrived;
    uint32_t count = 0;  // guarded by mutex

    static void callback(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
    {
        if (data == nullptr || info == nullptr)
            return;  // the end of a capture that failed
        auto* self = static_cast<PushedFrames*>(ctx);
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            ++self->count;
        }
        self->arrived.notify_all();
    }
};

class NetSoftTrigger : public ::testing::TestWithParam<TriggerCase> {
protected:
    void SetUp() override
    {
        h_ = openListedCamera(kCameras[GetParam().camera], nullptr);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_RAW, 1), S_OK);
        image_.resize(size_t(kFullWidth) * kFullHeight);
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            Pharnox_Close(h_);
    }

    HRESULT start()
    {
        if (GetParam().push)
            return Pharnox_StartPushModeV4(h_, &PushedFrames::callback, &pushed_, nullptr, nullptr);
        return Pharnox_StartPullModeWithCallback(h_, nullptr, nullptr);
    }

    // The next frame, pulled or handed to the callback, within waitMs.
    bool frame(uint32_t waitMs)
    {
        if (!GetParam().push) {
            PharnoxFrameInfoV4 info{};
            return Pharnox_WaitImageV4(h_, waitMs, image_.data(), 0, 8, 0, &info) == S_OK;
        }
        std::unique_lock<std::mutex> lock(pushed_.mutex);
        if (!pushed_.arrived.wait_for(lock, std::chrono::milliseconds(waitMs),
                                      [this] { return pushed_.count > taken_; }))
            return false;
        ++taken_;
        return true;
    }
    // Forgets the frames delivered so far (push mode; a pull-mode restart
    // drops the images not pulled).
    void skipDelivered()
    {
        const std::lock_guard<std::mutex> lock(pushed_.mutex);
        taken_ = pushed_.count;
    }

    ::testing::AssertionResult releases(int n)
    {
        return releasesExactly(n, [this](uint32_t waitMs) { return frame(waitMs); }, kFrameDueMs, kQuietMs);
    }

    HPharnox h_ = nullptr;
    PushedFrames pushed_;
    uint32_t taken_ = 0;  // guarded by pushed_.mutex
    std::vector<uint8_t> image_;
};

TEST_P(NetSoftTrigger, LetsThroughTheFramesTheTriggersAskFor)
{
    const pharnox::test::HangGuard guard(kCaseBound, "the network software trigger " + caseName(GetParam()));
    if (GetParam().modeWhileCapturing) {
        ASSERT_EQ(start(), S_OK);
        ASSERT_TRUE(frame(kFrameDueMs)) << "no frame in video mode";
        EXPECT_EQ(Pharnox_Trigger(h_, 1), E_UNEXPECTED);  // video mode
        ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, 1), S_OK);
        skipDelivered();
    } else {
        ASSERT_EQ(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, 1), S_OK);
        ASSERT_EQ(start(), S_OK);
    }
    int32_t mode = -1;
    EXPECT_EQ(Pharnox_get_Option(h_, PHARNOX_OPTION_TRIGGER, &mode), S_OK);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(releases(0)) << "without a trigger";

    ASSERT_EQ(Pharnox_Trigger(h_, 1), S_OK);
    EXPECT_TRUE(releases(1)) << "a trigger of 1";
    ASSERT_EQ(Pharnox_Trigger(h_, 3), S_OK);
    EXPECT_TRUE(releases(3)) << "a trigger of 3";
    ASSERT_EQ(Pharnox_Trigger(h_, 0), S_OK);
    EXPECT_TRUE(releases(0)) << "a trigger of 0";

    // Frames without end, until a trigger of 0; what was let through before
    // it may still be on its way.
    ASSERT_EQ(Pharnox_Trigger(h_, 0xFFFF), S_OK);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(frame(kFrameDueMs)) << "after 0xFFFF, frame " << i + 1;
    ASSERT_EQ(Pharnox_Trigger(h_, 0), S_OK);
    int after = 0;
    while (after < kStragglers && frame(kQuietMs))
        ++after;
    EXPECT_LT(after, kStragglers) << "frames keep coming after a trigger of 0";

    if (GetParam().push) {
        EXPECT_EQ(Pharnox_TriggerSyncV4(h_, kFrameDueMs, image_.data(), 8, 0, nullptr), E_UNEXPECTED);
    } else {
        PharnoxFrameInfoV3 info3{};
        ASSERT_EQ(Pharnox_TriggerSync(h_, kFrameDueMs, image_.data(), 8, 0, &info3), S_OK);
        EXPECT_EQ(info3.width, kFullWidth);
        EXPECT_EQ(info3.height, kFullHeight);
        EXPECT_TRUE(releases(0)) << "after TriggerSync";
        PharnoxFrameInfoV4 info4{};
        ASSERT_EQ(Pharnox_TriggerSyncV4(h_, kFrameDueMs, image_.data(), 8, 0, &info4), S_OK);
        EXPECT_EQ(info4.width, kFullWidth);
        EXPECT_EQ(info4.height, kFullHeight);
        EXPECT_TRUE(releases(0)) << "after TriggerSyncV4";
    }
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
}

std::vector<TriggerCase> allCases()
{
    std::vector<TriggerCase> cases;
    for (int camera = 0; camera < int(std::size(kCameras)); ++camera)
        for (const bool push : {false, true})
            for (const bool whileCapturing : {false, true})
                cases.push_back({camera, push, whileCapturing});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SimulatedCameras, NetSoftTrigger, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) { return caseName(info.param); });

}  // namespace
}  // namespace pharnox_public
