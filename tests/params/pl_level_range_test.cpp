// The level range: the automatic search over histograms, the levels a
// hardware-level-range camera reports behind its frames and their one-shot
// persistence, and the manual forms.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "params/level_range_auto.h"
#include "params/settings_fixture.h"

namespace pharnox {
namespace {

using test::bitOf;

using Histogram = std::array<float, 256>;

TEST(CalcLevelRangeAuto, LevelsWhereTheCumulativeFractionComesClosest)
{
    Histogram h{};
    h[0] = 0.002f;
    h[1] = 0.003f;
    h[2] = 0.004f;
    h[255] = 0.991f;
    uint8_t low[4] = {77, 77, 77, 77}, high[4] = {0, 0, 0, 0};
    CalcLevelRangeAuto(h.data(), h.data(), h.data(), h.data(), low, high);
    EXPECT_EQ(low[0], 2);  // 0.005 at bin 1 is closest to 0.006

    // No bin qualifies in an empty histogram: the entries keep their values
    // before the merge.
    Histogram empty{};
    uint8_t lo2[4] = {10, 12, 9, 15}, hi2[4] = {200, 240, 230, 210};
    CalcLevelRangeAuto(empty.data(), empty.data(), empty.data(), empty.data(), lo2, hi2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lo2[i], 9) << i;  // the smallest low and the largest high for all
        EXPECT_EQ(hi2[i], 240) << i;
    }
}

class LevelRangeTest : public test::SettingsTest {
protected:
    // A frame of 64 x 48 bytes with its statistics trailer.
    std::vector<uint8_t> frame(uint8_t low, uint8_t high, bool valid)
    {
        std::vector<uint8_t> f(64 * 48 + 2200, 0);
        uint8_t* trailer = f.data() + 64 * 48;
        trailer[kTrailerLevelLow] = low;
        trailer[kTrailerLevelHigh] = high;
        trailer[kTrailerLevelValid] = valid ? 1 : 0;
        return f;
    }
    void apply(const std::vector<uint8_t>& f, uint32_t bytes = 0)
    {
        pl_->ApplyLevelRangeAuto(f.data(), bytes != 0 ? bytes : uint32_t(f.size()), false, nullptr, 64, 48);
    }
};

TEST_F(LevelRangeTest, TrailerLevelsReachThePipelineAndOneShotSavesTheSecondFrame)
{
    make(bitOf(4) | bitOf(41));
    std::vector<uint32_t> events;
    pl_->eventSink_ = [&](uint32_t code) { events.push_back(code); };
    apply(frame(50, 50, true));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(image().LevelLow[i], 0);
        EXPECT_EQ(image().LevelHigh[i], 255);
    }
    EXPECT_EQ(events, std::vector<uint32_t>({12}));
    apply(frame(20, 200, false));  // not valid: nothing
    apply(frame(20, 200, true), 64 * 48 + 2000);  // trailer cut short: nothing
    EXPECT_EQ(events.size(), 1u);

    ready();
    ASSERT_EQ(pl_->SetLevelRangeV2(1, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam_->values("LevelRange"), std::vector<uint32_t>({1}));
    apply(frame(20, 200, true));
    EXPECT_FALSE(stored("LevelRangeLow"));
    apply(frame(30, 190, true));
    EXPECT_EQ(storedInt("LevelRangeLow"), 0x1E1E1E1E);
    EXPECT_EQ(uint32_t(storedInt("LevelRangeHigh")), 0xBEBEBEBEu);
    apply(frame(40, 180, true));
    EXPECT_EQ(storedInt("LevelRangeLow"), 0x1E1E1E1E);  // once per request
    EXPECT_EQ(image().LevelLow[0], 40);
}

// From a frame record: only a record that came with its statistics, on a
// mono camera with the hardware range, is read.
TEST_F(LevelRangeTest, FrameRecordsWithoutStatisticsAreNotRead)
{
    std::vector<uint8_t> f = frame(20, 200, true);
    FrontBuffer node{};
    node.pixelFormat = 0;
    node.buffer = f.data();
    node.data = f.data();
    node.size = uint32_t(f.size());
    const struct {
        uint64_t flags;
        uint32_t trailer;
        uint8_t low;
    } cases[] = {
        {bitOf(4) | bitOf(41), 0, 0},       // no statistics behind the image
        {bitOf(4) | bitOf(41), 2129, 0},    // too short to hold the levels
        {bitOf(41), 2200, 0},               // a colour camera
        {bitOf(4) | bitOf(41), 2200, 20},
    };
    for (const auto& c : cases) {
        make(c.flags);
        pl_->image().update([](PlImageState& st) { st.param.LevelLow.fill(0); });
        node.trailer = c.trailer;
        pl_->LevelRangeFromFrame(node, nullptr);
        EXPECT_EQ(image().LevelLow[0], c.low) << c.trailer;
    }
}

TEST_F(LevelRangeTest, HardwareModesAndTheirChecks)
{
    make(bitOf(4) | bitOf(41));
    const uint16_t low[4] = {10, 20, 30, 40}, high[4] = {200, 10, 220, 230};
    EXPECT_EQ(pl_->SetLevelRangeV2(0, nullptr, low, high), S_FALSE);  // stored, not sent yet
    EXPECT_EQ(image().LevelLow[1], 0);
    EXPECT_EQ(image().LevelHigh[1], 255);
    ready();
    const int32_t outside[4] = {0, 0, 65, 48};
    EXPECT_EQ(pl_->SetLevelRangeV2(0, outside, low, high), E_INVALIDARG);
    EXPECT_EQ(pl_->SetLevelRangeV2(0, nullptr, nullptr, high), E_POINTER);
    EXPECT_EQ(pl_->SetLevelRangeV2(3, nullptr, low, high), E_INVALIDARG);
    ASSERT_EQ(pl_->SetLevelRangeV2(2, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(pl_->SetLevelRangeV2(-1, nullptr, nullptr, nullptr), S_OK);
    int16_t mode = 0;
    EXPECT_EQ(pl_->GetLevelRangeV2(&mode, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(mode, 2);  // -1 is a request, not a mode
    EXPECT_EQ(cam_->values("LevelRange"), std::vector<uint32_t>({2, uint32_t(-1)}));
}

TEST_F(LevelRangeTest, SoftwareRangeWithoutHardware)
{
    make();
    const uint16_t low[4] = {100, 300, 9, 9}, high[4] = {500, 4096, 9, 8};
    EXPECT_EQ(pl_->SetLevelRangeV2(0, nullptr, low, high), S_OK);
    EXPECT_EQ(image().LevelLow[0], 100);  // bounds above 255 mean the top
    EXPECT_EQ(image().LevelHigh[0], 255);
    EXPECT_EQ(image().LevelLow[1], 0);  // 300..4096 is 255..255: passes all
    EXPECT_EQ(image().LevelHigh[1], 255);
    EXPECT_EQ(image().LevelLow[2], 0);  // low >= high passes all
    EXPECT_EQ(image().LevelHigh[3], 255);
    EXPECT_EQ(pl_->SetLevelRangeV2(2, nullptr, low, high), E_INVALIDARG);
    EXPECT_TRUE(cam_->sent.empty());
}

}  // namespace
}  // namespace pharnox
