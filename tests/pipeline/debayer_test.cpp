// Tests of the deBayer conversion: colours by phase, flat frames, the depth
// combinations and the fourth sample of each pixel.
#include "pipeline/debayer.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/exact_record.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

constexpr int kW = 7, kH = 6;

// A raw frame where red sites hold r, green g, blue b, for the phase.
template <typename T> std::vector<T> mosaic(uint8_t phase, T r, T g, T b)
{
    const PhaseChannelTable t = makePhaseChannelTable(false);  // 0 red, 1 green, 2 blue
    std::vector<T> raw(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int c = t[4 * phase + (y & 1) + 2 * (x & 1)];
            raw[y * kW + x] = c == 0 ? r : c == 1 ? g : b;
        }
    return raw;
}

TEST(DeBayer, ThreeColourFieldsComeOutBlueGreenRedForEveryPhase)
{
    const char* names[] = {"GBRG", "RGGB", "BGGR", "GRBG"};
    for (uint8_t phase = 0; phase < 4; ++phase) {
        const auto raw = mosaic<uint8_t>(phase, 200, 100, 50);
        const std::size_t pitch = imageRowPitch(kW, 3, 1);
        std::vector<uint8_t> out(pitch * kH, 0xCC);
        const char* n = names[phase];
        DeBayer(BayerPhaseFourCC[phase], kW, kH, raw.data(), out.data(), 8, 24);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* px = out.data() + y * pitch + 3 * x;
                ASSERT_EQ(px[0], 50) << n << " " << x << "," << y;
                ASSERT_EQ(px[1], 100) << n << " " << x << "," << y;
                ASSERT_EQ(px[2], 200) << n << " " << x << "," << y;
            }
        EXPECT_EQ(out[3 * kW], 0xCC);  // row padding untouched
    }
}

TEST(DeBayer, InteriorUsesPlainBilinearMeans)
{
    // RGGB ramp: interior means follow the neighbours exactly.
    std::vector<uint8_t> raw(kW * kH);
    for (int i = 0; i < kW * kH; ++i)
        raw[i] = uint8_t(i * 3);
    const std::size_t pitch = imageRowPitch(kW, 3, 1);
    std::vector<uint8_t> out(pitch * kH, 0);
    DeBayer(makeFourCC("RGGB"), kW, kH, raw.data(), out.data(), 8, 24);
    auto at = [&](int x, int y) { return unsigned(raw[y * kW + x]); };
    // (2, 2) is a red site of RGGB: green from the four sides, blue from the corners.
    const uint8_t* px = out.data() + 2 * pitch + 3 * 2;
    EXPECT_EQ(px[2], at(2, 2));
    EXPECT_EQ(px[1], (at(1, 2) + at(3, 2) + at(2, 1) + at(2, 3)) >> 2);
    EXPECT_EQ(px[0], (at(1, 1) + at(3, 1) + at(1, 3) + at(3, 3)) >> 2);
    // (3, 2) is green on a red row: red from the row, blue from the column.
    px = out.data() + 2 * pitch + 3 * 3;
    EXPECT_EQ(px[1], at(3, 2));
    EXPECT_EQ(px[2], (at(2, 2) + at(4, 2)) >> 1);
    EXPECT_EQ(px[0], (at(3, 1) + at(3, 3)) >> 1);
}

TEST(DeBayer, FourthSampleIsNeverUninitialised)
{
    // 8-bit input to 32 bits: the fourth byte stays as it was.
    const auto raw8 = mosaic<uint8_t>(kPhaseBggr, 30, 20, 10);
    std::vector<uint8_t> out8(4 * kW * kH, 0x5A);
    DeBayer(makeFourCC("BGGR"), kW, kH, raw8.data(), out8.data(), 8, 32);
    for (int i = 0; i < kW * kH; ++i) {
        ASSERT_EQ(out8[4 * i], 10);
        ASSERT_EQ(out8[4 * i + 3], 0x5A);
    }
    // 12-bit input to 64 bits: written directly, the fourth sample untouched.
    const auto raw16 = mosaic<uint16_t>(kPhaseGrbg, 4000, 2000, 1000);
    std::vector<uint16_t> out64(4 * kW * kH, 0x5A5A);
    DeBayer(makeFourCC("GRBG"), kW, kH, raw16.data(), out64.data(), 12, 64);
    for (int i = 0; i < kW * kH; ++i) {
        ASSERT_EQ(out64[4 * i], 1000);
        ASSERT_EQ(out64[4 * i + 2], 4000);
        ASSERT_EQ(out64[4 * i + 3], 0x5A5A);
    }
    // 12-bit input to 32 bits goes through a wide image: its fourth samples
    // were never demosaiced, so they arrive as 0, not as stale memory.
    std::vector<uint8_t> out32(4 * kW * kH, 0x5A);
    DeBayer(makeFourCC("GRBG"), kW, kH, raw16.data(), out32.data(), 12, 32);
    for (int i = 0; i < kW * kH; ++i) {
        ASSERT_EQ(out32[4 * i], 1000 >> 4);
        ASSERT_EQ(out32[4 * i + 1], 2000 >> 4);
        ASSERT_EQ(out32[4 * i + 2], 4000 >> 4);
        ASSERT_EQ(out32[4 * i + 3], 0);
    }
}

TEST(DeBayer, UnsupportedCombinationsWriteNothing)
{
    const auto raw8 = mosaic<uint8_t>(0, 1, 2, 3);
    struct Case {
        int bitdepth;
        int outBits;
    } cases[] = {{8, 48}, {8, 16}, {7, 24}, {17, 48}, {12, 40}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out(8 * kW * kH, 0x77);
        DeBayer(makeFourCC("RGGB"), kW, kH, raw8.data(), out.data(), c.bitdepth, c.outBits);
        EXPECT_EQ(out, std::vector<uint8_t>(8 * kW * kH, 0x77)) << c.bitdepth << " -> " << c.outBits;
    }
    std::vector<uint8_t> out(64, 0x77);
    DeBayer(makeFourCC("RGGB"), 3, 3, raw8.data(), out.data(), 8, 24);  // below 4 x 4
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x77));
}

// Bit-exact record of every output the conversion gives (all four phases,
// every depth and output combination, sizes with and without vector tails,
// the output's padding and fourth samples included), the same in every
// kernel form.
uint64_t deBayerRecord()
{
    test::Hash hash;
    struct Combo {
        int bitdepth, outBits;
    };
    const Combo combos[] = {{8, 24}, {8, 32}, {10, 24}, {12, 24}, {12, 32}, {12, 48}, {12, 64}, {16, 48}, {16, 24}};
    for (auto [w, h] : {std::pair{4, 4}, {5, 5}, {37, 29}, {130, 9}, {67, 6}})
        for (const Combo& c : combos)
            for (uint32_t fourcc : {makeFourCC("RGGB"), makeFourCC("BGGR"), makeFourCC("GRBG"), makeFourCC("GBRG")}) {
                const int comp = c.outBits == 32 || c.outBits == 64 ? 4 : 3;
                const int sampleBytes = c.outBits > 32 ? 2 : 1;
                std::vector<uint8_t> out(imageRowPitch(w, comp, sampleBytes) * std::size_t(h) + 16, 0xA7);
                const uint32_t seed = uint32_t(w * 100 + h + c.bitdepth);
                if (c.bitdepth == 8) {
                    const auto raw = test::makeFrame<uint8_t>(w, h, 8, seed);
                    DeBayer(fourcc, w, h, raw.data(), out.data(), 8, c.outBits);
                } else {
                    const auto raw = test::makeFrame<uint16_t>(w, h, c.bitdepth, seed);
                    DeBayer(fourcc, w, h, raw.data(), out.data(), c.bitdepth, c.outBits);
                }
                hash.add(out);
            }
    return hash.h;
}

TEST(DeBayer, OutputMatchesItsRecordInEveryKernelForm)
{
    constexpr uint64_t kRecorded = 0x1d7b38e9de28c9abull;
    for (test::Form form : test::availableForms()) {
        const test::FormScope scope(form);
        const uint64_t got = deBayerRecord();
        EXPECT_EQ(got, kRecorded) << test::formName(form) << ": got " << test::hex(got);
    }
}

}  // namespace
}  // namespace pharnox
