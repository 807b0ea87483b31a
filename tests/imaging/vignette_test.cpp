// Vignetting: the gain table's known values, the farthest pixel's entry, the
// per-pixel correction in both builds and channel orders, one-sample images,
// and bands against the whole frame.
#include "imaging/vignette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

template <typename T> std::vector<T> makeImage(int w, int h, int comp, uint32_t seed, unsigned maxValue)
{
    // imageRowPitch returns bytes, so it is divided by the sample size to get elements. The row
    // padding is filled with random values as well, which lets whole-vector comparisons cover it.
    std::vector<T> img(imageRowPitch(w, comp, sizeof(T)) / sizeof(T) * std::size_t(h));
    std::mt19937 rng(seed);
    for (auto& v : img)
        v = T(rng() % (maxValue + 1));
    return img;
}

TEST(Vignet, GainTableKnownValues)
{
    // The count is the distance from the centre to a corner, rounded down: sqrt(320^2 + 240^2) =
    // 400, and sqrt(960^2 + 540^2) = 1101.5 gives 1101.
    EXPECT_EQ(vignetRadiusCount(640, 480), 400);
    EXPECT_EQ(vignetRadiusCount(1920, 1080), 1101);

    VignetContext ctx;
    CalcVignet(ctx, 0.6, 0.125, 640, 480);
    auto t = ctx.current();
    ASSERT_TRUE(t);
    // One entry more than the radius count, so that the count itself is a valid index.
    ASSERT_EQ(t->gain.size(), 401u);
    // The second parameter is the share of the radius that stays uncorrected: 0.125 * 400 = 50, so
    // the gain is exactly 1 up to and including entry 50.
    for (int j = 0; j <= 50; ++j)
        EXPECT_EQ(t->gain[j], 1.0) << j;
    EXPECT_NEAR(t->gain[200], 1.1075119468, 1e-9);
    EXPECT_NEAR(t->gain[399], 1.7773723370, 1e-9);

    CalcVignet(ctx, -0.6, 0.125, 640, 480);
    auto negative = ctx.current();
    // A negative strength gives the reciprocal of the positive gain: 1 / 1.1075 = 0.9029 and 1 /
    // 1.7774 = 0.5626.
    EXPECT_NEAR(negative->gain[200], 0.9029247972, 1e-9);
    EXPECT_NEAR(negative->gain[399], 0.5626283133, 1e-9);
    // Same geometry: the radius map is shared, the earlier set stays intact.
    EXPECT_EQ(negative->radiusMap, t->radiusMap);
    EXPECT_NEAR(t->gain[399], 1.7773723370, 1e-9);

    CalcVignet(ctx, 0.6, 0.125, 1920, 1080);
    EXPECT_EQ(ctx.current()->gain.size(), 1102u);
}

TEST(Vignet, FarthestPixelHasAnEntryAtSizesWhereItsRadiusIsTheCount)
{
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        VignetContext ctx;
        CalcVignet(ctx, 0.6, 0.125, w, h);
        auto t = ctx.current();
        const int32_t maxRadius = *std::max_element(t->radiusMap->begin(), t->radiusMap->end());
        // The corner pixel's radius equals the count, so at 640 x 480 it looks up entry 400 of a
        // table with 401 entries. A table of only 400 entries would be read past its end.
        EXPECT_EQ(maxRadius, vignetRadiusCount(w, h));
        EXPECT_EQ((*t->radiusMap)[0], maxRadius);  // the top-left pixel
        auto img = makeImage<uint8_t>(w, h, 3, 1, 255);
        ApplyVignet(*t, img.data(), w, 0, h, 3, 8, false);  // ASan: no read past the gain table
    }
}

TEST(Vignet, GainOfOneLeavesPixelsUnchanged)
{
    VignetContext ctx;
    CalcVignet(ctx, 0.0, 0.125, 37, 21);
    auto t = ctx.current();
    for (int comp : {1, 3, 4}) {
        auto img = makeImage<uint8_t>(37, 21, comp, 5, 255);
        const auto before = img;
        ApplyVignet(*t, img.data(), 37, 0, 21, comp, 8, true);
        EXPECT_EQ(img, before) << comp;
    }
}

TEST(Vignet, PixelFormulaClampsAndKeepsFourthSample)
{
    // Both pixels point at radius 0, so the one gain in the table applies to each of them.
    const int32_t map[2] = {0, 0};
    const double gainTwo[1] = {2.0};
    const double gainHuge[1] = {50.0};
    {
        uint8_t px[8] = {100, 100, 100, 7, 0, 0, 0, 9};
        ApplyVignet(px, 2, 1, 4, map, gainTwo, 1, 8, false);
        // The correction is more than a multiplication: with gain 2, black rises to 18 and 100
        // becomes 2 * 100 + 18 = 218. The fourth samples 7 and 9 pass through unchanged.
        EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{218, 218, 218, 7, 18, 18, 18, 9}));
    }
    {
        uint16_t px[6] = {1000, 3000, 4000, 1, 2, 3};
        ApplyVignet(px, 2, 1, 3, map, gainHuge, 1, 12, true);
        EXPECT_EQ(px[0], 4095);
        EXPECT_EQ(px[1], 4095);
        EXPECT_EQ(px[2], 4095);
    }
    {
        // Missing tables: nothing happens.
        uint8_t px[4] = {10, 20, 30, 40};
        ApplyVignet(px, 1, 1, 4, nullptr, gainTwo, 1, 8, false);
        ApplyVignet(px, 1, 1, 4, map, nullptr, 1, 8, false);
        EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    }
}

TEST(Vignet, ChannelOrdersGiveTheSameColours)
{
    VignetContext ctx;
    CalcVignet(ctx, 0.8, 0.05, 31, 17);
    auto t = ctx.current();
    auto rgb = makeImage<uint16_t>(31, 17, 3, 9, 4095);
    auto bgr = rgb;
    const std::size_t pitch = imageRowPitch(31, 3, 2) / 2;
    // Swapping the first and third samples turns the same colours into the other channel order.
    // Each image is then corrected with its matching flag, so the results must agree once the swap
    // is undone.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 31; ++x)
            std::swap(bgr[y * pitch + 3 * x], bgr[y * pitch + 3 * x + 2]);
    ApplyVignet(*t, rgb.data(), 31, 0, 17, 3, 12, false);
    ApplyVignet(*t, bgr.data(), 31, 0, 17, 3, 12, true);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 31; ++x) {
            EXPECT_EQ(rgb[y * pitch + 3 * x], bgr[y * pitch + 3 * x + 2]);
            EXPECT_EQ(rgb[y * pitch + 3 * x + 1], bgr[y * pitch + 3 * x + 1]);
        }
}

TEST(Vignet, OneSampleImageIsCorrectedWithinItsRows)
{
    // Rows of 5 one-byte samples are padded to 8; a guard follows the frame.
    const int w = 5, h = 3;
    const std::size_t pitch = imageRowPitch(w, 1, 1);
    // The fill value differs from both the input 100 and the result 218, so a write to the padding
    // or the guard shows up.
    std::vector<uint8_t> img(pitch * h + 16, 0xEE);
    for (int y = 0; y < h; ++y)
        std::fill_n(img.begin() + std::ptrdiff_t(y * pitch), w, uint8_t(100));
    std::vector<int32_t> map(std::size_t(w) * h, 0);
    const double gain[1] = {2.0};
    ApplyVignet(img.data(), w, h, 1, map.data(), gain, 1, 8, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[y * pitch + x], 218);  // as the grey pixel (100, 100, 100)
        for (std::size_t x = w; x < pitch; ++x)
            EXPECT_EQ(img[y * pitch + x], 0xEE);
    }
    for (std::size_t i = pitch * h; i < img.size(); ++i)
        EXPECT_EQ(img[i], 0xEE);
}

template <typename T> void bandsMatchWholeFrame(int comp, bool bgr, int bitdepth)
{
    const int w = 61, h = 43;
    VignetContext ctx;
    CalcVignet(ctx, 1.2, 0.1, w, h);
    auto t = ctx.current();
    auto whole = makeImage<T>(w, h, comp, 11, (1u << bitdepth) - 1);
    auto banded = whole;
    ApplyVignet(*t, whole.data(), w, 0, h, comp, bitdepth, bgr);
    const std::size_t pitch = imageRowPitch(w, comp, sizeof(T)) / sizeof(T);
    const int rows = h / 4;
    for (int b = 0; b < 4; ++b) {
        const int first = b * rows;
        // The last band takes the remainder: 43 rows give bands of 10, 10, 10 and 13.
        const int count = b == 3 ? h - first : rows;
        // The image pointer is already moved to the band, while first tells the function which
        // rows of the radius map belong to it. If 0 were passed, each band would be corrected like
        // the top of the frame.
        ApplyVignet(*t, banded.data() + first * pitch, w, first, count, comp, bitdepth, bgr);
    }
    EXPECT_EQ(banded, whole);
}

TEST(Vignet, FourBandsEqualOneBand)
{
    bandsMatchWholeFrame<uint8_t>(3, false, 8);
    bandsMatchWholeFrame<uint8_t>(4, true, 8);
    bandsMatchWholeFrame<uint16_t>(3, true, 12);
    bandsMatchWholeFrame<uint16_t>(1, false, 16);
}

TEST(Vignet, FrameNotMatchingTheTablesIsLeftAlone)
{
    VignetContext ctx;
    CalcVignet(ctx, 1.0, 0.0, 64, 48);
    auto t = ctx.current();
    auto img = makeImage<uint8_t>(32, 48, 3, 2, 255);
    const auto before = img;
    ApplyVignet(*t, img.data(), 32, 0, 48, 3, 8, false);  // narrower frame
    EXPECT_EQ(img, before);
    auto tall = makeImage<uint8_t>(64, 10, 3, 2, 255);
    const auto tallBefore = tall;
    // Rows 40 to 49 run past the 48 rows of the map. The whole band is left alone, including rows
    // 40 to 47, which the map does cover.
    ApplyVignet(*t, tall.data(), 64, 40, 10, 3, 8, false);  // rows past the map
    EXPECT_EQ(tall, tallBefore);
}

TEST(Vignet, RebuildOnAnotherThreadNeverTearsAFramesTables)
{
    const int w = 48, h = 32;
    VignetContext ctx;
    CalcVignet(ctx, 1.5, 0.0, w, h);
    const auto original = makeImage<uint8_t>(w, h, 3, 17, 255);
    // The two possible results, one for each strength the setter thread switches between. A frame
    // that mixed gains from both sets would match neither.
    auto strong = original, weak = original;
    ApplyVignet(*ctx.current(), strong.data(), w, 0, h, 3, 8, false);
    CalcVignet(ctx, 0.3, 0.0, w, h);
    ApplyVignet(*ctx.current(), weak.data(), w, 0, h, 3, 8, false);

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 200; ++i)
            CalcVignet(ctx, i % 2 ? 1.5 : 0.3, 0.0, w, h);
        done = true;
    });
    // The body runs at least once, so one frame is checked even if the setter finishes first.
    do {
        // A frame takes one set and uses it for all its bands.
        const auto tables = ctx.current();
        auto img = original;
        for (int band = 0; band < 4; ++band)
            ApplyVignet(*tables, img.data() + band * (h / 4) * imageRowPitch(w, 3, 1), w, band * (h / 4), h / 4, 3, 8,
                        false);
        ASSERT_TRUE(img == strong || img == weak);
    } while (!done);
    setter.join();
}

}  // namespace
}  // namespace pharnox
