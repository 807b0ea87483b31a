// Histograms: luma truncation, band sets added up across worker threads,
// bins at the full depth and samples beyond it.
#include "imaging/histogram.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Sets just the depth, the samples per pixel and the channel order; other context fields keep
// their defaults.
template <typename T> std::unique_ptr<LutContext<T>> makeContext(int depth, int comp, bool bgr = false)
{
    auto ctx = std::make_unique<LutContext<T>>();
    ctx->bitdepth = uint8_t(depth);
    ctx->comp = uint8_t(comp);
    ctx->ColorBGR = bgr;
    return ctx;
}

// Each grey level is counted as a one-pixel frame. Its luma may land in bin v or, where the
// weighted sum truncates, in bin v - 1, and in no other.
TEST(HistogramTest, GreyPixelsInColourModeFollowTheLumaSum)
{
    auto ctx = makeContext<uint8_t>(8, 3);
    HistogramState state;
    // Number of grey levels whose luma comes out one lower.
    int below = 0;
    for (int v = 0; v < 256; ++v) {
        uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 0};
        HistogramCounts counts;
        CalcHistogram(*ctx, state, false, px, 1, 1, false, counts);
        if (counts.bins[0][v] != 1) {
            ASSERT_EQ(counts.bins[0][v - 1], 1u) << v;
            ++below;
        }
        // A single channel is counted without weights, so it never drops a bin.
        ASSERT_EQ(counts.bins[1][v], 1u);
    }
    EXPECT_EQ(below, 65);
    // The total above does not say which levels drop; these four are pinned by name, e.g. grey 4
    // must count in luma bin 3.
    for (int v : {1, 2, 4, 8}) {
        uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 0};
        HistogramCounts counts;
        CalcHistogram(*ctx, state, false, px, 1, 1, false, counts);
        EXPECT_EQ(counts.bins[0][v - 1], 1u) << v;
    }
}

// Record 0 is luma, 1 to 3 are R, G and B. With the BGR order set, R is read from sample 2 (30)
// and B from sample 0 (10).
TEST(HistogramTest, ChannelOrderAndGreyRecord)
{
    auto ctx = makeContext<uint8_t>(8, 4, true);
    HistogramState state;
    uint8_t px[4] = {10, 20, 30, 40};  // B, G, R, fourth
    HistogramCounts counts;
    CalcHistogram(*ctx, state, false, px, 1, 1, true, counts);
    EXPECT_EQ(state.HistogramRecord[1][30], 1.0f);  // R from sample 2
    EXPECT_EQ(state.HistogramRecord[3][10], 1.0f);
    // The state is reused: bin 10 of record 3 already holds 1 from the call before and must read 1
    // again, not 2.
    CalcHistogram(*ctx, state, true, px, 1, 1, true, counts);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(state.HistogramRecord[c][10], 1.0f) << c;  // grey: sample 0 everywhere
}

// A frame split as the band runner does: `workers` bands of height / (workers + 1)
// rows from the top, the frame driver's band takes the rest.
template <typename T> void checkBands(int depth, int comp, bool gray)
{
    auto ctx = makeContext<T>(depth, comp);
    const int width = 53, height = 41;
    // The row pitch comes in bytes; the pointer arithmetic below counts samples of T.
    const size_t pitch = imageRowPitch(width, comp, sizeof(T)) / sizeof(T);
    std::vector<T> image(pitch * height);
    std::mt19937 rng(depth * 10 + comp);
    // Samples stay within 0 to maxValue(), so this test is about adding bands up and not about
    // clamping.
    for (auto& v : image)
        v = T(rng() % (ctx->maxValue() + 1));

    // Reference result: the whole frame in one call, which fills the record itself because its
    // publish flag is true.
    HistogramState single;
    HistogramCounts counts;
    CalcHistogram(*ctx, single, gray, image.data(), width, height, true, counts);

    // With 41 rows, 0 workers leave one band of 41, 1 worker gives 20 + 21, and 3 workers give
    // three bands of 10 and a last one of 11 from row 30.
    for (int workers : {0, 1, 3}) {
        HistogramState state;
        const int bandRows = height / (workers + 1);
        std::vector<std::thread> threads;
        // w is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and outlives the threads, which are joined in this scope. Each
        // band counts into its own BandHistograms slot.
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                CalcHistogram(*ctx, state, gray, image.data() + pitch * bandRows * w, width, bandRows, false,
                              state.BandHistograms[w]);
            });
        const int ownStart = bandRows * workers;
        CalcHistogram(*ctx, state, gray, image.data() + pitch * ownStart, width, height - ownStart, false,
                      state.BandHistograms[workers]);
        // The joins must come before publishing, which reads the counts the workers write.
        for (auto& t : threads)
            t.join();
        // The number of bands includes the one counted on this thread.
        publishBandHistograms(state, workers + 1, gray);
        EXPECT_EQ(state.HistogramRecord, single.HistogramRecord)
            << "workers " << workers << " depth " << depth << " comp " << comp << " gray " << gray;
    }
}

TEST(HistogramTest, BandsWithZeroOneAndThreeWorkersEqualOnePass)
{
    checkBands<uint8_t>(8, 3, false);
    checkBands<uint8_t>(8, 4, true);
    checkBands<uint16_t>(12, 3, false);
    checkBands<uint16_t>(16, 1, true);
}

// Collects what CalcHistogramV2 hands to its callback. The callback gets no length, so count must
// be set to the expected number of bins before the call. The bins are copied so that they can be
// checked after it returns.
struct V2Sink {
    std::vector<uint32_t> bins;
    uint32_t depth = 0;
    size_t count = 0;
    static void receive(const uint32_t* bins, uint32_t depth, void* context)
    {
        auto* s = static_cast<V2Sink*>(context);
        s->bins.assign(bins, bins + s->count);
        s->depth = depth;
    }
};

TEST(HistogramTest, FullDepthBinsAndTopOfTheRange)
{
    auto ctx = makeContext<uint16_t>(12, 3);
    HistogramState state;
    // R 4095, G 65535 (beyond the depth), B 0.
    uint16_t px[4] = {4095, 65535, 0, 0};
    HistogramCounts counts;
    CalcHistogram(*ctx, state, false, px, 1, 1, true, counts);
    // Twelve-bit samples share 256 bins, 16 values to a bin: 4095 / 16 = 255.
    EXPECT_EQ(counts.bins[1][255], 1u);
    // 65535 / 16 would be 4095, far past the last bin, so the sample has to be clamped to 255.
    EXPECT_EQ(counts.bins[2][255], 1u);
    EXPECT_EQ(counts.bins[3][0], 1u);

    V2Sink sink;
    // Three blocks of 4096 bins, one for each colour, back to back: R from 0, G from 4096, B from
    // 8192.
    sink.count = 3 * 4096;
    CalcHistogramV2(*ctx, px, 1, 1, false, &V2Sink::receive, &sink);
    EXPECT_EQ(sink.depth, 12u);
    EXPECT_EQ(sink.bins[4095], 1u);
    EXPECT_EQ(sink.bins[4096 + 4095], 1u);  // clamped into the top bin
    EXPECT_EQ(sink.bins[2 * 4096 + 0], 1u);

    // Blocks come out R, G, B in either channel order.
    ctx->ColorBGR = 1;
    CalcHistogramV2(*ctx, px, 1, 1, false, &V2Sink::receive, &sink);
    // Sample 2 (0) is now R and sample 0 (4095) is now B, so the two blocks trade their counts.
    EXPECT_EQ(sink.bins[0], 1u);
    EXPECT_EQ(sink.bins[2 * 4096 + 4095], 1u);

    auto gray8 = makeContext<uint8_t>(8, 1);
    uint8_t g[4] = {7, 7, 200, 0};
    sink.count = 256;
    // The width is 3, so the fourth sample of g is not part of the image.
    CalcHistogramV2(*gray8, g, 3, 1, true, &V2Sink::receive, &sink);
    // Grey results set 0x8000 above the depth, here 8, and deliver a single block.
    EXPECT_EQ(sink.depth, 0x8008u);
    EXPECT_EQ(sink.bins[7], 2u);
    EXPECT_EQ(sink.bins[200], 1u);
}

// Compares the bins with a plain loop that visits only the first 53 samples of a row and puts
// anything beyond the depth in the top bin. At 10 bits, 1023 and all larger values share bin 1023;
// at 16 bits the clamp changes nothing.
TEST(HistogramTest, FullDepthGreyCountsEqualADirectCount)
{
    for (int depth : {10, 12, 16}) {
        auto ctx = makeContext<uint16_t>(depth, 1);
        const int width = 53, rows = 9;
        const size_t pitch = imageRowPitch(width, 1, 2) / 2;
        std::vector<uint16_t> image(pitch * rows);
        std::mt19937 rng(depth);
        for (auto& v : image)
            v = uint16_t(rng());  // many samples beyond the depth below 16
        const uint32_t n = 1u << depth;
        std::vector<uint32_t> expected(n);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                ++expected[std::min<uint32_t>(image[y * pitch + x], n - 1)];
        V2Sink sink;
        sink.count = n;
        CalcHistogramV2(*ctx, image.data(), width, rows, true, &V2Sink::receive, &sink);
        EXPECT_EQ(sink.bins, expected) << depth;
        EXPECT_EQ(sink.depth, 0x8000u | depth);
    }
}

}  // namespace
}  // namespace pharnox
