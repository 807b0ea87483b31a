// Pseudo colour: gradient and map tables in both builds, the end points of
// the 26 maps, and the grey-input and colour-input kernels.
#include "imaging/pseudo_color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/color_map_table.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Follows pseudo colour from a setting to finished pixels. CalcPseudoLut turns a setting into
// tables held by a PseudoContext, and the tests read them back through current() or ask
// PseudoLutValid() whether there are any. ColorMapTable and InterpColorMap are checked directly
// against the end points of the maps. The two pixel kernels get hand-made tables instead, so their
// results do not depend on the table builder.
constexpr uint32_t kSet = 0x80000000u;
// Red is the low byte and blue the third, so kRed and kBlue each fill one channel. A gradient
// accepts a colour only when bit 31 is set.
constexpr uint32_t kRed = kSet | 0x0000FF;
constexpr uint32_t kBlue = kSet | 0xFF0000;

TEST(PseudoLut, GradientRedToBlue)
{
    PseudoContext ctx;
    // -1 asks for a gradient between the two colours; 3 and 8 are the output channels and the bit
    // depth. The 256 entries span 255 steps, so red falls and blue rises by exactly one each time:
    // entry 100 is red 155, blue 100.
    CalcPseudoLut<uint8_t>(ctx, {-1, kRed, kBlue}, 3, 8);
    auto t = ctx.current();
    ASSERT_TRUE(t);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(t->PseudoLut8[0][i], 255 - i);
        EXPECT_EQ(t->PseudoLut8[1][i], 0);
        EXPECT_EQ(t->PseudoLut8[2][i], i);
    }
    EXPECT_EQ(t->entries16, 0u);  // the 8-bit build has no wide tables
}

TEST(PseudoLut, TwelveBitTablesHave4096Entries)
{
    PseudoContext ctx;
    CalcPseudoLut<uint16_t>(ctx, {-1, kRed, kBlue}, 4, 12);
    auto t = ctx.current();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->entries16, 4096u);
    // The vector covers every 16-bit index although only 4096 entries belong to the depth, which
    // is why entry 4096 can be read below. A wrong size ends the test before those reads.
    ASSERT_EQ(t->PseudoLut16[0].size(), 65536u);
    EXPECT_EQ(t->PseudoLut16[0][0], 4095);
    EXPECT_EQ(t->PseudoLut16[0][4095], 0);
    EXPECT_EQ(t->PseudoLut16[2][4095], 4095);  // the end colour scaled to 4095
    EXPECT_EQ(t->PseudoLut16[2][4096], 0);      // beyond the depth: untouched
    EXPECT_EQ(t->PseudoLut8[2][255], 255);      // the 8-bit tables as well

    CalcPseudoLut<uint16_t>(ctx, {5, 0, 0}, 3, 12);
    EXPECT_EQ(ctx.current()->entries16, 4096u);
}

TEST(PseudoLut, SettingsWithoutAMapClearTheTables)
{
    PseudoContext ctx;
    CalcPseudoLut<uint8_t>(ctx, {24, 0, 0}, 3, 8);
    EXPECT_TRUE(ctx.PseudoLutValid());
    // The first two gradients each have one colour without bit 31. 0 selects no map, 27 is one
    // past the last map, and -2 is not the gradient's -1 even with both colours set.
    const PseudoParams invalid[] = {{-1, kRed, 0x0000FF}, {-1, 0x0000FF, kBlue}, {0, kRed, kBlue},
                                    {27, 0, 0},           {-2, kRed, kBlue}};
    for (const PseudoParams& p : invalid) {
        // Valid tables are built again before each bad setting; otherwise the first clearing would
        // make all the later checks pass.
        CalcPseudoLut<uint8_t>(ctx, {24, 0, 0}, 3, 8);
        CalcPseudoLut<uint8_t>(ctx, p, 3, 8);
        EXPECT_FALSE(ctx.PseudoLutValid()) << int(p.PseudoEnable);
    }
    CalcPseudoLut<uint16_t>(ctx, {24, 0, 0}, 1, 12);  // grey output
    EXPECT_FALSE(ctx.PseudoLutValid());
}

TEST(PseudoLut, RedAndWinterMaps)
{
    PseudoContext ctx;
    // Map numbers in the settings count from 1: 24 is Red, at index 23 of ColorMapTable, and 5 is
    // Winter, at index 4.
    CalcPseudoLut<uint8_t>(ctx, {24, 0, 0}, 3, 8);
    auto red = ctx.current();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(red->PseudoLut8[0][i], i);
        EXPECT_EQ(red->PseudoLut8[1][i], 0);
        EXPECT_EQ(red->PseudoLut8[2][i], 0);
    }
    CalcPseudoLut<uint8_t>(ctx, {5, 0, 0}, 3, 8);
    auto winter = ctx.current();
    // A straight ramp from 0 to 1 would give 19 here and 23 below. The float result falls just
    // short and its fraction is dropped, so changing the order of the arithmetic can move these
    // values.
    EXPECT_EQ(winter->PseudoLut8[1][19], 18);
    EXPECT_EQ(winter->PseudoLut8[1][23], 22);
    EXPECT_EQ(winter->PseudoLut8[2][0], 255);
    // Blue falls from 1 to 0.5, half a level per entry: 254.5 is cut to 254, entry 3 is 253.5 cut
    // to 253, and the last is 127.5 cut to 127.
    EXPECT_EQ(winter->PseudoLut8[2][1], 254);
    EXPECT_EQ(winter->PseudoLut8[2][2], 254);
    EXPECT_EQ(winter->PseudoLut8[2][3], 253);
    EXPECT_EQ(winter->PseudoLut8[2][255], 127);
}

TEST(ColorMapTable, EveryMapHitsItsFirstAndLastPoints)
{
    struct Ends {
        const char* name;
        int n;
        float first[3], last[3];
    };
    // Row e is compared with ColorMapTable[e], so the row order also fixes the map numbers used in
    // settings.
    const Ends expected[kColorMapCount] = {
        {"Spot", 256, {0.247059f, 0.262745f, 0.301961f}, {1, 1, 1}},
        {"Spring", 64, {1, 0, 1}, {1, 1, 0}},
        {"Summer", 64, {0, 0.5f, 0.4f}, {1, 1, 0.4f}},
        {"Autumn", 64, {1, 0, 0}, {1, 1, 0}},
        {"Winter", 11, {0, 0, 1}, {0, 1, 0.5f}},
        {"Bone", 64, {0, 0, 0}, {1, 1, 1}},
        {"Jet", 256, {0, 0, 0.5f}, {0.5f, 0, 0}},
        {"Rainbow", 64, {1, 0, 0}, {0.666667f, 0, 1}},
        {"Deepgreen", 64, {0, 0, 0}, {1, 1, 1}},
        {"Ocean", 64, {0, 0, 0}, {1, 1, 1}},
        {"Cool", 64, {0, 1, 1}, {1, 0, 1}},
        {"Hsv", 64, {1, 0, 0}, {1, 0, 0}},
        {"Pink", 64, {0, 0, 0}, {1, 1, 1}},
        {"Hot", 64, {0, 0, 0}, {1, 1, 1}},
        {"Parula", 9, {0.2078f, 0.1647f, 0.5294f}, {0.9765f, 0.9843f, 0.0549f}},
        {"Magma", 256, {0.001462f, 0.000466f, 0.013866f}, {0.987053f, 0.991438f, 0.749504f}},
        {"Inferno", 256, {0.001462f, 0.000466f, 0.013866f}, {0.988362f, 0.998364f, 0.644924f}},
        {"Plasma", 256, {0.050383f, 0.029803f, 0.527975f}, {0.940015f, 0.975158f, 0.131326f}},
        {"Viridis", 256, {0.267004f, 0.004874f, 0.329415f}, {0.993248f, 0.906157f, 0.143936f}},
        {"Cividis", 256, {0, 0.135112f, 0.304751f}, {0.995737f, 0.909344f, 0.217772f}},
        {"Twilight", 510, {0.88575f, 0.850009f, 0.887974f}, {0.885712f, 0.850022f, 0.885725f}},
        {"Twshifted", 510, {0.187392f, 0.0771021f, 0.216189f}, {0.18488f, 0.0794257f, 0.213077f}},
        {"Turbo", 256, {0.18995f, 0.07176f, 0.23217f}, {0.4796f, 0.01583f, 0.01055f}},
        {"Red", 2, {0, 0, 0}, {1, 0, 0}},
        {"Green", 2, {0, 0, 0}, {0, 1, 0}},
        {"Blue", 2, {0, 0, 0}, {0, 0, 1}},
    };
    for (std::size_t e = 0; e < kColorMapCount; ++e) {
        const ColorMapEntry& m = ColorMapTable[e];
        const Ends& x = expected[e];
        SCOPED_TRACE(x.name);
        EXPECT_EQ(std::string(m.name), x.name);
        ASSERT_EQ(m.n, x.n);
        const float* ch[3] = {m.red, m.green, m.blue};
        for (int c = 0; c < 3; ++c) {
            // The tolerance covers the rounding of the decimals above: 0.666667 differs from two
            // thirds by about 3.3e-7.
            EXPECT_NEAR(ch[c][0], x.first[c], 5e-7);
            EXPECT_NEAR(ch[c][m.n - 1], x.last[c], 5e-7);
            for (int j = 0; j < m.n; ++j)
                ASSERT_TRUE(ch[c][j] >= 0.0f && ch[c][j] <= 1.0f) << j;
        }
        // The 8-bit table starts and ends on those points.
        uint8_t table[768];
        InterpColorMap(m.red, m.green, m.blue, m.n, table);
        for (int c = 0; c < 3; ++c) {
            // The table holds three planes of 256 bytes: red, green, blue. Scaling cuts the
            // fraction, so Summer's first green point, 0.5, becomes 127.
            EXPECT_EQ(table[c * 256], uint8_t(ch[c][0] * 255.0f));
            EXPECT_EQ(table[c * 256 + 255], uint8_t(ch[c][m.n - 1] * 255.0f));
        }
    }
}

TEST(ApplyPseudo, ColourInputGreysAndClamp)
{
    // Identity red table, so the output red sample is the index used.
    std::vector<double> wr(256), wg(256), wb(256);
    for (int v = 0; v < 256; ++v) {
        wr[v] = 0.299 * v;
        wg[v] = 0.587 * v;
        wb[v] = 0.114 * v;
    }
    std::vector<uint8_t> ramp(256), zero(256, 0);
    for (int i = 0; i < 256; ++i)
        ramp[i] = uint8_t(i);
    // The three weights add up to 1, but in doubles the sums for greys 1 and 2 fall just short and
    // are cut to 0 and 1. Grey 255 still reaches entry 255.
    uint8_t px[12] = {1, 1, 1, 2, 2, 2, 255, 255, 255, 0, 0, 0};
    applyPseudoColor(4, 1, px, 3, ramp.data(), zero.data(), zero.data(), wr.data(), wg.data(), wb.data(), 255, false);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[3], 1);
    EXPECT_EQ(px[6], 255);

    // 16 bits at depth 12: a luminance above 4095 uses entry 4095.
    std::vector<double> wr16(65536), wg16(65536), wb16(65536);
    for (int v = 0; v < 65536; ++v) {
        wr16[v] = 0.299 * v;
        wg16[v] = 0.587 * v;
        wb16[v] = 0.114 * v;
    }
    std::vector<uint16_t> lut(65536, 0);
    // Only this entry is non-zero. Index 9000 also lies inside the vector but would give 0, so 777
    // shows that the clamp took place.
    lut[4095] = 777;
    uint16_t wide[4] = {9000, 9000, 9000, 5};
    applyPseudoColor(1, 1, wide, 4, lut.data(), lut.data(), lut.data(), wr16.data(), wg16.data(), wb16.data(), 4095,
                     true);
    EXPECT_EQ(wide[0], 777);
    EXPECT_EQ(wide[2], 777);
    EXPECT_EQ(wide[3], 5);  // the fourth sample is kept
}

TEST(ApplyPseudo, GreyInputReadsTheBlueSample)
{
    std::vector<uint8_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
        r[i] = uint8_t(i);
        g[i] = uint8_t(255 - i);
        b[i] = uint8_t(i / 2);
    }
    uint8_t rgb[4] = {10, 20, 30, 99};  // blue is sample 2
    // Both calls look up index 30, giving red 30, green 255 - 30 = 225 and blue 15. The last
    // argument selects BGR order, for the sample read as well as for the output.
    applyPseudoGrey(1, 1, rgb, 4, r.data(), g.data(), b.data(), false);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 4), (std::vector<uint8_t>{30, 225, 15, 99}));
    uint8_t bgr[3] = {30, 20, 10};  // blue is sample 0
    applyPseudoGrey(1, 1, bgr, 3, r.data(), g.data(), b.data(), true);
    EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + 3), (std::vector<uint8_t>{15, 225, 30}));
}

}  // namespace
}  // namespace pharnox
