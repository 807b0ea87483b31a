// Unsharp mask: the own blur's known answer, threshold and strength through
// the whole stage, the fourth sample on every path, the fallback when the
// primitives' filter cannot be set up, and the Gaussian stand-in's border.
#include "imaging/unsharp_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/image_transforms.h"
#include "imaging/ipp/gaussian_filter.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

// Sets everything but the bit depth, so tests with 16-bit samples assign that separately. The
// maximum size is set to the frame size used by the test.
template <typename T> void configure(UsmContext<T>& ctx, int strength, int radius, int threshold, int comp, bool ipp,
                                     bool simd, int w, int h)
{
    ctx.strength = strength;
    ctx.radius = radius;
    ctx.threshold = threshold;
    ctx.comp = uint8_t(comp);
    ctx.ipp = ipp;
    ctx.simd = simd;
    ctx.MaxWidth = uint32_t(w);
    ctx.MaxHeight = uint32_t(h);
}

template <typename T> std::vector<T> randomImage(int w, int h, int comp, uint32_t seed, unsigned maxValue)
{
    // samplePitch counts samples, not bytes, and includes the row padding. The padding gets random
    // values too, so comparing whole vectors also shows whether it was written to.
    std::vector<T> img(samplePitch<T>(std::size_t(comp) * w) * h);
    std::mt19937 rng(seed);
    for (auto& v : img)
        v = T(rng() % (maxValue + 1));
    return img;
}

TEST(BlurGauss, RadiusOneSpreadsASinglePixel)
{
    const int w = 7, h = 7;  // rows padded to 8 bytes
    std::vector<uint8_t> src(8 * h, 0), work(8 * h, 0), dst(8 * h, 0);
    src[3 * 8 + 3] = 200;
    // The horizontal pass writes to work and the vertical pass reads it to fill dst, with weights
    // 1/4, 1/2, 1/4. The bright 200 becomes 100 with 50 on either side, then 100 / 2 = 50 in the
    // centre and 50 / 4 = 12.5 at the corners.
    BlurGauss<uint8_t, 1>(src.data(), dst.data(), work.data(), 1, w, h, 3);
    EXPECT_EQ(work[3 * 8 + 3], 100);
    EXPECT_EQ(work[3 * 8 + 2], 50);
    EXPECT_EQ(work[3 * 8 + 4], 50);
    EXPECT_EQ(dst[3 * 8 + 3], 50);
    for (int at : {2 * 8 + 3, 4 * 8 + 3, 3 * 8 + 2, 3 * 8 + 4})
        EXPECT_EQ(dst[at], 25);
    for (int at : {2 * 8 + 2, 2 * 8 + 4, 4 * 8 + 2, 4 * 8 + 4})
        EXPECT_EQ(dst[at], 13);  // 12.5 rounded up
    EXPECT_EQ(dst[1 * 8 + 3], 0);
}

// The own blur rule pixel by pixel: taps inside the image, renormalised.
template <typename T>
std::vector<T> referenceBlur(const std::vector<T>& src, int spp, int channels, int w, int h, int k)
{
    std::vector<double> weights(k);
    if (k == 3)
        weights = {0.25, 0.5, 0.25};
    else if (k == 5)
        weights = {0.0625, 0.25, 0.375, 0.25, 0.0625};
    else {
        // Sigma grows with the kernel: k = 9 gives (4 - 1) * 0.3 + 0.8 = 1.7 and k = 21 gives 3.5.
        // The weights are then scaled to sum to 1. Sizes 3 and 5 use the fixed binomial weights
        // above instead.
        const double c = (k - 1) / 2.0, sigma = ((k - 1) * 0.5 - 1) * 0.3 + 0.8;
        double sum = 0;
        for (int i = 0; i < k; ++i)
            sum += weights[i] = std::exp(-(i - c) * (i - c) / (2 * sigma * sigma));
        for (auto& x : weights)
            x /= sum;
    }
    const int r = k / 2;
    const std::size_t pitch = samplePitch<T>(std::size_t(spp) * w);
    auto pass = [&](const std::vector<T>& in, bool horizontal) {
        std::vector<T> out(in.size(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    double sum = 0, wsum = 0;
                    for (int i = 0; i < k; ++i) {
                        const int xx = horizontal ? x + i - r : x, yy = horizontal ? y : y + i - r;
                        // Taps outside the image are dropped and the rest are divided by their own
                        // sum. In the first column with k = 3, the weights 0.5 and 0.25 become 2/3
                        // and 1/3, so a flat image stays flat up to its border.
                        if (xx < 0 || xx >= w || yy < 0 || yy >= h)
                            continue;
                        sum += weights[i] * double(in[yy * pitch + xx * spp + c]);
                        wsum += weights[i];
                    }
                    // Each pass rounds to the sample type, so the vertical pass works on rounded
                    // values. Keeping fractions between the passes could give results that differ
                    // by one from the blur under test.
                    out[y * pitch + x * spp + c] = T(sum / wsum + 0.5);
                }
        return out;
    };
    return pass(pass(src, true), false);
}

template <typename T> void blurMatchesReference(int spp, int k, int w, int h)
{
    SCOPED_TRACE(testing::Message() << "spp " << spp << " k " << k << " " << w << "x" << h << " bytes " << sizeof(T));
    const auto src = randomImage<T>(w, h, spp, uint32_t(k * 31 + spp), sizeof(T) == 1 ? 255 : 65535);
    std::vector<T> work(src.size(), 0), dst(src.size(), 0);
    // Images with four samples per pixel blur only the first three. As dst starts at zero, the
    // check below can demand that the fourth sample is still 0, meaning that the blur did not
    // write it.
    const int channels = spp == 1 ? 1 : 3;
    if (channels == 1)
        BlurGauss<T, 1>(src.data(), dst.data(), work.data(), spp, w, h, k);
    else
        BlurGauss<T, 3>(src.data(), dst.data(), work.data(), spp, w, h, k);
    const auto expected = referenceBlur(src, spp, channels, w, h, k);
    const std::size_t pitch = samplePitch<T>(std::size_t(spp) * w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const std::size_t at = y * pitch + x * spp + c;
                ASSERT_EQ(dst[at], c < channels ? expected[at] : T(0)) << x << "," << y << "," << c;
            }
}

TEST(BlurGauss, EqualsThePerPixelRule)
{
    // With k = 21 the radius of 10 is larger than the 7-pixel width and the 9-row height used
    // below, so taps fall off both sides of the image at once.
    for (int k : {3, 5, 9, 21})
        for (int spp : {1, 3, 4}) {
            blurMatchesReference<uint8_t>(spp, k, 301, 23);
            blurMatchesReference<uint16_t>(spp, k, 97, 9);
            blurMatchesReference<uint8_t>(spp, k, 7, 30);  // narrower than the kernel
        }
}

TEST(ApplyUSM, StrengthZeroChangesAndAllocatesNothing)
{
    UsmContext<uint8_t> ctx;
    configure(ctx, 0, 2, 0, 3, true, true, 16, 8);
    auto img = randomImage<uint8_t>(16, 8, 3, 1, 255);
    const auto before = img;
    ApplyUSM(ctx, img.data(), 16, 8);
    EXPECT_EQ(img, before);
    // The working buffers are not set up in advance: with strength 0 the call returns before it
    // sizes any of them.
    EXPECT_TRUE(ctx.UsmSource.empty());
    EXPECT_TRUE(ctx.UsmBlur.empty());
    EXPECT_TRUE(ctx.UsmWork.empty());
    EXPECT_TRUE(ctx.UsmGaussSpec.empty());
}

// A bright pixel v over a background of 100 in a one-sample image: with the
// own radius-1 blur its difference from the blur is 10 for v = 114 and 11 for
// v = 115; every other pixel differs by at most 3.
TEST(ApplyUSM, ThresholdKeepsTenAndSharpensEleven)
{
    for (bool simd : {false, true}) {
        // For 114 the passes give 107, then 103.5 rounded to 104, a difference of 10, which does
        // not exceed the threshold. For 115 they give 107.5 rounded to 108, then 104, a difference
        // of 11. Strength 100 adds that difference once: 115 + 11 = 126.
        for (auto [v, expected] : {std::pair{114, 114}, std::pair{115, 126}}) {
            SCOPED_TRACE(testing::Message() << "simd " << simd << " v " << v);
            UsmContext<uint8_t> ctx;
            configure(ctx, 100, 1, 10, 1, false, simd, 9, 9);
            // Rows of 9 one-byte samples are padded to 12, hence the 12 in the indices here and
            // below.
            std::vector<uint8_t> img(12 * 9, 100);
            img[4 * 12 + 4] = uint8_t(v);
            auto before = img;
            ApplyUSM(ctx, img.data(), 9, 9);
            before[4 * 12 + 4] = uint8_t(expected);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 9; ++x)
                    EXPECT_EQ(img[y * 12 + x], before[y * 12 + x]) << x << "," << y;
        }
    }
}

TEST(ApplyUSM, UniformImageUnchangedAndTwelveBitClamp)
{
    UsmContext<uint16_t> ctx;
    configure(ctx, 500, 3, 0, 3, false, false, 11, 6);
    ctx.bitdepth = 12;
    std::vector<uint16_t> img(samplePitch<uint16_t>(33) * 6, 2000);
    const auto before = img;
    ApplyUSM(ctx, img.data(), 11, 6);
    // A flat image equals its blur even at the border, because the blur renormalises there.
    // Otherwise the border would show a difference, and strength 500 would enlarge it fivefold.
    EXPECT_EQ(img, before);

    img.assign(img.size(), 0);
    img[3 * samplePitch<uint16_t>(33) + 15] = 4000;  // one bright green sample
    ApplyUSM(ctx, img.data(), 11, 6);
    // The bright sample plus five times its difference from the blur goes far beyond the range.
    // The result stops at 4095, the 12-bit maximum, although the sample type could hold 65535.
    EXPECT_EQ(img[3 * samplePitch<uint16_t>(33) + 15], 4095);
}

template <typename T> void fourthSampleKept(bool ipp, bool simd)
{
    SCOPED_TRACE(testing::Message() << "ipp " << ipp << " simd " << simd << " bytes " << sizeof(T));
    const int w = 37, h = 13;  // 37 x 4 samples: the vector body and the scalar tail
    UsmContext<T> ctx;
    configure(ctx, 300, 2, 3, 4, ipp, simd, w, h);
    ctx.bitdepth = sizeof(T) == 1 ? 8 : 12;
    auto img = randomImage<T>(w, h, 4, 4, sizeof(T) == 1 ? 255 : 4095);
    const auto before = img;
    ApplyUSM(ctx, img.data(), w, h);
    int changed = 0;
    for (std::size_t i = 0; i < img.size(); ++i) {
        // The flat index works because rows of four samples per pixel need no padding, so every
        // fourth element of the buffer is a fourth sample.
        if (i % 4 == 3)
            ASSERT_EQ(img[i], before[i]) << i;
        else
            changed += img[i] != before[i];
    }
    // Without this check the test would also pass if the stage did nothing at all.
    EXPECT_GT(changed, 0);
}

TEST(ApplyUSM, FourthSampleUnchangedOnEveryPath)
{
    for (bool ipp : {false, true})
        for (bool simd : {false, true}) {
            fourthSampleKept<uint8_t>(ipp, simd);
            fourthSampleKept<uint16_t>(ipp, simd);
        }
}

TEST(ApplyUSM, VectorCombineEqualsScalarRule)
{
    if (!plat::cpuFeatures().avx2)
        GTEST_SKIP() << "no AVX2";
    for (int comp : {1, 3, 4}) {
        UsmContext<uint8_t> scalar, vector;
        // Both contexts use the own blur, so the blurred input is the same and only the step that
        // combines it with the source differs.
        configure(scalar, 250, 2, 5, comp, false, false, 45, 7);
        configure(vector, 250, 2, 5, comp, false, true, 45, 7);
        auto a = randomImage<uint8_t>(45, 7, comp, 12, 255);
        auto b = a;
        ApplyUSM(scalar, a.data(), 45, 7);
        ApplyUSM(vector, b.data(), 45, 7);
        // Read straight after the vector call, since it reports the form used last. Without it a
        // silent fall back to scalar code would compare that code with itself.
        EXPECT_EQ(lastKernelForm(), KernelForm::kAvx2);
        const std::size_t pitch = samplePitch<uint8_t>(std::size_t(comp) * 45);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 45 * comp; ++x)
                ASSERT_EQ(a[y * pitch + x], b[y * pitch + x]) << comp << " " << x << "," << y;
    }
}

TEST(ApplyUSM, FailedFilterSetUpFallsBackToTheOwnBlur)
{
    for (auto failure : {ipp::kGaussianFailSize, ipp::kGaussianFailInit}) {
        SCOPED_TRACE(int(failure));
        auto original = randomImage<uint8_t>(23, 9, 3, 21, 255);
        UsmContext<uint8_t> own;
        configure(own, 200, 2, 0, 3, false, false, 23, 9);
        auto expected = original;
        ApplyUSM(own, expected.data(), 23, 9);

        UsmContext<uint8_t> ctx;
        configure(ctx, 200, 2, 0, 3, true, false, 23, 9);
        ipp::forceGaussianFailureForTest(failure);
        // The second frame meets the same forced failure with a context that has already failed
        // once, and must still give the own blur's result.
        for (int frame = 0; frame < 2; ++frame) {
            auto img = original;
            ApplyUSM(ctx, img.data(), 23, 9);
            EXPECT_EQ(img, expected);
        }
        // The forced failure stays in force until it is reset, as both frames show. The loop above
        // uses EXPECT, which does not return early, so this line is reached even after a mismatch
        // and later tests are not affected.
        ipp::forceGaussianFailureForTest(ipp::kGaussianFailNone);
        EXPECT_TRUE(ctx.UsmGaussSpec.empty());
        // Once the filter can be set up it takes over again.
        ctx.radius = 3;
        auto img = original;
        ApplyUSM(ctx, img.data(), 23, 9);
        EXPECT_FALSE(ctx.UsmGaussSpec.empty());
    }
}

TEST(GaussianFilter, ReplicatesTheEdge)
{
    int specSize = 0, bufferSize = 0;
    const ipp::Size roi{8, 3};
    // The order matters: the query yields the two sizes, the set-up fills a spec of that size, and
    // the filter then needs that spec and the buffer.
    ASSERT_EQ(ipp::filterGaussianGetBufferSize(roi, 3, ipp::kDataType8u, 1, &specSize, &bufferSize), ipp::kStsNoErr);
    std::vector<uint8_t> spec(specSize), buffer(bufferSize);
    ASSERT_EQ(ipp::filterGaussianInit(roi, 3, 0.8f, ipp::kBorderRepl, ipp::kDataType8u, 1, spec.data(), buffer.data()),
              ipp::kStsNoErr);
    // Every row 0 ... 0 255; the rows above and below repeat it.
    std::vector<uint8_t> src(8 * 3, 0), dst(8 * 3, 0);
    for (int y = 0; y < 3; ++y)
        src[y * 8 + 7] = 255;
    ASSERT_EQ(ipp::filterGaussianBorderC1(src.data(), 8, dst.data(), 8, roi, 0, spec.data(), buffer.data()),
              ipp::kStsNoErr);
    // The three-tap weights for sigma 0.8 come to about 0.522 in the centre and 0.239 on each
    // side. The last pixel becomes 255 * 0.761, or 194, since the repeated edge adds one side
    // weight. Renormalising, as the own blur does, would give 175. The pixel before it gets 61.
    const float e = std::exp(-1.0f / (2.0f * 0.8f * 0.8f));
    const float side = e / (1.0f + 2.0f * e), centre = 1.0f / (1.0f + 2.0f * e);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(dst[y * 8 + 7], uint8_t(std::floor(255.0f * (centre + side) + 0.5f)));  // the edge repeats 255
        EXPECT_EQ(dst[y * 8 + 6], uint8_t(std::floor(255.0f * side + 0.5f)));
        EXPECT_EQ(dst[y * 8 + 0], 0);
    }
    // A region larger than the filter set-up's is refused.
    EXPECT_EQ(ipp::filterGaussianBorderC1(src.data(), 8, dst.data(), 8, {8, 4}, 0, spec.data(), buffer.data()),
              ipp::kStsSizeErr);
}

}  // namespace
}  // namespace pharnox
