// Band and full-depth histograms.
#include "imaging/histogram.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/pixel_format.h"

namespace pharnox {

namespace {

// The pitch counts bytes, so the step goes through unsigned char: adding it to a pointer to 16-bit
// samples would move twice as far. y is widened before the product, so a large frame cannot
// overflow int.
template <typename T> const T* rowAt(const T* image, std::size_t pitch, int y)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(image) + pitch * std::size_t(y));
}

// Grey counts of sample 0. Four partial histograms let neighbouring samples
// with the same value count without waiting for each other.
template <typename T, int kComp>
void countGray(const T* image, int width, int rows, unsigned shift, uint32_t* out)
{
    // Zeroed here on each call, since the loops below only increment. Each of the four pixels in a
    // group has a table of its own.
    uint32_t partial[4][256] = {};
    const std::size_t pitch = imageRowPitch(width, kComp, sizeof(T));
    for (int y = 0; y < rows; ++y) {
        const T* p = rowAt(image, pitch, y);
        int x = 0;
        for (; x + 4 <= width; x += 4, p += 4 * kComp) {
            // The shift brings a sample down to 256 bins and the limit catches samples above the
            // nominal depth. With shift 4, 4095 lands in bin 255, and 5000 gives 312, which also
            // counts in bin 255 instead of running past the table.
            ++partial[0][std::min(unsigned(p[0]) >> shift, 255u)];
            ++partial[1][std::min(unsigned(p[kComp]) >> shift, 255u)];
            ++partial[2][std::min(unsigned(p[2 * kComp]) >> shift, 255u)];
            ++partial[3][std::min(unsigned(p[3 * kComp]) >> shift, 255u)];
        }
        // The last width % 4 pixels of the row all count in the first table; which table takes
        // them makes no difference to the sum.
        for (; x < width; ++x, p += kComp)
            ++partial[0][std::min(unsigned(p[0]) >> shift, 255u)];
    }
    // Assigns rather than adds, so whatever out held before is lost.
    for (int i = 0; i < 256; ++i)
        out[i] = partial[0][i] + partial[1][i] + partial[2][i] + partial[3][i];
}

// Counts luma, red, green and blue in one pass, into bins 0 to 3 in that order whatever the sample
// order in memory. Luma is the sum of three table lookups indexed by the unshifted, unlimited
// samples, so each weight table needs an entry for every value a sample can take. The fourth
// sample of a four-sample pixel is skipped by the step of kComp.
template <typename T, int kComp, bool kBgr>
void countColor(const LutContext<T>& ctx, const T* image, int width, int rows, unsigned shift,
                HistogramCounts& counts)
{
    constexpr int kR = kBgr ? 2 : 0, kB = kBgr ? 0 : 2;
    const double* wr = ctx.LumaWeights[0].data();
    const double* wg = ctx.LumaWeights[1].data();
    const double* wb = ctx.LumaWeights[2].data();
    uint32_t* luma = counts.bins[0].data();
    uint32_t* red = counts.bins[1].data();
    uint32_t* green = counts.bins[2].data();
    uint32_t* blue = counts.bins[3].data();
    const std::size_t pitch = imageRowPitch(width, kComp, sizeof(T));
    for (int y = 0; y < rows; ++y) {
        const T* p = rowAt(image, pitch, y);
        for (int x = 0; x < width; ++x, p += kComp) {
            const unsigned r = p[kR], g = p[1], b = p[kB];
            // The sum is truncated, and floating-point addition depends on grouping: adding the
            // terms in another order could move a sum lying next to an integer into the
            // neighbouring level.
            const unsigned lum = unsigned((wr[r] + wg[g]) + wb[b]);
            ++luma[std::min(lum >> shift, 255u)];
            ++red[std::min(r >> shift, 255u)];
            ++green[std::min(g >> shift, 255u)];
            ++blue[std::min(b >> shift, 255u)];
        }
    }
}

// Turns the run-time colour order into a template argument once per call, so the pixel loop works
// with constant sample offsets.
template <typename T, int kComp>
void countColorOrder(const LutContext<T>& ctx, const T* image, int width, int rows, unsigned shift,
                     HistogramCounts& counts)
{
    if (ctx.ColorBGR)
        countColor<T, kComp, true>(ctx, image, width, rows, shift, counts);
    else
        countColor<T, kComp, false>(ctx, image, width, rows, shift, counts);
}

// Replaces the whole record with the four given tables of 256 counts. The same table may be passed
// more than once, as the grey callers do. Counts up to 2^24 convert to float exactly; larger ones
// are rounded.
void writeRecord(HistogramState& state, const uint32_t* const sources[4])
{
    // Held for the whole copy, so that a reader taking the same mutex never sees channels from two
    // different frames.
    std::lock_guard<std::mutex> lock(state.HistogramMutex);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            state.HistogramRecord[c][i] = float(sources[c][i]);
}

// Full-depth colour counts of up to 256 bins per channel: four sets of
// partial histograms (12 KiB, in the first-level cache), the pixels of each
// group of four counted one per set, so that neighbouring pixels of the same
// colour (most of a real image) do not wait on each other's increments. The
// sets are added up at the end; samples above the top bin count in it.
template <typename T, int kComp>
void countColourPartial(const T* image, int width, int rows, bool bgr, uint32_t top, uint32_t* bins)
{
    constexpr int kSets = 4;
    constexpr std::size_t kBins = 256;
    // The number of bins per channel and also the distance between channels in the output. top
    // must be at most 255, because the partial tables have 256 bins and the limit in bin() is top
    // itself.
    const std::size_t n = std::size_t(top) + 1;
    uint32_t partial[kSets][3][kBins] = {};
    const std::size_t pitch = imageRowPitch(width, kComp, sizeof(T));
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    auto bin = [top](unsigned v) { return std::min(v, top); };
    for (int y = 0; y < rows; ++y) {
        const T* p = rowAt(image, pitch, y);
        int x = 0;
        for (; x + kSets <= width; x += kSets, p += kSets * kComp) {
            for (int s = 0; s < kSets; ++s) {
                const T* q = p + s * kComp;
                ++partial[s][0][bin(q[ri])];
                ++partial[s][1][bin(q[1])];
                ++partial[s][2][bin(q[bi])];
            }
        }
        for (; x < width; ++x, p += kComp) {
            ++partial[0][0][bin(p[ri])];
            ++partial[0][1][bin(p[1])];
            ++partial[0][2][bin(p[bi])];
        }
    }
    // The output is three tables laid end to end: red at 0, green at n, blue at 2n. Bins are
    // assigned, not added to.
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            bins[std::size_t(c) * n + i] = partial[0][c][i] + partial[1][c][i] + partial[2][c][i] + partial[3][c][i];
}

// Eight-bit colour counts at two increments a pixel instead of three (the
// increments, not the reads, bound the speed): the first two samples of each
// pixel count together in one table of 65,536 bins indexed by both, whose rows
// and columns are added up at the end; neighbouring pixels of a real image
// have nearly the same pair, so the table's busy part stays in cache. The
// third sample counts in four partial histograms as above. The table is the
// calling thread's, kept between frames.
template <int kComp> void countColour8Paired(const uint8_t* image, int width, int rows, bool bgr, uint32_t* bins)
{
    constexpr std::size_t kBins = 256, kSets = 4;
    thread_local std::unique_ptr<uint32_t[]> pairTable;
    // Allocated on a thread's first call for this pixel size and released when the thread ends.
    if (!pairTable)
        pairTable = std::make_unique<uint32_t[]>(kBins * kBins);
    uint32_t* pairs = pairTable.get();  // [second sample][first sample]
    // The table still holds the counts of the thread's previous call, so all 256 KiB must be
    // cleared before counting.
    std::memset(pairs, 0, kBins * kBins * sizeof(uint32_t));
    uint32_t third[kSets][kBins] = {};
    const std::size_t pitch = imageRowPitch(width, kComp, 1);
    // The second sample selects the row and the first the column: samples 10 and 3 give 3 * 256 +
    // 10 = 778, which is row 3, column 10.
    auto pairOf = [](const uint8_t* q) { return unsigned(q[0]) | unsigned(q[1]) << 8; };
    for (int y = 0; y < rows; ++y) {
        const uint8_t* p = image + pitch * std::size_t(y);
        int x = 0;
        for (; x + int(kSets) <= width; x += int(kSets), p += kSets * kComp) {
            for (std::size_t s = 0; s < kSets; ++s) {
                const uint8_t* q = p + s * kComp;
                ++pairs[pairOf(q)];
                ++third[s][q[2]];
            }
        }
        for (; x < width; ++x, p += kComp) {
            ++pairs[pairOf(p)];
            ++third[0][p[2]];
        }
    }
    uint32_t first[kBins] = {}, second[kBins] = {}, last[kBins];
    // Summing a row over all first samples gives the count of one second sample; summing a column
    // gives the count of one first sample. Both come out of the same walk through the table in
    // memory order.
    for (std::size_t j = 0; j < kBins; ++j) {
        const uint32_t* row = pairs + j * kBins;
        uint32_t sum = 0;
        for (std::size_t i = 0; i < kBins; ++i) {
            first[i] += row[i];
            sum += row[i];
        }
        second[j] = sum;
        last[j] = third[0][j] + third[1][j] + third[2][j] + third[3][j];
    }
    // Output order is red, green, blue. The first sample of a pixel is blue when bgr is set, so
    // the outer two tables change places while green stays in the middle.
    const uint32_t* const channels[3] = {bgr ? last : first, second, bgr ? first : last};
    for (std::size_t c = 0; c < 3; ++c)
        std::memcpy(bins + c * kBins, channels[c], sizeof first);
}

// Full-depth counts. Grey counts of up to 4096 bins use four partial
// histograms (small enough to stay in cache) and add them up at the end, as
// do colour counts of up to 256 bins.
template <typename T, int kComp>
void countFull(const T* image, int width, int rows, bool gray, bool bgr, uint32_t top, uint32_t* bins)
{
    // The caller must pass bins already zeroed: the branches with partial tables overwrite them,
    // but the direct loop at the end increments them in place.
    const std::size_t pitch = imageRowPitch(width, kComp, sizeof(T));
    const std::size_t n = std::size_t(top) + 1;
    if (gray && n <= 4096) {
        // One block holds the four tables back to back; at 4096 bins that is 4 * 4096 * 4 bytes =
        // 64 KiB.
        std::vector<uint32_t> partial(4 * n, 0);
        uint32_t* p0 = partial.data();
        uint32_t* p1 = p0 + n;
        uint32_t* p2 = p1 + n;
        uint32_t* p3 = p2 + n;
        for (int y = 0; y < rows; ++y) {
            const T* p = rowAt(image, pitch, y);
            int x = 0;
            for (; x + 4 <= width; x += 4, p += 4 * kComp) {
                ++p0[std::min<uint32_t>(p[0], top)];
                ++p1[std::min<uint32_t>(p[kComp], top)];
                ++p2[std::min<uint32_t>(p[2 * kComp], top)];
                ++p3[std::min<uint32_t>(p[3 * kComp], top)];
            }
            for (; x < width; ++x, p += kComp)
                ++p0[std::min<uint32_t>(p[0], top)];
        }
        for (std::size_t i = 0; i < n; ++i)
            bins[i] = p0[i] + p1[i] + p2[i] + p3[i];
        return;
    }
    if (!gray && n <= 256) {
        // Eight-bit samples of an eight-bit histogram never pass the top bin.
        if constexpr (sizeof(T) == 1) {
            // With fewer than 256 bins an 8-bit sample can still exceed top, and the paired count
            // has no limit step, so those depths go to countColourPartial.
            if (n == 256) {
                countColour8Paired<kComp>(image, width, rows, bgr, bins);
                return;
            }
        }
        countColourPartial<T, kComp>(image, width, rows, bgr, top, bins);
        return;
    }
    // Reached by grey counts above 4096 bins and colour counts above 256, where four copies of the
    // tables would be large. For 12-bit colour n is 4096, so a green sample of 100 counts in bin
    // 4196 and a blue one in bin 8292.
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int y = 0; y < rows; ++y) {
        const T* p = rowAt(image, pitch, y);
        if (gray) {
            for (int x = 0; x < width; ++x, p += kComp)
                ++bins[std::min<uint32_t>(p[0], top)];
        } else {
            for (int x = 0; x < width; ++x, p += kComp) {
                ++bins[std::min<uint32_t>(p[ri], top)];
                ++bins[n + std::min<uint32_t>(p[1], top)];
                ++bins[2 * n + std::min<uint32_t>(p[bi], top)];
            }
        }
    }
}

}  // namespace

// Fills counts for the given rows and, when publish is set, copies them to the shared record;
// otherwise state is not touched. In the grey case only bins[0] is written and the other three
// tables keep their old contents, so they must not be read afterwards.
template <typename T>
void CalcHistogram(const LutContext<T>& ctx, HistogramState& state, bool gray, const T* image, int width, int rows,
                   bool publish, HistogramCounts& counts)
{
    // Depths above 8 bits are reduced to 256 levels, 12 bits by a shift of 4. Depths of 8 bits or
    // less are not stretched and fill only the lower bins.
    const unsigned shift = ctx.bitdepth > 8 ? ctx.bitdepth - 8u : 0u;
    const int comp = ctx.comp;
    if (gray || comp == 1) {
        uint32_t* luma = counts.bins[0].data();
        std::memset(luma, 0, 256 * sizeof(uint32_t));
        // An empty frame skips the counting but not the publishing, so the record then becomes all
        // zero.
        if (width > 0 && rows > 0) {
            if (comp == 1)
                countGray<T, 1>(image, width, rows, shift, luma);
            else if (comp == 4)
                countGray<T, 4>(image, width, rows, shift, luma);
            else
                countGray<T, 3>(image, width, rows, shift, luma);
        }
        if (publish) {
            // A grey record repeats the one table in all four channels, so its readers find every
            // channel filled.
            const uint32_t* const sources[4] = {luma, luma, luma, luma};
            writeRecord(state, sources);
        }
        return;
    }

    for (auto& bins : counts.bins)
        bins.fill(0);
    if (width > 0 && rows > 0) {
        if (comp == 4)
            countColorOrder<T, 4>(ctx, image, width, rows, shift, counts);
        else
            countColorOrder<T, 3>(ctx, image, width, rows, shift, counts);
    }
    if (publish) {
        const uint32_t* const sources[4] = {counts.bins[0].data(), counts.bins[1].data(), counts.bins[2].data(),
                                            counts.bins[3].data()};
        writeRecord(state, sources);
    }
}

// Adds up the histograms of the first bands and publishes the sum as one record. The band tables
// are read before writeRecord takes its lock, so their writers must have finished before this
// call.
void publishBandHistograms(HistogramState& state, int bands, bool gray)
{
    // Keeps the index inside the band array; zero or a negative count publishes an all-zero
    // record.
    bands = std::clamp(bands, 0, kMaxBands);
    std::array<std::array<uint32_t, 256>, 4> sum{};
    // A grey band has only its first table filled by CalcHistogram, so the other three are neither
    // summed nor published.
    const int channels = gray ? 1 : 4;
    for (int b = 0; b < bands; ++b)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 256; ++i)
                sum[c][i] += state.BandHistograms[b].bins[c][i];
    const uint32_t* const sources[4] = {sum[0].data(), sum[gray ? 0 : 1].data(), sum[gray ? 0 : 2].data(),
                                        sum[gray ? 0 : 3].data()};
    writeRecord(state, sources);
}

// Counts at the full sample depth and hands the result to the callback before returning. A null
// callback returns at once, without counting.
template <typename T>
void CalcHistogramV2(const LutContext<T>& ctx, const T* image, int width, int rows, bool gray,
                     HistogramCallbackV2 callback, void* context)
{
    if (!callback)
        return;
    // One bin per possible value, 256 at 8 bits and 4096 at 12, so a 12-bit colour frame needs 3 *
    // 4096 = 12288 counters. The depth must be below 32 for the shift to be defined.
    const uint32_t n = uint32_t(1) << ctx.bitdepth;
    const int comp = ctx.comp;
    gray = gray || comp == 1;
    std::vector<uint32_t> bins(gray ? n : 3 * std::size_t(n), 0);
    if (width > 0 && rows > 0) {
        const bool bgr = ctx.ColorBGR != 0;
        // Passing true keeps the one-sample form out of the colour branches, which would read
        // samples 1 and 2 of a pixel that has only one.
        if (comp == 1)
            countFull<T, 1>(image, width, rows, true, bgr, n - 1, bins.data());
        else if (comp == 4)
            countFull<T, 4>(image, width, rows, gray, bgr, n - 1, bins.data());
        else
            countFull<T, 3>(image, width, rows, gray, bgr, n - 1, bins.data());
    }
    // Called for an empty frame too, with all counts zero. The bins are freed when this function
    // returns, so a callback that needs them later must copy them. The flag added to the depth
    // tells it whether to expect one table or three.
    callback(bins.data(), ctx.bitdepth | (gray ? kHistogramGrayDepth : 0u), context);
}

// The template bodies are in this source file, so the sample types that other files can link
// against are instantiated here.
template void CalcHistogram<uint8_t>(const LutContext<uint8_t>&, HistogramState&, bool, const uint8_t*, int, int,
                                     bool, HistogramCounts&);
template void CalcHistogram<uint16_t>(const LutContext<uint16_t>&, HistogramState&, bool, const uint16_t*, int, int,
                                      bool, HistogramCounts&);
template void CalcHistogramV2<uint8_t>(const LutContext<uint8_t>&, const uint8_t*, int, int, bool,
                                       HistogramCallbackV2, void*);
template void CalcHistogramV2<uint16_t>(const LutContext<uint16_t>&, const uint16_t*, int, int, bool,
                                        HistogramCallbackV2, void*);

}  // namespace pharnox
