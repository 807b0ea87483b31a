// Every simulated USB camera that PHARNOX_SIM names, through the public
// header alone: found, opened, and in software-trigger mode delivering no
// image before the first trigger and exactly as many as each trigger asks;
// the device's write sequences of two application threads never
// interleaving on the wire; and a pause that does not outlive its capture
// or its session.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "pharnox.h"
#include "sim_camera.h"
#include "usb_models_fixture.h"

namespace pharnox_public {
namespace {


// The first-generation VESDORM gives one frame per trigger whatever the
// count (its product ids).
bool oneFramePerTrigger(const std::string& id)
{
    return id.find("pid_0f76") != std::string::npos || id.find("pid_0f77") != std::string::npos;
}

TEST_F(UsbModelsTest, SoftwareTriggerDeliversExactlyItsCount)
{
    constexpr uint32_t kQuietMs = 300;
    for (const PharnoxDeviceV2& device : devices()) {
        const std::string id = device.id;
        SCOPED_TRACE(device.displayname);
        // Outlives the camera: its callbacks may come until the close.
        EventLog events;
        const OpenCamera camera = open(device, device.model->preview - 1);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_TRIGGER, 1), S_OK);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &EventLog::callback, &events), S_OK);
        std::vector<uint8_t> image(size_t(device.model->res[0].width) * device.model->res[0].height * 2);
        PharnoxFrameInfoV4 info{};
        EXPECT_EQ(Pharnox_WaitImageV4(h, kQuietMs, image.data(), 0, 8, 0, &info), RPC_E_TIMEOUT)
            << "an image before the first trigger";
        for (const uint16_t count : {uint16_t(1), uint16_t(3)}) {
            SCOPED_TRACE(count);
            const HRESULT hr = Pharnox_Trigger(h, count);
            // Cameras that take single triggers only refuse a burst.
            if (count > 1 && hr == E_INVALIDARG)
                continue;
            ASSERT_EQ(hr, S_OK);
            const uint32_t expected = oneFramePerTrigger(id) ? 1 : count;
            for (uint32_t i = 0; i < expected; ++i)
                ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, image.data(), 0, 8, 0, &info), S_OK) << "image " << i;
            EXPECT_EQ(Pharnox_WaitImageV4(h, kQuietMs, image.data(), 0, 8, 0, &info), RPC_E_TIMEOUT)
                << "more images than triggered";
        }
        EXPECT_EQ(Pharnox_Trigger(h, 0), S_OK);
    }
}

// One thread changes what the settings lock guards (speed, region), the
// other what capture's own calls send (trigger mode, trigger, pause,
// flush), both while the camera captures. The boards refuse one write
// sequence arriving in the middle of another (a speed or window write
// inside a trigger-mode switch, a pause request inside a frame-size
// list): the fixture's fault check fails the test on any.
TEST_F(UsbModelsTest, SequencesOfTwoThreadsNeverInterleave)
{
    constexpr int kRounds = 24;
    for (const PharnoxDeviceV2& device : devices()) {
        SCOPED_TRACE(device.displayname);
        EventLog events;
        const OpenCamera camera = open(device, device.model->preview - 1);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &EventLog::callback, &events), S_OK);
        const uint16_t speeds = uint16_t(device.model->maxspeed + 1);
        const int32_t w = int32_t(device.model->res[device.model->preview - 1].width);
        const int32_t hgt = int32_t(device.model->res[device.model->preview - 1].height);
        std::barrier go(2);
        std::thread settings([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                Pharnox_put_Speed(h, uint16_t(i % speeds));
                if (i % 4 == 0)
                    Pharnox_put_Roi(h, (w / 4) & ~15, (hgt / 4) & ~15, (w / 2) & ~15, (hgt / 2) & ~15);
                else if (i % 4 == 2)
                    Pharnox_put_Roi(h, 0, 0, 0, 0);
            }
        });
        go.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            Pharnox_put_Option(h, PHARNOX_OPTION_TRIGGER, i % 2);
            Pharnox_Trigger(h, 1);
            Pharnox_Pause(h, 1);
            Pharnox_Pause(h, 0);
            Pharnox_Flush(h);
        }
        settings.join();
        EXPECT_EQ(Pharnox_Stop(h), S_OK);
        EXPECT_EQ(boardFaults(), "");
    }
}

// A pause ends with the capture it paused: the next start streams at once,
// on the camera and in the library, and has no pause to end.
TEST_F(UsbModelsTest, APauseEndsWithTheStopOfItsCapture)
{
    for (const PharnoxDeviceV2& device : devices()) {
        SCOPED_TRACE(device.displayname);
        const OpenCamera camera = open(device, device.model->preview - 1);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        std::vector<uint8_t> image(size_t(device.model->res[0].width) * device.model->res[0].height * 2);
        PharnoxFrameInfoV4 info{};
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
        ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, image.data(), 0, 8, 0, &info), S_OK);
        ASSERT_EQ(Pharnox_Pause(h, 1), S_OK);
        ASSERT_EQ(Pharnox_Stop(h), S_OK);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
        EXPECT_EQ(Pharnox_WaitImageV4(h, kWaitMs, image.data(), 0, 8, 0, &info), S_OK) << "no frame after the start";
        EXPECT_EQ(Pharnox_Pause(h, 0), S_FALSE) << "a pause left from the stopped capture";
        EXPECT_EQ(Pharnox_Stop(h), S_OK);
    }
}

// The device keeps a pause across a close; the next session's camera
// object starts unpaused and resumes nothing, so it only streams if the
// close that left the pause behind took it back.
TEST_F(UsbModelsTest, ASessionClosedWhilePausedLeavesTheNextOneStreaming)
{
    for (const PharnoxDeviceV2& device : devices()) {
        SCOPED_TRACE(device.displayname);
        EventLog events;
        {
            const OpenCamera paused = open(device, device.model->preview - 1);
            ASSERT_NE(paused, nullptr);
            const auto h = static_cast<HPharnox>(paused.get());
            ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &EventLog::callback, &events), S_OK);
            ASSERT_EQ(Pharnox_Pause(h, 1), S_OK);
        }
        const OpenCamera camera = open(device, device.model->preview - 1);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &EventLog::callback, &events), S_OK);
        std::vector<uint8_t> image(size_t(device.model->res[0].width) * device.model->res[0].height * 2);
        PharnoxFrameInfoV4 info{};
        EXPECT_EQ(Pharnox_WaitImageV4(h, kWaitMs, image.data(), 0, 8, 0, &info), S_OK);
    }
}

}  // namespace
}  // namespace pharnox_public
