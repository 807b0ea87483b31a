// The simulated colour camera with a factory defect record: its hot pixels
// and hot row and column runs come out repaired, through the public
// interface alone, in live images at two resolutions and in a still.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

// The defects the simulated record lists for a width x height resolution,
// restated from the simulator: pixels and runs over the grey ramp.
struct Defects {
    std::vector<std::pair<uint32_t, uint32_t>> pixels;  // with the run pixels
};

Defects defectsOf(uint32_t w, uint32_t h)
{
    Defects d;
    const uint32_t y0 = h * 5 / 8;
    d.pixels = {{w / 4, y0}, {w / 2 + 1, y0 + 1}, {w * 3 / 4, h * 11 / 16}, {w / 3, h * 9 / 16}};
    for (uint32_t x = w / 2 - 20; x <= w / 2 + 20; x += 5)
        d.pixels.emplace_back(x, y0 + 40);
    for (uint32_t y = h * 9 / 16; y <= h * 9 / 16 + 30; y += 5)
        d.pixels.emplace_back(w / 3 + 40, y);
    return d;
}

// A repaired pixel shows the ramp's grey; an unrepaired one is full scale in
// its own channel and colours its neighbours.
constexpr int kRepairTolerance = 12;

void expectRepaired(const ImageView& image, const std::string& what)
{
    for (const auto& [x, y] : defectsOf(image.width, image.height).pixels) {
        const auto c = image.at(x, y);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(c[ch], rampLevel(x, image.width), kRepairTolerance)
                << what << ", pixel " << x << ", " << y << ", channel " << ch;
    }
}

class DefectRepairTest : public SimCameraTest {
protected:
    void pullAndCheck(uint32_t width, uint32_t height, const std::string& what)
    {
        std::vector<uint8_t> buffer(size_t(width) * height * 3);
        uint32_t seen = 0;
        for (int n = 0; n < 3; ++n) {
            ASSERT_TRUE(events_.waitImages(seen)) << what;
            seen = events_.images();
            PharnoxFrameInfoV4 info{};
            ASSERT_EQ(Pharnox_PullImageV4(h_, buffer.data(), 0, 24, 0, &info), S_OK) << what;
            ASSERT_EQ(info.width, width);
            ASSERT_EQ(info.height, height);
            const ImageView image{buffer.data(), width, height, size_t(width) * 3, 3};
            expectRepaired(image, what);
            expectScene(image, what);
        }
    }
};

TEST_F(DefectRepairTest, LiveImagesAtTheSmallestResolution)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    pullAndCheck(kLiveWidth, kLiveHeight, "1824 x 1216");
    expectNoErrorEvents();
}

TEST_F(DefectRepairTest, LiveImagesAtTheSecondSmallestResolution)
{
    ASSERT_NO_FATAL_FAILURE(open({}, "", kLiveResolution - 1));
    ASSERT_NO_FATAL_FAILURE(startPull());
    pullAndCheck(2736, 1824, "2736 x 1824");
    expectNoErrorEvents();
}

TEST_F(DefectRepairTest, Still)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startPull());
    ASSERT_EQ(Pharnox_SnapN(h_, kLiveResolution, 1), S_OK);
    // A still from the stream takes a pull-pool record as a live image does,
    // so live images are pulled meanwhile.
    std::vector<uint8_t> still(size_t(kLiveWidth) * kLiveHeight * 3), live(still.size());
    PharnoxFrameInfoV2 info{};
    HRESULT hr = E_PENDING;
    for (int round = 0; hr == E_PENDING && round < 2000; ++round) {
        hr = Pharnox_PullStillImageV2(h_, still.data(), 24, &info);
        if (hr == E_PENDING) {
            PharnoxFrameInfoV4 liveInfo{};
            if (Pharnox_PullImageV4(h_, live.data(), 0, 24, 0, &liveInfo) != S_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(info.width, kLiveWidth);
    const ImageView image{still.data(), kLiveWidth, kLiveHeight, size_t(kLiveWidth) * 3, 3};
    expectRepaired(image, "still");
    expectScene(image, "still");
}

}  // namespace
}  // namespace pharnox_public
