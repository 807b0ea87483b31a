// The calibration scenes: the values tests rely on at known pixels.
#include "sim/usb/scene_variants.h"

#include <gtest/gtest.h>

#include "sim/usb/scene.h"

namespace pharnox::sim {
namespace {

// Calibration scenes are checked sample by sample against values worked out by hand, then through
// the renderer. The helper builds a 320x240 scene with black level 4, which the expected values
// include.
SceneSettings settings(SceneVariant variant, uint8_t bits)
{
    SceneSettings s;
    s.width = 320;
    s.height = 240;
    s.bitDepth = bits;
    s.wideSamples = bits > 8;
    s.blackLevel = 4;
    s.variant = variant;
    return s;
}

TEST(SceneVariantsTest, KnownValuesAtKnownPixels)
{
    // Odd sizes put the centre exactly on (160, 120). There the factor is 256, meaning 1.0, and it
    // falls to half at the corners.
    EXPECT_EQ(sceneShading(321, 241, 160, 120), 256u);
    EXPECT_EQ(sceneShading(321, 241, 0, 0), 128u);
    EXPECT_EQ(sceneShading(321, 241, 320, 240), 128u);

    const SceneSettings flat = settings(SceneVariant::kShadedFlat, 8);
    // Doubling the corner also doubles its black level of 4; subtracting 8 removes that.
    EXPECT_GT(sceneSample(flat, 0, 160, 120), 2 * sceneSample(flat, 0, 0, 0) - 8);

    const SceneSettings dark = settings(SceneVariant::kDarkHotPixels, 12);
    EXPECT_TRUE(sceneHotPixel(320, 240, 37, 29));
    EXPECT_FALSE(sceneHotPixel(320, 240, 37, 30));
    // The shift by 4 scales an 8-bit signal to 12 bits.
    EXPECT_EQ(sceneSample(dark, 0, 37, 29), 4 + (kHotSignal << 4));
    EXPECT_EQ(sceneSample(dark, 0, 36, 29), 4 + (kDarkSignal << 4));

    const SceneSettings fpn = settings(SceneVariant::kFixedOffsets, 8);
    int lo = 99, hi = -99;
    for (uint32_t x = 0; x < 64; ++x) {
        const int32_t o = sceneOffset(x, 7);
        lo = std::min(lo, o);
        hi = std::max(hi, o);
        // 251 * 128 / 256 truncates to 125, so samples run from 121 to 136.
        EXPECT_EQ(sceneSample(fpn, 0, x, 7), 4 + (255 - 4) * 128 / 256 + o);
    }
    EXPECT_EQ(lo, -8);
    EXPECT_EQ(hi, 7);
}

// Switching the variant changes the next rendered frame.
TEST(SceneVariantsTest, RendererFollowsTheVariant)
{
    SceneRenderer r;
    SceneSettings s = settings(SceneVariant::kStandard, 8);
    std::vector<uint8_t> a(s.imageBytes()), b(s.imageBytes());
    r.render(s, 0, a);
    s.variant = SceneVariant::kDarkHotPixels;
    r.render(s, 0, b);
    // A picture cached for the old variant would fail here.
    EXPECT_NE(a, b);
    EXPECT_EQ(b[0], 4 + kDarkSignal);
}

}  // namespace
}  // namespace pharnox::sim
