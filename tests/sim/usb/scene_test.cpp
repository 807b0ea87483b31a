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

// A rendered image is the scene sample by sample (rows are drawn once per
// band and Bayer row and copied): windows crossing the sensor's half at
// even and odd offsets, mono and wide samples, with and without a counter band.
TEST(SceneTest, RenderedImageIsTheSceneAtEveryPixel)
{
    const SceneSettings cases[] = {
        {64, 48, 12, true, false, 1, 16},
        {64, 48, 8, false, true, 0, 0},
        {64, 12, 8, false, false, 2, 0},  // too low for a counter band
        {40, 30, 12, true, false, 3, 8, {256, 200, 300}, 300, SceneVariant::kStandard, 96, 64, 11, 17},
        {40, 30, 8, false, false, 0, 0, {256, 256, 256}, 256, SceneVariant::kStandard, 96, 64, 10, 18},
    };
    for (const SceneSettings& s : cases) {
        std::vector<uint8_t> image(s.imageBytes());
        renderScene(s, 0x5A, image);
        int mismatches = 0;
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const size_t at = (size_t(y) * s.width + x) * s.bytesPerSample();
                const uint16_t got = s.wideSamples ? uint16_t(image[at] | image[at + 1] << 8) : image[at];
                mismatches += got != sceneSample(s, 0x5A, x, y);
            }
        }
        EXPECT_EQ(mismatches, 0) << s.width << "x" << s.height << " at " << s.left << "," << s.top;
    }
}

// The renderer a streaming camera uses draws the scene once per settings:
// each frame must still equal a full render, also right after the settings
// change (a stale picture of the previous geometry, depth or black level is
// the fault to catch), for a counter wider and narrower than the image.
TEST(SceneTest, RendererGivesTheFullRenderAcrossFramesAndSettingsChanges)
{
    const SceneSettings wide{320, 40, 12, true, false, 1, 64};
    const SceneSettings narrow{100, 24, 8, false, false, 2, 0};  // fewer columns than the counter's cells
    struct Step {
        SceneSettings settings;
        uint64_t frame;
    } steps[] = {
        {wide, 0},
        {wide, 1},
        {wide, 0xA5A5},
        {narrow, 0xA5A6},
        {SceneSettings{100, 24, 8, false, true, 2, 0}, 3},   // mono
        {SceneSettings{100, 24, 8, false, true, 2, 16}, 4},  // black level
        {SceneSettings{100, 12, 8, false, true, 2, 16}, 5},  // too low for a counter band
        {wide, 0xFFFFFFFF},
        {SceneSettings{100, 24, 8, false, false, 2, 0, {256, 256, 256}, 256, SceneVariant::kStandard, 320, 40, 40, 8}, 6},
        {SceneSettings{100, 24, 8, false, false, 2, 0, {256, 256, 256}, 256, SceneVariant::kStandard, 320, 40, 44, 8}, 7},
    };
    SceneRenderer renderer;
    for (const Step& step : steps) {
        std::vector<uint8_t> expected(step.settings.imageBytes());
        renderScene(step.settings, step.frame, expected);
        std::vector<uint8_t> got(step.settings.imageBytes(), 0xEE);
        renderer.render(step.settings, step.frame, got);
        EXPECT_EQ(got, expected) << step.settings.width << "x" << step.settings.height << " frame " << step.frame;
    }
}

// A window cut from the sensor equals that rectangle of the full frame
// (counter band aside), Bayer sites included, at even and odd offsets and
// at the sensor's far corner; the counter moves to the window's own bottom.
TEST(SceneTest, WindowEqualsItsRectangleOfTheFullFrame)
{
    const SceneSettings full{96, 64, 12, true, false, 1, 16};
    std::vector<uint8_t> fullImage(full.imageBytes());
    renderScene(full, 0, fullImage);
    const struct {
        uint32_t left, top, width, height;
    } windows[] = {{10, 6, 40, 30}, {11, 7, 40, 30}, {56, 34, 40, 30}, {0, 0, 96, 64}};
    for (const auto& w : windows) {
        SceneSettings s = full;
        s.width = w.width;
        s.height = w.height;
        s.sensorWidth = full.width;
        s.sensorHeight = full.height;
        s.left = w.left;
        s.top = w.top;
        std::vector<uint8_t> image(s.imageBytes());
        renderScene(s, 5, image);
        int mismatches = 0;
        for (uint32_t y = 0; y + kSceneCounterRows < w.height; ++y) {
            for (uint32_t x = 0; x < w.width; ++x) {
                const size_t at = (size_t(y) * w.width + x) * 2;
                const size_t fullAt = (size_t(y + w.top) * full.width + x + w.left) * 2;
                mismatches += image[at] != fullImage[fullAt] || image[at + 1] != fullImage[fullAt + 1];
            }
        }
        EXPECT_EQ(mismatches, 0) << w.left << "," << w.top;
        // Counter bit 0 set, bit 1 clear, in the window's last row.
        EXPECT_EQ(sceneSample(s, 5, 3, w.height - 1), 4095);
        EXPECT_EQ(sceneSample(s, 5, kSceneCounterCellWidth + 3, w.height - 1), 16);
    }
}

}  // namespace
}  // namespace pharnox::sim
