// VNG demosaic: the published fixtures, a term-by-term reference over random
// mosaics, flat frames, layout (row order, fourth sample, padding), the bit
// depth clamp, and the VNG stand-in of the imaging primitives.
#include "imaging/demosaic_vng.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"
#include "imaging/ipp/demosaic_vng.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// The tests fill this struct by position, as in `Layout{phase, bgr, 9, 7, comp, up, 8}`, so the
// field order is part of its use. Swapping two integer fields would still compile and change what
// each test runs.
struct Layout {
    uint8_t phase = 1;
    bool bgr = false;
    int width = 5;
    int height = 5;
    uint8_t comp = 3;
    bool upsidedown = true;
    uint8_t bitdepth = 8;
};

template <typename T> T canary()
{
    // Untouched samples are 165 in 8 bits and 42405 in 16 bits. The frames checked for untouched
    // samples hold other values, so a write cannot pass for the canary.
    return T(sizeof(T) == 1 ? 0xA5 : 0xA5A5);
}

// The raw mosaic is packed, width samples per row with no padding, while the output rows are
// outputPitch apart. That pitch counts samples, not bytes, because it sizes and indexes a vector
// of T.
template <typename T> std::vector<T> runVng(const Layout& l, const std::vector<T>& raw)
{
    const PhaseChannelTable table = makePhaseChannelTable(l.bgr);
    std::vector<T> out(outputPitch<T>(l.width, l.comp) * std::size_t(l.height), canary<T>());
    DemosaicVng<T>(l.phase, table.data(), l.width, l.height, raw.data(), out.data(), l.bitdepth, l.comp,
                   l.upsidedown);
    return out;
}

template <typename T> const T* pixel(const Layout& l, const std::vector<T>& out, int x, int y)
{
    // With upsidedown set, image row y is stored at row y; otherwise the rows are stored last
    // first, so y = 0 of a 5-row image is at row 4.
    const int row = l.upsidedown ? y : l.height - 1 - y;
    return out.data() + std::size_t(row) * outputPitch<T>(l.width, l.comp) + std::size_t(x) * l.comp;
}

// ---------------------------------------------------------------------------
// Reference: the method's tables as data, evaluated term by term.

struct Pair {
    // Two sites whose absolute difference is one gradient term, given as offsets from the centre
    // pixel. The row comes before the column, the reverse of the (x, y) order used by the pixel
    // helpers.
    int r1, c1, r2, c2;
};
// Terms in full count whole and terms in half count half. Each direction has either two full and
// four half terms or four full ones, a total weight of 4, so the eight sums can be compared with
// one threshold.
struct Gradient {
    std::vector<Pair> full, half;
};
// An estimate: (sum of the samples at the offsets) >> shift.
struct Estimate {
    // The shift is 0, 1 or 2 for one, two or four offsets, so the result is their mean rounded
    // down: 10, 11, 12 and 12 give 45 >> 2 = 11. Adding an offset means changing the shift too.
    std::vector<std::array<int, 2>> at;
    int shift;
};
// own estimates the colour of the centre pixel, a and b the two missing colours. At red and blue
// sites a is green and b the opposite colour; at green sites a is the colour of the left and right
// neighbours and b that of the ones above and below.
struct Direction {
    Gradient g;
    Estimate own, a, b;
};

// Directions for a red or blue centre, in the order up, right, left, down, then up-right,
// down-right, up-left, down-left. The order does not affect the result, which uses only the
// minimum, maximum and sums. Offsets reach two sites from the centre, so the tables fit only
// pixels at least two away from each edge.
const std::array<Direction, 8>& nonGreenTable()
{
    static const std::array<Direction, 8> t = {{
        {{{{-2, 0, 0, 0}, {-1, 0, 1, 0}}, {{-1, -1, 1, -1}, {-1, 1, 1, 1}, {-2, -1, 0, -1}, {-2, 1, 0, 1}}},
         {{{0, 0}, {-2, 0}}, 1}, {{{-1, 0}}, 0}, {{{-1, -1}, {-1, 1}}, 1}},
        {{{{0, 2, 0, 0}, {0, -1, 0, 1}}, {{-1, -1, -1, 1}, {1, -1, 1, 1}, {-1, 0, -1, 2}, {1, 0, 1, 2}}},
         {{{0, 0}, {0, 2}}, 1}, {{{0, 1}}, 0}, {{{-1, 1}, {1, 1}}, 1}},
        {{{{0, -2, 0, 0}, {0, -1, 0, 1}}, {{-1, -1, -1, 1}, {1, -1, 1, 1}, {-1, -2, -1, 0}, {1, -2, 1, 0}}},
         {{{0, 0}, {0, -2}}, 1}, {{{0, -1}}, 0}, {{{-1, -1}, {1, -1}}, 1}},
        {{{{2, 0, 0, 0}, {-1, 0, 1, 0}}, {{-1, -1, 1, -1}, {-1, 1, 1, 1}, {0, -1, 2, -1}, {0, 1, 2, 1}}},
         {{{0, 0}, {2, 0}}, 1}, {{{1, 0}}, 0}, {{{1, -1}, {1, 1}}, 1}},
        {{{{-2, 2, 0, 0}, {-1, 1, 1, -1}}, {{-1, 0, 0, -1}, {0, 1, 1, 0}, {-2, 1, -1, 0}, {-1, 2, 0, 1}}},
         {{{0, 0}, {-2, 2}}, 1}, {{{-2, 1}, {-1, 0}, {-1, 2}, {0, 1}}, 2}, {{{-1, 1}}, 0}},
        {{{{2, 2, 0, 0}, {-1, -1, 1, 1}}, {{-1, 0, 0, 1}, {0, -1, 1, 0}, {0, 1, 1, 2}, {1, 0, 2, 1}}},
         {{{0, 0}, {2, 2}}, 1}, {{{0, 1}, {1, 0}, {1, 2}, {2, 1}}, 2}, {{{1, 1}}, 0}},
        {{{{-2, -2, 0, 0}, {-1, -1, 1, 1}}, {{-1, 0, 0, 1}, {0, -1, 1, 0}, {-2, -1, -1, 0}, {-1, -2, 0, -1}}},
         {{{0, 0}, {-2, -2}}, 1}, {{{-2, -1}, {-1, -2}, {-1, 0}, {0, -1}}, 2}, {{{-1, -1}}, 0}},
        {{{{2, -2, 0, 0}, {-1, 1, 1, -1}}, {{-1, 0, 0, -1}, {0, 1, 1, 0}, {2, -1, 1, 0}, {1, -2, 0, -1}}},
         {{{0, 0}, {2, -2}}, 1}, {{{0, -1}, {1, -2}, {1, 0}, {2, -1}}, 2}, {{{1, -1}}, 0}},
    }};
    return t;
}

// Directions for a green centre, in the same order as the other table. The diagonal ones have four
// full terms and an empty half list, and their own estimate is the single diagonal green neighbour
// without the centre.
const std::array<Direction, 8>& greenTable()
{
    static const std::array<Direction, 8> t = {{
        {{{{-2, 0, 0, 0}, {-1, 0, 1, 0}}, {{-2, -1, 0, -1}, {-2, 1, 0, 1}, {-1, -1, 1, -1}, {-1, 1, 1, 1}}},
         {{{0, 0}, {-2, 0}}, 1}, {{{-2, -1}, {-2, 1}, {0, -1}, {0, 1}}, 2}, {{{-1, 0}}, 0}},
        {{{{0, 2, 0, 0}, {0, -1, 0, 1}}, {{-1, 0, -1, 2}, {1, 0, 1, 2}, {-1, -1, -1, 1}, {1, -1, 1, 1}}},
         {{{0, 0}, {0, 2}}, 1}, {{{0, 1}}, 0}, {{{-1, 0}, {-1, 2}, {1, 0}, {1, 2}}, 2}},
        {{{{0, -2, 0, 0}, {0, -1, 0, 1}}, {{-1, -2, -1, 0}, {1, -2, 1, 0}, {-1, -1, -1, 1}, {1, -1, 1, 1}}},
         {{{0, 0}, {0, -2}}, 1}, {{{0, -1}}, 0}, {{{-1, -2}, {-1, 0}, {1, -2}, {1, 0}}, 2}},
        {{{{2, 0, 0, 0}, {-1, 0, 1, 0}}, {{0, -1, 2, -1}, {0, 1, 2, 1}, {-1, -1, 1, -1}, {-1, 1, 1, 1}}},
         {{{0, 0}, {2, 0}}, 1}, {{{0, -1}, {0, 1}, {2, -1}, {2, 1}}, 2}, {{{1, 0}}, 0}},
        {{{{-2, 2, 0, 0}, {-1, 1, 1, -1}, {-2, 1, 0, -1}, {-1, 2, 1, 0}}, {}},
         {{{-1, 1}}, 0}, {{{-2, 1}, {0, 1}}, 1}, {{{-1, 0}, {-1, 2}}, 1}},
        {{{{2, 2, 0, 0}, {-1, -1, 1, 1}, {0, -1, 2, 1}, {-1, 0, 1, 2}}, {}},
         {{{1, 1}}, 0}, {{{0, 1}, {2, 1}}, 1}, {{{1, 0}, {1, 2}}, 1}},
        {{{{-2, -2, 0, 0}, {-1, -1, 1, 1}, {-2, -1, 0, 1}, {-1, -2, 1, 0}}, {}},
         {{{-1, -1}}, 0}, {{{-2, -1}, {0, -1}}, 1}, {{{-1, -2}, {-1, 0}}, 1}},
        {{{{2, -2, 0, 0}, {-1, 1, 1, -1}, {0, 1, 2, -1}, {-1, 0, 1, -2}}, {}},
         {{{1, -1}}, 0}, {{{0, -1}, {2, -1}}, 1}, {{{1, -2}, {1, 0}}, 1}},
    }};
    return t;
}

// Expected samples 0..2 of interior pixel (c, r); -1 where nothing is written.
template <typename T>
std::array<int, 3> referencePixel(const Layout& l, const std::vector<T>& raw, int c, int r, int max)
{
    const PhaseChannelTable table = makePhaseChannelTable(l.bgr);
    // Takes the row offset first and widens to int so that differences can go negative. There is
    // no bounds check: the caller keeps c and r at least two away from the edges.
    auto P = [&](int dr, int dc) { return int(raw[std::size_t(r + dr) * l.width + std::size_t(c + dc)]); };
    auto eval = [&](const Estimate& e) {
        int sum = 0;
        for (const auto& o : e.at)
            sum += P(o[0], o[1]);
        return sum >> e.shift;
    };
    // The table is indexed by phase, then column parity, then row parity, and yields the output
    // channel of the raw sample. Green is channel 1 in both colour orders, so testing k == 1 is
    // enough to choose the table.
    const int k = table[4 * l.phase + 2 * (c & 1) + (r & 1)];
    const bool green = k == 1;
    const auto& dirs = green ? greenTable() : nonGreenTable();
    // The start values lie outside the range of a gradient: none is negative, and with 16-bit
    // samples none exceeds 4 * 65535 = 262140, far below 1 << 30.
    int g[8], lo = 1 << 30, hi = -1;
    for (int d = 0; d < 8; ++d) {
        g[d] = 0;
        for (const Pair& p : dirs[d].g.full)
            g[d] += std::abs(P(p.r1, p.c1) - P(p.r2, p.c2));
        // Each half term is halved and truncated before it is added: differences of 3 and 3 add 1
        // + 1 = 2, not 3. Halving the total instead would move some directions across the
        // threshold.
        for (const Pair& p : dirs[d].g.half)
            g[d] += std::abs(P(p.r1, p.c1) - P(p.r2, p.c2)) / 2;
        lo = std::min(lo, g[d]);
        hi = std::max(hi, g[d]);
    }
    int n = 0, own = 0, a = 0, b = 0;
    for (int d = 0; d < 8; ++d) {
        // With lo = 10 and hi = 60 the limit is 10 + 30 = 40. The direction with the smallest
        // gradient passes whatever hi is, so n is at least 1 and the division in combine is
        // defined.
        if (g[d] <= lo + hi / 2) {
            ++n;
            own += eval(dirs[d].own);
            a += eval(dirs[d].a);
            b += eval(dirs[d].b);
        }
    }
    // Adds the mean colour difference to the centre sample. The int division rounds toward zero,
    // so -7 / 2 is -3 where a right shift would give -4. Clamping comes last, after the centre has
    // been added.
    auto combine = [&](int sum) { return std::clamp(P(0, 0) + (sum - own) / n, 0, max); };
    std::array<int, 3> px{-1, -1, -1};
    if (green) {
        // The neighbour one column over gives the channel of estimate a. It is 0 or 2 at a green
        // site, so 2 - h is the channel of the vertical neighbours and of estimate b.
        const int h = table[4 * l.phase + 2 * ((c + 1) & 1) + (r & 1)];
        px[1] = P(0, 0);
        px[h] = combine(a);
        px[2 - h] = combine(b);
    } else {
        px[k] = P(0, 0);
        px[1] = combine(a);
        px[2 - k] = combine(b);
    }
    return px;
}

// max is the clamp limit and rawMax the largest raw value, kept apart so that a mosaic can use a
// small part of the range. The fixed seed makes a failure repeatable with the same standard
// library. A failed ASSERT leaves only this helper, so the calling test goes on to its next
// layout.
template <typename T> void expectMatchesReference(const Layout& l, uint32_t seed, int max, int rawMax)
{
    std::mt19937 rng(seed);
    std::vector<T> raw(std::size_t(l.width) * l.height);
    for (T& v : raw)
        v = T(std::uniform_int_distribution<int>(0, rawMax)(rng));
    const std::vector<T> out = runVng(l, raw);
    // The reference covers only pixels with two neighbours on each side; the two-pixel frame
    // around them is not compared here.
    for (int y = 2; y < l.height - 2; ++y) {
        for (int x = 2; x < l.width - 2; ++x) {
            const auto want = referencePixel(l, raw, x, y, max);
            const T* got = pixel(l, out, x, y);
            for (int s = 0; s < 3; ++s)
                ASSERT_EQ(int(got[s]), want[s]) << "pixel " << x << "," << y << " sample " << s << " phase "
                                                << int(l.phase) << " seed " << seed;
        }
    }
}

TEST(DemosaicVng, MatchesTheMethodTermByTermOnRandomMosaics)
{
    // Each phase and colour order runs at 8, 12 and 16 bits. Only the 16-bit run changes comp and
    // upsidedown, so it also covers four samples per pixel and reversed rows. Both colour orders
    // reuse the seed and so see the same mosaic.
    for (uint8_t phase = 0; phase < 4; ++phase) {
        for (bool bgr : {false, true}) {
            Layout l{phase, bgr, 23, 17, 3, true, 8};
            expectMatchesReference<uint8_t>(l, 11u + phase, 255, 255);
            l.bitdepth = 12;
            expectMatchesReference<uint16_t>(l, 21u + phase, 4095, 4095);
            l.bitdepth = 16;
            l.comp = 4;
            l.upsidedown = false;
            expectMatchesReference<uint16_t>(l, 31u + phase, 65535, 65535);
        }
    }
}

// Low-contrast noise keeps many gradients near the threshold, so the selection
// and the rounding toward zero of negative differences are exercised hard.
TEST(DemosaicVng, MatchesTheMethodOnLowContrastNoise)
{
    // Raw values of 0 to 5 keep each gradient at 20 or less, for instance four full terms of 5, so
    // a rounding error of one can change which directions are selected.
    for (uint8_t phase = 0; phase < 4; ++phase)
        expectMatchesReference<uint8_t>(Layout{phase, false, 31, 29, 3, true, 8}, 100u + phase, 255, 5);
}

// A 5 x 5 frame of phase 1 (RGGB): the one interior pixel (2, 2) is red.
std::vector<uint8_t> siteFixture(int centre, int sameColour, int green, int other)
{
    std::vector<uint8_t> raw(25);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const BayerColor c = bayerColorAt(kPhaseRggb, unsigned(x), unsigned(y));
            raw[std::size_t(y) * 5 + x] = uint8_t(c == kColorG ? green : c == kColorR ? sameColour : other);
        }
    }
    // Must follow the loop, which has already stored sameColour at (2, 2).
    raw[2 * 5 + 2] = uint8_t(centre);
    return raw;
}

TEST(DemosaicVng, FixturesGiveTheStatedValues)
{
    struct Case {
        int centre, same, green, other;
        int own, greenOut, otherOut;
    };
    // In the first case all eight gradients are 250 and the limit is 250 + 125 = 375, so all
    // directions count. Each own estimate is (250 + 0) >> 1 = 125, which gives 250 + (2040 - 1000)
    // / 8 = 380 for green and 250 + (0 - 1000) / 8 = 125 for the other colour.
    const Case cases[] = {
        {250, 0, 255, 0, 250, 255, 125},  // green 380 clamped to 255
        {0, 250, 0, 0, 0, 0, 0},          // both missing colours -125, stored as 0
    };
    for (const Case& c : cases) {
        for (bool bgr : {false, true}) {
            const Layout l{kPhaseRggb, bgr, 5, 5, 3, true, 8};
            const std::vector<uint8_t> out = runVng(l, siteFixture(c.centre, c.same, c.green, c.other));
            const uint8_t* px = pixel(l, out, 2, 2);
            // Red moves to channel 2 when bgr is set, and 2 - red is then the blue channel.
            const int red = bgr ? 2 : 0;
            EXPECT_EQ(px[red], c.own);
            EXPECT_EQ(px[1], c.greenOut);
            EXPECT_EQ(px[2 - red], c.otherOut);
        }
    }
}

// With ColorBGR set and phase 1, (2, 2) puts its own sample in channel 2 and
// (3, 3) in channel 0.
TEST(DemosaicVng, OwnSampleGoesToTheChannelOfTheTable)
{
    const Layout l{kPhaseRggb, true, 6, 6, 3, true, 8};
    std::vector<uint8_t> raw(36);
    // The values run from 3 to 248 without wrapping and are all different, so a sample copied from
    // the wrong site cannot match.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(7 * i + 3);
    const std::vector<uint8_t> out = runVng(l, raw);
    EXPECT_EQ(pixel(l, out, 2, 2)[2], raw[2 * 6 + 2]);
    EXPECT_EQ(pixel(l, out, 3, 3)[0], raw[3 * 6 + 3]);
}

template <typename T> void expectFlat(const Layout& l, int value)
{
    // In a flat frame the gradients are zero and the colour differences cancel, so each colour
    // must come out as value, border pixels included.
    const std::vector<T> raw(std::size_t(l.width) * l.height, T(value));
    const std::vector<T> out = runVng(l, raw);
    const std::size_t pitch = outputPitch<T>(l.width, l.comp);
    for (int row = 0; row < l.height; ++row) {
        for (std::size_t i = 0; i < pitch; ++i) {
            // Splits the position in the row into pixel and sample. In a 9-pixel row of three
            // samples, index 27 and up gives x >= 9, which is padding; with four samples per
            // pixel, s == 3 is the one left alone.
            const std::size_t x = i / l.comp, s = i % l.comp;
            const T got = out[std::size_t(row) * pitch + i];
            if (x < std::size_t(l.width) && s < 3)
                ASSERT_EQ(int(got), value) << "row " << row << " sample " << i;
            else
                ASSERT_EQ(got, canary<T>()) << "fourth sample or padding, row " << row << " sample " << i;
        }
    }
}

TEST(DemosaicVng, FlatFramesGiveFlatOutputAndKeepFourthSampleAndPadding)
{
    for (uint8_t phase = 0; phase < 4; ++phase) {
        for (uint8_t comp : {3, 4}) {
            for (bool bgr : {false, true}) {
                for (bool up : {false, true}) {
                    // The sizes mix odd and even sides. 255, 4095 and 65535 are the clamp limits
                    // of their depths, so full-scale input must pass through unreduced.
                    expectFlat<uint8_t>(Layout{phase, bgr, 9, 7, comp, up, 8}, 77);
                    expectFlat<uint8_t>(Layout{phase, bgr, 10, 6, comp, up, 8}, 255);
                    expectFlat<uint16_t>(Layout{phase, bgr, 9, 7, comp, up, 12}, 4095);
                    expectFlat<uint16_t>(Layout{phase, bgr, 7, 9, comp, up, 16}, 65535);
                }
            }
        }
    }
}

TEST(DemosaicVng, BottomUpOutputIsTheTopDownOutputWithRowsReversed)
{
    std::mt19937 rng(5);
    std::vector<uint16_t> raw(13 * 11);
    for (auto& v : raw)
        v = uint16_t(rng() & 0xFFF);
    Layout l{kPhaseGbrg, false, 13, 11, 4, true, 12};
    const std::vector<uint16_t> down = runVng(l, raw);
    l.upsidedown = false;
    const std::vector<uint16_t> up = runVng(l, raw);
    // The comparison runs over the full pitch, so the fourth samples and padding have to match as
    // well as the colours.
    const std::size_t pitch = outputPitch<uint16_t>(13, 4);
    for (int y = 0; y < 11; ++y)
        for (std::size_t i = 0; i < pitch; ++i)
            ASSERT_EQ(down[std::size_t(y) * pitch + i], up[std::size_t(10 - y) * pitch + i]);
}

// 12 bits in the 16-bit build: interpolated values stay at or below 4095 while
// an out-of-range raw sample is copied unchanged into its own channel.
TEST(DemosaicVng, InterpolatedValuesAreClampedToTheBitDepthButOwnSamplesAreNot)
{
    const Layout l{kPhaseRggb, false, 9, 9, 3, true, 12};
    std::mt19937 rng(9);
    std::vector<uint16_t> raw(81);
    // Gives 3000 to 4095, near the top of the 12-bit range, so that adding a colour difference can
    // pass the limit.
    for (auto& v : raw)
        v = uint16_t(3000 + rng() % 1096);
    raw[4 * 9 + 4] = 5000;  // a red site
    const std::vector<uint16_t> out = runVng(l, raw);
    EXPECT_EQ(pixel(l, out, 4, 4)[0], 5000);
    // These are the interior pixels of the 9 x 9 frame. Each is at most two away from (4, 4) in
    // both directions, so the 5000 lies within reach of the tables for all of them.
    for (int y = 2; y < 7; ++y) {
        for (int x = 2; x < 7; ++x) {
            const int own = makePhaseChannelTable(false)[4 * kPhaseRggb + 2 * (x & 1) + (y & 1)];
            for (int s = 0; s < 3; ++s) {
                if (s != own) {
                    EXPECT_LE(pixel(l, out, x, y)[s], 4095) << x << "," << y << " sample " << s;
                }
            }
        }
    }
}

TEST(DemosaicVng, SmallFramesWriteOnlyWhatTheBorderFillWrites)
{
    // An interior pixel needs a side of at least 5, so these frames consist of border alone. Both
    // buffers start as canaries, so a sample written by only one of the two calls shows up as a
    // difference.
    for (int side : {1, 3, 4}) {
        const Layout l{kPhaseRggb, false, side, side, 3, true, 8};
        const std::vector<uint8_t> raw(std::size_t(side) * side, 40);
        const std::vector<uint8_t> out = runVng(l, raw);
        std::vector<uint8_t> border(out.size(), canary<uint8_t>());
        const PhaseChannelTable table = makePhaseChannelTable(false);
        DemosaicBorder<uint8_t>(kPhaseRggb, table.data(), raw.data(), border.data(), side, side, 8, 3, 1);
        EXPECT_EQ(out, border) << "side " << side;
    }
}

// ---------------------------------------------------------------------------
// The VNG stand-in of the imaging primitives.

// The colour of grid layout `grid` (cell read row by row) at (x, y).
BayerColor gridColour(int grid, int x, int y)
{
    static constexpr BayerColor kCells[4][4] = {
        {kColorB, kColorG, kColorG, kColorR},
        {kColorR, kColorG, kColorG, kColorB},
        {kColorG, kColorB, kColorR, kColorG},
        {kColorG, kColorR, kColorB, kColorG},
    };
    // Here the row parity is the high bit, whereas the phase table puts the column parity there.
    // In grid 1, (1, 0) reads cell 1, green, and (1, 1) reads cell 3, blue.
    return kCells[grid][2 * (y & 1) + (x & 1)];
}

template <typename T> std::vector<T> colourMosaic(int grid, int w, int h, int r, int g, int b)
{
    // All sites of one colour share one value, so a correct interpolation returns that value
    // wherever the colour is within reach.
    std::vector<T> raw(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const BayerColor c = gridColour(grid, x, y);
            raw[std::size_t(y) * w + x] = T(c == kColorR ? r : c == kColorG ? g : b);
        }
    return raw;
}

TEST(IppVngStandIn, PutsEachColourWhereTheGridSaysAndWritesEveryPixel)
{
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int grid = 0; grid < 4; ++grid) {
        // Only 9 x 7 has interior pixels. The others are border throughout, and 1 x 1 holds a
        // single colour, which is why the colour checks below need both sides above 1.
        for (auto [w, h] : {std::pair{9, 7}, std::pair{4, 3}, std::pair{1, 1}, std::pair{2, 6}}) {
            const auto raw = colourMosaic<uint8_t>(grid, w, h, 200, 100, 30);
            std::vector<uint8_t> dst(std::size_t(w) * h * 4, canary<uint8_t>());
            // Steps are in bytes: w for the 8-bit mosaic and 4 * w for four 8-bit samples per
            // pixel. The 16-bit test below doubles both.
            ASSERT_EQ(ipp::cfaToBgraVng(raw.data(), {0, 0, w, h}, {w, h}, w, dst.data(), 4 * w, grid, scale),
                      ipp::kStsNoErr);
            for (std::size_t i = 0; i < dst.size(); i += 4) {
                // With one colour missing from a region the pixel's own sample stands in.
                if (w > 1 && h > 1) {
                    // The output order is blue, green, red, then a fourth sample of 255. Green is
                    // checked only for having been written.
                    ASSERT_EQ(dst[i + 0], 30) << "grid " << grid << " pixel " << i / 4;
                    ASSERT_EQ(dst[i + 2], 200) << "grid " << grid << " pixel " << i / 4;
                }
                ASSERT_NE(dst[i + 1], canary<uint8_t>());
                ASSERT_EQ(dst[i + 3], 255);
            }
        }
    }
}

TEST(IppVngStandIn, NegativeStepWritesBottomUpAndTheInteriorIsTheOwnMethod)
{
    const int w = 12, h = 10;
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::mt19937 rng(3);
    std::vector<uint16_t> raw(std::size_t(w) * h);
    for (auto& v : raw)
        v = uint16_t(rng());
    // Phase 1 (RGGB) is grid 1; the own method with B, G, R order and four samples
    // has the stand-in's layout.
    std::vector<uint16_t> down(std::size_t(w) * h * 4), up(down.size());
    ASSERT_EQ(ipp::cfaToBgraVng(raw.data(), {0, 0, w, h}, {w, h}, 2 * w, down.data(), 8 * w, ipp::kBayerRggb, scale),
              ipp::kStsNoErr);
    // For a negative step the destination pointer is the start of the last row in memory. It
    // advances in samples, 9 * 48 = 432 here, while the step of -96 is in bytes and goes back the
    // same 48 samples per row.
    ASSERT_EQ(ipp::cfaToBgraVng(raw.data(), {0, 0, w, h}, {w, h}, 2 * w, up.data() + std::size_t(h - 1) * 4 * w,
                                -8 * w, ipp::kBayerRggb, scale),
              ipp::kStsNoErr);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 4 * w; ++i)
            ASSERT_EQ(down[std::size_t(y) * 4 * w + i], up[std::size_t(h - 1 - y) * 4 * w + i]);

    const Layout l{kPhaseRggb, true, w, h, 4, true, 16};
    const std::vector<uint16_t> own = runVng(l, raw);
    // Only samples 0 to 2 of the interior are compared, since the own method leaves its fourth
    // sample unwritten. down is packed at 4 * w samples per row, while pixel() applies the pitch
    // of the own output.
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            for (int s = 0; s < 3; ++s)
                ASSERT_EQ(down[(std::size_t(y) * w + x) * 4 + s], pixel(l, own, x, y)[s]);
}

TEST(IppVngStandIn, RefusesBadArgumentsWithoutWriting)
{
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<uint8_t> raw(64, 9), dst(256, canary<uint8_t>());
    // Each call breaks one argument, so the status identifies the check that fired: a step of 31
    // where a row needs 32 bytes, a region starting at column 1 that ends past the 8-pixel width,
    // a grid beyond 0 to 3, and a null source.
    EXPECT_EQ(ipp::cfaToBgraVng(raw.data(), {0, 0, 8, 8}, {8, 8}, 8, dst.data(), 31, 1, scale), ipp::kStsStepErr);
    EXPECT_EQ(ipp::cfaToBgraVng(raw.data(), {1, 0, 8, 8}, {8, 8}, 8, dst.data(), 32, 1, scale), ipp::kStsSizeErr);
    EXPECT_EQ(ipp::cfaToBgraVng(raw.data(), {0, 0, 8, 8}, {8, 8}, 8, dst.data(), 32, 4, scale), ipp::kStsBadArgErr);
    EXPECT_EQ(ipp::cfaToBgraVng(nullptr, {0, 0, 8, 8}, {8, 8}, 8, dst.data(), 32, 1, scale), ipp::kStsNullPtrErr);
    // Compared once after all four calls, so a write by any of them fails the test.
    EXPECT_EQ(dst, std::vector<uint8_t>(256, canary<uint8_t>()));
}

}  // namespace
}  // namespace pharnox
