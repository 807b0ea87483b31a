// The frame paths: the order of their stages, frames end to end from raw,
// mono and YUV data, stills, interruption and the output geometry.
#include "pipeline/frame_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/image_measures.h"
#include "pipeline/pixel_conversions.h"
#include "tests/pipeline/frame_path_fixture.h"

namespace pharnox {
namespace {

using test::PathPipe;
using S = PlStage;

// Sends whole frames through the raw, mono, RGB and still entry points and checks either the
// sequence of stages or the pixels that come out. For the sequence, a test switches the stages on,
// attaches a recorder to the pipeline's stage observer, runs one frame and compares the list. For
// the pixels, it feeds frames whose result can be worked out by hand or taken from a second run.
// The observer holds the recorder's address, so the recorder must stay in place while frames run.
// The process and demosaic callbacks report through globals, which tests reset where an old value
// could mislead.
struct Recorder {
    std::vector<PlStage> stages;
    template <typename T> void attach(PlPipe<T>* pipe)
    {
        pipe->kernels.stageObserver = [this](PlStage s) { stages.push_back(s); };
    }
};

// Counts across tests in the same process, so a test that reads it sets it to 0 first.
int processCalls = 0;
void countProcess(char, uint8_t, uint32_t, int32_t, int32_t, void*, uint8_t, void*)
{
    ++processCalls;
}
// Empty on purpose: the histogram callback stages need a target, while the tests look at the order
// alone.
void ignoreHistogram(const float*, const float*, const float*, const float*, void*) {}
void ignoreHistogramV2(const uint32_t*, uint32_t, void*) {}

// Every stage a path can run switched on.
template <typename T> void enableEverything(PlPipe<T>* pipe)
{
    test::enableBandStages(pipe);
    // This request and the histogram one are good for a single frame: the raw path sets both back
    // to 0, so a second frame needs them raised again.
    pipe->bbRequest = 1;
    pipe->callbacks.blackBalance = [](const uint16_t*) {};
    pipe->callbacks.ispBlackLevels = [](const uint16_t*) {};
    pipe->settings->update([](PlImageState& s) {
        s.processCallback = countProcess;
        s.param.BlackLevel = {1, 1, 1};
        // One table entry for each possible sample, 256 or 65536, and both widths are set so the
        // helper serves either pipeline type. All entries are 0, which blackens the image, so
        // tests using this helper compare stages and not pixels.
        s.RawLut8 = std::make_shared<const std::vector<uint8_t>>(256, uint8_t(0));
        s.RawLut16 = std::make_shared<const std::vector<uint16_t>>(65536, uint16_t(0));
        s.histogramCallback = ignoreHistogram;
        s.histogramCallbackV2 = ignoreHistogramV2;
        s.UsmStrength = 50;
        s.param.DefectT1 = 50;
        s.param.DefectT2 = 50;
        s.ShowAuxRect = 1;
    });
}

// The part shared by the 8-bit and wide raw paths; each test appends its own ending. The histogram
// is taken before the level and tone-curve stages, but its callbacks come after them.
const std::vector<PlStage> kRawOrder = {S::kProcessCallbackF, S::kProcessCallbackB,
                                        S::kBlackBalanceOnce, S::kBlackLevel,
                                        S::kRawLut,           S::kDemosaic,
                                        S::kVignet,           S::kColor,
                                        S::kHistogram,        S::kLevel,
                                        S::kToneCurve,        S::kHistogramCallback,
                                        S::kHistogramV2,      S::kUnsharpMask,
                                        S::kOutlierOutput,    S::kAuxRect};

TEST(FramePaths, RawStagesRunInOrderWithAndWithoutBands)
{
    // One processor against eight: the list must be the same, so a stage split into bands is still
    // reported once and in its place.
    for (uint32_t cpus : {1u, 8u}) {
        SCOPED_TRACE(cpus);
        PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, 24, 16);
        enableEverything(p.get());
        PL_Start(p.get(), cpus);
        Recorder r;
        r.attach(p.get());
        std::vector<uint8_t> raw(24 * 16, 40), out(test::imageSamples<uint8_t>(24, 16, 3));
        PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        std::vector<PlStage> expected = kRawOrder;
        expected.push_back(S::kOutput);
        EXPECT_EQ(r.stages, expected);
        // Both one-shot requests must be used up by the frame.
        EXPECT_EQ(p->bbRequest, 0);
        EXPECT_EQ(p->HistogramRequest, 0u);
    }
}

// With 12-bit samples and an 8-bit output the image stays wide through the auxiliary rectangle,
// and the output stage already works on narrow samples.
TEST(FramePaths, WideRawNarrowsBeforeTheOutputStage)
{
    PathPipe<uint16_t> p(0, kFormatRaw12, kOutRgb24, 24, 16);
    enableEverything(p.get());
    Recorder r;
    r.attach(p.get());
    std::vector<uint16_t> raw(24 * 16, 400);
    std::vector<uint8_t> out(test::imageSamples<uint8_t>(24, 16, 3));
    // The 8-bit output is the third argument and the 16-bit one the fourth; a null pointer leaves
    // that output out.
    PL_ProcessRaw<uint16_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    std::vector<PlStage> expected = kRawOrder;
    expected.push_back(S::kNarrow);
    expected.push_back(S::kOutput);
    EXPECT_EQ(r.stages, expected);
}

TEST(FramePaths, RawWithoutOutputRunsOnlyTheRawStages)
{
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, 24, 16);
    enableEverything(p.get());
    Recorder r;
    r.attach(p.get());
    std::vector<uint8_t> raw(24 * 16, 40);
    // Both outputs are null, so the frame ends after the raw table and is never demosaiced. Both
    // process callbacks and the black-balance request are still served.
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), nullptr, nullptr, nullptr, 1, 0, nullptr);
    const std::vector<PlStage> expected = {S::kProcessCallbackF, S::kProcessCallbackB, S::kBlackBalanceOnce,
                                           S::kBlackLevel, S::kRawLut};
    EXPECT_EQ(r.stages, expected);
}

// Outliers are removed on the raw samples, before the expansion. A single tone table stands where
// the colour path has its colour and tone-curve stages, and the histogram callbacks run before the
// level stage.
TEST(FramePaths, MonoStagesRunInOrder)
{
    PathPipe<uint16_t> p(kModelMono, kFormatRaw12, kOutGray8, 24, 16);
    enableEverything(p.get());
    Recorder r;
    r.attach(p.get());
    std::vector<uint16_t> raw(24 * 16, 400);
    std::vector<uint8_t> out(test::imageSamples<uint8_t>(24, 16, 1));
    PL_ProcessMono<uint16_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    const std::vector<PlStage> expected = {S::kProcessCallbackF,
                                           S::kProcessCallbackB,
                                           S::kBlackBalanceOnce,
                                           S::kBlackLevel,
                                           S::kRawLut,
                                           S::kOutlierRaw,
                                           S::kExpandMono,
                                           S::kVignet,
                                           S::kToneLut,
                                           S::kHistogram,
                                           S::kHistogramCallback,
                                           S::kHistogramV2,
                                           S::kLevel,
                                           S::kUnsharpMask,
                                           S::kAuxRect,
                                           S::kNarrow,
                                           S::kOutput};
    EXPECT_EQ(r.stages, expected);
}

TEST(FramePaths, RgbStagesRunInOrderWithoutTheProcessCallback)
{
    PathPipe<uint8_t> p(0, kFormatRgb888, kOutRgb24, 24, 16);
    enableEverything(p.get());
    // Raw and mono tests run earlier in the process install the same callback and may have raised
    // the count.
    processCalls = 0;
    Recorder r;
    r.attach(p.get());
    std::vector<uint8_t> image(test::imageSamples<uint8_t>(24, 16, 3), 90);
    std::vector<uint8_t> received(24 * 16 * 3 + 256, 0);
    // The image buffer is input and output at once; `received` stands for the packed frame as it
    // arrived.
    PL_ProcessRgb(p.get(), image.data(), nullptr, 1, received.data(), nullptr, 0);
    // There is nothing to demosaic here, and the process callback stays out although
    // enableEverything installs one. The histogram callbacks follow the histogram directly, unlike
    // on the raw path.
    const std::vector<PlStage> expected = {
        S::kBlackBalanceOnce, S::kBlackLevel,        S::kRawLut,      S::kVignet, S::kColor,
        S::kHistogram,        S::kHistogramCallback, S::kHistogramV2, S::kLevel,  S::kToneCurve,
        S::kUnsharpMask,      S::kOutlierOutput,     S::kAuxRect,     S::kOutput};
    EXPECT_EQ(r.stages, expected);
    EXPECT_EQ(processCalls, 0);
}

TEST(FramePaths, StillStagesRunInOrder)
{
    {
        SCOPED_TRACE("colour");
        PathPipe<uint16_t> p(0, kFormatRaw12, kOutRgb24, 24, 16);
        enableEverything(p.get());
        Recorder r;
        r.attach(p.get());
        std::vector<uint16_t> raw(24 * 16, 400);
        std::vector<uint8_t> out(test::imageSamples<uint8_t>(24, 16, 3));
        // The first 24 is the bits of an output pixel, the second the width.
        EXPECT_TRUE(PL_ProcessStill<uint16_t>(p.get(), raw.data(), out.data(), 24, 24, 16));
        // Black balance, the second process callback, the histogram stages and the auxiliary
        // rectangle are switched on too, yet a still leaves them out.
        const std::vector<PlStage> expected = {S::kProcessCallbackF, S::kBlackLevel,    S::kRawLut, S::kDemosaic,
                                               S::kVignet,           S::kColor,         S::kLevel,  S::kToneCurve,
                                               S::kUnsharpMask,      S::kOutlierOutput, S::kNarrow, S::kOutput};
        EXPECT_EQ(r.stages, expected);
    }
    {
        SCOPED_TRACE("mono");
        PathPipe<uint8_t> p(kModelMono, kFormatRaw8, kOutGray8, 24, 16);
        enableEverything(p.get());
        Recorder r;
        r.attach(p.get());
        std::vector<uint8_t> raw(24 * 16, 40), out(test::imageSamples<uint8_t>(24, 16, 1));
        EXPECT_TRUE(PL_ProcessStill<uint8_t>(p.get(), raw.data(), out.data(), 24, 24, 16));
        // Unlike the live mono path, a mono still runs the tone curve after the level stage. The
        // samples are 8 bits wide already, so there is no narrowing.
        const std::vector<PlStage> expected = {S::kProcessCallbackF, S::kBlackLevel,  S::kRawLut,  S::kOutlierRaw,
                                               S::kExpandMono,       S::kVignet,      S::kToneLut, S::kLevel,
                                               S::kToneCurve,        S::kUnsharpMask, S::kOutput};
        EXPECT_EQ(r.stages, expected);
    }
}

TEST(FramePaths, AnInterruptStopsTheFrameBeforeItsNextStage)
{
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, 24, 16);
    enableEverything(p.get());
    PL_Start(p.get(), 8);
    std::vector<PlStage> seen;
    p->kernels.stageObserver = [&](PlStage s) {
        seen.push_back(s);
        // The stop is raised from inside the observer, while the demosaic stage is being reported.
        // That stage must be the last one seen: vignetting, next in order, may not start.
        if (s == S::kDemosaic)
            p->workers.StopRequest.store(1);
    };
    std::vector<uint8_t> raw(24 * 16, 40), out(test::imageSamples<uint8_t>(24, 16, 3));
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    EXPECT_EQ(seen.back(), S::kDemosaic);

    // The test lowers the stop flag itself and raises the one-shot requests again. The second
    // frame then has to reach the output stage, so an interrupt leaves the pipeline usable.
    p->workers.StopRequest.store(0);
    p->HistogramRequest = 1;
    p->bbRequest = 1;
    seen.clear();
    p->kernels.stageObserver = [&](PlStage s) { seen.push_back(s); };
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    EXPECT_EQ(seen.back(), S::kOutput);
}

// A Bayer frame whose red, green and blue sites hold r, g and b.
template <typename T> std::vector<T> bayer(int width, int height, uint8_t phase, T r, T g, T b)
{
    std::vector<T> v(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For RGGB with 200, 100, 50 the even rows read 200, 100, 200 and so on, the odd rows
            // 100, 50, 100.
            const BayerColor c = bayerColorAt(phase, unsigned(x), unsigned(y));
            v[std::size_t(y) * width + x] = c == kColorR ? r : c == kColorG ? g : b;
        }
    return v;
}

template <typename T>
void expectEveryPixel(const std::vector<T>& image, int width, int height, int comp, std::initializer_list<T> value)
{
    // The pitch counts samples, padding included: 14 RGB pixels are 42 bytes in a row of 44, while
    // 42 samples of 16 bits need no padding.
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
    // Mismatches are counted, so a broken image gives one failure and not one for each sample.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int c = 0;
            for (T v : value)
                wrong += image[y * pitch + std::size_t(x) * comp + c++] != v;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(FramePaths, RawToRgb24AndRgb48EndToEnd)
{
    const int w = 14, h = 10;  // 3 x 14 is not a multiple of 4: rows are padded
    {
        SCOPED_TRACE("rgb24");
        PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, w, h);
        // Each colour is constant over the frame, so interpolation gives back the same three
        // values at each pixel, borders included.
        auto raw = bayer<uint8_t>(w, h, kPhaseRggb, 200, 100, 50);
        std::vector<uint8_t> out(test::imageSamples<uint8_t>(w, h, 3));
        PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        expectEveryPixel<uint8_t>(out, w, h, 3, {200, 100, 50});
    }
    {
        SCOPED_TRACE("rgb48");
        PathPipe<uint16_t> p(0, kFormatRaw12, kOutRgb48, w, h);
        auto raw = bayer<uint16_t>(w, h, kPhaseRggb, 3000, 1500, 500);
        std::vector<uint16_t> wide(test::imageSamples<uint16_t>(w, h, 3));
        // With the wide output alone, the 12-bit values arrive unscaled.
        PL_ProcessRaw<uint16_t>(p.get(), raw.data(), nullptr, wide.data(), nullptr, 1, 0, nullptr);
        expectEveryPixel<uint16_t>(wide, w, h, 3, {3000, 1500, 500});
    }
    {
        SCOPED_TRACE("12-bit to rgb24");
        PathPipe<uint16_t> p(0, kFormatRaw12, kOutRgb24, w, h);
        auto raw = bayer<uint16_t>(w, h, kPhaseRggb, 3000, 1500, 500);
        std::vector<uint8_t> out(test::imageSamples<uint8_t>(w, h, 3));
        PL_ProcessRaw<uint16_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        // Narrowing from 12 bits shifts right by 4 and truncates: 3000 gives 187, 1500 gives 93
        // and 500 gives 31.
        expectEveryPixel<uint8_t>(out, w, h, 3, {187, 93, 31});
    }
}

TEST(FramePaths, MonoToGray8AndGray16EndToEnd)
{
    const int w = 7, h = 5;
    {
        SCOPED_TRACE("gray8");
        PathPipe<uint8_t> p(kModelMono, kFormatRaw8, kOutGray8, w, h);
        const auto raw = test::randomFrame<uint8_t>(w, h, 255, 11);
        // The path takes a writable frame, so it works on a copy and `raw` keeps the expected
        // values.
        auto data = raw;
        std::vector<uint8_t> out(test::imageSamples<uint8_t>(w, h, 1), 0xCC);
        PL_ProcessMono<uint8_t>(p.get(), data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        // Seven gray bytes are padded to a row of 8, hence the step of 8 in the output against w
        // in the input.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(out[y * 8 + x], raw[y * w + x]);
    }
    {
        SCOPED_TRACE("gray16");
        PathPipe<uint16_t> p(kModelMono, kFormatRaw12, kOutGray16, w, h);
        const auto raw = test::randomFrame<uint16_t>(w, h, 4095, 12);
        auto data = raw;
        std::vector<uint16_t> wide(test::imageSamples<uint16_t>(w, h, 1));
        PL_ProcessMono<uint16_t>(p.get(), data.data(), nullptr, wide.data(), nullptr, 1, 0, nullptr);
        // The step is 8 here as well: seven 16-bit samples take 14 bytes, padded to 16, which is 8
        // samples.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(wide[y * 8 + x], raw[y * w + x]);
    }
}

TEST(FramePaths, YuvRowsLandAtThePitchTheRgbPathReads)
{
    // 5 x 3 = 15 pixels: 3 x 5 bytes is not a multiple of 4, and the odd
    // pixel count leaves the last pixel without a pair.
    const int w = 5, h = 3;
    // Two bytes a pixel for 16 pixels, one more than the frame has, so the last pair is complete
    // in memory.
    std::vector<uint8_t> yuv(4 * 8);
    for (std::size_t i = 0; i < yuv.size(); ++i)
        yuv[i] = uint8_t(40 + 23 * i);
    // The spare 3 bytes leave room for a sixteenth pixel. This packed conversion is the reference
    // for the padded rows below.
    std::vector<uint8_t> packed(w * h * 3 + 3);
    VuyyToRgb(yuv.data(), packed.data(), w, h);
    for (int comp : {3, 4}) {
        SCOPED_TRACE(comp);
        const std::size_t pitch = samplePitch<uint8_t>(std::size_t(comp) * w);
        // The 0xAA filling tells a sample written as 0 from one never written. Rows are 16 bytes
        // for three samples a pixel and 20 for four.
        std::vector<uint8_t> rows(PL_OutputBytes(w, h, comp, 1), 0xAA);
        ASSERT_TRUE(RgbInputToRows(kFormatVuyy, yuv.data(), rows.data(), w, h, comp));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool last = y == h - 1 && x == w - 1;
                // The unpaired last pixel must come out black and not keep the filling.
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(rows[y * pitch + x * comp + c], last ? 0 : packed[(y * w + x) * 3 + c]) << x << "," << y;
                if (comp == 4) {
                    EXPECT_EQ(rows[y * pitch + x * 4 + 3], 0);
                }
            }
    }
    // A raw Bayer format is no RGB or YUV input and is refused.
    EXPECT_FALSE(RgbInputToRows(kFormatRaw8, yuv.data(), packed.data(), w, h, 3));
}

TEST(FramePaths, Rgb888InPlaceThroughTheRgbPath)
{
    const int w = 5, h = 4;
    PathPipe<uint8_t> p(0, kFormatRgb888, kOutRgb24, w, h);
    test::changeImage(p.get(), [](PlImageParam& i) { i.MirrorDirection = kMirrorLeftRight; });
    std::vector<uint8_t> frame(PL_OutputBytes(w, h, 3, 1));
    for (int i = 0; i < w * h * 3; ++i)
        frame[i] = uint8_t(i);
    // This copy is taken before the rows are spread out, since that step overwrites the packed
    // frame in the same buffer.
    const std::vector<uint8_t> received(frame.begin(), frame.begin() + w * h * 3);
    // Source and target are the same memory, with rows growing from 15 to 16 bytes. A plain
    // top-down copy would put row 1 at bytes 16 to 30 and destroy byte 30, the start of row 2,
    // before it was read.
    ASSERT_TRUE(RgbInputToRows(kFormatRgb888, frame.data(), frame.data(), w, h, 3));
    PL_ProcessRgb(p.get(), frame.data(), nullptr, 1, received.data(), nullptr, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(frame[y * 16 + x * 3 + c], received[(y * w + (w - 1 - x)) * 3 + c]);
}

TEST(FramePaths, AStillOf32BitsSkipsTheOutputStage)
{
    const int w = 6, h = 4;
    // The mirror takes place in the output stage, so its presence in the result shows whether that
    // stage ran.
    auto run = [&](int bits) {
        PathPipe<uint8_t> p(kModelMono, kFormatRaw8, kOutGray8, w, h);
        test::changeImage(p.get(), [](PlImageParam& i) { i.MirrorDirection = kMirrorLeftRight; });
        std::vector<uint8_t> raw(w * h);
        for (int i = 0; i < w * h; ++i)
            raw[i] = uint8_t(10 * i);
        std::vector<uint8_t> out(test::imageSamples<uint8_t>(w, h, 1));
        EXPECT_TRUE(PL_ProcessStill<uint8_t>(p.get(), raw.data(), out.data(), bits, w, h));
        return out;
    };
    const auto mirrored = run(24);
    const auto plain = run(32);
    // Row 0 holds 0, 10, 20, 30, 40, 50. Unmirrored, index 1 is 10; mirrored, it is 40.
    EXPECT_EQ(plain[1], 10);
    EXPECT_EQ(mirrored[1], 40);
}

TEST(FramePaths, AQuarterTurnFitsABufferOfOutputBytes)
{
    // 5 x 7 RGB: upright 16 x 7 = 112 bytes, turned 24 x 5 = 120 bytes.
    const int w = 5, h = 7;
    ASSERT_EQ(PL_OutputBytes(w, h, 3, 1), 120u);
    ASSERT_EQ(PL_OutputBytes(w, h, 3, 2), 224u);  // 16-bit rows pad less: upright 32 x 7 wins over 44 x 5
    // Random samples make each pixel's new position show; a flat frame would look the same after a
    // turn.
    auto raw = test::randomFrame<uint8_t>(w, h, 255, 5);
    PathPipe<uint8_t> upright(0, kFormatRaw8, kOutRgb24, w, h);
    std::vector<uint8_t> reference(test::imageSamples<uint8_t>(w, h, 3));
    auto data = raw;
    PL_ProcessRaw<uint8_t>(upright.get(), data.data(), reference.data(), nullptr, nullptr, 1, 0, nullptr);

    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, w, h);
    test::changeImage(p.get(), [](PlImageParam& i) { i.PlFlags |= kPlRotate90; });
    // Exactly that size on the heap, so a write past it is caught.
    std::unique_ptr<uint8_t[]> out(new uint8_t[PL_OutputBytes(w, h, 3, 1)]);
    // The upright run was given this buffer to write to, so the raw frame is restored before the
    // second run.
    data = raw;
    PL_ProcessRaw<uint8_t>(p.get(), data.data(), out.get(), nullptr, nullptr, 1, 0, nullptr);
    // Pixel (row i, column j) went to row w - 1 - j, column i of the h x w image.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out[(w - 1 - j) * 24 + i * 3 + c], reference[i * 16 + j * 3 + c]);
}

// The 8-bit build asked for an output format of 16-bit samples: the image
// of the matching 8-bit format, each sample's value in the low byte, rows
// at the 16-bit pitch, through each path, upright and turned by a quarter.
TEST(FramePaths, EightBitSamplesInAWideFormatCarryTheNarrowImage)
{
    enum class Path { kRaw, kMono, kRgb, kStill };
    struct Case {
        const char* name;
        Path path;
        uint64_t modelFlags;
        uint8_t format;
        // Two formats with the same samples per pixel, 8 bits and 16 bits wide; the first gives
        // the expected values for the second.
        uint32_t narrow, wide;
    };
    const Case cases[] = {
        {"raw rgb48", Path::kRaw, 0, kFormatRaw8, kOutRgb24, kOutRgb48},
        {"raw rgb64", Path::kRaw, 0, kFormatRaw8, kOutRgb32, kOutRgb64},
        {"mono gray16", Path::kMono, kModelMono, kFormatRaw8, kOutGray8, kOutGray16},
        {"mono rgb48", Path::kMono, kModelMono, kFormatRaw8, kOutRgb24, kOutRgb48},
        {"rgb888 rgb48", Path::kRgb, 0, kFormatRgb888, kOutRgb24, kOutRgb48},
        {"still rgb48", Path::kStill, 0, kFormatRaw8, kOutRgb24, kOutRgb48},
        {"still gray16", Path::kStill, kModelMono, kFormatRaw8, kOutGray8, kOutGray16},
    };
    // 3 x 14 bytes is not a multiple of 4: the 8-bit rows are padded, the
    // 16-bit ones of 3 samples not; turned, 10 pixels wide.
    const int w = 14, h = 10;
    // Three times the height gives 420 bytes, enough for an RGB frame of 14 x 10; the raw and mono
    // paths need just the first 140.
    const auto received = test::randomFrame<uint8_t>(w, h * 3, 255, 29);
    for (const Case& c : cases) {
        for (const bool turned : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (turned ? ", turned" : ""));
            const int comp = plOutComp(c.wide);
            // Both runs share the settings and the input and differ in output format and sample
            // size alone, so differences in the image come from the widening.
            auto run = [&](uint32_t format, int sampleBytes) {
                PathPipe<uint8_t> p(c.modelFlags, c.format, format, w, h);
                test::enableBandStages(p.get());
                test::changeImage(p.get(), [&](PlImageParam& i) {
                    i.MirrorDirection = kMirrorLeftRight;
                    if (turned)
                        i.PlFlags |= kPlRotate90;
                });
                // The filling is non-zero, so a high byte the output stage left out would fail the
                // check for 0.
                std::vector<uint8_t> out(PL_OutputBytes(w, h, comp, sampleBytes), 0xA5);
                auto data = received;
                // Used by the still path alone: three samples give 24 or 48 bits, one sample 8 or
                // 16.
                const int bits = int(plOutComp(format)) * 8 * sampleBytes;
                switch (c.path) {
                case Path::kRaw:
                    PL_ProcessRaw<uint8_t>(p.get(), data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
                    break;
                case Path::kMono:
                    PL_ProcessMono<uint8_t>(p.get(), data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
                    break;
                case Path::kRgb:
                    // The rows are laid out with 8-bit samples in both runs, even when the buffer
                    // is sized for 16-bit ones. The path then has to widen them within that same
                    // buffer.
                    EXPECT_TRUE(RgbInputToRows(kFormatRgb888, data.data(), out.data(), w, h, comp));
                    PL_ProcessRgb(p.get(), out.data(), nullptr, 1, data.data(), nullptr, 0);
                    break;
                case Path::kStill:
                    EXPECT_TRUE(PL_ProcessStill<uint8_t>(p.get(), data.data(), out.data(), bits, w, h));
                    break;
                }
                return out;
            };
            const std::vector<uint8_t> narrow = run(c.narrow, 1);
            const std::vector<uint8_t> wide = run(c.wide, 2);
            // A still of 8 or 16 bits skips the output stage (and its turn).
            const bool lying = turned && (c.path != Path::kStill || comp == 3);
            // A turned 14 x 10 image is 10 wide and 14 high.
            const int width = lying ? h : w, height = lying ? w : h;
            // For three samples a pixel the upright rows take 44 bytes narrow and 84 wide; turned,
            // 32 and 60.
            const std::size_t narrowPitch = samplePitch<uint8_t>(std::size_t(comp) * width);
            const std::size_t widePitch = samplePitch<uint16_t>(std::size_t(comp) * width) * 2;
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int i = 0; i < width * comp; ++i) {
                    // Two bytes for each wide sample, low byte first: the first carries the narrow
                    // value and the second must be 0.
                    const uint8_t* sample = &wide[y * widePitch + 2 * std::size_t(i)];
                    // The 8-bit stages leave a fourth sample as the buffer
                    // held it; the wide image's is 0, as colour output's is.
                    const bool fourth = comp == 4 && i % 4 == 3;
                    const uint8_t want = fourth ? 0 : narrow[y * narrowPitch + std::size_t(i)];
                    wrong += sample[0] != want || sample[1] != 0;
                }
            EXPECT_EQ(wrong, 0) << "of " << width * height * comp << " samples";
        }
    }
}

int callbackWidth = 0, callbackHeight = 0;
uint32_t callbackFourCC = 0;
// Keeps what the demosaic stage was asked for; the image pointers are ignored.
void recordDemosaic(uint32_t fourcc, int32_t width, int32_t height, void*, void*, uint8_t, void*)
{
    callbackFourCC = fourcc;
    callbackWidth = width;
    callbackHeight = height;
}

TEST(FramePaths, RegionAndBinningSetTheGeometryAndPhase)
{
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, 40, 30);
    p->settings->update([](PlImageState& s) { s.demosaicCallback = recordDemosaic; });
    const PlRect region{3, 2, 25, 17};  // 22 x 15, odd origin column
    std::vector<uint8_t> raw(40 * 30), out(test::imageSamples<uint8_t>(40, 30, 3));
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, &region, 2, 0, nullptr);
    EXPECT_EQ(callbackWidth, 10);  // 22 / 2 = 11, rounded down to even
    EXPECT_EQ(callbackHeight, 6);  // 15 / 2 = 7, rounded down to even
    // Column 3 is odd and row 2 even, so a region of an RGGB frame starts on a green site in a red
    // row, which is phase GRBG.
    EXPECT_EQ(callbackFourCC, phaseFourCC(BayerPhaseAt(kPhaseRggb, 3, 2)));
    // The pipeline keeps the caller's pointer and not a copy, so the region has to stay alive as
    // long as the pipeline may read it.
    EXPECT_EQ(p->roi, &region);
    EXPECT_EQ(p->binning, 2u);

    // A region reaching outside the pipeline's frame is refused before any stage.
    const PlRect tooLarge{0, 0, 41, 30};
    // Cleared first, as the 10 from the frame above would hide whether the callback ran again.
    callbackWidth = 0;
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, &tooLarge, 1, 0, nullptr);
    EXPECT_EQ(callbackWidth, 0);
}

TEST(FramePaths, HardwareLevelRangeLeavesOutTheSoftwareLevelStage)
{
    for (uint32_t cpus : {1u, 8u}) {
        SCOPED_TRACE(cpus);
        PathPipe<uint8_t> p(kModelLevelRange, kFormatRaw8, kOutRgb24, 24, 16);
        // This sets a level range that changes pixels, so a missing level stage is due to the
        // model flag and not to neutral settings.
        test::enableBandStages(p.get());
        PL_Start(p.get(), cpus);
        Recorder r;
        r.attach(p.get());
        std::vector<uint8_t> raw(24 * 16, 40), out(test::imageSamples<uint8_t>(24, 16, 3));
        PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        EXPECT_EQ(std::count(r.stages.begin(), r.stages.end(), S::kLevel), 0);
        // One colour stage shows that the recorder did see this part of the frame, with bands and
        // without.
        EXPECT_EQ(std::count(r.stages.begin(), r.stages.end(), S::kColor), 1);
    }
}

}  // namespace
}  // namespace pharnox
