// The grey conversion's per-pixel result, recorded as hashes of its output
// over every 8-bit blue-green-red combination and a table of 16-bit ones,
// so a faster form of the kernel has to give the same bytes as the
// double-precision weighted sum that defines it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mmadapter/colour_kernels.h"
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
        // Drawn in a fixed order (red, green, blue), not in an argument
        // order the compiler picks, so the table is the same in every build.
        for (int k = 0; k < 5; ++k) {
            const uint32_t r = rng() & 0xFFFF;
            const uint32_t g = rng() & 0xFFFF;
            const uint32_t b = rng() & 0xFFFF;
            add(b, g, r);
        }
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

// The pool's grey of `source` hashes to `recorded`, converted on this
// thread by one worker and split in bands by four.
template <class S>
void expectRecordedGrey(const std::vector<S>& source, size_t stride, uint64_t recorded)
{
    const size_t count = source.size() / stride;
    for (int workers : {1, 4}) {
        ColourProcessor processor(workers);
        std::vector<S> grey(count);
        processor.rgbToMono(source.data(), grey.data(), count, stride);
        EXPECT_EQ(fnv1a(grey.data(), grey.size() * sizeof(S)), recorded) << workers << " workers";
        expectGreyByDefinition(source, grey, stride);
    }
}

TEST(ColourGrey, EveryEightBitPixelKeepsItsRecordedGrey)
{
    expectRecordedGrey(everyEightBitPixel(), 4, 0x8971c68e1184c9aeull);
}

TEST(ColourGrey, SixteenBitTableKeepsItsRecordedGrey)
{
    expectRecordedGrey(sixteenBitPixels(), 3, 0x910ad71c8e288457ull);
}

// Each form the dispatch may choose, held to the definition on every 8-bit
// pixel, and on short runs from odd starting pixels, where the vector form's
// scalar tail does the work and nothing past the run is written.
TEST(ColourGrey, EveryFormGivesTheDefinition)
{
    struct Form {
        std::string name;
        std::function<void(const uint8_t*, uint8_t*, size_t)> run;
    };
    std::vector<Form> forms{{"scalar", [](const uint8_t* s, uint8_t* d, size_t n) {
                                 colour_kernels::scalar::rgbToMono(s, d, n, 4);
                             }}};
    if (colour_kernels::avx2::available())
        forms.push_back({"avx2", colour_kernels::avx2::rgbToMonoBgrx});

    const std::vector<uint8_t> source = everyEightBitPixel();
    const size_t count = source.size() / 4;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::vector<uint8_t> grey(count);
        form.run(source.data(), grey.data(), count);
        expectGreyByDefinition(source, grey, 4);
        EXPECT_EQ(fnv1a(grey.data(), grey.size()), 0x8971c68e1184c9aeull);

        // Grey levels 0x404040 on, where whole-number sums are frequent.
        const size_t first = 0x404040;
        for (size_t start : {first, first + 1, first + 3, first + 17}) {
            for (size_t n : {1, 7, 31, 32, 33, 63, 64, 65, 100}) {
                std::vector<uint8_t> out(n + 1, 0xA5);
                form.run(&source[start * 4], out.data(), n);
                const std::vector<uint8_t> window(source.begin() + long(start * 4),
                                                  source.begin() + long((start + n) * 4));
                expectGreyByDefinition(window, std::vector<uint8_t>(out.begin(), out.end() - 1), 4);
                EXPECT_EQ(out[n], 0xA5) << "written past " << n << " pixels from " << start;
            }
        }
    }
}

TEST(ColourGrey, GreyOfKnownPixels)
{
    struct Case {
        uint8_t b, g, r, grey;
    };
    const Case cases[] = {
        {10, 20, 30, 21},     // 1.1 + 11.8 + 9.0 = 21.9
        {100, 0, 0, 11},      // each weight alone
        {0, 100, 0, 59},
        {0, 0, 100, 30},
        {255, 255, 255, 255},
        {23, 23, 23, 22},     // whole sums whose double form lands just below
        {10, 0, 223, 67},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const uint8_t pixel[4] = {c.b, c.g, c.r, 77};
        uint8_t grey = 0;
        colour_kernels::rgbToMono(pixel, &grey, 1, 4);
        EXPECT_EQ(grey, c.grey) << int(c.b) << " " << int(c.g) << " " << int(c.r);
    }
}

}  // namespace colour_kernels_test
