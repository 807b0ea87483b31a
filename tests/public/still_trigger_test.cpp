// Stills and triggers through the public interface on the simulated colour
// camera: SnapN at a still resolution pulled with the still pull, software
// triggers in the trigger mode the option sets (before and during capture),
// and TriggerSync delivering, running out of time and cut short by Stop.
#include <algorithm>
#include <future>
#include <thread>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr uint32_t kOptionTrigger = PHARNOX_OPTION_TRIGGER;
// Long enough for the camera to send several frames in video mode (it sends
// one about every 17 ms at the default exposure), so silence this long
// means the camera waits for a trigger.
constexpr uint32_t kQuietMs = 400;

size_t rgb24Pitch(uint32_t width)
{
    return (size_t(width) * 3 + 3) & ~size_t(3);
}

class StillTriggerTest : public SimCameraTest {
protected:
    StillTriggerTest() : live_(rgb24Pitch(kLiveWidth) * kLiveHeight) {}

    // The next live image, waiting up to waitMs; its frame number.
    HRESULT pullLive(uint32_t waitMs, uint32_t* number = nullptr)
    {
        PharnoxFrameInfoV4 info{};
        const HRESULT hr = Pharnox_WaitImageV4(h_, waitMs, live_.data(), 0, 24, 0, &info);
        if (hr == S_OK) {
            EXPECT_EQ(info.width, kLiveWidth);
            EXPECT_EQ(info.height, kLiveHeight);
            const ImageView image{live_.data(), info.width, info.height, rgb24Pitch(info.width), 3};
            expectScene(image, "live image");
            if (number != nullptr)
                *number = image.counter();
        }
        return hr;
    }
    int32_t triggerMode()
    {
        int32_t mode = -1;
        EXPECT_EQ(Pharnox_get_Option(h_, kOptionTrigger, &mode), S_OK);
        return mode;
    }

    std::vector<uint8_t> live_;
};

// SnapN at the live resolution, which is one of the camera's still
// resolutions too: the stills are the stream's next three frames, marked as
// stills, and pulled with the still pull. Frames between go on as live
// images.
TEST_F(StillTriggerTest, SnapNTakesStillsFromTheStream)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(Pharnox_SnapN(h_, kLiveResolution, 3), E_UNEXPECTED);  // not started
    ASSERT_NO_FATAL_FAILURE(startPull());
    ASSERT_GT(Pharnox_get_StillResolutionNumber(h_), HRESULT(kLiveResolution));
    uint32_t first = 0;
    ASSERT_EQ(pullLive(20000, &first), S_OK);

    EXPECT_EQ(Pharnox_SnapN(h_, kLiveResolution, 0), E_INVALIDARG);
    EXPECT_EQ(Pharnox_SnapN(h_, uint32_t(Pharnox_get_StillResolutionNumber(h_)), 1), E_INVALIDARG);
    ASSERT_EQ(Pharnox_SnapN(h_, kLiveResolution, 3), S_OK);

    // A still from the stream takes a pull-pool record as a live image does,
    // so, as an application would, live images are pulled meanwhile.
    const size_t pitch = rgb24Pitch(kLiveWidth);
    std::vector<uint8_t> still(pitch * kLiveHeight);
    std::vector<uint32_t> stills, live;
    for (int round = 0; stills.size() < 3 && round < 2000; ++round) {
        PharnoxFrameInfoV2 info{};
        const HRESULT hr = Pharnox_PullStillImageV2(h_, still.data(), 24, &info);
        if (hr == S_OK) {
            EXPECT_EQ(info.width, kLiveWidth);
            EXPECT_EQ(info.height, kLiveHeight);
            EXPECT_NE(info.flag & PHARNOX_FRAMEINFO_FLAG_STILL, 0u) << "still flag";
            const ImageView image{still.data(), info.width, info.height, pitch, 3};
            stills.push_back(image.counter());
            expectScene(image, "still " + std::to_string(stills.size()));
            continue;
        }
        ASSERT_EQ(hr, E_PENDING);
        uint32_t n = 0;
        const HRESULT liveHr = pullLive(50, &n);
        ASSERT_TRUE(liveHr == S_OK || liveHr == RPC_E_TIMEOUT) << std::hex << liveHr;
        if (liveHr == S_OK)
            live.push_back(n);
    }
    ASSERT_EQ(stills.size(), 3u);
    EXPECT_EQ(stills[1], stills[0] + 1);
    EXPECT_EQ(stills[2], stills[1] + 1);
    PharnoxFrameInfoV2 none{};
    EXPECT_EQ(Pharnox_PullStillImageV2(h_, still.data(), 24, &none), E_PENDING);
    // The event thread announces a still after it is ready for the pull,
    // so the last announcement may still be on its way.
    EXPECT_TRUE(events_.waitStills(2));
    EXPECT_EQ(events_.stills(), 3u);

    // Live images at the live size go on after the stills, no frame is both
    // a still and a live image, and the stills cost no live frame. A busy
    // machine can starve the test until the camera's frame buffers
    // overflow, which loses a frame or two of its own.
    while (live.empty() || live.back() < stills.back()) {
        uint32_t n = 0;
        ASSERT_EQ(pullLive(20000, &n), S_OK);
        live.push_back(n);
    }
    std::vector<uint32_t> all = live;
    all.insert(all.end(), stills.begin(), stills.end());
    std::sort(all.begin(), all.end());
    EXPECT_GT(all.front(), first);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a frame delivered twice";
    const uint32_t missing = all.back() - first - uint32_t(all.size());
    EXPECT_LE(missing, 2u);
    Pharnox_Stop(h_);
    expectNoErrorEvents();
}

// SnapN at another still resolution while live at the fourth: the camera
// streams at the still's resolution for the grab, the stills come at that
// size with the scene, and live images go on at the live size afterwards.
TEST_F(StillTriggerTest, SnapNAtAnotherResolutionTakesStillsOfItsSize)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    ASSERT_EQ(pullLive(20000), S_OK);
    constexpr uint32_t kStill = kLiveResolution - 1;
    int32_t width = 0, height = 0;
    ASSERT_EQ(Pharnox_get_StillResolution(h_, kStill, &width, &height), S_OK);
    ASSERT_NE(uint32_t(width), kLiveWidth);
    ASSERT_EQ(Pharnox_SnapN(h_, kStill, 2), S_OK);

    const size_t pitch = rgb24Pitch(uint32_t(width));
    std::vector<uint8_t> still(pitch * uint32_t(height));
    for (int i = 0; i < 2; ++i) {
        PharnoxFrameInfoV4 info{};
        const HRESULT hr = Pharnox_WaitImageV4(h_, 20000, still.data(), 1, 24, 0, &info);
        ASSERT_EQ(hr, S_OK) << std::hex << hr;
        EXPECT_NE(info.flag & PHARNOX_FRAMEINFO_FLAG_STILL, 0u);
        ASSERT_EQ(info.width, uint32_t(width));
        ASSERT_EQ(info.height, uint32_t(height));
        expectScene(ImageView{still.data(), info.width, info.height, pitch, 3}, "still " + std::to_string(i));
    }
    // Live images at the live size again (pullLive checks the size).
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pullLive(20000), S_OK);
    Pharnox_Stop(h_);
    expectNoErrorEvents();
}

// After a still at another resolution the live region goes back to the
// device: it still reads back as set, and once cleared the next start
// streams the whole live frame (a region left in the device but gone from
// the settings would have the device send frames of a size nobody expects).
TEST_F(StillTriggerTest, ARegionOutlivesAStillAtAnotherResolutionAndGoesWhenCleared)
{
    constexpr uint32_t kX = 96, kW = 912;
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(Pharnox_put_Roi(h_, kX, 0, kW, kLiveHeight), S_OK);
    ASSERT_NO_FATAL_FAILURE(startPull());
    PharnoxFrameInfoV4 info{};
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, live_.data(), 0, 24, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW);

    constexpr uint32_t kStill = kLiveResolution - 1;
    int32_t width = 0, height = 0;
    ASSERT_EQ(Pharnox_get_StillResolution(h_, kStill, &width, &height), S_OK);
    std::vector<uint8_t> still(rgb24Pitch(uint32_t(width)) * uint32_t(height));
    ASSERT_EQ(Pharnox_Snap(h_, kStill), S_OK);
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, still.data(), 1, 24, 0, &info), S_OK);
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, live_.data(), 0, 24, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW) << "the region after the still";
    uint32_t x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(Pharnox_get_Roi(h_, &x, &y, &w, &h), S_OK);
    EXPECT_EQ(std::vector<uint32_t>({x, y, w, h}), std::vector<uint32_t>({kX, 0, kW, kLiveHeight}));
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);

    ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0), S_OK);
    ASSERT_NO_FATAL_FAILURE(startPull());
    EXPECT_EQ(pullLive(20000), S_OK);  // at the whole live size
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    expectNoErrorEvents();
}

// Set before the start, the software trigger mode holds the camera until a
// trigger; each trigger gives exactly one image, the camera's next frame.
TEST_F(StillTriggerTest, SoftwareTriggerGivesOneImagePerTrigger)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(Pharnox_Trigger(h_, 1), E_UNEXPECTED);  // not started
    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_OK);
    EXPECT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_FALSE);
    EXPECT_EQ(triggerMode(), kSoftwareTrigger);
    // No external trigger input on this camera, and no mode 5.
    EXPECT_EQ(Pharnox_put_Option(h_, kOptionTrigger, 2), E_NOTIMPL);
    EXPECT_EQ(Pharnox_put_Option(h_, kOptionTrigger, 5), E_INVALIDARG);
    ASSERT_NO_FATAL_FAILURE(startPull());

    EXPECT_EQ(pullLive(kQuietMs), RPC_E_TIMEOUT) << "an image without a trigger";
    EXPECT_EQ(Pharnox_Snap(h_, 0xFFFFFFFFu), E_UNEXPECTED);  // no stills in a trigger mode
    EXPECT_EQ(Pharnox_Trigger(h_, 2), E_INVALIDARG);         // one frame per trigger only

    std::vector<uint32_t> numbers(3);
    for (uint32_t& n : numbers) {
        ASSERT_EQ(Pharnox_Trigger(h_, 1), S_OK);
        ASSERT_EQ(pullLive(20000, &n), S_OK);
    }
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
    EXPECT_EQ(pullLive(kQuietMs), RPC_E_TIMEOUT) << "a fourth image after three triggers";
    Pharnox_Stop(h_);
    expectNoErrorEvents();
}

// Changed while streaming, the mode restarts the capture: the video stream
// stops until a trigger, and streams again when video mode is back.
TEST_F(StillTriggerTest, TriggerModeChangesWhileStreaming)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    ASSERT_EQ(pullLive(20000), S_OK);
    EXPECT_EQ(Pharnox_Trigger(h_, 1), E_UNEXPECTED);  // video mode

    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_OK);
    EXPECT_EQ(triggerMode(), kSoftwareTrigger);
    EXPECT_EQ(pullLive(kQuietMs), RPC_E_TIMEOUT) << "an image without a trigger";
    ASSERT_EQ(Pharnox_Trigger(h_, 1), S_OK);
    EXPECT_EQ(pullLive(20000), S_OK);

    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kVideoMode), S_OK);
    EXPECT_EQ(triggerMode(), kVideoMode);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(pullLive(20000, &first), S_OK);
    ASSERT_EQ(pullLive(20000, &second), S_OK);
    EXPECT_EQ(second, first + 1);
    Pharnox_Stop(h_);
    expectNoErrorEvents();
}

// TriggerSync triggers one frame and hands it over in the same call; it
// needs the software trigger mode and a buffer.
TEST_F(StillTriggerTest, TriggerSyncReturnsTheTriggeredImage)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    EXPECT_EQ(Pharnox_TriggerSyncV4(h_, 1000, live_.data(), 24, 0, nullptr), E_UNEXPECTED);  // video mode
    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_OK);
    EXPECT_EQ(Pharnox_TriggerSyncV4(h_, 1000, nullptr, 24, 0, nullptr), E_POINTER);

    std::vector<uint32_t> numbers;
    for (int i = 0; i < 2; ++i) {
        PharnoxFrameInfoV4 info{};
        ASSERT_EQ(Pharnox_TriggerSyncV4(h_, 20000, live_.data(), 24, 0, &info), S_OK) << i;
        ASSERT_EQ(info.width, kLiveWidth);
        ASSERT_EQ(info.height, kLiveHeight);
        const ImageView image{live_.data(), info.width, info.height, rgb24Pitch(info.width), 3};
        expectScene(image, "triggered image " + std::to_string(i));
        numbers.push_back(image.counter());
    }
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    Pharnox_Stop(h_);
    expectNoErrorEvents();
}

// A wait for a still waits as a wait for a live image does: with a
// half-second exposure the snapped still is not there when the wait begins,
// and the wait returns it (it used to answer E_PENDING at once).
TEST_F(StillTriggerTest, WaitImageWaitsForAStill)
{
    ASSERT_NO_FATAL_FAILURE(open({"ExposureTime=500000"}));
    ASSERT_NO_FATAL_FAILURE(startPull());
    ASSERT_EQ(Pharnox_Snap(h_, kLiveResolution), S_OK);
    std::vector<uint8_t> still(rgb24Pitch(kLiveWidth) * kLiveHeight);
    PharnoxFrameInfoV4 info{};
    ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, still.data(), 1, 24, 0, &info), S_OK);
    EXPECT_NE(info.flag & PHARNOX_FRAMEINFO_FLAG_STILL, 0u);
    // Fifty times the reference exposure saturates the ramp; the patches
    // keep their colours.
    expectPatches(ImageView{still.data(), info.width, info.height, rgb24Pitch(info.width), 3}, "still");
    Pharnox_Stop(h_);
}

// With a one-second exposure the triggered frame cannot come within 100 ms.
TEST_F(StillTriggerTest, TriggerSyncRunsOutOfTime)
{
    ASSERT_NO_FATAL_FAILURE(open({"ExposureTime=1000000"}));
    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_OK);
    ASSERT_NO_FATAL_FAILURE(startPull());
    PharnoxFrameInfoV3 info{};
    EXPECT_EQ(Pharnox_TriggerSync(h_, 100, live_.data(), 24, 0, &info), RPC_E_TIMEOUT);
    EXPECT_EQ(info.width, 0u);  // nothing written on failure
}

// Stop from another thread ends a TriggerSync that waits for a frame of a
// three-second exposure.
TEST_F(StillTriggerTest, StopCancelsTriggerSync)
{
    ASSERT_NO_FATAL_FAILURE(open({"ExposureTime=3000000"}));
    ASSERT_EQ(Pharnox_put_Option(h_, kOptionTrigger, kSoftwareTrigger), S_OK);
    ASSERT_NO_FATAL_FAILURE(startPull());
    auto waiting = std::async(std::launch::async, [this] {
        return Pharnox_TriggerSyncV4(h_, 60000, live_.data(), 24, 0, nullptr);
    });
    // Nothing in the interface tells that the call has begun to wait; half
    // a second is ample for it to trigger and wait, and far short of the
    // frame's three seconds.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_EQ(Pharnox_Stop(h_), S_OK);
    EXPECT_EQ(waiting.get(), PHARNOX_E_CANCELLED);
}

}  // namespace
}  // namespace pharnox_public
