// The colour worker pool: how images are split into bands, that split and
// unsplit conversions give the per-pixel result, and that a conversion
// whose workers replied late never hands out another conversion's pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <vector>

#include "mmadapter/colour_processor.h"
#include "mmadapter/pharnox_exception.h"

namespace {

using Band = ColourProcessor::Band;

TEST(ColourProcessor, SplitsLargeImagesIntoBandsOfWholeBlocks)
{
    struct Case {
        size_t count;
        size_t bytes;
        size_t workers;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        // 15,626 blocks of 64: 3,907, 3,907, 3,906, 3,906; the last cut by 63.
        {1'000'001, 1, 4, {250'048, 250'048, 249'984, 249'921}},
        // 16-bit samples: blocks of 32.
        {1'000'001, 2, 4, {250'016, 250'016, 250'016, 249'953}},
        {2'000'000, 1, 8, {250'048, 250'048, 249'984, 249'984, 249'984, 249'984, 249'984, 249'984}},
    };
    for (const Case& c : cases) {
        const std::vector<Band> bands = ColourProcessor::bands(c.count, c.bytes, c.workers);
        ASSERT_EQ(bands.size(), c.sizes.size());
        size_t offset = 0;
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].offset, offset) << c.count << " band " << i;
            EXPECT_EQ(bands[i].size, c.sizes[i]) << c.count << " band " << i;
            if (i + 1 < bands.size()) {
                EXPECT_EQ(bands[i].size * c.bytes % 64, 0u);
            }
            offset += bands[i].size;
        }
        EXPECT_EQ(offset, c.count);
    }
}

// Pixels of `stride` samples whose values differ per pixel and sample.
template <class S>
std::vector<S> interleaved(size_t count, size_t stride)
{
    std::vector<S> source(count * stride);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = S(i * 7 + i / stride);
    return source;
}

template <class S>
void expectConversions(ColourProcessor& processor, size_t count, size_t stride)
{
    const std::vector<S> source = interleaved<S>(count, stride);
    std::vector<S> out(count);
    for (size_t channel = 0; channel < 3; ++channel) {
        processor.deinterleave(source.data(), out.data(), count, stride, channel);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(out[i], source[channel + i * stride]) << "pixel " << i << " channel " << channel;
    }
    processor.rgbToMono(source.data(), out.data(), count, stride);
    for (size_t i = 0; i < count; ++i) {
        const S* p = &source[i * stride];
        ASSERT_EQ(out[i], S(double(p[1]) * 0.59 + double(p[0]) * 0.11 + double(p[2]) * 0.3)) << "pixel " << i;
    }
}

TEST(ColourProcessor, SplitAndUnsplitConversionsGiveEveryPixel)
{
    ColourProcessor split(4);
    EXPECT_EQ(split.threadCount(), 4u);
    expectConversions<uint8_t>(split, 1'000'001, 4);
    expectConversions<uint16_t>(split, 1'000'001, 3);
    // Up to 999,999 pixels never wait for a worker: with no time to wait,
    // only the calling thread can finish in time.
    ColourProcessor eight(8, std::chrono::milliseconds(0));
    expectConversions<uint8_t>(eight, 999'999, 4);
    ColourProcessor one(1);
    EXPECT_EQ(one.threadCount(), 0u);
    expectConversions<uint16_t>(one, 1'500'000, 3);
}

TEST(ColourProcessor, GreyIsTheWeightedSumTruncated)
{
    ColourProcessor processor(1);
    const uint8_t pixel[4] = {10, 20, 30, 99};  // blue, green, red, ignored
    uint8_t grey = 0;
    processor.rgbToMono(pixel, &grey, 1, 4);
    EXPECT_EQ(grey, 21);  // 11.8 + 1.1 + 9.0
}

TEST(ColourProcessor, ALateConversionNeverWritesIntoTheNextOne)
{
    constexpr size_t kCount = 4'000'000;
    const std::vector<uint8_t> first(kCount * 4, 1);
    const std::vector<uint8_t> second(kCount * 4, 2);
    std::vector<uint8_t> out(kCount, 0);

    ColourProcessor hurried(4, std::chrono::milliseconds(0));
    std::string failure;
    for (int attempt = 0; attempt < 5 && failure.empty(); ++attempt) {
        try {
            hurried.deinterleave(first.data(), out.data(), kCount, 4, 0);
        } catch (const PharNoxException& e) {
            failure = e.what();
        }
    }
    ASSERT_EQ(failure.rfind("Failed to deinterleave image! Recieved response from ", 0), 0u) << failure;

    // The first conversion's late replies are not taken for the second's,
    // and its late workers finish before the second writes: the second
    // returns only its own, complete image.
    hurried.setReplyTimeout(ColourProcessor::kReplyTimeout);
    hurried.deinterleave(second.data(), out.data(), kCount, 4, 0);
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), size_t(0)), kCount * 2);
}

}  // namespace
