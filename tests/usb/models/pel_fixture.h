// The PEL cameras' model tests: a camera of the simulated bus with its
// board, and the checks every PEL model shares: the trigger pulses and
// exposure ticks it wrote, a stream of the scene with consecutive sequence
// numbers and no board fault, and the frames a trigger or an external edge
// releases.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/usb/scene.h"
#include "tests/usb/models/usb_model_fixture.h"
#include "usb/wire/pel.h"

namespace pharnox::testing {

namespace pel = usb::wire::pel;
namespace vd = usb::wire::vesdorm;

// The IoControl set code of the burst count.
inline constexpr uint32_t kIoBurstCounter = 18;

class PelTest : public UsbModelTest {
protected:
    // Attaches a camera (board version 0: the profile's) and builds its
    // camera object; frames go out whenever a read asks.
    void open(const char* simModel, uint16_t fpgaVersion = 0)
    {
        camera_ = bus_.attach(simModel);
        ASSERT_NE(camera_, nullptr);
        if (fpgaVersion != 0)
            camera_->setFpgaVersion(fpgaVersion);
        camera_->setPacing(sim::Pacing::Free);
        buildCamera();
        ASSERT_EQ(object_->openStatus(), 0);
    }
    // Closes the camera object and unplugs its camera, for a loop of cases.
    void close()
    {
        handle_->close();
        handle_ = nullptr;
        camera_->unplug();
        camera_ = nullptr;
    }
    std::vector<std::string> faults() const { return camera_->programmingFaults(); }

    // Trigger pulses (0xEC0A = 1) since the log was cleared.
    int pulses() const
    {
        int n = 0;
        for (const auto& [reg, value] : boardWrites())
            n += reg == pel::kPulse && value == 1;
        return n;
    }
    // The exposure ticks of the fourth-generation registers.
    uint64_t programmedTicks() const
    {
        return uint64_t(camera_->boardRegister(pel::kExpoTicksHigh)) << 32 |
               uint64_t(camera_->boardRegister(pel::kExpoTicksMid)) << 16 |
               camera_->boardRegister(pel::kExpoTicksLow);
    }

    // Sets a small region at large resolutions, then reads three frames:
    // each is the scene, with consecutive sequence numbers; the board saw no
    // fault in the programming.
    void streamAndCheck(const std::function<void(const CamRect&)>& setRoi, Cam* cam)
    {
        CamRect full{};
        cam->RealRoi(&full, {});
        CamRect r = full;
        if (uint64_t(full.right) * full.bottom > 2048u * 1080) {
            cam->RealRoi(&r, {64, 32, 64 + 640, 32 + 256});
            setRoi(r);
        }
        const uint32_t w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
        const sim::SceneSettings scene = camera_->sceneSettings();
        ASSERT_EQ(scene.width, w);
        ASSERT_EQ(scene.height, h);
        std::vector<uint8_t> expected(scene.imageBytes());
        uint32_t previous = 0;
        for (int i = 0; i < 3; ++i) {
            const uint64_t frameNumber = camera_->framesSent();
            FrontBuffer node;
            ASSERT_EQ(grab(buffer_, node, w, h), 1);
            sim::renderScene(scene, frameNumber, expected);
            ASSERT_EQ(std::memcmp(node.data, expected.data(), expected.size()), 0) << "frame " << frameNumber;
            EXPECT_EQ(node.info.flag & 3u, 3u);
            if (i > 0) {
                EXPECT_EQ(node.info.seq, previous + 1);
            }
            previous = node.info.seq;
        }
        EXPECT_GT(camera_->checkedStarts(), 0u);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    }

    // Frames a software trigger of count delivers at a w x h window: reads
    // them, and no more go out.
    uint64_t triggeredFrames(Cam* cam, uint16_t count, uint32_t w, uint32_t h)
    {
        const uint64_t before = camera_->framesSent();
        EXPECT_EQ(cam->bSoftTrigger(count), 0);
        readFrames(w, h, count);
        return camera_->framesSent() - before;
    }
    // Frames an external edge releases at a w x h window: reads expected
    // frames, and no more go out.
    uint64_t edgeFrames(uint32_t w, uint32_t h, uint32_t expected)
    {
        const uint64_t before = camera_->framesSent();
        camera_->externalTrigger();
        readFrames(w, h, expected);
        return camera_->framesSent() - before;
    }
    void readFrames(uint32_t w, uint32_t h, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            FrontBuffer node;
            ASSERT_EQ(grab(buffer_, node, w, h), 1) << "frame " << i;
        }
    }

    std::vector<uint8_t> buffer_;
};

}  // namespace pharnox::testing
