// The rendered scene: Bayer sites, bit depth and black level, counter cells.
#include "sim/usb/scene.h"

#include <gtest/gtest.h>

namespace pharnox::sim {
namespace {

TEST(SceneTest, RedPatchLightsOnlyTheRedSitesOfEachPhase)
{
    // The top-left patch is pure red: the red site is at full scale, the
    // others at the black level. Red sites: GBRG (0,1), RGGB (0,0), BGGR
    // (1,1), GRBG (1,0).
    const uint32_t redAt[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (uint8_t phase = 0; phase < 4; ++phase) {
        SceneSettings s{64, 64, 12, true, false, phase, 100};
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 2; ++x) {
                const bool red = x == redAt[phase][0] && y == redAt[phase][1];
                EXPECT_EQ(sceneSample(s, 0, x, y), red ? 4095 : 100) << int(phase) << " " << x << "," << y;
            }
        }
    }
}

TEST(SceneTest, CounterCellsCarryTheFrameNumberAndMonoAverages)
{
    SceneSettings s{320, 64, 8, false, true, 0, 0};
    const uint64_t frame = 0b1011;
    const uint32_t y = 63;
    for (uint32_t bit = 0; bit < 5; ++bit)
        EXPECT_EQ(sceneSample(s, frame, bit * kSceneCounterCellWidth + 3, y), ((frame >> bit) & 1) ? 255 : 0);
    // Mono red patch: a third of full scale.
    EXPECT_EQ(sceneSample(s, frame, 0, 0), 255 * 85 / 256);
    std::vector<uint8_t> img(s.imageBytes());
    renderScene(s, frame, img);
    EXPECT_EQ(img[63 * 320 + 3], 255);
}

}  // namespace
}  // namespace pharnox::sim
