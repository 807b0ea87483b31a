// The colour wrapper and its strategies against the library's simulated
// colour and mono TAMRIK V3 cameras: streamed scenes in every RGB mode, and
// counted sequences that deliver exactly their count.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "mmadapter/camera_list.h"
#include "mmadapter/colour_pharnox.h"
#include "poll.h"

namespace {

// 1824 x 1216 of the TAMRIK V3's four resolutions.
constexpr int kSmallestSize = 3;

PharnoxDeviceV2 firstCamera(bool colour)
{
    for (const PharnoxDeviceV2& device : enumerateDevices()) {
        if (!isFilterWheel(device) && device.model != nullptr &&
            ((device.model->flags & PHARNOX_FLAG_MONO) == 0) == colour)
            return device;
    }
    ADD_FAILURE() << "no simulated camera";
    return {};
}

using mmadapter_test::eventually;

// The camera at its smallest resolution, buffers sized for it. At the full
// 20-megapixel sensor one frame takes about a second through the simulator
// and the sanitized library, already as long as a snap waits (exposure plus
// one second), and far longer on a loaded machine.
template <class Camera>
std::unique_ptr<Camera> smallCamera(bool colour)
{
    auto camera = std::make_unique<Camera>(firstCamera(colour));
    camera->setSizeIndex(kSmallestSize);
    camera->setBinning(1);
    return camera;
}

// One streamed frame of the scene, converted in every RGB mode.
TEST(ColourCamera, ConvertsTheSceneInEveryRgbMode)
{
    const std::unique_ptr<ColorPharNox> small = smallCamera<ColorPharNox>(true);
    ColorPharNox& camera = *small;
    camera.createAcquisitionStrategy(true);
    const size_t pixels = size_t(camera.getImageWidth()) * size_t(camera.getImageHeight());
    std::vector<uint8_t> rgba;
    std::atomic<bool> copied{false};
    camera.startSequence(
        [&](const void* data) {
            rgba.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + pixels * 4);
            copied = true;
        },
        1, true);
    ASSERT_TRUE(eventually([&] { return copied.load() && !camera.isAcquiring(); }, 60));
    EXPECT_EQ(camera.takeEndedError(), nullptr);
    ASSERT_EQ(rgba.size(), pixels * 4);
    size_t coloured = 0;
    for (size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(rgba[i * 4 + 3], 0) << "pixel " << i;
        coloured += rgba[i * 4] != rgba[i * 4 + 2] ? 1 : 0;
    }
    EXPECT_GT(coloured, pixels / 4);  // a scene, not a grey field
    EXPECT_EQ(camera.channelBuffer(0, nullptr), nullptr);
    EXPECT_EQ(camera.processedBufferSize(), 0u);

    camera.setRGBMode(Mono);
    const uint8_t* grey = camera.channelBuffer(0, rgba.data());
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &rgba[i * 4];
        ASSERT_EQ(grey[i], uint8_t(p[1] * 0.59 + p[0] * 0.11 + p[2] * 0.3)) << "pixel " << i;
    }
    camera.setRGBMode(RGBDeinterleaved);
    for (int channel = 0; channel < 3; ++channel) {
        const uint8_t* plane = camera.channelBuffer(channel, rgba.data());
        for (size_t i = 0; i < pixels; ++i)
            ASSERT_EQ(plane[i], rgba[i * 4 + size_t(2 - channel)]) << "channel " << channel << " pixel " << i;
    }
}

// A snap by software trigger and by continuous snap: the frame is the
// rendered scene. The camera device's own time-out (exposure + 1 s) is not
// what is under test here, and a sanitised build on a busy machine can take
// longer than that to render, convert and hand over a frame.
TEST(ColourCamera, SnapsTheSceneUnderEitherInternalStrategy)
{
    const std::unique_ptr<ColorPharNox> small = smallCamera<ColorPharNox>(true);
    ColorPharNox& camera = *small;
    ASSERT_EQ(camera.imageBuffer().size(), 1824u * 1216u * 4u);
    for (bool continuousSnap : {false, true}) {
        SCOPED_TRACE(continuousSnap ? "continuous snap" : "software trigger");
        camera.setContinuousSnap(continuousSnap);
        for (int snap = 0; snap < 3; ++snap) {
            std::fill(camera.imageBuffer().begin(), camera.imageBuffer().end(), uint8_t(0xAA));
            camera.snapImage(int64_t(camera.getExposureUs() / 1000) + 10000);
            const ImageBuffer& rgba = camera.imageBuffer();
            size_t coloured = 0, fourth = 0;
            for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
                coloured += rgba[i] != rgba[i + 2] ? 1 : 0;
                fourth += rgba[i + 3] != 0 ? 1 : 0;
            }
            EXPECT_EQ(fourth, 0u) << "snap " << snap;
            EXPECT_GT(coloured, rgba.size() / 16) << "snap " << snap;
        }
    }
}

TEST(ColourCamera, CountedSequencesDeliverExactlyTheirCount)
{
    struct Case {
        bool colour;
        bool continuousSnap;
        bool allowDropped;
    };
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour ? "colour" : "mono") + (c.continuousSnap ? " continuous snap" : "") +
                     (c.allowDropped ? " dropping" : ""));
        std::unique_ptr<PharNoxBase> camera;
        if (c.colour)
            camera = smallCamera<ColorPharNox>(true);
        else
            camera = smallCamera<MonoPharNox>(false);
        camera->setContinuousSnap(c.continuousSnap);
        std::atomic<int> frames{0};
        camera->startSequence([&](const void*) { ++frames; }, 25, c.allowDropped);
        ASSERT_TRUE(eventually([&] { return !camera->isAcquiring(); }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(frames.load(), 25);
        EXPECT_EQ(camera->takeEndedError(), nullptr);
    }
}

}  // namespace
