// Tests of the IspStat placement, the black-balance measurement from samples
// and from camera sums, and the subtraction for raw and RGB frames.
#include "pipeline/black_balance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/global_settings.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;
using test::changeImage;
using test::imageOf;
using test::imageWithByteOrder;

// A 10 x 6 frame has 60 pixels, and the statistics block starts right behind its samples. Unpacked
// formats take twice the offset in the 16-bit build, as raw 8 does with 60 and 120. Packed formats
// have the same byte count in both builds and are the ones rounded up: 60 x 12 / 8 = 90 becomes
// 96.
TEST(IspStatOffset, PlacementTable)
{
    struct Case {
        uint8_t format;
        std::size_t off8;
        std::size_t off16;
    } cases[] = {
        {kFormatRgb888, 10 * 6 * 3, 10 * 6 * 6},    {kFormatVuyy, 10 * 6 * 2, 10 * 6 * 4},
        {kFormatUyvy, 120, 240},                    {kFormatYuv411, 120, 240},
        {kFormatYuv444, 120, 240},                  {kFormatRaw8, 60, 120},
        {kFormatRaw12, 60, 120},                    {kFormatRaw12Pack, 96, 96},  // 90 rounded up to 16
        {kFormatRaw10Pack, 80, 80},                 // 75 rounded up to 16
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IspStatOffset<uint8_t>(10, 6, c.format), c.off8) << PixelFormatNames[c.format];
        EXPECT_EQ(IspStatOffset<uint16_t>(10, 6, c.format), c.off16) << PixelFormatNames[c.format];
    }
    // 64 x 64 x 10 / 8 = 5120 = 320 x 16, so rounding must add nothing; a formula that always adds
    // a block would give 5136.
    EXPECT_EQ(IspStatOffset<uint8_t>(64, 64, kFormatRaw10Pack), 5120u);  // already a multiple of 16
}

TEST(IspStat, ReadsLittleEndianSignedSums)
{
    uint8_t block[IspStat::kBytes];
    for (int i = 0; i < 9; ++i) {
        // Shifting by 33 keeps each value out of the low 32 bits, so a reader that takes only half
        // of a sum would return 0. Entry 4 is negative to show that the sign survives.
        const int64_t v = i == 4 ? -5 : int64_t(i + 1) << 33;
        std::memcpy(block + 8 * i, &v, 8);
    }
    const IspStat s = IspStat::read(block);
    // The nine sums lie in three groups of three, so the checks pick entry 0 (ae[0]), entry 4
    // (awb[1]) and entry 8 (abb[2]), one from each group.
    EXPECT_EQ(s.ae[0], int64_t(1) << 33);
    EXPECT_EQ(s.awb[1], -5);
    EXPECT_EQ(s.abb[2], int64_t(9) << 33);
}

TEST(SubBlackBalance, RawPhasesSaturateAtZero)
{
    // Phase 1 (RGGB), levels red 4, green 2, blue 8, on 20s.
    const uint16_t levels[3] = {4, 2, 8};
    uint8_t raw8[4] = {20, 20, 20, 20};
    // Green's level applies to both green sites: 20 - 4, 20 - 2, 20 - 2 and 20 - 8 give 16, 18,
    // 18, 12.
    SubBlackBalanceRaw<uint8_t>(kPhaseRggb, levels, 2, 2, raw8);
    EXPECT_EQ((std::vector<uint8_t>(raw8, raw8 + 4)), (std::vector<uint8_t>{16, 18, 18, 12}));

    uint16_t raw16[4] = {20, 20, 20, 20};
    SubBlackBalanceRaw<uint16_t>(kPhaseRggb, levels, 2, 2, raw16);
    EXPECT_EQ((std::vector<uint16_t>(raw16, raw16 + 4)), (std::vector<uint16_t>{16, 18, 18, 12}));

    // Every phase puts each level where its colour sits.
    const uint8_t expect[4][4] = {{18, 16, 12, 18}, {16, 18, 18, 12}, {12, 18, 18, 16}, {18, 12, 16, 18}};
    for (uint8_t phase = 0; phase < 4; ++phase) {
        uint8_t r[4] = {20, 20, 20, 20};
        SubBlackBalanceRaw<uint8_t>(phase, levels, 2, 2, r);
        EXPECT_EQ((std::vector<uint8_t>(r, r + 4)), (std::vector<uint8_t>(expect[phase], expect[phase] + 4)))
            << "phase " << int(phase);
    }

    const uint16_t twelve[3] = {12, 12, 12};
    // With level 12 the samples 10 and 12 both end at 0 and 13 ends at 1. Unsigned wrapping would
    // turn the 10 into 254. The three levels are equal, so the phase has no influence on these
    // numbers.
    uint8_t dark[4] = {10, 12, 13, 255};
    SubBlackBalanceRaw<uint8_t>(kPhaseGbrg, twelve, 2, 2, dark);
    EXPECT_EQ((std::vector<uint8_t>(dark, dark + 4)), (std::vector<uint8_t>{0, 0, 1, 243}));

    const uint16_t none[3] = {0, 0, 0};
    uint8_t same[4] = {1, 2, 3, 4};
    SubBlackBalanceRaw<uint8_t>(kPhaseGbrg, none, 2, 2, same);
    EXPECT_EQ(same[0], 1);
}

TEST(SubBlackBalance, RgbChannelOrderAndPadding)
{
    const uint16_t levels[3] = {7, 6, 5};  // red, green, blue
    // 1 x 2 pixels of 3 bytes: rows padded to 4 bytes, the pad stays.
    uint8_t bgr[8] = {10, 10, 10, 99, 4, 4, 4, 99};
    // The last argument selects blue first: the stored order takes levels 5, 6, 7 and gives 5, 4,
    // 3. In the second row 4 is below all three levels and becomes 0.
    SubBlackBalanceRgb<uint8_t>(levels, 1, 2, bgr, 3, true);
    EXPECT_EQ((std::vector<uint8_t>(bgr, bgr + 8)), (std::vector<uint8_t>{5, 4, 3, 99, 0, 0, 0, 99}));

    uint16_t rgb[8] = {10, 10, 10, 1000, 10, 10, 10, 1000};  // comp 4: the fourth sample stays
    // With red first the levels apply as 7, 6, 5, so each 10 becomes 3, 4, 5. A level applied to
    // the fourth sample would show as a value below 1000.
    SubBlackBalanceRgb<uint16_t>(levels, 2, 1, rgb, 4, false);
    EXPECT_EQ((std::vector<uint16_t>(rgb, rgb + 8)), (std::vector<uint16_t>{3, 4, 5, 1000, 3, 4, 5, 1000}));
}

// Holds the model, the settings store and the descriptor that points to them, so they outlive the
// pipelines which the tests create as locals. Tests adjust desc_ before makePipe and read the
// result from the pipeline's BlackLevel.
class BlackBalanceMeasure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are global to the process, so a value left by another test could otherwise
        // change the measurement.
        resetDllCfgForTest();
        desc_ = testDesc(&model_, &store_, kFormatRaw8, 8, 6);
        desc_.callbacks.ispBlackLevels = [this](const uint16_t* l) {
            sent_.assign(l, l + 3);
        };
    }
    ModelEntry model_ = testModel();
    FakePlSettings store_;
    PlDesc desc_;
    // The last levels handed to the ispBlackLevels callback, in the order red, green, blue; empty
    // as long as nothing was sent.
    std::vector<uint16_t> sent_;
};

TEST_F(BlackBalanceMeasure, RawMeansPerColourFromTheBottomUpRectangle)
{
    auto p = makePipe<uint8_t>(desc_);
    // The rectangle counts rows from the bottom of the image while the buffer is indexed from its
    // first row. With height 6, image row r is buffer row 5 - r. Everything outside holds 200, so
    // one wrong row or column would raise the means clearly.
    p->AbbRectPx = {2, 2, 6, 4};  // image rows 2, 3 = buffer rows 3, 2
    std::vector<uint8_t> raw(8 * 6, 200);
    const PhaseChannelTable t = makePhaseChannelTable(false);
    for (int row = 2; row <= 3; ++row)
        for (int x = 2; x < 6; ++x) {
            // The table is indexed by phase, row parity and column parity, four entries to a
            // phase. Using it here places the test's colours by the same lookup convention as the
            // pipeline.
            const int c = t[4 * kPhaseRggb + (row & 1) + 2 * (x & 1)];
            // The two green sites of a cell differ, 5 in even columns and 6 in odd ones. Four of
            // each colour pair make a mean of 5.5, which is cut to 5, so the test shows both that
            // the greens are pooled and that the mean is not rounded up.
            raw[row * 8 + x] = uint8_t(c == 0 ? 9 : c == 1 ? 5 + (x & 1) : 30);
        }
    ASSERT_TRUE(BBInitRaw(p.get(), raw.data(), nullptr, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{9, 5, 30}));  // green mean 5.5
    EXPECT_TRUE(sent_.empty());

    // The same in BGR order reads the table's channels the other way round.
    PlDesc bgr = desc_;
    bgr.image = imageWithByteOrder(1);
    auto q = makePipe<uint8_t>(bgr);
    q->AbbRectPx = p->AbbRectPx;
    ASSERT_TRUE(BBInitRaw(q.get(), raw.data(), nullptr, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(q.get()).BlackLevel, (std::array<uint16_t, 3>{9, 5, 30}));
}

TEST_F(BlackBalanceMeasure, RectangleOutsideTheRegionKeepsTheLevels)
{
    desc_.width = 400;
    desc_.height = 400;
    auto p = makePipe<uint8_t>(desc_);
    changeImage(p.get(), [](PlImageParam& i) { i.BlackLevel = {1, 2, 3}; });
    // The rectangle overlaps the region but starts at column 50, left of the region's 100. A
    // partial overlap is refused as a whole and not clipped to the common part.
    p->AbbRectPx = {50, 150, 150, 250};
    const PlRect roi{100, 100, 300, 300};
    std::vector<uint8_t> raw(200 * 200, 7);
    EXPECT_FALSE(BBInitRaw(p.get(), raw.data(), &roi, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{1, 2, 3}));
    // Inside the region it is measured in the region's coordinates.
    p->AbbRectPx = {120, 120, 140, 140};
    EXPECT_TRUE(BBInitRaw(p.get(), raw.data(), &roi, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{7, 7, 7}));
    // Empty after clipping: silently nothing.
    changeImage(p.get(), [](PlImageParam& i) { i.BlackLevel = {1, 2, 3}; });
    // No column from 500 on lies in a frame 400 wide, so nothing is left to average and the
    // earlier levels stay.
    p->AbbRectPx = {500, 0, 600, 10};
    EXPECT_FALSE(BBInitRaw(p.get(), raw.data(), nullptr, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{1, 2, 3}));
}

TEST_F(BlackBalanceMeasure, BinningHalvesTheRectangleToEvenEdges)
{
    desc_.width = 16;
    desc_.height = 8;
    auto p = makePipe<uint8_t>(desc_);
    // Left 7 -> 2, right 12 -> 6, top 0, bottom 8 -> 4, frame 8 x 4.
    p->AbbRectPx = {7, 0, 12, 8};
    std::vector<uint8_t> raw(8 * 4, 100);
    for (int row = 0; row < 4; ++row)
        for (int x = 2; x < 6; ++x)
            raw[row * 8 + x] = 40;
    // A mono frame has one mean, which is written to all three levels.
    ASSERT_TRUE(BBInitMono(p.get(), raw.data(), nullptr, 2));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{40, 40, 40}));
}

TEST_F(BlackBalanceMeasure, BmpFrameInEitherChannelOrder)
{
    desc_.format = kFormatRgb888;
    desc_.width = 3;
    desc_.height = 2;
    desc_.image = imageWithByteOrder(1);
    auto p = makePipe<uint8_t>(desc_);
    p->AbbRectPx = {0, 0, 3, 2};
    const std::size_t pitch = 12;  // 3 x 3 bytes padded to 12
    // The fill stays in the three pad bytes of each row. Reading with a pitch of 9 instead of 12
    // would pull it into the second row's means.
    std::vector<uint8_t> bgr(pitch * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            bgr[y * pitch + 3 * x] = 5;
            bgr[y * pitch + 3 * x + 1] = 6;
            bgr[y * pitch + 3 * x + 2] = 7;
        }
    ASSERT_TRUE(BBInitBmp(p.get(), bgr.data(), nullptr, 1, bgr.data()));
    // The pixels are stored as 5, 6, 7 with blue first, while BlackLevel is red, green, blue;
    // hence the reversed order.
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{7, 6, 5}));

    // The same bytes are now read with red first, so the levels come out in storage order.
    desc_.image = imageWithByteOrder(0);
    auto q = makePipe<uint8_t>(desc_);
    q->AbbRectPx = {0, 0, 3, 2};
    ASSERT_TRUE(BBInitBmp(q.get(), bgr.data(), nullptr, 1, bgr.data()));
    EXPECT_EQ(imageOf(q.get()).BlackLevel, (std::array<uint16_t, 3>{5, 6, 7}));
}

TEST_F(BlackBalanceMeasure, CameraSumsGoBackToTheCamera)
{
    // With this capability the levels come from the sums behind the frame. All image samples are
    // 0, so a mean taken from them would give 0 and fail.
    desc_.caps.blackLevelByCamera = 1;
    desc_.format = kFormatRaw12;
    auto p = makePipe<uint16_t>(desc_);
    p->AbbRectPx = {0, 0, 4, 5};  // 20 pixels
    std::vector<uint16_t> frame(8 * 6 + IspStat::kBytes / 2, 0);
    // The offset counts bytes, so it is added to a byte pointer; added to the uint16_t pointer it
    // would land twice as far.
    uint8_t* stat = reinterpret_cast<uint8_t*>(frame.data()) + IspStatOffset<uint16_t>(8, 6, kFormatRaw12);
    // Each sum is divided by the rectangle's 20 pixels: 1280 gives 64, 679 gives 33.95 and is cut
    // to 33, and 100000 is limited to 4095.
    const int64_t sums[3] = {20 * 64, 20 * 33 + 19, int64_t(20) * 100000};  // the last beyond 12 bits
    for (int c = 0; c < 3; ++c)
        std::memcpy(stat + IspStat::kAbbOffset + 8 * c, &sums[c], 8);
    ASSERT_TRUE(BBInitRaw(p.get(), frame.data(), nullptr, 1, kPhaseRggb));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{64, 33, 4095}));
    EXPECT_EQ(sent_, (std::vector<uint16_t>{64, 33, 4095}));

    sent_.clear();
    // The mono path uses the first of the three sums for all levels, so the 33 and the 4095 of the
    // same block no longer appear.
    ASSERT_TRUE(BBInitMono(p.get(), frame.data(), nullptr, 1));
    EXPECT_EQ(imageOf(p.get()).BlackLevel, (std::array<uint16_t, 3>{64, 64, 64}));
    EXPECT_EQ(sent_, (std::vector<uint16_t>{64, 64, 64}));
}

}  // namespace
}  // namespace pharnox
