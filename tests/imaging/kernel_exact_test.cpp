// Bit-exact record of the image kernels outside the own demosaic methods: the
// primitive-backed demosaic paths, the LUT stages and the LUT primitive, both
// histograms, software binning, mirror, row flip and the turns. Each record
// hashes the outputs over several sizes (vector bodies and scalar tails),
// layouts and both builds, and must come out the same in every kernel form
// (scalar, SSE, AVX2) and, for the band stages, with the image cut into one,
// two or three bands.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/demosaic_test_support.h"
#include "imaging/exact_record.h"
#include "imaging/gmcy_to_bayer.h"
#include "imaging/histogram.h"
#include "imaging/image_transforms.h"
#include "imaging/ipp/lut.h"
#include "imaging/lut_apply.h"
#include "imaging/pixel_format.h"
#include "imaging/software_binning.h"

namespace pharnox {
namespace {

using test::Hash;
using test::makeFrame;

// Rows of the band stages' test images; bands split them as the pipeline does
// (whole rows, the last band takes the remainder).
constexpr int kRows = 11;
// Widths with and without a scalar tail behind 16- and 32-sample vectors.
constexpr int kWidths[] = {1, 5, 37, 130};

// Start row of band b of n.
int bandStart(int b, int n)
{
    return kRows / n * b;
}

// Image of `rows` rows of width pixels of comp samples at the kernel pitch,
// from the scene generator; pad samples hold scene values too, so a kernel
// that writes them shows in the hash.
template <typename T> std::vector<T> sceneImage(int width, int rows, int comp, int bitdepth, uint32_t seed)
{
    const std::size_t pitch = imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T);
    return makeFrame<T>(int(pitch), rows, bitdepth, seed);
}

template <typename T> std::vector<T> randomTable(int bitdepth, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<T> t(sizeof(T) == 1 ? 256 : 65536);
    for (auto& v : t)
        v = T(rng() >> (32 - bitdepth));
    return t;
}

// --- Demosaic through the primitive stand-ins -------------------------------

template <typename T> uint64_t standInDemosaic(uint8_t method, int bitdepth)
{
    Hash hash;
    for (auto [w, h] : {std::pair{9, 8}, {37, 29}, {300, 21}}) {
        const std::vector<T> raw = makeFrame<T>(w, h, bitdepth, uint32_t(w * 1000 + h * 10 + bitdepth));
        test::DemosaicSetup s;
        s.method = method, s.ipp = true, s.width = w, s.height = h, s.bitdepth = uint8_t(bitdepth);
        for (uint8_t phase = 0; phase < 4; ++phase)
            for (uint8_t comp : {3, 4})
                for (bool bgr : {false, true})
                    for (bool up : {false, true}) {
                        s.phase = phase, s.comp = comp, s.bgr = bgr, s.upsidedown = up;
                        hash.add(test::runDemosaic<T>(s, raw));
                    }
    }
    return hash.h;
}

// --- LUT stages ---------------------------------------------------------------

template <typename T> uint64_t lutStages(int bitdepth, int bands)
{
    Hash hash;
    const std::vector<T> t0 = randomTable<T>(bitdepth, 1), t1 = randomTable<T>(bitdepth, 2),
                         t2 = randomTable<T>(bitdepth, 3);
    for (int comp : {1, 3, 4})
        for (int w : kWidths)
            for (int stage = 0; stage < 5; ++stage) {
                if (comp == 1 && stage != 1)
                    continue;  // the colour stages need three samples
                std::vector<T> image = sceneImage<T>(w, kRows, comp, bitdepth, uint32_t(w + comp));
                const std::size_t pitch = imageRowPitch(w, comp, int(sizeof(T))) / sizeof(T);
                for (int b = 0; b < bands; ++b) {
                    const int y0 = bandStart(b, bands), y1 = b + 1 == bands ? kRows : bandStart(b + 1, bands);
                    T* band = image.data() + std::size_t(y0) * pitch;
                    switch (stage) {
                    case 0: ApplyChannelLut(t0.data(), t1.data(), t2.data(), w, y1 - y0, band, comp, false); break;
                    case 1: ApplyGrayLut(t0.data(), w, y1 - y0, band, comp); break;
                    case 2: ApplyCurve(t1.data(), w, y1 - y0, band, comp); break;
                    case 3: ApplyChannelLut(t0.data(), t1.data(), t2.data(), w, y1 - y0, band, comp, true); break;
                    default: {
                        const T* const tables[3] = {t2.data(), t0.data(), t1.data()};
                        const IppLutSlot spec =
                            MakeLutSpec(tables, comp, uint8_t(bitdepth), 1, w, y1 - y0, LutStageKind::kTone);
                        const auto* s = reinterpret_cast<const ipp::LutSpec*>(spec->buffer.data());
                        const int step = int(pitch * sizeof(T));
                        const ipp::Size roi{w, y1 - y0};
                        const ipp::Status status =
                            comp == 3 ? ipp::lutApplyC3IR(band, step, roi, s) : ipp::lutApplyC4IR(band, step, roi, s);
                        EXPECT_EQ(status, ipp::kStsNoErr);
                    }
                    }
                }
                hash.add(image);
            }
    // The raw frame's table, whole frame (the raw stage is never banded).
    std::vector<T> raw = makeFrame<T>(131, 7, bitdepth, 9);
    ApplyRawLut(t1.data(), 131, 7, raw.data());
    hash.add(raw);
    return hash.h;
}

// --- Histograms ---------------------------------------------------------------

// f(comp, bgr, gray, width) for every image layout the histograms are recorded in.
template <typename F> void forEachHistogramLayout(F f)
{
    for (int comp : {1, 3, 4})
        for (bool bgr : {false, true})
            for (bool gray : {false, true})
                for (int w : kWidths)
                    f(comp, bgr, gray, w);
}

template <typename T> uint64_t bandHistograms(int bitdepth, int bands)
{
    Hash hash;
    LutContext<T> ctx;
    ctx.bitdepth = uint8_t(bitdepth);
    HistogramState state;
    forEachHistogramLayout([&](int comp, bool bgr, bool gray, int w) {
        ctx.comp = uint8_t(comp);
        ctx.ColorBGR = bgr;
        const std::vector<T> image = sceneImage<T>(w, kRows, comp, bitdepth, uint32_t(7 * w + comp));
        const std::size_t pitch = imageRowPitch(w, comp, int(sizeof(T))) / sizeof(T);
        std::array<uint32_t, 4 * 256> sum{};
        for (int b = 0; b < bands; ++b) {
            const int y0 = bandStart(b, bands), y1 = b + 1 == bands ? kRows : bandStart(b + 1, bands);
            HistogramCounts counts{};
            CalcHistogram(ctx, state, gray, image.data() + std::size_t(y0) * pitch, w, y1 - y0, false,
                          counts);
            const int channels = gray || comp == 1 ? 1 : 4;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    sum[std::size_t(c) * 256 + std::size_t(i)] += counts.bins[c][i];
        }
        hash.add(sum.data(), sum.size());
    });
    return hash.h;
}

template <typename T> uint64_t fullHistograms(int bitdepth)
{
    Hash hash;
    LutContext<T> ctx;
    ctx.bitdepth = uint8_t(bitdepth);
    forEachHistogramLayout([&](int comp, bool bgr, bool gray, int w) {
        ctx.comp = uint8_t(comp);
        ctx.ColorBGR = bgr;
        const std::vector<T> image = sceneImage<T>(w, kRows, comp, bitdepth, uint32_t(5 * w + comp));
        CalcHistogramV2(
            ctx, image.data(), w, kRows, gray,
            [](const uint32_t* bins, uint32_t depth, void* context) {
                const std::size_t n = std::size_t(1) << (depth & 0xFF);
                auto* h = static_cast<Hash*>(context);
                h->add(&depth, 1);
                h->add(bins, depth & kHistogramGrayDepth ? n : 3 * n);
            },
            &hash);
    });
    return hash.h;
}

// --- Software binning ---------------------------------------------------------

uint64_t binning()
{
    Hash hash;
    const int w = 53, h = 37;
    for (uint8_t format : {kFormatRaw8, kFormatRaw12, kFormatRgb888})
        for (uint8_t factor = 2; factor <= 8; ++factor)
            for (uint8_t method : {SwBinSum, SwBinPlainSum, SwBinAverage})
                for (uint8_t keepBayer : {0, 1}) {
                    std::vector<uint8_t> frame;
                    if (format == kFormatRaw12) {
                        const std::vector<uint16_t> raw = makeFrame<uint16_t>(w, h, 12, factor);
                        frame.assign(reinterpret_cast<const uint8_t*>(raw.data()),
                                     reinterpret_cast<const uint8_t*>(raw.data() + raw.size()));
                    } else {
                        frame = makeFrame<uint8_t>(w * (format == kFormatRgb888 ? 3 : 1), h, 8, factor);
                    }
                    SwBin(frame.data(), w, h, factor, method, format, keepBayer);
                    hash.add(frame);
                }
    return hash.h;
}

// RGB888 2 x 2 averages of rows long enough for whole vector steps (32 and
// 8 output pixels) before the tail, odd and even input sizes.
uint64_t rgbBinning()
{
    Hash hash;
    for (auto [w, h] : {std::pair{203, 9}, {130, 4}, {64, 2}}) {
        std::vector<uint8_t> frame = makeFrame<uint8_t>(w * 3, h, 8, uint32_t(w + h));
        SwBin(frame.data(), uint32_t(w), uint32_t(h), 2, SwBinAverage, kFormatRgb888, 0);
        hash.add(frame);
    }
    return hash.h;
}

// --- Mirror, row flip and turns -------------------------------------------------

template <typename T> uint64_t mirrors(bool ipp)
{
    Hash hash;
    for (int comp : {1, 3, 4})
        for (auto [w, h] : {std::pair{1, 1}, {37, 9}, {130, 6}, {64, 3}})
            for (uint8_t direction = 0; direction <= 3; ++direction) {
                std::vector<T> image = sceneImage<T>(w, h, comp, 8 * int(sizeof(T)), uint32_t(w * h + comp));
                MirrorImage(direction, w, h, image.data(), comp, ipp);
                hash.add(image);
                FlipRows(w, h, image.data(), comp);
                hash.add(image);
            }
    return hash.h;
}

template <typename T> uint64_t turns()
{
    Hash hash;
    for (int comp : {1, 3, 4})
        for (auto [w, h] : {std::pair{1, 1}, {37, 23}, {23, 37}, {70, 45}, {5, 130}})
            for (int turn = 0; turn < 3; ++turn) {
                std::vector<T> image = sceneImage<T>(w, h, comp, 8 * int(sizeof(T)), uint32_t(w * h + comp));
                image.resize(rotateScratchBytes<T>(w, h, comp) / sizeof(T));
                std::vector<T> scratch(image.size());
                if (turn == 0)
                    RotateImage90(image.data(), scratch.data(), w, h, comp);
                else if (turn == 1)
                    RotateImage270(image.data(), scratch.data(), w, h, comp);
                else
                    RotateImage180(image.data(), w, h, comp);
                // The turned image and what lies behind it in the buffer.
                hash.add(image);
            }
    return hash.h;
}

// --- Complementary-colour to Bayer -----------------------------------------------

// Sizes at and just above the minimum, widths with tails behind 16- and
// 32-sample vectors; 16-bit frames of 12 bits carry a few samples above the
// depth, 16-bit frames any value.
template <typename T> uint64_t gmcy(int bitdepth)
{
    Hash hash;
    for (auto [w, h] : {std::pair{3, 4}, {4, 5}, {5, 6}, {18, 7}, {37, 9}, {67, 12}, {130, 8}}) {
        const std::vector<T> src = makeFrame<T>(w, h, bitdepth, uint32_t(w * 100 + h + bitdepth));
        std::vector<T> dst(src.size());
        if constexpr (sizeof(T) == 1)
            EXPECT_TRUE(GmcyToBayer8(src.data(), dst.data(), uint32_t(w), uint32_t(h)));
        else
            EXPECT_TRUE(GmcyToBayer16(src.data(), dst.data(), uint32_t(w), uint32_t(h)));
        hash.add(dst);
    }
    return hash.h;
}

struct Record {
    const char* name;
    bool banded;  // also run with two and three bands
    std::function<uint64_t(int bands)> run;
    uint64_t recorded;
};

const std::vector<Record>& records()
{
    static const std::vector<Record> kRecords = {
        {"stand-in vng 8", false, [](int) { return standInDemosaic<uint8_t>(kDemosaicVng, 8); }, 0x6de82eaf3f971f03ull},
        {"stand-in vng 12", false, [](int) { return standInDemosaic<uint16_t>(kDemosaicVng, 12); }, 0xaf10b66e639ec8c3ull},
        {"stand-in ahd 8", false, [](int) { return standInDemosaic<uint8_t>(kDemosaicAhd, 8); }, 0x0164fed181f0b8f3ull},
        {"stand-in ahd 12", false, [](int) { return standInDemosaic<uint16_t>(kDemosaicAhd, 12); }, 0x70e5cfa7f69579dbull},
        {"stand-in ahd 16", false, [](int) { return standInDemosaic<uint16_t>(kDemosaicAhd, 16); }, 0xfc66217cdbcbe0a3ull},
        {"stand-in cfa 8", false, [](int) { return standInDemosaic<uint8_t>(kDemosaicCfa, 8); }, 0xb7a19b1544c2e983ull},
        {"stand-in cfa 12", false, [](int) { return standInDemosaic<uint16_t>(kDemosaicCfa, 12); }, 0x19b2ecdc21ce20a3ull},
        {"lut 8", true, [](int b) { return lutStages<uint8_t>(8, b); }, 0xe292624fb6b7005full},
        {"lut 12", true, [](int b) { return lutStages<uint16_t>(12, b); }, 0xecee7b18f33667f6ull},
        {"histogram 8", true, [](int b) { return bandHistograms<uint8_t>(8, b); }, 0x27cc1d7884941639ull},
        {"histogram 12", true, [](int b) { return bandHistograms<uint16_t>(12, b); }, 0x2fe3a2e3488bc129ull},
        {"histogram 16", true, [](int b) { return bandHistograms<uint16_t>(16, b); }, 0x184ade13d83daef3ull},
        {"full histogram 8", false, [](int) { return fullHistograms<uint8_t>(8); }, 0xd1771f42540a8d63ull},
        {"full histogram 12", false, [](int) { return fullHistograms<uint16_t>(12); }, 0x0db467cef8d90b03ull},
        {"binning", false, [](int) { return binning(); }, 0xb7c3b812e5581994ull},
        {"binning rgb rows", false, [](int) { return rgbBinning(); }, 0xe30cc37ac355037aull},
        {"mirror 8", false, [](int) { return mirrors<uint8_t>(false); }, 0x7a7d0f193b726ec3ull},
        {"mirror 8 primitive", false, [](int) { return mirrors<uint8_t>(true); }, 0x1c9b3911fcb573efull},
        {"mirror 16", false, [](int) { return mirrors<uint16_t>(false); }, 0x2fe301e86b68e8b3ull},
        {"mirror 16 primitive", false, [](int) { return mirrors<uint16_t>(true); }, 0xe7bb9331d347a79bull},
        {"turns 8", false, [](int) { return turns<uint8_t>(); }, 0x2e06adebe36cc082ull},
        {"turns 16", false, [](int) { return turns<uint16_t>(); }, 0x4985145d3dd2b79dull},
        {"gmcy 8", false, [](int) { return gmcy<uint8_t>(8); }, 0x076299e83af583c6ull},
        {"gmcy 12", false, [](int) { return gmcy<uint16_t>(12); }, 0x38ad8caf5993c939ull},
        {"gmcy 16", false, [](int) { return gmcy<uint16_t>(16); }, 0x8f685aa341cb3e0eull},
    };
    return kRecords;
}

TEST(KernelExact, EveryKernelMatchesItsRecordInEveryFormAndBandSplit)
{
    for (test::Form form : test::availableForms()) {
        const test::FormScope scope(form);
        for (const Record& r : records()) {
            for (int bands = 1; bands <= (r.banded ? 3 : 1); ++bands) {
                const uint64_t got = r.run(bands);
                EXPECT_EQ(got, r.recorded) << r.name << ", " << test::formName(form) << ", " << bands
                                           << " band(s): got " << test::hex(got);
            }
        }
    }
}

}  // namespace
}  // namespace pharnox
