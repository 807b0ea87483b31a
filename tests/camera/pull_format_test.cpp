// Pull-side layouts: every output format pulled at every bit depth it allows
// and every kind of row pitch, on frames small and odd enough that row
// padding shows, against the conversion table written out sample by sample.
#include "camera/pull_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/pl_types.h"

namespace pharnox {
namespace {

// Samples of a destination pixel: the source sample index it takes, kKeep
// for one left as the caller had it, kZero for one set to 0.
constexpr int kKeep = -1;
constexpr int kZero = -2;
constexpr int kNone = -3;  // the pair is refused

struct Expect {
    int channels[4];
};

// [bits index][format], bits 8, 16, 24, 32, 48, 64; formats rgb24, rgb48,
// rgb32, gray8, gray16, rgb64.
constexpr int kBits[6] = {8, 16, 24, 32, 48, 64};
constexpr Expect kTable[6][6] = {
    // 8 bits: first byte of rgb24 and rgb32, gray8 copied
    {{{0}}, {{kNone}}, {{0}}, {{0}}, {{kNone}}, {{kNone}}},
    // 16 bits: first sample of rgb48 and rgb64, gray16 copied
    {{{kNone}}, {{0}}, {{kNone}}, {{kNone}}, {{0}}, {{0}}},
    // 24 bits
    {{{0, 1, 2}}, {{kNone}}, {{0, 1, 2}}, {{0, 0, 0}}, {{kNone}}, {{kNone}}},
    // 32 bits: rgb24 gets a zero fourth byte, grey leaves it
    {{{0, 1, 2, kZero}}, {{kNone}}, {{0, 1, 2, 3}}, {{0, 0, 0, kKeep}}, {{kNone}}, {{kNone}}},
    // 48 bits
    {{{kNone}}, {{0, 1, 2}}, {{kNone}}, {{kNone}}, {{0, 0, 0}}, {{0, 1, 2}}},
    // 64 bits: rgb48 and grey both leave the fourth sample
    {{{kNone}}, {{0, 1, 2, kKeep}}, {{kNone}}, {{kNone}}, {{0, 0, 0, kKeep}}, {{0, 1, 2, 3}}},
};

uint32_t sampleBytes(uint32_t format)
{
    return (format == kOutRgb48 || format == kOutGray16 || format == kOutRgb64) ? 2 : 1;
}

// A source image with every sample distinct and the row padding marked.
std::vector<uint8_t> makeSource(uint32_t format, uint32_t w, uint32_t h)
{
    const uint64_t row = outFormatRowBytes(format, w);
    std::vector<uint8_t> src(row * h, 0xEE);
    const uint32_t comp = plOutComp(format), sb = sampleBytes(format);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * comp; ++x) {
            const uint32_t v = (y * 97 + x * 13 + 1) & 0x7FFF;
            if (sb == 1)
                src[y * row + x] = uint8_t(v % 251);
            else {
                src[y * row + 2 * x] = uint8_t(v);
                src[y * row + 2 * x + 1] = uint8_t(v >> 8);
            }
        }
    return src;
}

uint32_t sampleAt(const uint8_t* p, uint32_t sb)
{
    return sb == 1 ? p[0] : uint32_t(p[0] | p[1] << 8);
}

TEST(PullFormat, RowPitchRoundsPacksOrTakesTheGivenPitch)
{
    struct Case {
        uint32_t bits, width;
        int32_t pitch;
        uint64_t expect;
    } cases[] = {
        {8, 5, 0, 8},    {8, 5, -1, 5},   {8, 5, 6, 6},    {8, 5, 4, 0},
        {16, 5, 0, 12},  {16, 5, -1, 10}, {16, 5, 9, 0},   {24, 5, 0, 16},
        {24, 5, -1, 15}, {24, 5, 15, 15}, {24, 5, 14, 0},  {32, 5, 0, 20},
        {32, 5, -1, 20}, {48, 5, 0, 32},  {48, 5, -1, 30}, {64, 5, 0, 40},
        {64, 5, -1, 40}, {64, 5, 39, 0},  {24, 5, -2, 0},  {8, 4, 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pullRowPitch(c.bits, c.width, c.pitch), c.expect)
            << "bits " << c.bits << " width " << c.width << " pitch " << c.pitch;
}

TEST(PullFormat, EveryDepthOfEveryFormatAtEveryPitch)
{
    const uint32_t widths[] = {1, 3, 5};
    const uint32_t h = 3;
    for (uint32_t format = 0; format < 6; ++format) {
        for (int b = 0; b < 6; ++b) {
            const uint32_t bits = uint32_t(kBits[b]);
            const Expect& e = kTable[b][format];
            EXPECT_EQ(pullBitsAllowed(format, bits), e.channels[0] != kNone) << format << " at " << bits;
            if (e.channels[0] == kNone)
                continue;
            const uint32_t sb = sampleBytes(format);
            const uint32_t srcComp = plOutComp(format);
            const uint32_t dstComp = bits / 8 / sb;
            for (uint32_t w : widths) {
                const std::vector<uint8_t> src = makeSource(format, w, h);
                const uint64_t srcRow = outFormatRowBytes(format, w);
                for (int32_t pitchArg : {0, -1, int32_t(w * bits / 8 + 7)}) {
                    const uint64_t pitch = pullRowPitch(bits, w, pitchArg);
                    ASSERT_NE(pitch, 0u);
                    std::vector<uint8_t> dst(pitch * h + 16, 0xA5);
                    convertPullImage(src.data(), format, w, h, dst.data(), bits, pitch);
                    for (uint32_t y = 0; y < h; ++y) {
                        for (uint32_t x = 0; x < w; ++x) {
                            for (uint32_t c = 0; c < dstComp; ++c) {
                                const uint8_t* d = &dst[y * pitch + (x * dstComp + c) * sb];
                                const int from = e.channels[c];
                                uint32_t want;
                                if (from == kKeep)
                                    want = sb == 1 ? 0xA5 : 0xA5A5;
                                else if (from == kZero)
                                    want = 0;
                                else
                                    want = sampleAt(&src[y * srcRow + (x * srcComp + uint32_t(from)) * sb], sb);
                                ASSERT_EQ(sampleAt(d, sb), want) << "format " << format << " bits " << bits
                                                                  << " width " << w << " pitch " << pitchArg
                                                                  << " at " << x << "," << y << " sample " << c;
                            }
                        }
                    }
                    // Nothing is written past the last row's pitch.
                    for (uint64_t i = pitch * h; i < dst.size(); ++i)
                        ASSERT_EQ(dst[i], 0xA5);
                }
            }
        }
    }
}

TEST(PullFormat, CopyRowsIsOneBlockOnlyWhenPitchesAgree)
{
    const uint8_t src[] = {1, 2, 3, 9, 4, 5, 6, 9};
    uint8_t same[8] = {};
    copyRows(src, 4, 3, 2, same, 4);
    EXPECT_EQ(std::memcmp(same, src, 8), 0);  // padding travels with the block
    uint8_t packed[6] = {};
    copyRows(src, 4, 3, 2, packed, 3);
    const uint8_t want[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(packed, want, 6), 0);
}

}  // namespace
}  // namespace pharnox
