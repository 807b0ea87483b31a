// Tests of the Bayer phase of a window, packed-raw unpacking, the signed
// shift, LUT downsampling, Gaussian weights and the clarity measure.
#include "pipeline/image_measures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Walks the four mosaic phases through 16 window offsets and compares the channel table of the
// returned phase with the frame's own table read from the shifted position.
TEST(BayerPhaseAt, AgreesWithThePhaseTablesAndUndoesItsShifts)
{
    // Each phase owns four entries, with the row in bit 0 and the column in bit 1 of the index.
    const PhaseChannelTable t = makePhaseChannelTable(false);
    for (uint8_t p = 0; p < 4; ++p) {
        // Offsets up to 3 cover each parity twice, so a result that depended on more than the
        // lowest bit of x or y would show.
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                const uint8_t q = BayerPhaseAt(p, x, y);
                // The window's colours are the frame's colours from (x, y) on.
                for (uint32_t r = 0; r < 2; ++r)
                    for (uint32_t c = 0; c < 2; ++c)
                        EXPECT_EQ(t[4 * q + r + 2 * c], t[4 * p + ((r + y) & 1) + 2 * ((c + x) & 1)])
                            << int(p) << " at " << x << ", " << y;
            }
        }
        // A one-row or one-column shift applied twice gives the phase back.
        EXPECT_EQ(BayerPhaseAt(BayerPhaseAt(p, 0, 1), 0, 1), p);
        EXPECT_EQ(BayerPhaseAt(BayerPhaseAt(p, 1, 0), 1, 0), p);
        EXPECT_EQ(BayerPhaseAt(p, 2, 2), p);
    }
    EXPECT_EQ(BayerPhaseAt(0, 1, 1), 3);
    EXPECT_EQ(BayerPhaseAt(2, 2, 2), 2);
    // Three columns act as one. In table order, down the columns, RGGB is R, G, G, B; swapping its
    // two columns gives G, B, R, G.
    EXPECT_EQ(BayerPhaseAt(kPhaseRggb, 3, 0), kPhaseGbrg);
    EXPECT_EQ(BayerPhaseAt(4, 1, 1), 4);                    // mono stays mono
}

TEST(UnpackRaw, PackedGroupsGiveTheirSamples)
{
    // Unpacking is done in place, so the buffer has the unpacked size, 8 bytes, while the packed
    // data fills only the first 6.
    std::vector<uint8_t> b(8, 0);
    const uint8_t raw12[] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56};
    std::memcpy(b.data(), raw12, 6);
    UnpackRaw12(b.data(), 0, 2, 2);
    uint16_t s[4];
    std::memcpy(s, b.data(), 8);
    // The middle byte of each group is shared: 0xCD gives its low half to the top of the first
    // sample (0xD, 0xAB) and its high half to the bottom of the second (0xEF, 0xC).
    EXPECT_EQ(s[0], 0xDAB);
    EXPECT_EQ(s[1], 0xEFC);
    EXPECT_EQ(s[2], 0x412);
    EXPECT_EQ(s[3], 0x563);

    // Five bytes form one 40-bit number, highest byte first, with sample 0 in its lowest ten bits.
    // Each case sets one sample to full scale: 0xFF, 0xC0 at the front are the top ten bits, hence
    // sample 3.
    struct Case {
        uint8_t in[5];
        uint16_t out[4];
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x03, 0xFF}, {0x3FF, 0, 0, 0}},
        {{0xFF, 0xC0, 0x00, 0x00, 0x00}, {0, 0, 0, 0x3FF}},
        {{0x00, 0x3F, 0xF0, 0x00, 0x00}, {0, 0, 0x3FF, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(8, 0xEE);
        std::memcpy(buf.data(), c.in, 5);
        UnpackRaw10(buf.data(), 0, 4, 1);
        uint16_t out[4];
        std::memcpy(out, buf.data(), 8);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(out[j], c.out[j]) << "sample " << j;
    }
}

// A frame of w x h samples packed, followed by its trailer at the 16-byte
// boundary, unpacks to the samples with the trailer right behind them.
TEST(UnpackRaw, WholeFrameFromTheEndWithTrailer)
{
    // Sixty samples take 75 bytes at 10 bits and 90 at 12, neither a multiple of 16, so the
    // trailer starts after padding, at 80 and 96.
    const int w = 12, h = 5;  // 60 samples
    const std::size_t n = std::size_t(w) * h;
    std::mt19937 rng(7);
    std::vector<uint16_t> expect10(n), expect12(n);
    for (std::size_t i = 0; i < n; ++i) {
        expect10[i] = uint16_t(rng() & 0x3FF);
        expect12[i] = uint16_t(rng() & 0xFFF);
    }
    const uint8_t trailer[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // Room for the unpacked samples and the trailer, since the trailer has to move from byte 80 to
    // byte 120 of the same buffer.
    std::vector<uint8_t> b10(2 * n + sizeof trailer, 0);
    // The inverse of the unpacking: four samples are gathered into 40 bits and written highest
    // byte first.
    for (std::size_t k = 0; k < n / 4; ++k) {
        uint64_t v = 0;
        for (int j = 0; j < 4; ++j)
            v |= uint64_t(expect10[4 * k + j]) << (10 * j);
        for (int i = 0; i < 5; ++i)
            b10[5 * k + i] = uint8_t(v >> (8 * (4 - i)));
    }
    ASSERT_EQ(packedRaw10Bytes(w, h), 80u);
    std::memcpy(b10.data() + 80, trailer, sizeof trailer);
    UnpackRaw10(b10.data(), sizeof trailer, w, h);
    EXPECT_EQ(std::memcmp(b10.data(), expect10.data(), 2 * n), 0);
    EXPECT_EQ(std::memcmp(b10.data() + 2 * n, trailer, sizeof trailer), 0);

    // The same samples run with the SIMD flag off and on, and both must match. The packed buffer
    // is rebuilt each time because unpacking overwrites it.
    for (bool simd : {false, true}) {
        updateLogFlags(simd ? kFlagSimdAllowed : 0, simd ? 0 : kFlagSimdAllowed);
        std::vector<uint8_t> b12(2 * n + sizeof trailer, 0);
        for (std::size_t k = 0; k < n / 2; ++k) {
            const uint16_t a = expect12[2 * k], c = expect12[2 * k + 1];
            b12[3 * k] = uint8_t(a);
            b12[3 * k + 1] = uint8_t((a >> 8) | ((c & 0xF) << 4));
            b12[3 * k + 2] = uint8_t(c >> 4);
        }
        ASSERT_EQ(packedRaw12Bytes(w, h), 96u);
        std::memcpy(b12.data() + 96, trailer, sizeof trailer);
        UnpackRaw12(b12.data(), sizeof trailer, w, h);
        EXPECT_EQ(std::memcmp(b12.data(), expect12.data(), 2 * n), 0) << "simd " << simd;
        EXPECT_EQ(std::memcmp(b12.data() + 2 * n, trailer, sizeof trailer), 0);
    }
    // The loop ends with the flag on, so this puts it back to the state of the first pass.
    updateLogFlags(0, kFlagSimdAllowed);
}

TEST(ShiftBits16, SignedShiftsAndFullWidth)
{
    // Positive shifts go left, negative ones right. int16_t(0xFFFC) is -4, so 0xFFF0 becomes
    // 0x0FFF. Distances of 16 or more give 0 and need their own handling, as C++ leaves shifting
    // an int by 30000 undefined.
    struct Case {
        int16_t shift;
        uint16_t in;
        uint16_t out;
    } cases[] = {
        {4, 0x0FFF, 0xFFF0}, {int16_t(0xFFFC), 0xFFF0, 0x0FFF}, {16, 0xFFFF, 0},  {-16, 0xFFFF, 0},
        {0, 0x1234, 0x1234}, {15, 0x0003, 0x8000},              {-15, 0x8000, 1}, {int16_t(-30000), 0xFFFF, 0},
    };
    for (bool simd : {false, true}) {
        for (const Case& c : cases) {
            // 3 x 2 samples: rows padded to 4 samples; the pad stays.
            std::vector<uint16_t> img = {c.in, c.in, c.in, 0xAAAA, c.in, c.in, c.in, 0xAAAA};
            shiftBits16Signed(img.data(), 3, 2, c.shift, simd);
            EXPECT_EQ(img, (std::vector<uint16_t>{c.out, c.out, c.out, 0xAAAA, c.out, c.out, c.out, 0xAAAA}))
                << "shift " << c.shift << " simd " << simd;
        }
    }
}

TEST(LutDownsample, IdentityAndRange)
{
    std::vector<uint16_t> id(65536);
    std::iota(id.begin(), id.end(), uint16_t(0));
    std::vector<uint16_t> out(65536, 0xBEEF);
    EXPECT_EQ(LutDownsample(out.data(), id.data(), 8), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(out[i], i);
    // The sentinel survives just past the end, so exactly the returned number of entries is
    // written.
    EXPECT_EQ(out[256], 0xBEEF);
    EXPECT_EQ(LutDownsample(out.data(), id.data(), 16), 65536u);
    EXPECT_EQ(out[65535], 65535);
    // Depths outside 1 to 16 report zero entries.
    EXPECT_EQ(LutDownsample(out.data(), id.data(), 0), 0u);
    EXPECT_EQ(LutDownsample(out.data(), id.data(), 17), 0u);
}

TEST(GaussianKernel, FixedRowsAndComputedWeights)
{
    double k[15];
    GaussianKernel(k, 3);
    EXPECT_DOUBLE_EQ(k[0], 0.25);
    EXPECT_DOUBLE_EQ(k[1], 0.5);
    EXPECT_DOUBLE_EQ(k[2], 0.25);
    // An even size has no middle, so the weights are lopsided, with the larger one at index n / 2.
    GaussianKernel(k, 2);
    EXPECT_DOUBLE_EQ(k[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(k[1], 2.0 / 3);
    // These sizes are checked by their properties: symmetry, a peak in the middle and a sum of
    // one. Size 15 fills the whole array.
    for (int n : {9, 15}) {
        GaussianKernel(k, n);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            sum += k[i];
            EXPECT_DOUBLE_EQ(k[i], k[n - 1 - i]);
            if (i != n / 2) {
                EXPECT_LT(k[i], k[n / 2]);
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(CalcClarityFactor, VarianceOfBrightness)
{
    // 8-bit, 2 x 2 rectangle 0, 0 / 10, 10 inside a 3 x 2 image (row pitch 4).
    const uint8_t img8[] = {0, 0, 99, 0, 10, 10, 99, 0};
    // The mean is 5 and each pixel is 5 away, so the variance is 25. The sum is divided by the 4
    // pixels, not by 3. The 99s lie outside the rectangle and would raise the result if read.
    EXPECT_DOUBLE_EQ(CalcClarityFactor(img8, 8, 3, 2, 0, 0, 2, 2), 25.0);
    const uint8_t flat[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_DOUBLE_EQ(CalcClarityFactor(flat, 8, 4, 4, 1, 1, 3, 3), 0.0);

    // 24-bit BGR: luma bytes per term; white is 254, black 0.
    std::vector<uint8_t> bgr(8 * 2, 0);  // 2 x 2 pixels, pitch 8
    std::memset(bgr.data(), 255, 6);      // first row white
    // Each term is truncated by itself: 149 + 76 + 29 = 254. Half the pixels are 254 and half 0,
    // so each is 127 from the mean.
    EXPECT_DOUBLE_EQ(CalcClarityFactor(bgr.data(), 24, 2, 2, 0, 0, 2, 2), 127.0 * 127.0);

    // 48-bit: three 16-bit samples.
    std::vector<uint16_t> wide(2 * 2 * 3, 0);
    for (int i = 0; i < 6; ++i)
        wide[i] = 1000;
    // Here the terms are added before a single truncation. The expected value uses the same
    // expression so that floating-point rounding cannot make the two differ.
    const double v = double(uint16_t(0.587 * 1000 + 0.299 * 1000 + 0.114 * 1000));
    EXPECT_DOUBLE_EQ(CalcClarityFactor(wide.data(), 48, 2, 2, 0, 0, 2, 2), (v / 2) * (v / 2));
}

// -1 can't be mistaken for a result, since a variance is never negative. The cases cover a null
// image, an unsupported depth, sides under 2 pixels and rectangles leaving the 8 x 8 image. With
// 0x7FFFFFFF, a 32-bit x + w would overflow and could pass a plain bounds check.
TEST(CalcClarityFactor, BadInputGivesMinusOne)
{
    const uint8_t img[64] = {};
    struct Case {
        const void* image;
        int bpp;
        int32_t x, y, w, h;
    } cases[] = {
        {nullptr, 8, 0, 0, 2, 2},    {img, 12, 0, 0, 2, 2},        {img, 8, 0, 0, 1, 2},
        {img, 8, 0, 0, 2, 1},        {img, 8, 7, 0, 2, 2},         {img, 8, 0, 7, 2, 2},
        {img, 8, -1, 0, 2, 2},       {img, 8, 0, -2, 2, 2},        {img, 8, 0x7FFFFFFF, 0, 2, 2},
        {img, 8, 0, 0, 0x7FFFFFFF, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcClarityFactor(c.image, c.bpp, 8, 8, c.x, c.y, c.w, c.h), -1.0)
            << c.bpp << " " << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

}  // namespace
}  // namespace pharnox
