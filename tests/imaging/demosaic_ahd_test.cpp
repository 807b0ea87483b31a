// AHD demosaic: colour-space known answers, candidate greens, determinism
// across frames (the work buffers' ring), flat frames and layout, range at
// full 16-bit scale, oversized and small frames, and the AHD stand-in of the
// imaging primitives.
#include "imaging/demosaic_ahd.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/demosaic_layout.h"
#include "imaging/ipp/demosaic_ahd.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace ahd_test {

// One frame shape for the helpers below. With upsidedown true the top image row comes first in
// memory; with false it comes last.
struct Layout {
    uint8_t phase = 1;
    bool bgr = false;
    int width = 8;
    int height = 8;
    uint8_t comp = 3;
    bool upsidedown = true;
    uint8_t bitdepth = 8;
};

// Fill value for output buffers, which marks samples that were not written. The 16-bit value,
// 42405, is also above the 12-bit maximum, so a range check at 12 bits catches an unwritten sample
// too.
template <typename T> T canary()
{
    return T(sizeof(T) == 1 ? 0xA5 : 0xA5A5);
}

// The maximum sides are separate from the frame's own, so a test can give the work buffers room to
// spare or make them too small.
template <typename T> void configure(DemosaicContext<T>& ctx, const Layout& l, int maxWidth, int maxHeight)
{
    ctx.comp = l.comp;
    ctx.ColorBGR = l.bgr;
    ctx.upsidedown = l.upsidedown;
    ctx.bitdepth = l.bitdepth;
    ctx.MaxWidth = uint32_t(maxWidth);
    ctx.MaxHeight = uint32_t(maxHeight);
}

// Runs one frame on a context the caller keeps, so whatever earlier frames left in its work
// buffers is still there. The context must have been set up by configure() with the same layout.
template <typename T> std::vector<T> runAhd(DemosaicContext<T>& ctx, const Layout& l, const std::vector<T>& raw)
{
    const PhaseChannelTable table = makePhaseChannelTable(l.bgr);
    std::vector<T> out(outputPitch<T>(l.width, l.comp) * std::size_t(l.height), canary<T>());
    DemosaicAhd<T>(ctx, l.phase, table.data(), l.width, l.height, raw.data(), out.data(), l.comp, l.upsidedown);
    return out;
}

// Uses a fresh context whose buffers fit the frame exactly.
template <typename T> std::vector<T> runAhd(const Layout& l, const std::vector<T>& raw)
{
    DemosaicContext<T> ctx;
    configure(ctx, l, l.width, l.height);
    return runAhd(ctx, l, raw);
}

// Finds a pixel by its image coordinates in either row order: in a bottom-up frame of height 7,
// row 0 of the image is row 6 in memory. Rows are stepped by the padded pitch.
template <typename T> const T* pixel(const Layout& l, const std::vector<T>& out, int x, int y)
{
    const int row = l.upsidedown ? y : l.height - 1 - y;
    return out.data() + std::size_t(row) * outputPitch<T>(l.width, l.comp) + std::size_t(x) * l.comp;
}

// Both limits are inclusive. The draw is made in int because the standard distribution does not
// accept 8-bit types. The same seed gives the same frame within one build, which is enough here as
// results are only compared with each other.
template <typename T> std::vector<T> randomRaw(int w, int h, uint32_t seed, int max)
{
    std::mt19937 rng(seed);
    std::vector<T> raw(std::size_t(w) * h);
    for (T& v : raw)
        v = T(std::uniform_int_distribution<int>(0, max)(rng));
    return raw;
}

TEST(DemosaicAhd, RgbToYCbCrKnownAnswers)
{
    struct Case {
        int r, g, b, bitdepth;
        int y, cb, cr;
    };
    // At 16 bits the 8-bit answers are scaled by 257: 235 * 257 = 60395 and 128 * 257 = 32896. At
    // 12 bits black and the chroma centre are scaled by 16: 16 * 16 = 256 and 128 * 16 = 2048.
    const Case cases[] = {
        {255, 255, 255, 8, 235, 128, 128},
        {0, 0, 0, 8, 16, 128, 128},
        {100, 150, 200, 8, 136, 157, 102},
        {65535, 65535, 65535, 16, 60395, 32896, 32896},
        {4095, 4095, 4095, 12, 3772, 2048, 2048},
        {0, 0, 0, 12, 256, 2048, 2048},
    };
    for (const Case& c : cases) {
        // The 8-bit cases run through both sample types, which must agree.
        if (c.bitdepth == 8) {
            uint8_t y, cb, cr;
            RgbToYCbCr<uint8_t>(c.r, c.g, c.b, &y, &cb, &cr, 8);
            EXPECT_EQ((std::array<int, 3>{y, cb, cr}), (std::array<int, 3>{c.y, c.cb, c.cr})) << c.r << "," << c.g;
        }
        uint16_t y, cb, cr;
        RgbToYCbCr<uint16_t>(c.r, c.g, c.b, &y, &cb, &cr, uint8_t(c.bitdepth));
        EXPECT_EQ((std::array<int, 3>{y, cb, cr}), (std::array<int, 3>{c.y, c.cb, c.cr})) << c.r << "," << c.bitdepth;
    }
}

// The candidates' green, read from the whole-frame work buffers of the
// method's steps (three samples per pixel, rows padded to 4 bytes): each
// filter term is shifted on its own.
TEST(DemosaicAhd, CandidateGreenRoundsEachTermOnItsOwn)
{
    struct Case {
        int value, greenAtRedBlue;
    };
    // On a flat frame the estimate is three halves less two quarters. 100 gives 150 - 50 = 100,
    // 101 gives 3 * 50 - 2 * 25 = 100, and 2 gives 3 * 1 - 2 * 0 = 3. Summing first and shifting
    // once would return the input each time.
    for (const Case& c : {Case{100, 100}, Case{101, 100}, Case{2, 3}}) {
        const Layout l{kPhaseRggb, false, 9, 8, 3, true, 8};
        DemosaicContext<uint8_t> ctx;
        configure(ctx, l, l.width, l.height);
        const std::vector<uint8_t> raw(72, uint8_t(c.value));
        std::vector<uint8_t> out = runAhd(ctx, l, raw);
        const AhdBuffers<uint8_t> buffers = ahdBuffers(ctx);
        ASSERT_NE(buffers.imageH, nullptr);
        const PhaseChannelTable table = makePhaseChannelTable(false);
        // The interior step is called directly on the whole-frame buffers, so that the candidates
        // of every row can still be read when it returns.
        ahdInterior<uint8_t>(table.data() + 4 * kPhaseRggb, false, l.width, l.height, raw.data(), l.width,
                             out.data(), std::ptrdiff_t(outputPitch<uint8_t>(l.width, 3)), 3, 255, buffers);
        const std::size_t pitch = imageRowPitch(l.width, 3, 1);
        // The filter reaches two samples to each side, so the two outermost rows and columns have
        // no candidate to check.
        for (int y = 2; y < l.height - 2; ++y) {
            for (int x = 2; x < l.width - 2; ++x) {
                const bool green = bayerColorAt(kPhaseRggb, unsigned(x), unsigned(y)) == kColorG;
                // A green site keeps its raw sample; only red and blue sites get the filtered
                // estimate. On a flat frame the horizontal and vertical candidates are equal.
                const int want = green ? c.value : c.greenAtRedBlue;
                EXPECT_EQ(buffers.imageH[std::size_t(y) * pitch + std::size_t(x) * 3 + 1], want) << x << "," << y;
                EXPECT_EQ(buffers.imageV[std::size_t(y) * pitch + std::size_t(x) * 3 + 1], want) << x << "," << y;
            }
        }
    }
}

// The work rows keep their contents between frames and start out
// uninitialised; nothing of an earlier frame or of fresh memory may reach the
// result.
template <typename T> void expectDeterministic(uint8_t bitdepth, int max)
{
    // The frame is smaller than the 16 x 12 the contexts are set up for, so part of the work
    // memory lies outside what this frame needs.
    const Layout l{kPhaseGrbg, false, 14, 11, 3, false, bitdepth};
    const auto a = randomRaw<T>(l.width, l.height, 1, max);
    const auto b = randomRaw<T>(l.width, l.height, 2, max);

    DemosaicContext<T> used;
    configure(used, l, 16, 12);
    // The result is dropped: this run only leaves frame a's data in the work rows for the next one
    // to trip over.
    runAhd(used, l, a);
    const std::vector<T> afterA = runAhd(used, l, b);

    DemosaicContext<T> poisoned;
    configure(poisoned, l, 16, 12);
    // Asking for the rows before the first frame makes them available for filling; the run below
    // then starts from the value max everywhere instead of from leftovers.
    const AhdRows<T> rows = ahdRows(poisoned);
    ASSERT_NE(rows.data, nullptr);
    std::fill(rows.data, rows.data + rows.samples, T(max));
    const std::vector<T> afterPoison = runAhd(poisoned, l, b);

    EXPECT_EQ(afterA, afterPoison);
    // This third run starts from what frame b left behind, where the second started from frame a,
    // so the same input must survive two different pasts.
    EXPECT_EQ(afterA, runAhd(used, l, b)) << "same frame twice on one pipeline";
}

TEST(DemosaicAhd, SameFrameGivesSameOutputWhateverCameBefore)
{
    expectDeterministic<uint8_t>(8, 255);
    expectDeterministic<uint16_t>(12, 4095);
    expectDeterministic<uint16_t>(16, 65535);
}

// Walks the buffer in memory order, padding included, so every sample is checked either for the
// flat value or for being untouched.
template <typename T> void expectFlat(const Layout& l, int value)
{
    const std::vector<T> out = runAhd(l, std::vector<T>(std::size_t(l.width) * l.height, T(value)));
    const std::size_t pitch = outputPitch<T>(l.width, l.comp);
    for (int row = 0; row < l.height; ++row) {
        for (std::size_t i = 0; i < pitch; ++i) {
            // Padding shows up as a column at or past the width: with 9 pixels of three bytes, 27
            // bytes are padded to 28, and index 27 gives x = 9.
            const std::size_t x = i / l.comp, s = i % l.comp;
            const T got = out[std::size_t(row) * pitch + i];
            if (x < std::size_t(l.width) && s < 3)
                ASSERT_EQ(int(got), value) << "row " << row << " sample " << i;
            else
                ASSERT_EQ(got, canary<T>()) << "fourth sample or padding, row " << row << " sample " << i;
        }
    }
}

// Values whose halves and quarters are exact (and the maxima, whose shifted
// terms add back up) keep a flat frame flat; 101 would not (see above).
TEST(DemosaicAhd, FlatFramesGiveFlatOutputAndKeepFourthSampleAndPadding)
{
    for (uint8_t phase = 0; phase < 4; ++phase) {
        for (uint8_t comp : {3, 4}) {
            for (bool bgr : {false, true}) {
                for (bool up : {false, true}) {
                    for (int v : {0, 100, 255})
                        expectFlat<uint8_t>(Layout{phase, bgr, 9, 7, comp, up, 8}, v);
                    // 4095 comes back exactly although its half is not whole: 3 * 2047 - 2 * 1023
                    // = 4095. In the same way 65535 is 3 * 32767 - 2 * 16383.
                    expectFlat<uint16_t>(Layout{phase, bgr, 10, 9, comp, up, 12}, 4095);
                    expectFlat<uint16_t>(Layout{phase, bgr, 7, 10, comp, up, 16}, 65535);
                    expectFlat<uint16_t>(Layout{phase, bgr, 7, 10, comp, up, 16}, 2048);
                }
            }
        }
    }
}

// Full-scale binary noise at 16 bits drives the squared chroma distances of the
// tolerance and homogeneity tests to about 2e9, next to the signed 32-bit limit
// (UBSan stops on any overflow); the fourth sample survives.
TEST(DemosaicAhd, FullScaleSixteenBitFramesStayInRange)
{
    for (uint32_t seed = 220; seed < 232; ++seed) {
        for (uint8_t comp : {3, 4}) {
            const Layout l{kPhaseRggb, false, 16, 12, comp, true, 16};
            std::mt19937 rng(seed);
            std::vector<uint16_t> raw(std::size_t(l.width) * l.height);
            for (auto& v : raw)
                v = (rng() & 1) ? 65535 : 0;
            const std::vector<uint16_t> out = runAhd(l, raw);
            // With three samples there is no value to compare; getting through the run without an
            // overflow is the test.
            if (comp == 4) {
                for (int y = 0; y < l.height; ++y)
                    for (int x = 0; x < l.width; ++x)
                        ASSERT_EQ(pixel(l, out, x, y)[3], canary<uint16_t>());
            }
        }
    }

    // At 12 bits with in-range input every sample stays at or below 4095.
    const Layout l12{kPhaseGbrg, false, 15, 13, 3, true, 12};
    const std::vector<uint16_t> out = runAhd(l12, randomRaw<uint16_t>(15, 13, 8, 4095));
    for (int y = 0; y < l12.height; ++y)
        for (int x = 0; x < l12.width; ++x)
            for (int s = 0; s < 3; ++s)
                ASSERT_LE(pixel(l12, out, x, y)[s], 4095);
}

// A frame that exceeds the configured maximum must not reach the work buffers: the border, which
// needs none, is still filled, and the interior keeps its canary.
TEST(DemosaicAhd, FrameLargerThanTheModelGetsTheBorderOnly)
{
    const Layout l{kPhaseRggb, false, 12, 10, 3, true, 8};
    DemosaicContext<uint8_t> ctx;
    configure(ctx, l, 10, 10);  // the frame is wider than the buffers
    const std::vector<uint8_t> out = runAhd(ctx, l, std::vector<uint8_t>(120, 60));
    EXPECT_EQ(pixel(l, out, 0, 0)[0], 60);
    EXPECT_EQ(pixel(l, out, 5, 5)[0], canary<uint8_t>());
}

TEST(DemosaicAhd, SmallFrames)
{
    // Below 4 nothing is written; at 4 only the border fill, which covers every pixel.
    for (int side : {3, 4}) {
        // The border is two pixels wide on each side, so at side 4 the two halves meet and leave
        // no interior.
        const Layout l{kPhaseRggb, false, side, side, 3, true, 8};
        const std::vector<uint8_t> out = runAhd(l, std::vector<uint8_t>(std::size_t(side) * side, 40));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                EXPECT_EQ(pixel(l, out, x, y)[1], side == 4 ? 40 : canary<uint8_t>());
    }
    // 5 x 5: one interior pixel.
    const Layout l{kPhaseRggb, false, 5, 5, 3, false, 8};
    const std::vector<uint8_t> out = runAhd(l, std::vector<uint8_t>(25, 40));
    EXPECT_EQ(pixel(l, out, 2, 2)[0], 40);
}

// ---------------------------------------------------------------------------
// The AHD stand-in of the imaging primitives.

template <typename T>
ipp::Status standIn(const std::vector<T>& raw, int w, int h, T* dst, int dstStep, int grid,
                    std::vector<uint16_t>& temp)
{
    // Raw rows are passed without padding, and all steps and sizes are in bytes, hence the factor
    // 2 for temp. Holding temp as 16-bit samples keeps it aligned for both sample types.
    return ipp::demosaicAhd(raw.data(), {0, 0, w, h}, {w, h}, w * int(sizeof(T)), dst, dstStep, grid,
                            reinterpret_cast<uint8_t*>(temp.data()), 64, temp.size() * 2);
}

// With the same layout, the stand-in computes the own method in rolling rows:
// phase 1 is grid 1, and R, G, B order with rows top-down refines in the same order.
template <typename T> void expectStandInIsTheOwnMethod(uint8_t bitdepth, int max)
{
    // Odd sides, so the last row and column end in the middle of a Bayer cell; the 63 bytes of an
    // 8-bit row also leave one byte of padding.
    const int w = 21, h = 17;
    const auto raw = randomRaw<T>(w, h, 77, max);
    std::vector<uint16_t> temp((std::size_t(w) + 32) * 128);
    std::vector<T> dst(imageRowPitch(w, 3, int(sizeof(T))) / sizeof(T) * h, canary<T>());
    ASSERT_EQ(standIn(raw, w, h, dst.data(), int(imageRowPitch(w, 3, int(sizeof(T)))), ipp::kBayerRggb, temp),
              ipp::kStsNoErr);
    const Layout l{kPhaseRggb, false, w, h, 3, true, bitdepth};
    // Compares whole buffers, so border, interior and the canaries in the padding must all match.
    EXPECT_EQ(dst, runAhd(l, raw));
}

TEST(IppAhdStandIn, InRollingRowsEqualsTheOwnMethod)
{
    expectStandInIsTheOwnMethod<uint8_t>(8, 255);
    expectStandInIsTheOwnMethod<uint16_t>(16, 65535);
}

// The colour the primitive's grid number puts at a pixel, written out as a table so that the test
// does not depend on the phase functions. Each row lists one cell as (0,0), (1,0), (0,1), (1,1):
// grid 1 at x = 3, y = 2 reads entry 1, green.
BayerColor gridColour(int grid, int x, int y)
{
    static constexpr BayerColor kCells[4][4] = {
        {kColorB, kColorG, kColorG, kColorR},
        {kColorR, kColorG, kColorG, kColorB},
        {kColorG, kColorB, kColorR, kColorG},
        {kColorG, kColorR, kColorB, kColorG},
    };
    return kCells[grid][2 * (y & 1) + (x & 1)];
}

TEST(IppAhdStandIn, PutsEachColourWhereTheGridSaysWritesEveryPixelAndHonoursNegativeSteps)
{
    for (int grid = 0; grid < 4; ++grid) {
        for (auto [w, h] : {std::pair{10, 9}, std::pair{4, 6}, std::pair{2, 2}}) {
            std::vector<uint8_t> raw(std::size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const BayerColor c = gridColour(grid, x, y);
                    // All three levels are multiples of 4, so the filter stays exact: at a red
                    // site the green estimate is 50 + 50 + 100 - 50 - 50 = 100.
                    raw[std::size_t(y) * w + x] = uint8_t(c == kColorR ? 200 : c == kColorG ? 100 : 32);
                }
            const int pitch = int(imageRowPitch(w, 3, 1));
            std::vector<uint16_t> temp((std::size_t(w) + 32) * 64);
            std::vector<uint8_t> down(std::size_t(pitch) * h, canary<uint8_t>()), up(down);
            ASSERT_EQ(standIn(raw, w, h, down.data(), pitch, grid, temp), ipp::kStsNoErr);
            // With a negative step the destination pointer names the last row in memory, and the
            // image is written upwards from there.
            ASSERT_EQ(standIn(raw, w, h, up.data() + std::size_t(h - 1) * pitch, -pitch, grid, temp),
                      ipp::kStsNoErr);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* px = down.data() + std::size_t(y) * pitch + std::size_t(x) * 3;
                    ASSERT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{200, 100, 32}))
                        << "grid " << grid << " pixel " << x << "," << y;
                }
                // Row y of one image must equal row h - 1 - y of the other, over the whole pitch
                // and so with the padding.
                ASSERT_EQ(std::memcmp(down.data() + std::size_t(y) * pitch,
                                      up.data() + std::size_t(h - 1 - y) * pitch, std::size_t(pitch)),
                          0);
                for (int i = 3 * w; i < pitch; ++i)
                    ASSERT_EQ(down[std::size_t(y) * pitch + std::size_t(i)], canary<uint8_t>()) << "padding";
            }
        }
    }
}

TEST(IppAhdStandIn, TooSmallTemporaryBufferIsRefusedBeforeAnyWrite)
{
    const int w = 40, h = 8;
    const std::vector<uint8_t> raw(std::size_t(w) * h, 50);
    std::vector<uint8_t> dst(std::size_t(w) * 3 * h, canary<uint8_t>());
    // One 16-bit sample less than the required size, to hit the limit itself.
    std::vector<uint16_t> temp(ipp::ahdTemporaryBytes(w, 1) / 2 - 1);
    EXPECT_EQ(standIn(raw, w, h, dst.data(), 3 * w, ipp::kBayerBggr, temp), ipp::kStsSizeErr);
    // The call must fail before it touches the image, so the whole destination still holds the
    // canary.
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), canary<uint8_t>()));
    // The pipeline's buffer, (largest side + 32) x 128 samples, is always enough.
    EXPECT_LE(ipp::ahdTemporaryBytes(4096, 2), (4096u + 32u) * 128u * 2u);
}

}  // namespace ahd_test
}  // namespace pharnox
