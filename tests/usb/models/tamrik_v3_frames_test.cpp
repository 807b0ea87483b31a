// Frames of the TAMRIK V3 models read through the model's frame reader: the
// simulated board streams the geometry and depth the model programmed, and
// what arrives is the board's rendered scene, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/usb/scene.h"
#include "tests/usb/models/tamrik_v3_fixture.h"
#include "usb/wire/tamrik_v3.h"

namespace pharnox::testing {
namespace {

// `resolution` indexes the model's `res` table. The window's right and bottom edges are exclusive:
// {64, 40, 384, 200} gives 320 x 160 pixels.
struct FrameCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    CamRect window;   // all zero: the whole resolution
};

class TamrikV3Frames : public TamrikV3Test, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TamrikV3Frames, FramesCarryTheProgrammedGeometryAndDepth)
{
    const FrameCase c = GetParam();
    open(c.model);
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    // The window goes in after the start, on a running stream. An all-zero window skips the call,
    // so the geometry checked below is what `start` itself programmed.
    if (c.window != CamRect{})
        device_->bSetRoi(c.window);
    ASSERT_TRUE(camera_->programmingFaults().empty()) << ::testing::PrintToString(camera_->programmingFaults());

    const PharnoxResolution& r = entry_->v2.res[c.resolution];
    const uint32_t width = c.window != CamRect{} ? uint32_t(c.window.right - c.window.left) : r.width;
    const uint32_t height = c.window != CamRect{} ? uint32_t(c.window.bottom - c.window.top) : r.height;
    const sim::SceneSettings scene = camera_->sceneSettings();
    ASSERT_EQ(scene.width, width);
    ASSERT_EQ(scene.height, height);
    ASSERT_EQ(scene.wideSamples, c.format == kRaw12);
    // The prefix match leaves out the "@usb2" suffix, so a twin is expected to be mono or colour
    // like its USB 3 model.
    ASSERT_EQ(scene.mono, std::string(c.model).starts_with("TAMRIKMV3"));
    // The window's rows and columns of the scene, wherever the model cut
    // them (on the board, or in the sensor).
    EXPECT_EQ(scene.left, uint32_t(c.window.left));
    EXPECT_EQ(scene.top, uint32_t(c.window.top));

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> expected(scene.imageBytes());
    for (int i = 0; i < 2; ++i) {
        // The count is taken before the grab because the number of frames sent so far is also the
        // number of the next frame. Read after the grab, it would render the wrong scene for the
        // comparison.
        const uint64_t frameNumber = camera_->framesSent();
        FrontBuffer node;
        ASSERT_EQ(grab(buffer, node, width, height), 1);
        sim::renderScene(scene, frameNumber, expected);
        // The length is the rendered image's size, so anything the board sends after the pixels
        // stays out of the comparison.
        ASSERT_EQ(std::memcmp(node.data, expected.data(), expected.size()), 0) << "frame " << frameNumber;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryResolutionAndDepth, TamrikV3Frames,
    ::testing::Values(FrameCase{"TAMRIKCV3", 0, kRaw8, {64, 40, 64 + 320, 40 + 160}},
                      FrameCase{"TAMRIKCV3", 0, kRaw12, {0, 0, 256, 160}},
                      FrameCase{"TAMRIKCV3", 0, kRaw12, {800, 600, 800 + 800, 600 + 600}},
                      FrameCase{"TAMRIKCV3", 1, kRaw8, {8, 4, 8 + 256, 4 + 64}},
                      FrameCase{"TAMRIKCV3", 2, kRaw12, {0, 0, 512, 128}},
                      FrameCase{"TAMRIKCV3", 3, kRaw8, {}},
                      FrameCase{"TAMRIKMV3", 0, kRaw12, {0, 0, 256, 32}},
                      FrameCase{"TAMRIKMV3", 0, kRaw8, {800, 600, 800 + 800, 600 + 600}},
                      FrameCase{"TAMRIKMV3", 0, kRaw12, {800, 600, 800 + 800, 600 + 600}},
                      FrameCase{"TAMRIKMV3", 1, kRaw12, {0, 0, 256, 64}},
                      FrameCase{"TAMRIKMV3", 2, kRaw8, {16, 16, 16 + 256, 16 + 64}},
                      FrameCase{"TAMRIKMV3", 3, kRaw12, {0, 0, 328, 120}},
                      FrameCase{"TAMRIKCV3@usb2", 1, kRaw12, {0, 0, 256, 64}},
                      FrameCase{"TAMRIKMV3@usb2", 3, kRaw8, {}}));

TEST_F(TamrikV3Test, TheUsb2TwinReadsInSmallerBlocks)
{
    open("TAMRIKCV3");
    // Copied out before the close, because the next `open` points `device_` at the second camera's
    // object.
    const uint32_t usb3Block = device_->blockSize();
    handle_->close();
    handle_ = nullptr;
    open("TAMRIKCV3@usb2");
    EXPECT_EQ(usb3Block, kUsb3BlockSize);
    EXPECT_EQ(device_->blockSize(), kUsb2BlockSize);
}

TEST_F(TamrikV3Test, AFrameThatDoesNotFitTheRecordIsNotRead)
{
    open("TAMRIKCV3");
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(3, kRaw8), 0);
    std::vector<uint8_t> small(1824 * 1216);   // no room for the board's trailer
    // The record is built by hand instead of through `grab`, so that its size can be exact: 1824 x
    // 1216 = 2217984 bytes, which holds the 8-bit pixels and nothing more.
    FrontBuffer node{};
    node.buffer = node.data = small.data();
    node.size = uint32_t(small.size());
    params_->InitFrameNode(&node);
    EXPECT_EQ(params_->DevGrabFrame(&node, 1824, 1216, nullptr), -1);
    // A count of zero shows that the size is checked before the board sends anything, so the
    // refused grab costs no frame.
    EXPECT_EQ(camera_->framesSent(), 0u);
}

TEST_F(TamrikV3Test, TriggeredFramesWaitForTheirTrigger)
{
    open("TAMRIKMV3");
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(2, kRaw8), 0);
    device_->bSetRoi({0, 0, 256, 64});
    device_->setTriggerMode(1);
    device_->bSetTriggerMode(0);
    // Counted after the switch to trigger mode, so frames sent while video ran do not enter the
    // sum. Two triggered frames must then raise the count by exactly two.
    const uint64_t before = camera_->framesSent();
    ASSERT_EQ(device_->bSoftTrigger(2), 0);
    std::vector<uint8_t> buffer;
    FrontBuffer node;
    EXPECT_EQ(grab(buffer, node, 256, 64), 1);
    EXPECT_EQ(grab(buffer, node, 256, 64), 1);
    EXPECT_EQ(camera_->framesSent(), before + 2);
}

}  // namespace
}  // namespace pharnox::testing
