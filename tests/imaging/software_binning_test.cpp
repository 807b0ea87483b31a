// Software binning: known answers of the three methods, output sizes, the
// cases left unchanged, and the in-place pass against an out-of-place reference.
#include "imaging/software_binning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Checks that SwBin merges each factor by factor block of samples into one and writes the result
// over the start of the same buffer. Small frames with answers worked out by hand pin the block
// layout, the clamping and the rounding, and swBinSize is checked on its own. The last test
// compares random frames with reference(), which writes to a second buffer and so never reads a
// sample it has already replaced. bytesOf and samplesOf carry 16-bit frames to and from the byte
// buffer that SwBin takes.
constexpr uint8_t kRaw8 = 0, kRaw12 = 2, kRaw16 = 4, kRgb888 = 8;

template <typename T> std::vector<uint8_t> bytesOf(const std::vector<T>& v)
{
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

template <typename T> std::vector<T> samplesOf(const std::vector<uint8_t>& b, std::size_t n)
{
    // The byte buffer must hold at least n samples; it may be longer, since the binned result
    // fills only its start.
    std::vector<T> v(n);
    std::memcpy(v.data(), b.data(), n * sizeof(T));
    return v;
}

// Out-of-place reference, straight from the block rule.
template <typename T>
std::vector<T> reference(const std::vector<T>& in, uint32_t w, uint32_t h, unsigned f, uint8_t method, int channels,
                         bool keepBayer, uint32_t maxValue)
{
    // Both sizes are even, so with keepBayer every output row i belongs to a full pair of rows and
    // the highest source row read is f * oh - 1, still inside the frame.
    const uint32_t ow = swBinSize(w, f), oh = swBinSize(h, f);
    std::vector<T> out(std::size_t(ow) * oh * channels);
    for (uint32_t i = 0; i < oh; ++i)
        for (uint32_t j = 0; j < ow; ++j)
            for (int c = 0; c < channels; ++c) {
                // Even 64 samples of 65535 add up to 4194240, so the sum cannot overflow 32 bits.
                uint32_t s = 0;
                for (unsigned u = 0; u < f; ++u)
                    for (unsigned v = 0; v < f; ++v) {
                        // With keepBayer, outputs come in 2 x 2 cells, and each sums samples two
                        // apart so that one mosaic colour stays together. For f = 2, output row 1
                        // reads source rows 1 and 3; without keepBayer it reads rows 2 and 3.
                        const std::size_t r = keepBayer ? 2 * f * (i / 2) + (i % 2) + 2 * u : f * i + u;
                        const std::size_t col = keepBayer ? 2 * f * (j / 2) + (j % 2) + 2 * v : f * j + v;
                        s += in[(r * w + col) * channels + c];
                    }
                // The plain sum is not limited here; the cast to T below wraps it, so four samples
                // of 200 in 8 bits give 800 - 768 = 32.
                uint32_t o = method == SwBinSum ? std::min(s, maxValue) : method == SwBinPlainSum ? s : s / (f * f);
                out[(std::size_t(i) * ow + j) * channels + c] = T(o);
            }
    return out;
}

TEST(SwBin, FourByFourFrameByMosaicAndByPlainBlocks)
{
    std::vector<uint8_t> bayer(16), plain(16);
    std::iota(bayer.begin(), bayer.end(), 0);
    std::iota(plain.begin(), plain.end(), 0);
    SwBin(bayer.data(), 4, 4, 2, SwBinSum, kRaw8, 1);
    SwBin(plain.data(), 4, 4, 2, SwBinSum, kRaw8, 0);
    // By mosaic, the first output is 0 + 2 + 8 + 10 = 20 and the second 1 + 3 + 9 + 11 = 24. By
    // plain blocks the first is 0 + 1 + 4 + 5 = 10.
    EXPECT_EQ(std::vector<uint8_t>(bayer.begin(), bayer.begin() + 4), (std::vector<uint8_t>{20, 24, 36, 40}));
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 4), (std::vector<uint8_t>{10, 18, 42, 50}));
    // Behind the output the input's bytes stay.
    EXPECT_EQ(std::vector<uint8_t>(bayer.begin() + 4, bayer.end()), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(SwBin, MethodsClampWrapAndAverage)
{
    struct Case {
        uint8_t format;
        uint16_t sample;
        unsigned f;
        uint8_t method;
        uint16_t expected;
    };
    const Case cases[] = {
        {kRaw8, 200, 2, SwBinSum, 255},        {kRaw8, 200, 2, SwBinPlainSum, 32},
        {kRaw8, 200, 2, SwBinAverage, 200},    {kRaw12, 4095, 2, SwBinSum, 4095},
        {kRaw12, 4095, 2, SwBinPlainSum, 16380}, {kRaw12, 4095, 2, SwBinAverage, 4095},
        {kRaw16, 65535, 2, SwBinSum, 65535},   {kRaw16, 65535, 2, SwBinPlainSum, 65532},
        {kRaw12, 65535, 2, SwBinSum, 4095},    // above the depth, still clamped to 12 bits
        {kRaw8, 200, 2, 0x41, 200},            // any other method byte averages
        {kRaw16, 65535, 8, SwBinAverage, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " method " << int(c.method));
        // Twice the factor is the smallest side that still gives output, one 2 x 2 cell. All
        // samples are equal, so checking the first output is enough.
        const uint32_t side = 2 * c.f;
        // Formats deeper than 8 bits hold two bytes a sample, so the frame is built as words and
        // passed as bytes.
        if (FormatBitDepth[c.format] > 8) {
            std::vector<uint16_t> frame(side * side, c.sample);
            std::vector<uint8_t> bytes = bytesOf(frame);
            SwBin(bytes.data(), side, side, uint8_t(c.f), c.method, c.format, 1);
            EXPECT_EQ(samplesOf<uint16_t>(bytes, 1)[0], c.expected);
        } else {
            std::vector<uint8_t> frame(side * side, uint8_t(c.sample));
            SwBin(frame.data(), side, side, uint8_t(c.f), c.method, c.format, 1);
            EXPECT_EQ(frame[0], c.expected);
        }
    }
}

TEST(SwBin, AverageRoundsDown)
{
    // Nine samples of a 3 x 3 plain block summing to 17.
    std::vector<uint8_t> frame(6 * 6, 0);
    const uint8_t block[9] = {1, 2, 3, 4, 5, 1, 1, 0, 0};
    for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v)
            frame[u * 6 + v] = block[u * 3 + v];
    // Plain blocks are needed here: the mosaic rule would take every second sample and miss most
    // of the block. 17 / 9 is 1.89, which must give 1 and not 2.
    SwBin(frame.data(), 6, 6, 3, SwBinAverage, kRaw8, 0);
    EXPECT_EQ(frame[0], 1);
}

TEST(SwBin, OutputSizeIsEven)
{
    // 1000 / 3 is 333, lowered to the even 332. Below twice the factor nothing is left: 9 / 5 is
    // 1, which becomes 0.
    EXPECT_EQ(swBinSize(1000, 3), 332u);
    EXPECT_EQ(swBinSize(750, 4), 186u);
    EXPECT_EQ(swBinSize(2 * 5 + 1, 5), 2u);
    EXPECT_EQ(swBinSize(2 * 5 - 1, 5), 0u);
}

TEST(SwBin, LeavesFrameUnchangedWhenNothingToBin)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> original(64 * 64 * 3);
    for (auto& b : original)
        b = uint8_t(rng());
    struct Case {
        uint8_t factor, format;
        uint32_t w, h;
    };
    // The first four factors lie outside 2 to 8; 0x12 shows that the whole byte counts, not just
    // its low digit 2. The next seven rows use formats that are not binned. In the last three a
    // side is too short: 7 / 4 and 15 / 8 both give 1, lowered to 0.
    const Case cases[] = {
        {0, kRaw8, 64, 64},  {1, kRaw8, 64, 64},  {9, kRaw8, 64, 64}, {0x12, kRaw8, 64, 64},
        {2, 5, 64, 64},      {2, 6, 64, 64},      {2, 7, 64, 64},     {2, 9, 64, 64},
        {2, 10, 64, 64},     {2, 11, 64, 64},     {2, 20, 64, 64},    {4, kRaw8, 7, 64},
        {4, kRgb888, 64, 7}, {8, kRaw12, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << int(c.factor) << " format " << int(c.format));
        std::vector<uint8_t> frame = original;
        SwBin(frame.data(), c.w, c.h, c.factor, SwBinSum, c.format, 1);
        EXPECT_EQ(frame, original);
    }
}

TEST(SwBin, InPlaceEqualsReferenceForEveryFactor)
{
    std::mt19937 rng(3);
    // Sides that do not divide evenly leave rows and columns out: 37 x 29 at factor 2 gives 18 x
    // 14, dropping one of each. None of the sizes shrinks to nothing at factor 8, so each
    // comparison has samples to look at.
    const uint32_t sizes[][2] = {{37, 29}, {64, 48}, {50, 33}};
    for (unsigned f = 2; f <= 8; ++f)
        for (const auto& size : sizes)
            for (uint8_t method : {uint8_t(SwBinSum), uint8_t(SwBinPlainSum), uint8_t(SwBinAverage)})
                for (int keep = 0; keep < 2; ++keep) {
                    const uint32_t w = size[0], h = size[1];
                    SCOPED_TRACE(testing::Message() << "f " << f << " " << w << "x" << h << " method "
                                                    << int(method) << " keep " << keep);
                    // RAW8
                    std::vector<uint8_t> raw8(std::size_t(w) * h);
                    for (auto& v : raw8)
                        v = uint8_t(rng());
                    std::vector<uint8_t> work = raw8;
                    SwBin(work.data(), w, h, uint8_t(f), method, kRaw8, uint8_t(keep));
                    auto expected8 = reference<uint8_t>(raw8, w, h, f, method, 1, keep, 255);
                    ASSERT_TRUE(std::equal(expected8.begin(), expected8.end(), work.begin()));
                    // Everything behind the output must still hold the input, so the pass may not
                    // use the rest of the frame as scratch space.
                    EXPECT_TRUE(std::equal(work.begin() + std::ptrdiff_t(expected8.size()), work.end(),
                                           raw8.begin() + std::ptrdiff_t(expected8.size())));
                    // RAW12, samples spread over the whole word
                    std::vector<uint16_t> raw12(std::size_t(w) * h);
                    for (auto& v : raw12)
                        v = uint16_t(rng());
                    std::vector<uint8_t> bytes = bytesOf(raw12);
                    SwBin(bytes.data(), w, h, uint8_t(f), method, kRaw12, uint8_t(keep));
                    // Bits above the depth are not masked off. The sum stops at 4095, but an
                    // average may exceed it: four words of 5000 average to 5000.
                    auto expected12 = reference<uint16_t>(raw12, w, h, f, method, 1, keep, 4095);
                    ASSERT_EQ(samplesOf<uint16_t>(bytes, expected12.size()), expected12);
                    // RGB888: the keep-Bayer flag does not matter
                    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
                    for (auto& v : rgb)
                        v = uint8_t(rng());
                    work = rgb;
                    SwBin(work.data(), w, h, uint8_t(f), method, kRgb888, uint8_t(keep));
                    // The reference gets false for both values of keep, as each RGB channel is
                    // binned in plain blocks.
                    auto expectedRgb = reference<uint8_t>(rgb, w, h, f, method, 3, false, 255);
                    ASSERT_TRUE(std::equal(expectedRgb.begin(), expectedRgb.end(), work.begin()));
                    EXPECT_TRUE(std::equal(work.begin() + std::ptrdiff_t(expectedRgb.size()), work.end(),
                                           rgb.begin() + std::ptrdiff_t(expectedRgb.size())));
                }
}

}  // namespace
}  // namespace pharnox
