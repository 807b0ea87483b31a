// The demosaic dispatcher over every method (own and primitive-backed), both
// builds, every phase, three and four samples, both channel orders and row
// orders; user callbacks; mono expansion.
#include "imaging/demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "imaging/demosaic_test_support.h"

namespace pharnox::test {
namespace {

std::string describe(const DemosaicSetup& s)
{
    return testing::PrintToString(std::vector<int>{s.method, s.ipp, s.phase, s.width, s.height, s.comp, s.bgr,
                                                   s.upsidedown, s.bitdepth}) +
           " (method ipp phase w h comp bgr up depth)";
}

// Every combination of method (0..4), ipp switch, phase, comp, channel and row order.
template <typename F> void forEachSetup(int width, int height, uint8_t bitdepth, F&& f)
{
    DemosaicSetup s;
    s.width = width;
    s.height = height;
    s.bitdepth = bitdepth;
    for (uint8_t method = 0; method <= 4; ++method)
        for (bool ipp : {false, true})
            for (uint8_t phase = 0; phase < 4; ++phase)
                for (uint8_t comp : {3, 4})
                    for (bool bgr : {false, true})
                        for (bool up : {false, true}) {
                            s.method = method;
                            s.ipp = ipp;
                            s.phase = phase;
                            s.comp = comp;
                            s.bgr = bgr;
                            s.upsidedown = up;
                            SCOPED_TRACE(describe(s));
                            f(s);
                        }
}

// The fourth sample is the primitive VNG's alpha, the only path that writes it.
bool writesFourthSample(const DemosaicSetup& s)
{
    return s.ipp && s.method == kDemosaicVng && s.comp == 4;
}

template <typename T> void checkGuards(const DemosaicSetup& s, const std::vector<T>& out)
{
    const std::size_t image = outputPitch<T>(s.width, s.comp) * std::size_t(s.height);
    for (std::size_t i = image; i < out.size(); ++i)
        ASSERT_EQ(out[i], canaryOf<T>()) << "guard sample " << i - image;
    if (s.comp == 4 && !writesFourthSample(s)) {
        // The primitive AHD result is clamped to the bit depth afterwards,
        // every sample of a 16-bit image including the fourth.
        T fourth = canaryOf<T>();
        if (sizeof(T) == 2 && s.ipp && s.method == kDemosaicAhd && s.bitdepth < 16)
            fourth = std::min<T>(fourth, T((1u << s.bitdepth) - 1));
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                ASSERT_EQ(pixelOf(s, out, x, y)[3], fourth) << x << "," << y;
    }
}

template <typename T> void flatFramesGiveFlatOutput(uint8_t bitdepth, T v)
{
    for (auto [w, h] : {std::pair{13, 10}, {4, 4}, {5, 6}})
        forEachSetup(w, h, bitdepth, [&](const DemosaicSetup& s) {
            // AHD shifts each term of its green estimate on its own, so only
            // a level that is a multiple of 4 comes through unchanged.
            const T level = s.method == kDemosaicAhd ? T(v & ~3) : v;
            const auto out = runDemosaic<T>(s, std::vector<T>(std::size_t(w) * h, level));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(pixelOf(s, out, x, y)[k], level) << x << "," << y << " sample " << k;
            checkGuards(s, out);
        });
}

TEST(DemosaicTest, FlatFramesGiveFlatOutput8Bit)
{
    flatFramesGiveFlatOutput<uint8_t>(8, 173);
}

TEST(DemosaicTest, FlatFramesGiveFlatOutput16Bit)
{
    flatFramesGiveFlatOutput<uint16_t>(12, 3001);
    flatFramesGiveFlatOutput<uint16_t>(16, 65535);
}

// A frame whose R, G and B sites hold three different constants: every method
// must put each colour where the phase and channel order say, on every pixel.
TEST(DemosaicTest, EachColourLandsInItsChannel)
{
    const uint16_t value[3] = {1000, 2000, 3000};  // R, G, B
    forEachSetup(12, 9, 12, [&](const DemosaicSetup& s) {
        std::vector<uint16_t> raw(std::size_t(s.width) * s.height);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                raw[std::size_t(y) * s.width + x] = value[bayerColorAt(s.phase, x, y)];
        const auto out = runDemosaic<uint16_t>(s, raw);
        const int r = s.bgr ? 2 : 0, b = s.bgr ? 0 : 2;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint16_t* p = pixelOf(s, out, x, y);
                ASSERT_EQ(p[r], value[0]) << x << "," << y;
                ASSERT_EQ(p[1], value[1]) << x << "," << y;
                ASSERT_EQ(p[b], value[2]) << x << "," << y;
            }
    });
}

TEST(DemosaicTest, TwelveBitResultsNeverExceedTheMaximum)
{
    std::mt19937 rng(12);
    forEachSetup(17, 11, 12, [&](const DemosaicSetup& s) {
        std::vector<uint16_t> raw(std::size_t(s.width) * s.height);
        for (auto& v : raw)
            v = uint16_t(rng() % 4096);
        const auto out = runDemosaic<uint16_t>(s, raw);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(pixelOf(s, out, x, y)[k], 4095) << x << "," << y;
        checkGuards(s, out);
    });
}

// The channel order only says where red and blue are stored: B, G, R output
// must be the R, G, B output with samples 0 and 2 exchanged, for every method
// of both paths. AHD weighs red and blue differently in its colour space, so
// a method that mistook blue for red would choose other candidates and differ
// on a textured frame like this one (edges in both directions plus noise).
template <typename T> void channelOrderOnlyExchangesRedAndBlue(uint8_t bitdepth)
{
    const int w = 41, h = 23;
    std::mt19937 rng(41);
    const int max = (1 << bitdepth) - 1;
    std::vector<T> raw(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int stripes = ((x / 3 + y / 4) & 1) ? max * 4 / 5 : max / 7;
            const int ramp = max * (x + 2 * y) / (w + 2 * h);
            raw[std::size_t(y) * w + x] = T(std::clamp((stripes + ramp) / 2 + int(rng() % 17) - 8, 0, max));
        }
    forEachSetup(w, h, bitdepth, [&](const DemosaicSetup& rgbSetup) {
        if (rgbSetup.bgr)
            return;
        DemosaicSetup bgrSetup = rgbSetup;
        bgrSetup.bgr = true;
        const auto rgb = runDemosaic<T>(rgbSetup, raw);
        const auto bgr = runDemosaic<T>(bgrSetup, raw);
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const T* a = pixelOf(rgbSetup, rgb, x, y);
                const T* b = pixelOf(bgrSetup, bgr, x, y);
                differing += a[0] != b[2] || a[1] != b[1] || a[2] != b[0] || (rgbSetup.comp == 4 && a[3] != b[3]);
            }
        ASSERT_EQ(differing, 0);
    });
}

TEST(DemosaicTest, ChannelOrderOnlyExchangesRedAndBlue)
{
    channelOrderOnlyExchangesRedAndBlue<uint8_t>(8);
    channelOrderOnlyExchangesRedAndBlue<uint16_t>(12);
}

TEST(DemosaicTest, SidesBelowFourLeaveTheOwnMethodsOutputUntouched)
{
    for (auto [w, h] : {std::pair{3, 8}, {8, 3}, {1, 1}, {2, 9}})
        forEachSetup(w, h, 8, [&](const DemosaicSetup& s) {
            if (s.ipp && (s.method == kDemosaicVng || s.method == kDemosaicAhd || s.method == kDemosaicCfa))
                return;
            const auto out = runDemosaic<uint8_t>(s, std::vector<uint8_t>(std::size_t(w) * h, 9));
            for (uint8_t v : out)
                ASSERT_EQ(v, canaryOf<uint8_t>());
        });
}

// Dropping the first column and moving the phase one column on must give the
// same pixels away from the border.
TEST(DemosaicTest, CroppingOneColumnWithThePhaseMovedGivesTheSameInterior)
{
    std::mt19937 rng(3);
    const int w = 24, h = 18, margin = 7;
    std::vector<uint8_t> raw(std::size_t(w) * h);
    for (auto& v : raw)
        v = uint8_t(rng());
    std::vector<uint8_t> cropped;
    for (int y = 0; y < h; ++y)
        cropped.insert(cropped.end(), raw.begin() + y * w + 1, raw.begin() + (y + 1) * w);
    forEachSetup(w, h, 8, [&](const DemosaicSetup& s) {
        if (s.method == kDemosaicAhd)
            return;  // AHD's in-place refinement carries border differences along the rows
        DemosaicSetup c = s;
        c.width = w - 1;
        c.phase = s.phase ^ 1;
        ASSERT_EQ(bayerColorAt(c.phase, 0, 0), bayerColorAt(s.phase, 1, 0));
        ASSERT_EQ(bayerColorAt(c.phase, 0, 1), bayerColorAt(s.phase, 1, 1));
        const auto full = runDemosaic<uint8_t>(s, raw);
        const auto part = runDemosaic<uint8_t>(c, cropped);
        for (int y = margin; y < h - margin; ++y)
            for (int x = margin; x < w - 1 - margin; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(pixelOf(c, part, x, y)[k], pixelOf(s, full, x + 1, y)[k]) << x << "," << y;
    });
}

TEST(DemosaicTest, BottomUpOutputIsTheTopDownOutputWithRowsReversed)
{
    std::mt19937 rng(5);
    const int w = 15, h = 12;
    std::vector<uint16_t> raw(std::size_t(w) * h);
    for (auto& v : raw)
        v = uint16_t(rng() % 1024);
    forEachSetup(w, h, 10, [&](const DemosaicSetup& s) {
        if (!s.upsidedown || s.method == kDemosaicAhd)
            return;  // AHD refines in memory order and is not flip-symmetric
        DemosaicSetup down = s;
        down.upsidedown = false;
        const auto a = runDemosaic<uint16_t>(s, raw);
        const auto b = runDemosaic<uint16_t>(down, raw);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(pixelOf(s, a, x, y)[k], pixelOf(down, b, x, y)[k]);
    });
}

TEST(DemosaicTest, MethodNumbersWithoutAMethodGiveBilinear)
{
    std::mt19937 rng(9);
    DemosaicSetup s;
    s.width = 11;
    s.height = 9;
    std::vector<uint8_t> raw(std::size_t(s.width) * s.height);
    for (auto& v : raw)
        v = uint8_t(rng());
    const auto bilinear = runDemosaic<uint8_t>(s, raw);
    for (int method : {4, 5, 77, 255}) {
        s.method = uint8_t(method);
        s.ipp = method != 4;
        EXPECT_EQ(runDemosaic<uint8_t>(s, raw), bilinear) << method;
    }
}

struct CallbackLog {
    std::string calls;
    uint32_t processFourCC = 0, demosaicFourCC = 0;
    uint8_t depth = 0;
};

void processCallback(char stage, uint8_t still, uint32_t fourcc, int32_t, int32_t, void* data, uint8_t format,
                     void* context)
{
    auto* log = static_cast<CallbackLog*>(context);
    log->calls += std::string("P") + stage + char('0' + still) + char('0' + format);
    log->processFourCC = fourcc;
    static_cast<uint8_t*>(data)[0] = 200;  // changes made here are what the demosaic reads
}

void demosaicCallback(uint32_t fourcc, int32_t, int32_t, void*, void*, uint8_t bitdepth, void* context)
{
    auto* log = static_cast<CallbackLog*>(context);
    log->calls += "M";
    log->demosaicFourCC = fourcc;
    log->depth = bitdepth;
}

TEST(DemosaicTest, CallbacksSeeTheFrameFirstAndTheDemosaicCallbackReplacesEveryMethod)
{
    const int w = 6, h = 6;
    for (uint8_t method : {0, 1, 3, 4, 9})
        for (bool ipp : {false, true})
            for (uint8_t phase : {0, 2, 7}) {
                CallbackLog log;
                DemosaicContext<uint8_t> ctx;
                ctx.format = kFormatRaw8;
                ctx.ipp = ipp;
                ctx.MaxWidth = w;
                ctx.MaxHeight = h;
                ctx.processCallback = processCallback;
                ctx.processContext = &log;
                ctx.demosaicCallback = demosaicCallback;
                ctx.demosaicContext = &log;
                std::vector<uint8_t> raw(w * h, 1), out(outputPitch<uint8_t>(w, 3) * h, 0x77);
                const auto table = makePhaseChannelTable(false);
                Demosaic<uint8_t>(ctx, 1, phase, table.data(), method, w, h, raw.data(), out.data());
                EXPECT_EQ(log.calls, "PD10M");
                EXPECT_EQ(log.processFourCC, kFourCCMono);
                EXPECT_EQ(log.demosaicFourCC, phaseFourCC(phase));
                EXPECT_EQ(log.depth, 8);
                EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x77));
            }

    // Without the demosaic callback the method reads what the process callback left.
    CallbackLog log;
    DemosaicContext<uint8_t> ctx;
    ctx.processCallback = processCallback;
    ctx.processContext = &log;
    std::vector<uint8_t> raw(w * h, 1), out(outputPitch<uint8_t>(w, 3) * h, 0);
    const auto table = makePhaseChannelTable(false);
    ctx.upsidedown = 1;
    Demosaic<uint8_t>(ctx, 0, kPhaseRggb, table.data(), 0, w, h, raw.data(), out.data());
    EXPECT_EQ(log.calls, "PD00");
    EXPECT_EQ(out[0], 200);  // the R site at (0, 0) copies its own sample
}

TEST(ExpandMonoTest, CopiesEverySampleInRowOrderAndZeroesTheFourth)
{
    const int w = 5, h = 3;
    std::vector<uint16_t> mono(w * h);
    for (int i = 0; i < w * h; ++i)
        mono[i] = uint16_t(1000 + i);
    for (uint8_t comp : {1, 3, 4})
        for (bool up : {false, true}) {
            DemosaicContext<uint16_t> ctx;
            ctx.comp = comp;
            ctx.upsidedown = up;
            const std::size_t pitch = outputPitch<uint16_t>(w, comp);
            std::vector<uint16_t> out(pitch * h + kGuardSamples, 0xA5A5);
            ExpandMono<uint16_t>(ctx, 0, w, h, mono.data(), out.data());
            for (int y = 0; y < h; ++y) {
                const uint16_t* row = out.data() + (up ? y : h - 1 - y) * pitch;
                for (int x = 0; x < w; ++x) {
                    for (int k = 0; k < (comp == 1 ? 1 : 3); ++k)
                        EXPECT_EQ(row[x * comp + k], mono[y * w + x]);
                    if (comp == 4) {
                        EXPECT_EQ(row[x * comp + 3], 0);
                    }
                }
            }
            EXPECT_EQ(out[pitch * h], 0xA5A5);
        }

    CallbackLog log;
    DemosaicContext<uint8_t> ctx;
    ctx.demosaicCallback = demosaicCallback;
    ctx.demosaicContext = &log;
    std::vector<uint8_t> in(16, 3), out(64, 0);
    ExpandMono<uint8_t>(ctx, 0, 4, 4, in.data(), out.data());
    EXPECT_EQ(log.demosaicFourCC, kFourCCMono);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0));
}

}  // namespace
}  // namespace pharnox::test
