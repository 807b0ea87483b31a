// LUT application: the plain loops, the primitive path against them on random
// images at every depth and channel count, and the per-band table-object cache.
#include "imaging/lut_apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "imaging/color_stage.h"
#include "imaging/hue_saturation.h"
#include "imaging/level_range_lut.h"
#include "imaging/pixel_format.h"
#include "imaging/tone_curve.h"

namespace pharnox {
namespace {

// Test picture in the row layout the kernels expect. Row padding is part of data, so comparing two
// data vectors also catches writes into the padding.
template <typename T> struct Image {
    int width, rows, channels;
    size_t pitch;  // in samples
    std::vector<T> data;

    Image(int w, int h, int c) : width(w), rows(h), channels(c), pitch(imageRowPitch(w, c, sizeof(T)) / sizeof(T))
    {
        data.resize(pitch * h);
    }
    T* row(int y) { return data.data() + pitch * y; }
};

template <typename T> void fillRandom(std::vector<T>& v, unsigned max, std::mt19937& rng)
{
    for (auto& s : v)
        s = T(rng() % (max + 1));
}

// Fills the tables with random values, so that a lookup in the wrong table or at the wrong index
// shows up in the output. No generation counter is raised here, so a new context still starts at
// generation 0.
template <typename T> std::unique_ptr<LutContext<T>> makeContext(int depth, int comp, std::mt19937& rng)
{
    auto ctx = std::make_unique<LutContext<T>>();
    ctx->bitdepth = uint8_t(depth);
    ctx->comp = uint8_t(comp);
    ctx->ipplut = 1;
    const unsigned max = ctx->maxValue();
    ctx->rebuild([&](LutTables<T>& tables) {
        fillRandom(tables.ToneLut, max, rng);
        fillRandom(tables.GrayLevelLut, max, rng);
        for (auto& t : tables.ChannelLevelLuts)
            fillRandom(t, max, rng);
        fillRandom(tables.ToneCurve16, max, rng);
        // The 8-bit curve holds 8-bit output at every depth, so its values stop at 255 and not at
        // max.
        fillRandom(tables.ToneCurve8, 255, rng);
    });
    return ctx;
}

// Every channel count and depth: primitive path == plain loop, padding and
// the fourth sample unchanged, top values mapped like all others.
template <typename T> void checkAgainstPlainLoops(int depth)
{
    // Seeding with the depth gives the same pictures and tables on each run, so a failure can be
    // repeated.
    std::mt19937 rng(depth);
    for (int comp : {3, 4}) {
        for (int bgr = 0; bgr < 2; ++bgr) {
            auto ctx = makeContext<T>(depth, comp, rng);
            ctx->ColorBGR = uint8_t(bgr);
            const LutTablesPtr<T> tables = ctx->tables();
            const unsigned max = ctx->maxValue();
            Image<T> a(37, 9, comp);
            fillRandom(a.data, max, rng);
            // Random data may miss the two highest values, above all at 16 bits, so they are
            // planted by hand.
            a.row(0)[0] = T(max);  // the top value
            a.row(0)[1] = T(max - 1);
            Image<T> b = a;

            // The last argument is the band slot. Colour levels and grey levels both keep their
            // table objects in LevelSpecs, so they use slots 0 and 3 here.
            ASSERT_TRUE(ApplyLevelIpp(*ctx, *tables, a.width, a.rows, a.data.data(), 0));
            ApplyChannelLut(tables->ChannelLevelLuts[0].data(), tables->ChannelLevelLuts[1].data(),
                            tables->ChannelLevelLuts[2].data(), b.width, b.rows, b.data.data(), comp, bgr != 0);
            ASSERT_EQ(a.data, b.data) << "levels, depth " << depth << " comp " << comp << " bgr " << bgr;

            LutParams curve;
            // A curve has to be in force: with no flag set ApplyCurveIpp returns true and changes
            // nothing.
            curve.PlFlags = kToneMapping2;
            ASSERT_TRUE(ApplyCurveIpp(*ctx, *tables, curve, a.width, a.rows, a.data.data(), 1));
            ApplyCurve(GetToneCurve(*ctx, *tables, curve), b.width, b.rows, b.data.data(), comp);
            ASSERT_EQ(a.data, b.data) << "curve, depth " << depth << " comp " << comp;

            // Grey tables are meant for grey pixels: equal colour samples.
            for (int y = 0; y < a.rows; ++y)
                for (int x = 0; x < a.width; ++x) {
                    T* p = a.row(y) + x * comp;
                    // ApplyGrayLut looks up the first sample and writes the result to all three
                    // colour samples, so differing second and third samples would be lost.
                    p[1] = p[2] = p[0];
                }
            // Only a was turned grey, so b has to be copied again before the two paths can be
            // compared.
            b = a;
            ASSERT_TRUE(ApplyLutIpp(*ctx, *tables, a.width, a.rows, a.data.data(), 2));
            ApplyGrayLut(tables->ToneLut.data(), b.width, b.rows, b.data.data(), comp);
            ASSERT_EQ(a.data, b.data) << "tone, depth " << depth << " comp " << comp;
            ASSERT_TRUE(ApplyGrayLevelIpp(*ctx, *tables, a.width, a.rows, a.data.data(), 3));
            ApplyGrayLut(tables->GrayLevelLut.data(), b.width, b.rows, b.data.data(), comp);
            ASSERT_EQ(a.data, b.data) << "grey level, depth " << depth << " comp " << comp;
        }
    }

    // The raw frame: one channel, rows without gaps (odd width).
    auto ctx = makeContext<T>(depth, 3, rng);
    std::vector<T> raw(33 * 7), table(LutContext<T>::kEntries);
    fillRandom(raw, ctx->maxValue(), rng);
    fillRandom(table, ctx->maxValue(), rng);
    raw[0] = T(ctx->maxValue());
    std::vector<T> plain = raw;
    ASSERT_TRUE(ApplyRawLutIpp(*ctx, table.data(), 1, 33, 7, raw.data()));
    ApplyRawLut(table.data(), 33, 7, plain.data());
    ASSERT_EQ(raw, plain) << "raw, depth " << depth;
}

TEST(LutApplyTest, PrimitivePathEqualsPlainLoopsAtEveryDepth)
{
    checkAgainstPlainLoops<uint8_t>(8);
    for (int depth = 9; depth <= 16; ++depth)
        checkAgainstPlainLoops<uint16_t>(depth);
}

TEST(LutApplyTest, PlainLoopsReadAndWriteTheRightSamples)
{
    uint8_t table[256];
    // Adding one makes each result show which sample was read: 11 can only come from the 10. Entry
    // 255 wraps to 0.
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(v + 1);
    uint8_t px[4] = {10, 20, 30, 40};
    ApplyGrayLut(table, 1, 1, px, 4);
    EXPECT_EQ(px[0], 11);
    EXPECT_EQ(px[1], 11);
    EXPECT_EQ(px[2], 11);
    EXPECT_EQ(px[3], 40);

    uint8_t a[256], b[256], c[256];
    // Each table is constant, so an output value names the table that wrote it, whatever the input
    // was.
    for (int v = 0; v < 256; ++v) {
        a[v] = 1;
        b[v] = 2;
        c[v] = 3;
    }
    uint8_t rgb[4] = {10, 20, 30, 40};
    ApplyChannelLut(a, b, c, 1, 1, rgb, 4, false);
    EXPECT_EQ(rgb[0], 1);
    EXPECT_EQ(rgb[2], 3);
    EXPECT_EQ(rgb[3], 40);
    // The flag exchanges the outer tables: c now serves sample 0 and a serves sample 2, while b
    // keeps the middle. The samples left by the first call don't matter, as the tables are
    // constant.
    ApplyChannelLut(a, b, c, 1, 1, rgb, 4, true);
    EXPECT_EQ(rgb[0], 3);
    EXPECT_EQ(rgb[1], 2);
    EXPECT_EQ(rgb[2], 1);

    // The width counts pixels, so three one-channel pixels are mapped and the padding byte 99 must
    // stay.
    uint8_t gray[4] = {5, 6, 7, 99};  // one-channel row of 3 samples plus padding
    ApplyGrayLut(table, 3, 1, gray, 1);
    EXPECT_EQ(gray[0], 6);
    EXPECT_EQ(gray[2], 8);
    EXPECT_EQ(gray[3], 99);
}

// Fixture with one 8-bit, three-channel context that lives for a whole test, so table objects
// built by one call are there for the next. Each test gets a new fixture and starts with empty
// slots.
class LutCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(3);
        ctx_ = makeContext<uint8_t>(8, 3, rng);
    }
    bool level(int rows = 4, int slot = 0)
    {
        // The buffer has room for eight rows, more than any call here asks for, and is refilled so
        // that each call starts from the same input.
        image_.assign(imageRowPitch(16, ctx_->comp, 1) * 8, 7);
        return ApplyLevelIpp(*ctx_, *ctx_->tables(), 16, rows, image_.data(), slot);
    }
    std::unique_ptr<LutContext<uint8_t>> ctx_;
    std::vector<uint8_t> image_;
};

TEST_F(LutCacheTest, RebuildsOnlyWhenGenerationOrGeometryChanges)
{
    ASSERT_TRUE(level());
    const IppLutSpec* first = ctx_->LevelSpecs[0].get();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(level());
    // The same address means the table object was reused and not built again.
    EXPECT_EQ(ctx_->LevelSpecs[0].get(), first);

    // Raising the counter is enough to make the cached object stale; the table values themselves
    // stay as they were.
    ctx_->rebuild([](LutTables<uint8_t>& t) { ++t.LevelGeneration; });
    ASSERT_TRUE(level());
    const IppLutSpec* second = ctx_->LevelSpecs[0].get();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->generation, 1u);

    // The tables are unchanged here, so the new height alone must force a rebuild.
    ASSERT_TRUE(level(5));
    EXPECT_EQ(ctx_->LevelSpecs[0]->height, 5);
    ASSERT_TRUE(level(5, 1));  // another band has a slot of its own
    EXPECT_NE(ctx_->LevelSpecs[1].get(), ctx_->LevelSpecs[0].get());
}

TEST_F(LutCacheTest, GrayAndColourLevelStagesDoNotShareSpecs)
{
    ASSERT_TRUE(level());
    const IppLutSpec* colour = ctx_->LevelSpecs[0].get();
    // Slot, size and generation all match the colour object, so the kind is the one thing that
    // tells the two stages apart.
    ASSERT_TRUE(ApplyGrayLevelIpp(*ctx_, *ctx_->tables(), 16, 4, image_.data(), 0));
    EXPECT_NE(ctx_->LevelSpecs[0].get(), colour);
    EXPECT_EQ(ctx_->LevelSpecs[0]->kind, LutStageKind::kGrayLevel);
    // The grey table really is applied, not the first colour table.
    std::vector<uint8_t> expected(image_.size(), 7);
    // Only four of the eight rows are mapped. The rest stay 7 in both buffers, so the comparison
    // also shows that no later row was touched.
    ApplyGrayLut(ctx_->tables()->GrayLevelLut.data(), 16, 4, expected.data(), 3);
    image_.assign(image_.size(), 7);
    ASSERT_TRUE(ApplyGrayLevelIpp(*ctx_, *ctx_->tables(), 16, 4, image_.data(), 0));
    EXPECT_EQ(image_, expected);
}

TEST_F(LutCacheTest, SpecKeepsItsCopyAfterAnUncountedTableWrite)
{
    // Entry 7 is the one that counts, because the whole image is filled with 7.
    ctx_->rebuild([](LutTables<uint8_t>& t) { t.ToneLut[7] = 50; });
    std::vector<uint8_t> img(imageRowPitch(16, 3, 1) * 4, 7);
    ASSERT_TRUE(ApplyLutIpp(*ctx_, *ctx_->tables(), 16, 4, img.data(), 0));
    EXPECT_EQ(img[0], 50);
    ctx_->rebuild([](LutTables<uint8_t>& t) { t.ToneLut[7] = 60; });  // no generation bump
    img.assign(img.size(), 7);
    ASSERT_TRUE(ApplyLutIpp(*ctx_, *ctx_->tables(), 16, 4, img.data(), 0));
    // The table object holds the values from when it was built. A table write without a generation
    // bump therefore goes unseen, and the old 50 comes out.
    EXPECT_EQ(img[0], 50);
    // Raising the counter without another write is enough: the 60 is already in the table and is
    // picked up by the rebuild.
    ctx_->rebuild([](LutTables<uint8_t>& t) { ++t.LutGeneration; });
    img.assign(img.size(), 7);
    ASSERT_TRUE(ApplyLutIpp(*ctx_, *ctx_->tables(), 16, 4, img.data(), 0));
    EXPECT_EQ(img[0], 60);
}

TEST_F(LutCacheTest, DeclinesWhereNoSpecCanBeUsed)
{
    EXPECT_FALSE(level(0));  // empty region: size 0
    EXPECT_EQ(ctx_->LevelSpecs[0], nullptr);
    EXPECT_FALSE(level(4, 4));  // no such band
    // The colour level stage needs colour samples, so it declines a one-channel image and returns
    // false.
    ctx_->comp = 1;
    EXPECT_FALSE(level());
    ctx_->comp = 3;
    EXPECT_FALSE(ApplyRawLutIpp(*ctx_, static_cast<const uint8_t*>(nullptr), 0, 16, 4, image_.data()));  // no raw table

    // No curve in force: done, nothing changed.
    image_.assign(image_.size(), 7);
    LutParams noCurve;
    noCurve.PlFlags = 0;
    // True means that the stage has nothing left to do, not that a table object exists; the curve
    // slot stays empty.
    EXPECT_TRUE(ApplyCurveIpp(*ctx_, *ctx_->tables(), noCurve, 16, 4, image_.data(), 0));
    EXPECT_EQ(image_, std::vector<uint8_t>(image_.size(), 7));
    EXPECT_EQ(ctx_->CurveSpecs[0], nullptr);
}

TEST_F(LutCacheTest, FourBandsAtOnceUseTheirOwnSlots)
{
    const int width = 29, bandRows = 6;
    const size_t pitch = imageRowPitch(width, 3, 1);
    std::vector<uint8_t> input(pitch * bandRows * kMaxBands);
    std::mt19937 rng(11);
    for (auto& v : input)
        v = uint8_t(rng());
    std::vector<uint8_t> expected = input;
    const LutTablesPtr<uint8_t> tables = ctx_->tables();
    // The reference maps all bands as one tall image, so the four threads together must produce
    // exactly this.
    ApplyChannelLut(tables->ChannelLevelLuts[0].data(), tables->ChannelLevelLuts[1].data(),
                    tables->ChannelLevelLuts[2].data(), width, bandRows * kMaxBands, expected.data(), 3, false);
    // The first frame builds the four table objects, the second reuses them.
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<uint8_t> image = input;
        std::vector<std::thread> bands;
        for (int b = 0; b < kMaxBands; ++b)
            bands.emplace_back(
                [&, b] { ApplyLevelIpp(*ctx_, *tables, width, bandRows, image.data() + pitch * bandRows * b, b); });
        for (auto& t : bands)
            t.join();
        EXPECT_EQ(image, expected) << "frame " << frame;
    }
}

TEST_F(LutCacheTest, ReleasingBandSpecsKeepsTheRawSpec)
{
    std::vector<uint8_t> table(256, 1), raw(64, 0);
    // The raw stage has a single table object for the whole context, not one for each band, and
    // releasing the bands must leave it alone.
    ASSERT_TRUE(ApplyRawLutIpp(*ctx_, table.data(), 1, 8, 8, raw.data()));
    ASSERT_TRUE(level());
    ctx_->releaseBandSpecs();
    EXPECT_EQ(ctx_->LevelSpecs[0], nullptr);
    EXPECT_NE(ctx_->RawLutSpec, nullptr);
}

// Setters rebuild the level and colour tables on another thread while bands
// run: every band comes out exactly as under one of the two settings, through
// the cached primitive path, the plain loop and the colour stage alike.
TEST(LutTables, RebuildOnAnotherThreadNeverTearsABandsTables)
{
    const int width = 40, rowsPerBand = 6, bands = kMaxBands;
    // Each band works on its own copy of the same one-band picture, so one pair of expected
    // results serves all bands.
    const std::size_t bandSize = imageRowPitch(width, 3, 1) * rowsPerBand;
    LutContext<uint8_t> ctx;
    ctx.ipplut = 1;
    const uint8_t lowA[4] = {0, 0, 0, 0}, highA[4] = {255, 255, 255, 255};
    const uint8_t lowB[4] = {30, 60, 90, 20}, highB[4] = {200, 180, 160, 220};
    LutParams params;
    const int32_t satA = 60, satB = 250;

    std::mt19937 rng(5);
    std::vector<uint8_t> original(bandSize);
    fillRandom(original, 255, rng);
    // Records the output under one level setting while no other thread runs. These results are the
    // only ones accepted later.
    auto levelsOf = [&](const uint8_t* low, const uint8_t* high) {
        CalcLevelRangeLut(ctx, low, high, false);
        auto img = original;
        EXPECT_TRUE(ApplyLevelIpp(ctx, *ctx.tables(), width, rowsPerBand, img.data(), 0));
        return img;
    };
    // Writes the shared params, which therefore hold satB once both colour results have been
    // recorded.
    auto colourOf = [&](int32_t saturation) {
        params.Saturation = saturation;
        CalcHueSatMatrix(ctx, params, IspCallbacks{});
        auto img = original;
        ApplyColor(ctx, *ctx.tables(), params, true, img.data(), width, rowsPerBand);
        return img;
    };
    const auto levelA = levelsOf(lowA, highA), levelB = levelsOf(lowB, highB);
    const auto colourA = colourOf(satA), colourB = colourOf(satB);
    // If the two settings gave the same picture, the either-or checks below could not tell them
    // apart.
    ASSERT_NE(levelA, levelB);
    ASSERT_NE(colourA, colourB);
    params.Saturation = satA;  // the colour kernel stays the matrix kernel under either table set

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 100; ++i) {
            const bool a = i % 2 == 0;
            // The thread uses parameters of its own, because the main thread reads params at the
            // same time.
            LutParams setting;
            setting.Saturation = a ? satA : satB;
            CalcLevelRangeLut(ctx, a ? lowA : lowB, a ? highA : highB, false);
            // Levels and colours are rebuilt by two separate calls, so a band may see levels of
            // one setting with colours of the other. That is why they are checked separately
            // below.
            CalcHueSatMatrix(ctx, setting, IspCallbacks{});
        }
        done = true;
    });
    // Testing the flag at the end gives at least one full round, even if the setter finishes
    // first.
    do {
        for (int band = 0; band < bands; ++band) {
            auto cached = original, plain = original, colour = original;
            // A band reads the one set its frame took.
            const LutTablesPtr<uint8_t> t = ctx.tables();
            ASSERT_TRUE(ApplyLevelIpp(ctx, *t, width, rowsPerBand, cached.data(), band));
            ApplyChannelLut(t->ChannelLevelLuts[0].data(), t->ChannelLevelLuts[1].data(),
                            t->ChannelLevelLuts[2].data(), width, rowsPerBand, plain.data(), 3, false);
            ApplyColor(ctx, *t, params, true, colour.data(), width, rowsPerBand);
            // The whole band is compared, so a mixture of both settings matches neither picture
            // and fails.
            ASSERT_TRUE(cached == levelA || cached == levelB) << band;
            ASSERT_TRUE(plain == levelA || plain == levelB) << band;
            ASSERT_TRUE(colour == colourA || colour == colourB) << band;
        }
    } while (!done);
    setter.join();
}

}  // namespace
}  // namespace pharnox
