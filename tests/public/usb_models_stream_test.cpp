// Every simulated USB camera that PHARNOX_SIM names streams, through the
// public header alone, at each of its resolutions in 8 bits and in its high
// bit depth: the images show the scene, consecutive frames carry consecutive
// numbers, and the camera's board finds nothing wrong in what the library
// programmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pharnox.h"
#include "sim_camera.h"
#include "usb_models_fixture.h"

namespace pharnox_public {
namespace {

constexpr uint32_t kBitDepthOption = 0x06;
// The simulator draws the scene at its reference brightness at 10 ms.
constexpr uint32_t kReferenceExposureUs = 10000;
// Large resolutions stream a region of this size at the image's top left
// corner (the sensor's bottom rows on cameras that read upside down, where
// a height that is no multiple of the window step makes the camera read a
// larger window and crop it): small frames keep the test quick.
constexpr uint32_t kRegionWidth = 640;
constexpr uint32_t kRegionHeight = 256;
constexpr uint32_t kSmallFramePixels = 1600 * 1200;

// The scene: six colour patches across the upper half, red first; a frame
// counter in 32 black or white cells of 8 pixels, bit 0 leftmost, over the
// bottom 8 rows.

// A raw image: 1 or 2 bytes a sample, rows unpadded.
struct RawImage {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerSample = 1;

    uint32_t at(uint32_t x, uint32_t y) const
    {
        const size_t i = (size_t(y) * width + x) * bytesPerSample;
        return bytesPerSample == 1 ? bytes[i] : uint32_t(bytes[i] | bytes[i + 1] << 8);
    }
    uint32_t counter(uint32_t fullScale) const
    {
        uint32_t value = 0;
        for (uint32_t cell = 0; cell < kCounterCells; ++cell)
            if (at(cell * kCounterCellWidth + kCounterCellWidth / 2, height - kCounterRows / 2) > fullScale / 2)
                value |= 1u << cell;
        return value;
    }
};

struct Frame {
    RawImage image;
    PharnoxFrameInfoV4 info{};
};

HRESULT pull(HPharnox h, Frame& frame, uint32_t bytesPerSample)
{
    frame.image.bytes.assign(size_t(frame.image.width) * frame.image.height * bytesPerSample, 0);
    frame.image.bytesPerSample = bytesPerSample;
    const HRESULT hr = Pharnox_WaitImageV4(h, kWaitMs, frame.image.bytes.data(), 0, 0, -1, &frame.info);
    frame.image.width = frame.info.width;
    frame.image.height = frame.info.height;
    return hr;
}

// One case a camera of the PHARNOX_SIM list (five in each test program), so
// that each runs in a process of its own.
class UsbModelStreamTest : public UsbModelsTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UsbModelStreamTest, EveryResolutionStreamsTheSceneInEachBitDepth)
{
    const std::vector<PharnoxDeviceV2> all = devices();
    if (GetParam() >= all.size())
        GTEST_SKIP() << all.size() << " cameras attached";
    {
        const PharnoxDeviceV2& device = all[GetParam()];
        SCOPED_TRACE(std::string(device.displayname) + " " + device.id);
        // One open a camera: the resolution and depth change between streams.
        const OpenCamera camera = open(device, 0);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_put_ExpoTime(h, kReferenceExposureUs), S_OK);
        const uint32_t maxDepth = uint32_t(Pharnox_get_MaxBitDepth(h));
        for (uint32_t resolution = 0; resolution < device.model->preview; ++resolution) {
            const PharnoxResolution full = device.model->res[resolution];
            for (const uint32_t depth : {8u, maxDepth}) {
                SCOPED_TRACE("resolution " + std::to_string(resolution) + ", " + std::to_string(depth) + " bits");
                ASSERT_EQ(Pharnox_put_eSize(h, resolution), S_OK);
                ASSERT_TRUE(SUCCEEDED(Pharnox_put_Option(h, kBitDepthOption, depth > 8 ? 1 : 0)));
                const bool small = full.width * full.height <= kSmallFramePixels;
                const uint32_t width = small ? full.width : kRegionWidth;
                const uint32_t height = small ? full.height : kRegionHeight;
                ASSERT_TRUE(SUCCEEDED(small ? Pharnox_put_Roi(h, 0, 0, 0, 0) : Pharnox_put_Roi(h, 0, 0, width, height)));
                ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
                const uint32_t bytesPerSample = depth > 8 ? 2 : 1;
                Frame first, second;
                first.image.width = second.image.width = width;
                first.image.height = second.image.height = height;
                ASSERT_EQ(pull(h, first, bytesPerSample), S_OK);
                ASSERT_EQ(pull(h, second, bytesPerSample), S_OK);
                Pharnox_Stop(h);

                EXPECT_EQ(second.info.width, width);
                EXPECT_EQ(second.info.height, height);
                // The camera's own sequence number and time stamp where its
                // frames carry them; the scene's counter in any case.
                if ((second.info.flag & PHARNOX_FRAMEINFO_FLAG_SEQ) != 0) {
                    EXPECT_EQ(second.info.seq, first.info.seq + 1);
                }
                if ((second.info.flag & PHARNOX_FRAMEINFO_FLAG_TIMESTAMP) != 0) {
                    EXPECT_GT(second.info.timestamp, first.info.timestamp);
                }
                const uint32_t fullScale = (1u << depth) - 1;
                EXPECT_EQ(second.image.counter(fullScale), first.image.counter(fullScale) + 1);
            }
        }
    }
}

// A still at another resolution on every camera that lists still
// resolutions: live at its smallest resolution, a still at the smallest
// other one comes at that size, and the stream goes on at its own size.
TEST_P(UsbModelStreamTest, SnapAtAnotherResolutionGivesAStillOfItsSize)
{
    const std::vector<PharnoxDeviceV2> all = devices();
    if (GetParam() >= all.size())
        GTEST_SKIP() << all.size() << " cameras attached";
    const PharnoxDeviceV2& device = all[GetParam()];
    SCOPED_TRACE(std::string(device.displayname) + " " + device.id);
    const PharnoxModelV2& model = *device.model;
    auto pixels = [&](uint32_t i) { return uint64_t(model.res[i].width) * model.res[i].height; };
    uint32_t live = 0;
    for (uint32_t i = 1; i < model.preview; ++i)
        live = pixels(i) < pixels(live) ? i : live;
    uint32_t still = model.still;
    for (uint32_t i = 0; i < model.still; ++i) {
        if (i != live && (still == model.still || pixels(i) < pixels(still)))
            still = i;
    }
    if (still == model.still)
        GTEST_SKIP() << "no still resolution besides the live one";

    const OpenCamera camera = open(device, live);
    ASSERT_NE(camera, nullptr);
    const auto h = static_cast<HPharnox>(camera.get());
    ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
    ASSERT_EQ(Pharnox_put_ExpoTime(h, kReferenceExposureUs), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    std::vector<uint8_t> buffer(size_t(std::max(pixels(live), pixels(still))));
    PharnoxFrameInfoV4 info{};
    ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 0, 0, -1, &info), S_OK);
    EXPECT_EQ(info.width, model.res[live].width);

    ASSERT_EQ(Pharnox_Snap(h, still), S_OK);
    ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 1, 0, -1, &info), S_OK);
    EXPECT_EQ(info.width, model.res[still].width);
    EXPECT_EQ(info.height, model.res[still].height);
    EXPECT_NE(info.flag & PHARNOX_FRAMEINFO_FLAG_STILL, 0u);
    // Live frames queued before the still may still wait: the stream is
    // back at its size once a frame after them comes.
    PharnoxFrameInfoV4 queued{};
    do {
        ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 0, 0, -1, &info), S_OK);
    } while (Pharnox_PullImageV4(h, nullptr, 0, 0, -1, &queued) == S_OK);
    EXPECT_EQ(info.width, model.res[live].width);
    EXPECT_EQ(info.height, model.res[live].height);
}

INSTANTIATE_TEST_SUITE_P(EachCamera, UsbModelStreamTest, ::testing::Range(0u, 5u));

// The PELMIRM cameras switch their sensor for a still at another
// resolution: a full-frame still taken while the third resolution streams,
// and the stream goes on at its own size afterwards.
TEST_F(UsbModelsTest, PelmirmSnapsTheFullFrameWhileStreamingASmallerResolution)
{
    constexpr uint32_t kLiveResolution = 2;
    uint32_t snapped = 0;
    for (const PharnoxDeviceV2& device : devices()) {
        if (std::string(device.model->name) != "PHARNOXEM")
            continue;
        SCOPED_TRACE(device.id);
        const OpenCamera camera = open(device, kLiveResolution);
        ASSERT_NE(camera, nullptr);
        const auto h = static_cast<HPharnox>(camera.get());
        ASSERT_EQ(Pharnox_put_Option(h, kRawOption, 1), S_OK);
        ASSERT_EQ(Pharnox_put_ExpoTime(h, kReferenceExposureUs), S_OK);
        const PharnoxResolution live = device.model->res[kLiveResolution];
        const PharnoxResolution still = device.model->res[0];
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
        std::vector<uint8_t> buffer(size_t(still.width) * still.height);
        PharnoxFrameInfoV4 info{};
        ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 0, 0, -1, &info), S_OK);
        EXPECT_EQ(info.width, live.width);
        EXPECT_EQ(info.height, live.height);

        ASSERT_EQ(Pharnox_Snap(h, 0), S_OK);
        ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 1, 0, -1, &info), S_OK);
        EXPECT_EQ(info.width, still.width);
        EXPECT_EQ(info.height, still.height);
        PharnoxFrameInfoV4 queued{};
        // Live frames queued before the still may still wait: the stream is
        // back at its size once a frame after them comes.
        do {
            ASSERT_EQ(Pharnox_WaitImageV4(h, kWaitMs, buffer.data(), 0, 0, -1, &info), S_OK);
        } while (Pharnox_PullImageV4(h, nullptr, 0, 0, -1, &queued) == S_OK);
        EXPECT_EQ(info.width, live.width);
        EXPECT_EQ(info.height, live.height);
        ++snapped;
    }
    if (snapped == 0)
        GTEST_SKIP() << "no PELMIRM camera attached";
}

}  // namespace
}  // namespace pharnox_public
