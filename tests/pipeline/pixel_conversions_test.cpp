// Tests of the YUV converters, the crop to a region, the identity test and
// the camera histogram hand-over.
#include "pipeline/pixel_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace pharnox {
namespace {

TEST(YuvToRgb, StudioRangeBlackAndWhite)
{
    struct Case {
        uint8_t luma;
        uint8_t chroma;
        uint8_t out;
    } cases[] = {{16, 128, 0}, {235, 128, 254}, {0, 128, 0}, {255, 128, 255}};
    for (const Case& c : cases) {
        const uint8_t vuyy[4] = {c.chroma, c.chroma, c.luma, c.luma};
        const uint8_t uyvy[4] = {c.chroma, c.luma, c.chroma, c.luma};
        for (const uint8_t* src : {vuyy, uyvy}) {
            uint8_t out[6];
            if (src == vuyy)
                VuyyToRgb(src, out, 2, 1);
            else
                UyvyToRgb(src, out, 2, 1);
            for (uint8_t v : out)
                EXPECT_EQ(v, c.out) << "luma " << int(c.luma);
        }
    }
}

TEST(YuvToRgb, ByteOrderOfThePair)
{
    // VUYY: Cr, Cb, Y of the second pixel, Y of the first. Strong red.
    const uint8_t vuyy[4] = {240, 128, 16, 81};
    uint8_t out[6];
    VuyyToRgb(vuyy, out, 2, 1);
    // First pixel Y 81: luma 75; red 75 + trunc(1.596 x 112) = 253; blue 75.
    EXPECT_EQ(out[0], 75);
    EXPECT_EQ(out[2], 253);
    EXPECT_EQ(out[1], 0);        // clamped: 75 - trunc(0.813 x 112) is below 0
    EXPECT_EQ(out[3], 0);        // second pixel: black luma, blue 0
    EXPECT_EQ(out[5], 178);      // 0 + 178, red channel of the second pixel

    const uint8_t uyvy[4] = {128, 81, 240, 16};
    uint8_t out2[6];
    UyvyToRgb(uyvy, out2, 2, 1);
    EXPECT_EQ(std::memcmp(out, out2, 6), 0);
}

TEST(YuvToRgb, OddPixelCountLeavesTheLastPixel)
{
    const uint8_t src[8] = {128, 128, 16, 16, 128, 128, 235, 235};
    std::vector<uint8_t> out(9, 0xAB);
    VuyyToRgb(src, out.data(), 3, 1);  // one pair only
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[6], 0xAB);
    std::vector<uint8_t> none(6, 0xAB);
    VuyyToRgb(src, none.data(), 1, 1);
    EXPECT_EQ(none, std::vector<uint8_t>(6, 0xAB));
}

TEST(CropToRoi, MovesRowsAndTheTrailingBlock)
{
    // 6 x 4 frame of 2 bytes a pixel, byte value = its offset; 5-byte trailer.
    const int fw = 6, fh = 4, bpp = 2;
    const std::size_t frame = std::size_t(fw) * fh * bpp;
    std::vector<uint8_t> buf(frame + 5);
    std::iota(buf.begin(), buf.end(), uint8_t(0));
    ASSERT_TRUE(CropToRoi(buf.data(), fw, fh, 3, 2, 2, 1, bpp, 5));
    const std::vector<uint8_t> rows = {16, 17, 18, 19, 20, 21, 28, 29, 30, 31, 32, 33};
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 12), rows);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buf[12 + i], frame + i);

    // A region as wide as the frame at the origin keeps its rows in place.
    std::iota(buf.begin(), buf.end(), uint8_t(0));
    ASSERT_TRUE(CropToRoi(buf.data(), fw, fh, fw, 2, 0, 0, bpp, 5));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(buf[i], i);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buf[24 + i], frame + i);
}

TEST(CropToRoi, RefusesRegionsOutsideTheFrame)
{
    std::vector<uint8_t> buf(64, 1);
    EXPECT_FALSE(CropToRoi(buf.data(), 4, 4, 3, 2, 2, 0, 1, 0));
    EXPECT_FALSE(CropToRoi(buf.data(), 4, 4, 2, 2, 0, 3, 1, 0));
    EXPECT_FALSE(CropToRoi(buf.data(), 4, 4, 2, 2, -1, 0, 1, 0));
    EXPECT_FALSE(CropToRoi(buf.data(), 4, 4, 0, 2, 0, 0, 1, 0));
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 1));
}

TEST(IsIdentityMatrix, ToleranceIsTwoToTheMinus23)
{
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(IsIdentityMatrix(m));
    m[4] = 1 + 1e-7;
    EXPECT_TRUE(IsIdentityMatrix(m));
    m[4] = 1 - 1e-6;
    EXPECT_FALSE(IsIdentityMatrix(m));
    m[4] = 1;
    m[2] = 1e-6;
    EXPECT_FALSE(IsIdentityMatrix(m));
    m[2] = std::nan("");
    EXPECT_FALSE(IsIdentityMatrix(m));
}

TEST(IspHistogramToFloat, ValidFlagDecides)
{
    std::vector<uint8_t> hist(kIspHistogramBytes, 0);
    for (int i = 0; i < 256; ++i) {
        const uint64_t v = uint64_t(i) * 1000 + (i == 255 ? (uint64_t(1) << 40) : 0);
        for (int b = 0; b < 8; ++b)
            hist[8 * i + b] = uint8_t(v >> (8 * b));
    }
    float l[256], r[256], g[256], b[256];
    std::fill(l, l + 256, -1.0f);
    std::fill(r, r + 256, -1.0f);
    std::fill(g, g + 256, -1.0f);
    std::fill(b, b + 256, -1.0f);
    IspHistogramToFloat(hist.data(), l, r, g, b);
    EXPECT_EQ(l[3], -1.0f);  // not valid: the arrays keep their content

    hist[kIspHistogramFlagOffset] = 1;
    IspHistogramToFloat(hist.data(), l, r, g, b);
    for (float* a : {l, r, g, b}) {
        EXPECT_EQ(a[3], 3000.0f);
        EXPECT_EQ(a[255], float(255000 + (uint64_t(1) << 40)));
    }
}

}  // namespace
}  // namespace pharnox
