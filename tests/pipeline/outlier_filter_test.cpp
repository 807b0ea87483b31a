// The outlier filter: which pixels are replaced, by what, and what is never touched.
#include "pipeline/outlier_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

// A mono frame of `fill` with the centre pixel and the listed neighbour
// values placed around it, two pixels away.
struct Scene {
    int width, height;
    int x, y;  // pixel under test
    uint8_t centre;
    std::vector<uint8_t> neighbours;  // in row order of the positions inside the image
    uint8_t fill;
};

std::vector<uint8_t> paint(const Scene& s)
{
    std::vector<uint8_t> img(std::size_t(s.width) * s.height, s.fill);
    img[std::size_t(s.y) * s.width + s.x] = s.centre;
    std::size_t n = 0;
    for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -2; dx <= 2; dx += 2) {
            const int nx = s.x + dx, ny = s.y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= s.width || ny >= s.height)
                continue;
            img[std::size_t(ny) * s.width + nx] = s.neighbours.at(n++);
        }
    EXPECT_EQ(n, s.neighbours.size());
    return img;
}

struct Case {
    const char* name;
    Scene scene;
    uint8_t t1, t2;
    uint8_t expected;  // the pixel under test afterwards
};

TEST(OutlierFilter, ReplacesOnlyPixelsAllOfWhoseNeighboursStandApart)
{
    const std::vector<uint8_t> low8 = {10, 20, 30, 40, 50, 60, 70, 80};
    const Case cases[] = {
        // Eight dark neighbours: the mean of the two middle values.
        {"dark eight", {5, 5, 2, 2, 200, low8, 90}, 0, 50, 45},
        {"one not dark", {5, 5, 2, 2, 200, {10, 20, 30, 40, 50, 60, 70, 100}, 90}, 0, 50, 200},
        {"bright eight", {5, 5, 2, 2, 40, {81, 82, 83, 84, 85, 86, 87, 88}, 90}, 50, 0, 84},
        {"one not bright", {5, 5, 2, 2, 40, {80, 82, 83, 84, 85, 86, 87, 88}, 90}, 50, 0, 40},
        {"zero pixel", {5, 5, 2, 2, 0, {1, 1, 1, 1, 1, 1, 1, 1}, 1}, 50, 0, 1},
        // Row 1 has no row -1: five neighbours, odd median.
        {"row one", {7, 5, 3, 1, 200, {10, 20, 30, 40, 50}, 90}, 0, 50, 30},
        // Near a corner: three neighbours.
        {"corner", {5, 5, 1, 1, 200, {10, 30, 20}, 90}, 0, 50, 20},
        // No neighbour at all inside the image: left alone.
        {"three by three", {3, 3, 1, 1, 200, {}, 90}, 0, 50, 200},
        {"both off", {5, 5, 2, 2, 200, low8, 90}, 0, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> img = paint(c.scene);
        OutlierFilter(img.data(), c.scene.width, c.scene.height, c.t1, c.t2);
        EXPECT_EQ(img[std::size_t(c.scene.y) * c.scene.width + c.scene.x], c.expected);
    }
}

TEST(OutlierFilter, NeverChangesTheOutermostRowsAndColumns)
{
    // A bright spike on every border position of a dark frame.
    const int w = 6, h = 5;
    std::vector<uint16_t> img(w * h, 10);
    for (int x = 0; x < w; ++x)
        img[x] = img[(h - 1) * w + x] = 4000;
    for (int y = 0; y < h; ++y)
        img[y * w] = img[y * w + w - 1] = 4000;
    const std::vector<uint16_t> before = img;
    OutlierFilter(img.data(), w, h, 0, 50);
    EXPECT_EQ(img, before);
}

TEST(OutlierFilter, WorksInPlaceInRowOrder)
{
    // Spikes of 200 and 90 in one row, two columns apart, on a frame of 10.
    // The first is dark-surrounded (90 < 100) and drops to 10; only because
    // it did, the second no longer has a bright neighbour and drops as well.
    const int w = 7, h = 5;
    std::vector<uint8_t> img(w * h, 10);
    img[2 * w + 2] = 200;
    img[2 * w + 4] = 90;
    OutlierFilter(img.data(), w, h, 0, 50);
    EXPECT_EQ(img[2 * w + 2], 10);
    EXPECT_EQ(img[2 * w + 4], 10);

    // Two equal spikes shield each other.
    img[2 * w + 2] = 200;
    img[2 * w + 4] = 200;
    OutlierFilter(img.data(), w, h, 0, 50);
    EXPECT_EQ(img[2 * w + 2], 200);
    EXPECT_EQ(img[2 * w + 4], 200);
}

// A four-sample pixel image: the fourth sample is never filtered, the first
// three are, each against its own channel.
TEST(OutlierFilter, FourSampleMembersKeepTheFourthSample)
{
    const int w = 5, h = 5;
    std::vector<uint8_t> img8(std::size_t(w) * h * 4);
    std::vector<uint16_t> img16(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < img8.size(); ++i) {
        const bool alpha = i % 4 == 3;
        img8[i] = alpha ? 7 : 20;
        img16[i] = alpha ? 7 : 2000;
    }
    const std::size_t centre = (2 * w + 2) * 4;
    for (int c = 0; c < 4; ++c) {
        img8[centre + c] = 250;
        img16[centre + c] = 60000;
    }
    OutlierFilterRgb32(img8.data(), w, h, 0, 50);
    OutlierFilterRgb64(img16.data(), w, h, 0, 50);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(img8[centre + c], 20);
        EXPECT_EQ(img16[centre + c], 2000);
    }
    EXPECT_EQ(img8[centre + 3], 250);
    EXPECT_EQ(img16[centre + 3], 60000);
}

// Three-sample images: rows padded (8-bit to 4 bytes, 16-bit to an even
// sample count); the padding is neither read as a pixel nor written.
TEST(OutlierFilter, ThreeSampleMembersUseThePaddedPitch)
{
    const int w = 5, h = 5;
    const std::size_t pitch8 = 16, pitch16 = 16;  // 15 samples padded
    std::vector<uint8_t> img8(pitch8 * h, 20);
    std::vector<uint16_t> img16(pitch16 * h, 2000);
    for (int y = 0; y < h; ++y) {
        img8[y * pitch8 + 15] = 0xEE;
        img16[y * pitch16 + 15] = 0xEEEE;
    }
    for (int c = 0; c < 3; ++c) {
        img8[2 * pitch8 + 6 + c] = 250;
        img16[2 * pitch16 + 6 + c] = 60000;
    }
    OutlierFilterRgb24(img8.data(), w, h, 0, 50);
    OutlierFilterRgb48(img16.data(), w, h, 0, 50);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(img8[2 * pitch8 + 6 + c], 20);
        EXPECT_EQ(img16[2 * pitch16 + 6 + c], 2000);
    }
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(img8[y * pitch8 + 15], 0xEE);
        EXPECT_EQ(img16[y * pitch16 + 15], 0xEEEE);
    }
}

TEST(OutlierFilter, SetterRefusesOutOfRangeAndReportsNoChange)
{
    test::FakePlSettings settings;
    const ModelEntry model = test::testModel();
    auto pipe = test::makePipe<uint8_t>(test::testDesc(&model, &settings));
    ASSERT_TRUE(pipe);
    EXPECT_EQ(PL_SetDynamicDefect(pipe.get(), 101, 0), E_INVALIDARG);
    EXPECT_EQ(PL_SetDynamicDefect(pipe.get(), 0, 101), E_INVALIDARG);
    EXPECT_EQ(test::imageOf(pipe.get()).DefectT1, 0);
    EXPECT_EQ(PL_SetDynamicDefect(pipe.get(), 100, 30), S_OK);
    EXPECT_EQ(test::imageOf(pipe.get()).DefectT1, 100);
    EXPECT_EQ(test::imageOf(pipe.get()).DefectT2, 30);
    EXPECT_EQ(PL_SetDynamicDefect(pipe.get(), 100, 30), S_FALSE);
}

}  // namespace
}  // namespace pharnox
