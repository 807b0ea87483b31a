// Tests of defect-pixel correction from the stored map: how stored entries
// become items for a frame or region, how each kind repairs, and the
// switches, bad list indexes, tiny frames and cache sharing around it.
#include "pipeline/defect_correct.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pipeline/pl_setters.h"
#include "sdk/global_settings.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;

// Neighbours packed as stored: column offsets in p1 and p2, row offsets in p3.
DefectEntry listed(int16_t x, int16_t y, std::vector<std::pair<int8_t, int8_t>> n)
{
    // Offsets start at zero, so slots beyond the given neighbours stay 0. The caller passes at
    // most four; an empty list would give kind 0, the same kind that single() uses by default.
    uint8_t dx[4] = {}, dy[4] = {};
    for (std::size_t k = 0; k < n.size(); ++k) {
        // The cast keeps the bit pattern of a negative offset: -1 is stored as 0xFF and -2 as
        // 0xFE.
        dx[k] = uint8_t(n[k].first);
        dy[k] = uint8_t(n[k].second);
    }
    DefectEntry e;
    e.x = x;
    e.y = y;
    // For {{-1, 0}, {0, -2}} dx is FF, 00 and dy is 00, FE, which packs to p1 = 0x00FF, p2 = 0 and
    // p3 = 0x0000FE00.
    e.p1 = uint16_t(dx[0] | dx[1] << 8);
    e.p2 = uint16_t(dx[2] | dx[3] << 8);
    // Each byte is widened to unsigned before its shift, because a promoted int holding 0x80 or
    // more would run into the sign bit when moved up by 24.
    e.p3 = uint32_t(dy[0]) | uint32_t(dy[1]) << 8 | uint32_t(dy[2]) << 16 | uint32_t(dy[3]) << 24;
    // For listed entries the kind is also the neighbour count, so one to four offsets give kinds 1
    // to 4.
    e.kind = uint8_t(n.size());
    return e;
}

// With kind 0 the entry carries no offsets, and the correction picks the neighbours itself: two
// pixels away on a colour sensor, one on a mono sensor. Other kinds are passed here to see how
// they are ignored or dropped.
DefectEntry single(int16_t x, int16_t y, uint8_t kind = 0)
{
    DefectEntry e;
    e.x = x;
    e.y = y;
    e.kind = kind;
    return e;
}

// A run reuses x and y as its first and last position, both included, and p1 as the line it lies
// on. Kind 6 runs along row `fixed`, kind 7 down column `fixed`.
DefectEntry run(uint8_t kind, int16_t first, int16_t last, int16_t fixed)
{
    DefectEntry e;
    e.x = first;
    e.y = last;
    e.p1 = uint16_t(fixed);
    e.kind = kind;
    return e;
}

// The pipeline is built on pointers to `model` and `settings`, so both are declared before it and
// outlive it. Tests fill `entries` after construction; the list is read anew at each correct()
// call.
struct DefectFixture {
    ModelEntry model;
    FakePlSettings settings;
    test::PipePtr<uint8_t> pipe;
    std::vector<DefectEntry> entries;
    int32_t width, height;

    DefectFixture(uint8_t format = kFormatRaw8, int32_t w = 10, int32_t h = 8, uint64_t flags = 0)
        : model(testModel(flags)), width(w), height(h)
    {
        // The library configuration is global to the process, so a switch turned off by an earlier
        // test would otherwise still hold here.
        resetDllCfgForTest();
        pipe = makePipe<uint8_t>(testDesc(&model, &settings, format, w, h));
    }
    // The source borrows the vector's storage, so it has to be built after the last change to
    // `entries`. The index selects the cache slot.
    DefectSource source(uint16_t index = 0) const
    {
        DefectSource s;
        s.index = index;
        s.entries = entries.data();
        s.count = int32_t(entries.size());
        return s;
    }
    // A frame of scattered values, so no mean of neighbours equals the centre by chance.
    std::vector<uint8_t> ramp(int32_t w, int32_t h, int32_t bytesPerPixel = 1) const
    {
        // For several bytes a pixel x counts bytes, so the samples of one pixel differ too.
        // Example for one byte at (4, 4): 464 + 208 + 292 + 604 + 5 = 1573, and 1573 % 251 = 67.
        std::vector<uint8_t> f(std::size_t(w) * std::size_t(h) * std::size_t(bytesPerPixel));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * bytesPerPixel; ++x)
                f[std::size_t(y) * std::size_t(w * bytesPerPixel) + std::size_t(x)] =
                    uint8_t((x * x * 29 + y * y * 13 + x * 73 + y * 151 + 5) % 251);
        return f;
    }
    // The frame comes in by value, so the caller keeps the uncorrected one to compare with. Width
    // and height stay those of the full frame even with a region, while the buffer then holds just
    // the region's rows.
    std::vector<uint8_t> correct(std::vector<uint8_t> frame, const PlRect* roi = nullptr, uint16_t index = 0)
    {
        PL_DefectCorrect(pipe.get(), source(index), width, height, frame.data(), roi);
        return frame;
    }
};

// Rows are packed without padding, so w has to be the width of this buffer, which for a region is
// the region's width.
uint8_t at(const std::vector<uint8_t>& f, int32_t w, int32_t x, int32_t y)
{
    return f[std::size_t(y) * std::size_t(w) + std::size_t(x)];
}

// Corner (0, 0) as an example: its neighbours (2, 0) and (0, 2) hold 16 and 108, so the pixel goes
// from 5 to 62.
TEST(DefectCorrect, SinglePixelsTable)
{
    struct Case {
        const char* what;
        uint64_t flags;
        DefectEntry entry;
        int32_t x, y;
        std::vector<std::pair<int, int>> from;  // the neighbours whose truncated mean repairs it
    } cases[] = {
        {"auto, corner (0, 0)", 0, single(0, 0), 0, 0, {{2, 0}, {0, 2}}},
        {"auto, far corner", 0, single(9, 7), 9, 7, {{7, 7}, {9, 5}}},
        {"auto, edge", 0, single(4, 0), 4, 0, {{2, 0}, {6, 0}, {4, 2}}},
        {"auto, inside", 0, single(4, 4), 4, 4, {{2, 4}, {6, 4}, {4, 2}, {4, 6}}},
        {"auto, mono", kModelMono, single(4, 4), 4, 4, {{3, 4}, {5, 4}, {4, 3}, {4, 5}}},
        {"one listed", 0, listed(3, 3, {{1, 1}}), 3, 3, {{4, 4}}},
        {"two listed", 0, listed(3, 3, {{-1, 0}, {0, -2}}), 3, 3, {{2, 3}, {3, 1}}},
        {"listed, one outside", 0, listed(0, 3, {{-1, 0}, {1, 0}, {0, 1}}), 0, 3, {{1, 3}, {0, 4}}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts with empty caches, so no items from the case before
        // can be reused.
        DefectFixture fx(kFormatRaw8, 10, 8, c.flags);
        fx.entries = {c.entry};
        const std::vector<uint8_t> before = fx.ramp(10, 8);
        const std::vector<uint8_t> after = fx.correct(before);
        uint32_t sum = 0;
        for (auto [x, y] : c.from)
            sum += at(before, 10, x, y);
        // Dividing by the number of neighbours actually used matters for "listed, one outside":
        // 175 and 64 give 239 / 2 = 119, while a division by the three listed would give 79.
        EXPECT_EQ(at(after, 10, c.x, c.y), sum / c.from.size()) << c.what;
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            changed += before[i] != after[i];
        // Exactly one changed byte shows both that the repair altered the defect and that nothing
        // around it moved.
        EXPECT_EQ(changed, 1) << c.what;
    }
}

TEST(DefectCorrect, RunsTable)
{
    struct Case {
        const char* what;
        uint64_t flags;
        DefectEntry entry;
        int32_t changedRow;  // -1: nothing changes
        // The two rows whose mean fills the run. Where one side falls outside the frame both name
        // the same row, so the mean is a plain copy of it.
        int32_t fromRowA, fromRowB;
    } cases[] = {
        {"one-pixel row run", 0, run(6, 3, 3, 4), -1, 0, 0},
        {"row run, middle", 0, run(6, 3, 4, 4), 4, 2, 6},
        {"row run, row 0, colour", 0, run(6, 3, 4, 0), 0, 2, 2},
        {"row run, row 0, mono", kModelMono, run(6, 3, 4, 0), 0, 1, 1},
        {"row run, last row", 0, run(6, 3, 4, 7), 7, 5, 5},
        {"stored kind 5", 0, single(4, 4, 5), -1, 0, 0},
        {"unknown kind", 0, single(4, 4, 9), -1, 0, 0},
    };
    for (const Case& c : cases) {
        DefectFixture fx(kFormatRaw8, 10, 8, c.flags);
        fx.entries = {c.entry};
        const std::vector<uint8_t> before = fx.ramp(10, 8);
        const std::vector<uint8_t> after = fx.correct(before);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                // The cases that change something all span columns 3 to 4. A changedRow of -1
                // matches no row, so those cases expect the frame back as it was.
                const bool inRun = y == c.changedRow && x >= 3 && x <= 4;
                // In "row run, middle" pixel (3, 4) takes 86 from row 2 and 102 from row 6, so its
                // 42 becomes 94.
                const uint32_t want =
                    inRun ? (uint32_t(at(before, 10, x, c.fromRowA)) + at(before, 10, x, c.fromRowB)) / 2
                          : at(before, 10, x, y);
                EXPECT_EQ(at(after, 10, x, y), want) << c.what << " at " << x << ", " << y;
            }
    }
    // A column run: column 0 of rows 2..5 copies column 2.
    DefectFixture fx;
    // Column -2 does not exist, so column 2 is the one source left.
    fx.entries = {run(7, 2, 5, 0)};
    const std::vector<uint8_t> before = fx.ramp(10, 8);
    const std::vector<uint8_t> after = fx.correct(before);
    for (int32_t y = 0; y < 8; ++y)
        EXPECT_EQ(at(after, 10, 0, y), at(before, 10, y >= 2 && y <= 5 ? 2 : 0, y)) << y;
}

TEST(DefectCorrect, RegionShiftsAndDropsAndRebuilds)
{
    DefectCache slot;
    std::vector<DefectEntry> entries = {single(99, 60), single(100, 50), run(6, 90, 120, 55)};
    DefectSource src;
    src.entries = entries.data();
    src.count = 3;
    const PlRect roi{100, 50, 140, 80};
    // The last argument is the neighbour distance, 2 as on a colour sensor. Of the three entries
    // (99, 60) lies left of the region and is dropped, (100, 50) becomes (0, 0), and the run
    // 90..120 on row 55 becomes 0..20 on row 5.
    ASSERT_NE(CalDefect(slot, src, 200, 200, &roi, 2), nullptr);
    // An assertion, because the item checks below read two items.
    ASSERT_EQ(slot.used, 2);
    EXPECT_EQ(slot.items[0].x, 0);
    EXPECT_EQ(slot.items[0].y, 0);
    EXPECT_EQ(slot.items[0].kind, 2) << "corner: two neighbours";
    EXPECT_EQ(slot.items[1].kind, 6);
    EXPECT_EQ(slot.items[1].x, 0) << "run clamped to the region";
    EXPECT_EQ(slot.items[1].y, 20);
    EXPECT_EQ(slot.items[1].third, 5);
    EXPECT_EQ(entries[0].x, 99) << "the stored list is never changed";

    // Region A, then B, then A again gives A's result again.
    DefectFixture fx(kFormatRaw8, 20, 16);
    // In region A the entries land on (2, 2) and (8, 6), in B they keep their coordinates. All
    // four calls use slot 0, so a list left over from the other geometry would repair the wrong
    // pixels.
    fx.entries = {single(6, 6), single(12, 10)};
    const PlRect a{4, 4, 14, 12}, b{0, 0, 20, 16};
    const std::vector<uint8_t> frameA = fx.ramp(10, 8), frameB = fx.ramp(20, 16);
    const std::vector<uint8_t> first = fx.correct(frameA, &a);
    // Without this, the equality after the return to A would also hold if nothing were corrected.
    EXPECT_NE(first, frameA);
    EXPECT_NE(fx.correct(frameB, &b), frameB);
    EXPECT_EQ(fx.correct(frameA, &a), first);
    EXPECT_NE(fx.correct(frameB, nullptr), frameB);
}

TEST(DefectCorrect, SwitchesAndBadInputChangeNothing)
{
    DefectFixture fx;
    fx.entries = {single(4, 4)};
    const std::vector<uint8_t> frame = fx.ramp(10, 8);
    dllCfg().EnableDefect = 0;
    EXPECT_EQ(fx.correct(frame), frame) << "global switch off";
    // The global switch goes back on first, so the next check depends on the pipeline switch
    // alone.
    resetDllCfgForTest();
    PL_SetDefectEnable(fx.pipe.get(), 0);
    EXPECT_EQ(fx.correct(frame), frame) << "pipeline switch off";
    PL_SetDefectEnable(fx.pipe.get(), 1);
    EXPECT_EQ(fx.correct(frame, nullptr, 40), frame) << "a list index beyond the caches";
    // The same frame does change at slot 31 with both switches on, which gives the equalities
    // above their meaning.
    EXPECT_NE(fx.correct(frame, nullptr, 31), frame);

    // Frames smaller than 2 D + 1: items without neighbours inside are dropped.
    DefectFixture tiny(kFormatRaw8, 2, 1);
    // On a 2 x 1 frame, sources two pixels away fall outside for both single pixels and both runs.
    // The listed entry at (1, 0) points one to the left, so 9 becomes 7.
    tiny.entries = {single(0, 0), single(1, 0), run(6, 0, 1, 0), run(7, 0, 0, 1), listed(1, 0, {{-1, 0}})};
    std::vector<uint8_t> small = {7, 9};
    PL_DefectCorrect(tiny.pipe.get(), tiny.source(), 2, 1, small.data(), nullptr);
    EXPECT_EQ(small, (std::vector<uint8_t>{7, 7})) << "only the listed neighbour inside repairs";
}

TEST(DefectCorrect, YuvAndRgbMembers)
{
    // YUV: two bytes a pixel; kind 5 only, on the first byte of the pixel.
    DefectFixture yuv(kFormatUyvy, 6, 5);
    // The first entry names the same pixel as the second but arrives as kind 2, which the YUV form
    // skips.
    yuv.entries = {listed(2, 2, {{-1, 0}, {1, 0}}), single(2, 2), single(3, 3)};
    const std::vector<uint8_t> before = yuv.ramp(6, 5, 2);
    const std::vector<uint8_t> after = yuv.correct(before);
    auto byte = [](const std::vector<uint8_t>& f, int32_t x, int32_t y) { return f[std::size_t(y) * 12 + 2 * x]; };
    EXPECT_EQ(byte(after, 2, 2), (byte(before, 2, 1) + byte(before, 2, 3) + byte(before, 1, 2) + byte(before, 3, 2)) / 4);
    EXPECT_EQ(byte(after, 3, 3), (byte(before, 3, 2) + byte(before, 3, 4)) / 2) << "odd x: vertical only";
    int changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        changed += before[i] != after[i];
    // Two changed bytes for two repaired pixels also means that the second byte of each pixel
    // stayed as it was.
    EXPECT_EQ(changed, 2) << "the kind-2 item changes nothing";

    // RGB888: each channel on its own, D = 1.
    DefectFixture rgb(kFormatRgb888, 6, 5);
    rgb.entries = {single(2, 2)};
    const std::vector<uint8_t> rb = rgb.ramp(6, 5, 3);
    const std::vector<uint8_t> ra = rgb.correct(rb);
    for (int c = 0; c < 3; ++c) {
        auto v = [&](int32_t x, int32_t y) { return rb[std::size_t(y) * 18 + std::size_t(x) * 3 + c]; };
        EXPECT_EQ(ra[2 * 18 + 2 * 3 + std::size_t(c)], (v(2, 1) + v(2, 3) + v(1, 2) + v(3, 2)) / 4) << c;
    }
}

TEST(DefectCorrect, SixteenBitSamples)
{
    ModelEntry model = testModel();
    FakePlSettings settings;
    auto pipe = makePipe<uint16_t>(testDesc(&model, &settings, kFormatRaw12, 10, 8));
    std::vector<DefectEntry> entries = {single(4, 4)};
    DefectSource src;
    src.entries = entries.data();
    src.count = 1;
    std::vector<uint16_t> frame(80, 1000);
    frame[4 * 10 + 4] = 4095;
    // One of the four neighbours differs, so the mean is 6000 / 4 = 1500; the defect's own 4095
    // takes no part.
    frame[2 * 10 + 4] = 3000;
    PL_DefectCorrect(pipe.get(), src, 10, 8, frame.data(), nullptr);
    EXPECT_EQ(frame[44], (3000 + 1000 * 3) / 4);
}

// Stills and video frames (and the clear) reach the same slot from
// different threads, with different geometries.
TEST(DefectCorrect, SlotSharedAcrossThreads)
{
    DefectFixture fx(kFormatRaw8, 20, 16);
    // The 40 positions are all distinct, as column and row repeat together only after 80 steps.
    // Some lie outside the half region, so the two geometries need different item lists.
    for (int16_t i = 0; i < 40; ++i)
        fx.entries.push_back(single(int16_t(i % 20), int16_t(i % 16)));
    const PlRect half{0, 0, 10, 8};
    // Each thread corrects its own copy of a frame and only reads `entries`, which is complete
    // before the thread starts. What they share is the pipeline and its slot.
    std::thread video([&] {
        for (int i = 0; i < 200; ++i)
            fx.correct(fx.ramp(20, 16));
    });
    for (int i = 0; i < 200; ++i) {
        fx.correct(fx.ramp(10, 8), &half);
        if (i % 50 == 0)
            PL_DefectClear(fx.pipe.get());
    }
    // The join has to come before the `fresh` fixture, whose constructor resets the global
    // configuration.
    video.join();
    const std::vector<uint8_t> frame = fx.ramp(20, 16);
    DefectFixture fresh(kFormatRaw8, 20, 16);
    fresh.entries = fx.entries;
    // After all the rebuilding and clearing, the shared slot must give what an unused one gives.
    EXPECT_EQ(fx.correct(frame), fresh.correct(frame));
}

}  // namespace
}  // namespace pharnox
