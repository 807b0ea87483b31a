// Colour-filter-array conversion and channel copies of the primitive stand-ins.
#include "imaging/ipp/cfa_to_rgb.h"
#include "imaging/ipp/channel_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pharnox::ipp {
namespace {

// Row by row colour of each grid code: [grid][y & 1][x & 1], 0 R, 1 G, 2 B.
constexpr int kCells[4][2][2] = {{{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}};
// Larger than any value these tests expect as output, so a cell still holding it was not written.
constexpr uint16_t kCanary = 0xFFFF;

// The raw samples are packed without padding; only the destination has a step wider than its
// pixels.
struct Frame {
    int w, h, step;  // step in samples, with padding after each row
    std::vector<uint16_t> raw;
    std::vector<uint16_t> dst;
};

// Each destination row ends in two spare samples and eight more follow the last row, all set to
// the canary. For w = 8 the step is 26 samples, of which 24 are pixels.
Frame makeFrame(int w, int h)
{
    Frame f{w, h, 3 * w + 2, std::vector<uint16_t>(std::size_t(w) * h), {}};
    f.dst.assign(std::size_t(f.step) * h + 8, kCanary);
    return f;
}

// A frame whose every R site holds 1000, G 2000 and B 3000 must come out as
// (1000, 2000, 3000) at every pixel, borders included, whatever the grid.
TEST(CfaToRgbTest, ColoursLandWhereTheGridSaysOnEveryPixel)
{
    // Each colour is constant over the frame, so averaging sites of one colour returns that value,
    // while a site taken for the wrong colour shows at once.
    const uint16_t value[3] = {1000, 2000, 3000};
    for (int grid = 0; grid < 4; ++grid) {
        // 2 x 2 is the smallest frame, a single grid cell where every pixel is a border; the
        // others mix odd and even sides.
        for (auto [w, h] : {std::pair{8, 6}, {7, 5}, {2, 2}, {33, 3}}) {
            SCOPED_TRACE(testing::Message() << "grid " << grid << " " << w << "x" << h);
            Frame f = makeFrame(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    f.raw[y * w + x] = value[kCells[grid][y & 1][x & 1]];
            // Steps are in bytes and samples have two, hence the doubled widths.
            ASSERT_EQ(cfaToRgb(f.raw.data(), {0, 0, w, h}, {w, h}, 2 * w, f.dst.data(), 2 * f.step, grid, 0),
                      kStsNoErr);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(f.dst[y * f.step + 3 * x + k], value[k]) << x << "," << y << " sample " << k;
                EXPECT_EQ(f.dst[y * f.step + 3 * w], kCanary);  // row padding untouched
                EXPECT_EQ(f.dst[y * f.step + 3 * w + 1], kCanary);
            }
            // First sample behind the last row.
            EXPECT_EQ(f.dst[std::size_t(f.step) * h], kCanary);
        }
    }
}

// The same raw frame is converted once top-down and once bottom-up. For the second, the
// destination pointer is the start of the last row and the step is negative, so image row y ends
// up in buffer row h - 1 - y.
TEST(CfaToRgbTest, NegativeStepWritesRowsBottomUpAndTwelveBitsStayInRange)
{
    std::mt19937 rng(7);
    const int w = 37, h = 23;
    for (int grid = 0; grid < 4; ++grid) {
        Frame up = makeFrame(w, h), down = makeFrame(w, h);
        for (auto& v : up.raw)
            v = uint16_t(rng() % 4096);
        down.raw = up.raw;
        ASSERT_EQ(cfaToRgb(up.raw.data(), {0, 0, w, h}, {w, h}, 2 * w, up.dst.data(), 2 * up.step, grid, 0), kStsNoErr);
        ASSERT_EQ(cfaToRgb(down.raw.data(), {0, 0, w, h}, {w, h}, 2 * w, down.dst.data() + (h - 1) * down.step,
                           -2 * down.step, grid, 0),
                  kStsNoErr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x) {
                const uint16_t v = up.dst[y * up.step + x];
                // Interpolation must not overshoot the 12-bit input range; this also rules out a
                // pixel left at the canary.
                ASSERT_LE(v, 4095);
                ASSERT_EQ(down.dst[(h - 1 - y) * down.step + x], v);
            }
        EXPECT_EQ(down.dst[std::size_t(down.step) * h], kCanary);
    }
}

TEST(CfaToRgbTest, RefusesWhatItCannotConvert)
{
    uint8_t raw[16] = {}, dst[64] = {};
    // One column is too narrow to hold a grid cell.
    EXPECT_EQ(cfaToRgb(raw, {0, 0, 1, 4}, {1, 4}, 1, dst, 3, 0, 0), kStsSizeErr);
    // The rectangle has four rows but the size has only three.
    EXPECT_EQ(cfaToRgb(raw, {0, 0, 4, 4}, {4, 3}, 4, dst, 12, 0, 0), kStsSizeErr);
    // Grid codes run from 0 to 3.
    EXPECT_EQ(cfaToRgb(raw, {0, 0, 4, 4}, {4, 4}, 4, dst, 12, 4, 0), kStsBadArgErr);
    // Four RGB pixels need 12 bytes in a row, more than the step of 8.
    EXPECT_EQ(cfaToRgb(raw, {0, 0, 4, 4}, {4, 4}, 4, dst, 8, 0, 0), kStsStepErr);
    // The cast selects the 8-bit form, which a bare nullptr could not.
    EXPECT_EQ(cfaToRgb(static_cast<const uint8_t*>(nullptr), {0, 0, 4, 4}, {4, 4}, 4, dst, 12, 0, 0), kStsNullPtrErr);
}

// Copies RGB to four samples and back. The RGB buffers have rows of 16 bytes for 15 bytes of
// pixels, the four-sample buffer has none to spare. The source counts from 0 to 47, so it never
// equals the fill values 0xAB and 0xCD.
TEST(ChannelCopyTest, ThreeToFourKeepsTheFourthSampleAndFourToThreeDropsIt)
{
    const int w = 5, h = 3;
    std::vector<uint8_t> three(16 * h), four(4 * w * h, 0xAB), back(16 * h, 0xCD);
    for (std::size_t i = 0; i < three.size(); ++i)
        three[i] = uint8_t(i);
    ASSERT_EQ(copyC3AC4(three.data(), 16, four.data(), 4 * w, {w, h}), kStsNoErr);
    ASSERT_EQ(copyAC4C3(four.data(), 4 * w, back.data(), 16, {w, h}), kStsNoErr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(four[(y * w + x) * 4 + k], three[y * 16 + 3 * x + k]);
                EXPECT_EQ(back[y * 16 + 3 * x + k], three[y * 16 + 3 * x + k]);
            }
            EXPECT_EQ(four[(y * w + x) * 4 + 3], 0xAB);
        }
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(back[y * 16 + 15], 0xCD);  // destination padding untouched

    // The 16-bit form also takes steps in bytes: 6 x w for three samples, 8 x w for four.
    std::vector<uint16_t> s16(3 * w * h, 4000), d16(4 * w * h, 7);
    ASSERT_EQ(copyC3AC4(s16.data(), 6 * w, d16.data(), 8 * w, {w, h}), kStsNoErr);
    // Index 3 is the fourth sample of pixel 0 and keeps its fill value; index 4 starts pixel 1 and
    // is copied.
    EXPECT_EQ(d16[3], 7);
    EXPECT_EQ(d16[4], 4000);
}

}  // namespace
}  // namespace pharnox::ipp
