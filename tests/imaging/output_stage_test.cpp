// Output transforms against a straightforward pixel-grid reference, the step
// order and stop test of ApplyOutput, the rotate buffer, and the overlay.
#include "imaging/output_stage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/exact_record.h"
#include "imaging/image_transforms.h"

namespace pharnox {
namespace {

// A logical image: grid[y][x] holds comp samples, rows in memory order.
template <typename T> struct Grid {
    int w, h, comp;
    std::vector<T> px;  // w * h * comp, no padding
    // Returns the first of the pixel's comp samples. With w = 5 and comp = 3, pixel (2, 1) starts
    // at (1 * 5 + 2) * 3 = 21.
    T* at(int x, int y) { return &px[(std::size_t(y) * w + x) * comp]; }
    const T* at(int x, int y) const { return &px[(std::size_t(y) * w + x) * comp]; }
};

template <typename T> Grid<T> randomGrid(int w, int h, int comp, uint32_t seed, unsigned maxValue)
{
    Grid<T> g{w, h, comp, std::vector<T>(std::size_t(w) * h * comp)};
    std::mt19937 rng(seed);
    for (auto& v : g.px)
        v = T(rng() % (maxValue + 1));
    return g;
}

// The kernel layout of a grid, with `extra` guard samples behind.
template <typename T> std::vector<T> toImage(const Grid<T>& g, std::size_t extra = 0, T fill = T(0xA5))
{
    // The pitch is at least the row length, and both the row padding and the guard samples keep
    // the fill value.
    const std::size_t pitch = samplePitch<T>(std::size_t(g.comp) * g.w);
    std::vector<T> img(pitch * g.h + extra, fill);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            for (int c = 0; c < g.comp; ++c)
                img[y * pitch + x * g.comp + c] = g.at(x, y)[c];
    return img;
}

// Reads back the pixels and drops padding and guard samples. After a quarter turn the caller has
// to pass width and height exchanged, since the pitch is worked out from the width.
template <typename T> Grid<T> fromImage(const std::vector<T>& img, int w, int h, int comp)
{
    Grid<T> g{w, h, comp, std::vector<T>(std::size_t(w) * h * comp)};
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comp; ++c)
                g.at(x, y)[c] = img[y * pitch + x * comp + c];
    return g;
}

// Maps each output position to its source position.
template <typename T, typename F> Grid<T> remap(const Grid<T>& in, int ow, int oh, F source)
{
    // The output takes its size from the input, so ow * oh must equal the input's pixel count, as
    // it does for mirrors and turns.
    Grid<T> out{ow, oh, in.comp, std::vector<T>(in.px.size())};
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            // Working backwards from the output writes each position exactly once, so no gaps can
            // arise.
            const auto [sx, sy] = source(x, y);
            std::copy_n(in.at(sx, sy), in.comp, out.at(x, y));
        }
    return out;
}

template <typename T> void transformsMatchReference(int comp, int w, int h)
{
    const Grid<T> g = randomGrid<T>(w, h, comp, 42, sizeof(T) == 1 ? 255 : 65535);
    auto mirrored = remap(g, w, h, [&](int x, int y) { return std::pair{w - 1 - x, y}; });
    auto flipped = remap(g, w, h, [&](int x, int y) { return std::pair{x, h - 1 - y}; });
    auto both = remap(g, w, h, [&](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
    // Quarter turn: source pixel (row i, column j) lands at row w - 1 - j, column i.
    auto quarter = remap(g, h, w, [&](int x, int y) { return std::pair{w - 1 - y, x}; });
    // The inverse of the quarter turn. For a 7 x 5 image, output (0, 0) comes from source (0, 4),
    // the first pixel of the last row.
    auto threeQuarter = remap(g, h, w, [&](int x, int y) { return std::pair{y, h - 1 - x}; });

    // Both settings of the flag must give the same picture.
    for (bool ipp : {false, true}) {
        SCOPED_TRACE(testing::Message() << "comp " << comp << " ipp " << ipp << ", " << w << " x " << h);
        auto img = toImage(g);
        MirrorImage<T>(kMirrorLeftRight, w, h, img.data(), comp, ipp);
        EXPECT_EQ(fromImage(img, w, h, comp).px, mirrored.px);
        img = toImage(g);
        MirrorImage<T>(kMirrorTopBottom, w, h, img.data(), comp, ipp);
        EXPECT_EQ(fromImage(img, w, h, comp).px, flipped.px);
        img = toImage(g);
        MirrorImage<T>(kMirrorLeftRight | kMirrorTopBottom, w, h, img.data(), comp, ipp);
        EXPECT_EQ(fromImage(img, w, h, comp).px, both.px);
        img = toImage(g);
        // With no direction set nothing may change, so the whole buffer is compared, padding
        // included.
        MirrorImage<T>(0, w, h, img.data(), comp, ipp);
        EXPECT_EQ(img, toImage(g));
    }
    auto img = toImage(g);
    // A half turn equals both mirrors together, so the same reference serves.
    RotateImage180(img.data(), w, h, comp);
    EXPECT_EQ(fromImage(img, w, h, comp).px, both.px);

    // The turned image needs pitch(comp x h) x w samples; a guard follows.
    const std::size_t turnedSamples = samplePitch<T>(std::size_t(comp) * h) * w;
    const std::size_t uprightSamples = samplePitch<T>(std::size_t(comp) * w) * h;
    // The turn is done in place, and the turned image can be the larger one because its rows are
    // padded anew. For 8-bit samples, one channel and 7 x 5, the upright image takes 8 * 5 = 40
    // samples and the turned one 8 * 7 = 56.
    const std::size_t size = std::max(turnedSamples, uprightSamples);
    std::vector<T> scratch(rotateScratchBytes<T>(w, h, comp) / sizeof(T));
    // The fill makes up the difference to size and adds eight guard samples, which start exactly
    // at index size.
    img = toImage(g, size - uprightSamples + 8);
    RotateImage90(img.data(), scratch.data(), w, h, comp);
    EXPECT_EQ(fromImage(img, h, w, comp).px, quarter.px);
    for (std::size_t i = size; i < img.size(); ++i)
        EXPECT_EQ(img[i], T(0xA5));
    // The image now has h columns and w rows, so the dimensions are passed exchanged.
    RotateImage270(img.data(), scratch.data(), h, w, comp);
    EXPECT_EQ(fromImage(img, w, h, comp).px, g.px);  // turned back

    img = toImage(g, size - uprightSamples);
    RotateImage270(img.data(), scratch.data(), w, h, comp);
    EXPECT_EQ(fromImage(img, h, w, comp).px, threeQuarter.px);
}

// The larger size turns in whole tiles, whole vector blocks and remainders
// of both, in every kernel form.
TEST(Transforms, MatchReferenceOnOddNonSquareImages)
{
    for (test::Form form : test::availableForms()) {
        // The scope object needs a name to live until the end of the loop body; a temporary would
        // be gone before the transforms run.
        const test::FormScope scope(form);
        SCOPED_TRACE(test::formName(form));
        for (auto [w, h] : {std::pair{7, 5}, {133, 70}})
            for (int comp : {1, 3, 4}) {
                transformsMatchReference<uint8_t>(comp, w, h);
                transformsMatchReference<uint16_t>(comp, w, h);
            }
    }
}

TEST(Transforms, HalfTurnOfThreeByThreeReadsBackwards)
{
    uint8_t img[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};  // rows padded to 4 bytes
    RotateImage180(img, 3, 3, 1);
    // Indices 3 and 7 are row padding and are left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>({img[0], img[1], img[2], img[4], img[5], img[6], img[8], img[9], img[10]}),
              (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// A 5 x 3 context whose stop flag belongs to the fixture, so a test can raise it after SetUp
// without touching the context.
struct OutputFixture : testing::Test {
    static constexpr int kW = 5, kH = 3;
    OutputContext<uint8_t> ctx;
    std::atomic<uint8_t> stop{0};
    void SetUp() override
    {
        ctx.width = kW;
        ctx.height = kH;
        ctx.MaxWidth = kW;
        ctx.MaxHeight = kH;
        ctx.StopRequest = &stop;
    }
};

TEST_F(OutputFixture, StepsRunInOrderMirrorPseudoNegativeRotate)
{
    PseudoContext pseudo;
    CalcPseudoLut<uint8_t>(pseudo, {24, 0, 0}, 3, 8);  // "Red": grey v becomes (v, 0, 0)
    ctx.pseudo = &pseudo;
    ctx.MirrorDirection = kMirrorLeftRight;
    ctx.PlFlags = kOutputNegative | kOutputRotate90;
    auto g = randomGrid<uint8_t>(kW, kH, 3, 5, 255);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            g.at(x, y)[1] = g.at(x, y)[2] = g.at(x, y)[0];  // grey pixels
    // The turned image needs more room than the upright one: 12 * 5 = 60 bytes against 16 * 3 =
    // 48. The extra samples provide it.
    std::vector<uint8_t> img = toImage(g, 64);
    ApplyOutput(ctx, img.data(), nullptr, kW, kH, true);

    auto mirrored = remap(g, kW, kH, [](int x, int y) { return std::pair{kW - 1 - x, y}; });
    // A grey of 40 becomes (40, 0, 0) and then (215, 255, 255). With the negative first it would
    // end as (215, 0, 0), so the result shows the order.
    for (std::size_t i = 0; i < mirrored.px.size(); i += 3) {
        mirrored.px[i] = uint8_t(255 - mirrored.px[i]);  // pseudo colour first, then the negative
        mirrored.px[i + 1] = mirrored.px[i + 2] = 255;
    }
    // The turn comes last; mirroring left to right after it would give a different picture.
    auto expected = remap(mirrored, kH, kW, [](int x, int y) { return std::pair{kW - 1 - y, x}; });
    EXPECT_EQ(fromImage(img, kH, kW, 3).px, expected.px);
}

TEST_F(OutputFixture, QuarterTurnWinsOverThreeQuarter)
{
    // With both flags set just one turn may run. If both did, they would cancel and leave the
    // picture upright.
    ctx.PlFlags = kOutputRotate90 | kOutputRotate270;
    auto g = randomGrid<uint8_t>(kW, kH, 3, 6, 255);
    auto img = toImage(g, 64);
    ApplyOutput(ctx, img.data(), nullptr, kW, kH, false);
    auto expected = remap(g, kH, kW, [](int x, int y) { return std::pair{kW - 1 - y, x}; });
    EXPECT_EQ(fromImage(img, kH, kW, 3).px, expected.px);
}

TEST_F(OutputFixture, StopRequestLeavesImageUntouched)
{
    ctx.MirrorDirection = 3;
    ctx.PlFlags = kOutputNegative | kOutputRotate180;
    // The flag is up before the call, so none of the requested steps may start.
    stop = 1;
    auto g = randomGrid<uint8_t>(kW, kH, 3, 8, 255);
    auto img = toImage(g);
    ApplyOutput(ctx, img.data(), nullptr, kW, kH, false);
    EXPECT_EQ(img, toImage(g));
}

TEST_F(OutputFixture, EightBitBuildRotatesSixteenBitStillsAndLeavesTheirColours)
{
    PseudoContext pseudo;
    CalcPseudoLut<uint8_t>(pseudo, {24, 0, 0}, 3, 8);
    ctx.pseudo = &pseudo;
    ctx.PlFlags = kOutputRotate270;
    auto g = randomGrid<uint16_t>(kW, kH, 3, 9, 65535);
    auto img = toImage(g, 64);
    // The buffer was sized for 8-bit samples first; a wide still needs twice that.
    uint8_t small[64] = {};
    // This call makes the context allocate its rotate buffer for the small sample size, which the
    // next call has to outgrow.
    ApplyOutput(ctx, small, nullptr, kW, kH, false);
    // The wide image goes in as the third argument. The pseudo colour table is set but must not be
    // applied to it, so the expected picture is turned and nothing more.
    ApplyOutput(ctx, nullptr, img.data(), kW, kH, false);
    auto expected = remap(g, kH, kW, [](int x, int y) { return std::pair{y, kH - 1 - x}; });
    EXPECT_EQ(fromImage(img, kH, kW, 3).px, expected.px);
    EXPECT_GE(ctx.RotateBufferBytes, rotateScratchBytes<uint16_t>(kW, kH, 3));
}

TEST_F(OutputFixture, NegativeSixteenBitUsesTheBitDepth)
{
    OutputContext<uint16_t> wide;
    wide.bitdepth = 12;
    wide.comp = 1;
    wide.PlFlags = kOutputNegative;
    uint16_t img[4] = {0, 0, 4000, 0};  // one-sample rows are padded to two samples
    // The negative is taken from the 12-bit maximum, so 4000 becomes 4095 - 4000 = 95. The second
    // row starts at index 2 because of the padding.
    ApplyOutput(wide, nullptr, img, 1, 2, true);
    EXPECT_EQ(img[0], 4095);
    EXPECT_EQ(img[2], 95);
}

TEST(AuxRect, BlinksInvertsAndKeepsFourthSample)
{
    OutputContext<uint8_t> ctx;
    ctx.comp = 4;
    ctx.AeRectPx = {1, 0, 3, 2};  // columns 1..2, picture rows 0..1
    const int w = 4, h = 3;
    std::vector<uint8_t> img(4 * w * h);
    // Multiplying by 7 gives each of the 48 bytes a different value modulo 256, so a misplaced
    // write is visible.
    for (std::size_t i = 0; i < img.size(); ++i)
        img[i] = uint8_t(i * 7);
    const auto original = img;
    std::vector<uint8_t> inverted = original;
    for (int y = 0; y < 2; ++y)
        for (int x = 1; x < 3; ++x)
            for (int c = 0; c < 3; ++c) {
                // Picture row 0 is memory row 2, so the first inverted byte is 2 * 16 + 4 = 36.
                // Four-sample pixels need no row padding here.
                const std::size_t at = std::size_t(h - 1 - y) * 4 * w + 4 * x + c;  // bottom-up rows
                inverted[at] = uint8_t(255 - original[at]);
            }
    // Counting calls from 0, calls 0 and 4 leave the image alone and the others draw.
    const bool draws[] = {false, true, true, true, false, true};
    for (bool draw : draws) {
        const auto before = img;
        DrawAuxRect(ctx, img.data(), w, h, false);
        if (!draw) {
            EXPECT_EQ(img, before);
        } else {
            // Drawing inverts the samples, so a second draw on the same buffer brings the original
            // back.
            EXPECT_EQ(img, before == original ? inverted : original);
        }
    }
    EXPECT_EQ(ctx.AuxRectFrameCount, 6u);
    // The counter stands at 6, a call that would draw, so it is the empty rectangle that keeps the
    // image unchanged.
    ctx.AeRectPx = {1, 2, 3, 2};  // top = bottom: counts, draws nothing
    const auto before = img;
    DrawAuxRect(ctx, img.data(), w, h, false);
    EXPECT_EQ(img, before);
    EXPECT_EQ(ctx.AuxRectFrameCount, 7u);
}

TEST(AuxRect, TopDownImagesAreMarkedAtTheirOwnRows)
{
    OutputContext<uint8_t> ctx;
    ctx.comp = 1;
    ctx.bitdepth = 8;
    ctx.AeRectPx = {0, 0, 2, 1};   // picture row 0
    ctx.AuxRectFrameCount = 1;     // the next call draws
    std::vector<uint8_t> img(8, 10);   // two rows of two samples, padded to 4
    DrawAuxRect(ctx, img.data(), 2, 2, true);
    // Picture row 0 is also memory row 0 here, so its two samples become 255 - 10 = 245, while the
    // padding and the second row stay 10.
    EXPECT_EQ(img, (std::vector<uint8_t>{245, 245, 10, 10, 10, 10, 10, 10}));
}

TEST(AuxRect, UsesBitDepthAndStaysInsideASmallerFrame)
{
    OutputContext<uint16_t> ctx;
    ctx.comp = 1;
    ctx.bitdepth = 12;
    // The rectangle has to be cut to the 3 x 2 frame, or the inversion would run into the padding
    // and the guard.
    ctx.AeRectPx = {0, 0, 100, 100};  // larger than the frame
    ctx.AuxRectFrameCount = 1;         // the next call draws
    const int w = 3, h = 2;
    std::vector<uint16_t> img(4 * h + 4, 0xBEEF);  // rows of 3 samples padded to 4, guard behind
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img[y * 4 + x] = uint16_t(1000 + x);
    DrawAuxRect(ctx, img.data(), w, h, false);
    for (int y = 0; y < h; ++y) {
        // The sample in column 2 holds 1002 and becomes 4095 - 1002 = 3093. Both rows hold the
        // same values, so their order in memory doesn't matter.
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[y * 4 + x], 4095 - 1000 - x);
        EXPECT_EQ(img[y * 4 + 3], 0xBEEF);
    }
    for (std::size_t i = 4 * h; i < img.size(); ++i)
        EXPECT_EQ(img[i], 0xBEEF);
}

}  // namespace
}  // namespace pharnox
