// The grey conversion's per-pixel result, recorded as hashes of its output
// over every 8-bit blue-green-red combination and a table of 16-bit ones,
// so a faster form of the kernel has to give the same bytes as the
// double-precision weighted sum that defines it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mmadapter/colour_processor.h"

namespace colour_kernels_test {

uint64_t fnv1a(const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Every (blue, green, red) of 8 bits once, as the library lays 8-bit colour
// out: B, G, R and a fourth sample, here never 0 so it is seen to be ignored.
std::vector<uint8_t> everyEightBitPixel()
{
    std::vector<uint8_t> source(size_t(1) << 26);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        uint8_t* p = &source[size_t(i) * 4];
        p[0] = uint8_t(i);
        p[1] = uint8_t(i >> 8);
        p[2] = uint8_t(i >> 16);
        p[3] = uint8_t(i * 37 + 11);
    }
    return source;
}

// 16-bit B, G, R triples: every level in each channel against the others
// spread over the range, the grey levels (whose weighted sum is a whole
// number, where double rounding can land just below it), single channels,
// and the top of the range; over a million pixels, so four workers split
// them.
std::vector<uint16_t> sixteenBitPixels()
{
    std::vector<uint16_t> source;
    std::mt19937 rng(20261214);
    auto add = [&](uint32_t b, uint32_t g, uint32_t r) {
        source.push_back(uint16_t(b));
        source.push_back(uint16_t(g));
        source.push_back(uint16_t(r));
    };
    for (uint32_t v = 0; v < 65536; ++v) {
        add(v, v, v);
        add(v, (v * 40503u) & 0xFFFF, (v * 9973u + 12345u) & 0xFFFF);
        add((v * 52711u) & 0xFFFF, v, 65535 - v);
        add((v * 7u + 3u) & 0xFFFF, 65535 - v, v);
        add(v, 0, 0);
        add(0, v, 0);
        add(0, 0, v);
        add(v, v / 2, v / 3);
        // Next to the grey levels.
        add(v, v, (v + 1) & 0xFFFF);
        add((v + 1) & 0xFFFF, v, v);
        add(v, (v + 1) & 0xFFFF, v);
        // And anywhere.
        for (int k = 0; k < 5; ++k)
            add(rng() & 0xFFFF, rng() & 0xFFFF, rng() & 0xFFFF);
    }
    return source;
}

// Each conversion path gives the grey that the definition gives, pixel by
// pixel.
template <class S>
void expectGreyByDefinition(const std::vector<S>& source, const std::vector<S>& grey, size_t stride)
{
    for (size_t i = 0; i < grey.size(); ++i) {
        const S* p = &source[i * stride];
        const S expected = S(double(p[1]) * 0.59 + double(p[0]) * 0.11 + double(p[2]) * 0.3);
        ASSERT_EQ(grey[i], expected) << "B " << p[0] << " G " << p[1] << " R " << p[2];
    }
}

TEST(ColourGrey, EveryEightBitPixelKeepsItsRecordedGrey)
{
    const std::vector<uint8_t> source = everyEightBitPixel();
    const size_t count = source.size() / 4;
    // One worker converts on this thread; four split the image in bands.
    for (int workers : {1, 4}) {
        ColourProcessor processor(workers);
        std::vector<uint8_t> grey(count);
        processor.rgbToMono(source.data(), grey.data(), count, 4);
        EXPECT_EQ(fnv1a(grey.data(), grey.size()), 0x8971c68e1184c9aeull) << workers << " workers";
        expectGreyByDefinition(source, grey, 4);
    }
}

TEST(ColourGrey, SixteenBitTableKeepsItsRecordedGrey)
{
    const std::vector<uint16_t> source = sixteenBitPixels();
    const size_t count = source.size() / 3;
    for (int workers : {1, 4}) {
        ColourProcessor processor(workers);
        std::vector<uint16_t> grey(count);
        processor.rgbToMono(source.data(), grey.data(), count, 3);
        EXPECT_EQ(fnv1a(grey.data(), grey.size() * 2), 0x910ad71c8e288457ull) << workers << " workers";
        expectGreyByDefinition(source, grey, 3);
    }
}

}  // namespace colour_kernels_test
