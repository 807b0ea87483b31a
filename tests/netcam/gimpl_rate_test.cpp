// The network camera's transport part on descriptors written by hand (no
// camera on the network): the precise frame rate against hand-computed
// values and its guarded divisors, the aligned region of interest, the
// feature word and the descriptor lists.
#include <gtest/gtest.h>

#include "imaging/pixel_format.h"
#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "netcam/net_test_env.h"
#include "model_flag_bit.h"

namespace pharnox::net {
namespace {

// A 1920x1080 resolution at a 74.25 MHz clock.
GDesc rateDesc()
{
    GDesc d;
    d.body.sensorclock = 74250000;
    d.body.vminmargin = 45;
    d.body.vminmax = 100;
    GResolution r;
    r.width = 1920;
    r.height = 1080;
    r.hmin = {2200};
    r.rlist = {20};
    d.body.reslist = {r};
    return d;
}

// The first pixel format deeper than 8 bits.
uint8_t wideFormat()
{
    for (uint8_t f = 0; f < kPixelFormatCount; ++f) {
        if (FormatBitDepth[f] > 8)
            return f;
    }
    return 0;
}

class DescCamera : public ::testing::Test {
protected:
    // A transport part over a camera known only by its descriptor; model
    // flags and resolutions as given.
    void make(GDesc desc, uint64_t flags = 0, uint8_t maxDepth = 8, uint32_t modelResolutions = 1)
    {
        entry_.v2.flags = flags;
        entry_.v2.preview = modelResolutions;
        for (uint32_t i = 0; i < modelResolutions; ++i)
            entry_.v2.res[i] = {640, 480};
        entry_.priv.maxBitDepth = maxDepth;
        GMngrOptions o;
        o.startThreads = false;
        mngr_ = std::make_unique<GMngr>(nullptr, o);
        cam_ = std::make_shared<GCam>(*mngr_, std::make_shared<GAdapter>(), 36, 1408, std::move(desc), nullptr);
        transport_ = std::make_unique<GImpl>(cam_, &entry_, nullptr);
        params_ = std::make_unique<GPl>(*transport_, &entry_, nullptr);
        transport_->attachParams(*params_);
    }
    void TearDown() override
    {
        params_.reset();
        transport_.reset();
        cam_.reset();
        mngr_.reset();
    }

    test::NetTestEnv env_;
    ModelEntry entry_;
    std::unique_ptr<GMngr> mngr_;
    std::shared_ptr<GCam> cam_;
    std::unique_ptr<GImpl> transport_;
    std::unique_ptr<GPl> params_;
};

TEST_F(DescCamera, PreciseRateMatchesHandComputedValues)
{
    make(rateDesc());
    // L = (1920 * 74250000 + E/2) / E with E = (45 + 1080) * 1920 * 20: 3300,
    // above the base line length 2200.
    // Max: 74250000 / ((1080 + 45) * 3300) = 20; at half the bandwidth the
    // line takes twice as long.
    EXPECT_EQ(transport_->GetMaxPrecise(), 20u);
    params_->bandwidth_ = 50;
    EXPECT_EQ(transport_->GetMaxPrecise(), 10u);
    // Min: 74250000 / (2200 * 100) + 1.
    EXPECT_EQ(transport_->GetMinPrecise(), 338u);

    // A region of 960x540 shortens the line and the frame.
    params_->bandwidth_ = 100;
    transport_->currentRoi() = {0, 0, 960, 540};
    // L = max(2200, (960 * 74250000 + E/2) / E) = 2200; 74250000 / (585 * 2200) = 57.
    EXPECT_EQ(transport_->GetMaxPrecise(), 57u);
}

TEST_F(DescCamera, PreciseRateProductsTakeSixtyFourBits)
{
    GDesc d = rateDesc();
    d.body.sensorclock = 4000000000u;
    d.body.reslist[0].rval1 = 100000;
    d.body.reslist[0].hmin = {65534};
    d.body.reslist[0].rlist.clear();
    make(d);
    // N x c = 100000 x 65534 overflows 32 bits; the true quotient is 0.
    EXPECT_EQ(transport_->GetMaxPrecise(), 0u);
    // M x vminmax = 65534 x 100: 4e9 / 6553400 + 1.
    EXPECT_EQ(transport_->GetMinPrecise(), 611u);
}

TEST_F(DescCamera, ZeroDivisorsAndMissingEntriesAnswerTheDefaults)
{
    struct Case {
        const char* name;
        void (*change)(GDesc&);
        uint8_t bandwidth;
        uint32_t max, min;
    };
    const Case cases[] = {
        {"bandwidth 0", [](GDesc&) {}, 0, 0, 338},
        {"line length 0", [](GDesc& d) { d.body.reslist[0].hmin = {0}; d.body.reslist[0].rlist.clear(); }, 100, 0, 1},
        {"vminmax 0", [](GDesc& d) { d.body.vminmax = 0; }, 100, 20, 1},
        {"no clock", [](GDesc& d) { d.body.sensorclock = 0; }, 100, 0, 1},
        {"no resolution", [](GDesc& d) { d.body.reslist.clear(); }, 100, 0, 1},
        {"empty lists", [](GDesc& d) { d.body.reslist[0].hmin.clear(); d.body.reslist[0].rlist.clear(); }, 100, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GDesc d = rateDesc();
        c.change(d);
        make(d);
        params_->bandwidth_ = c.bandwidth;
        EXPECT_EQ(transport_->GetMaxPrecise(), c.max);
        EXPECT_EQ(transport_->GetMinPrecise(), c.min);
        TearDown();
    }

    // A 12-bit format on a 12-bit model takes entry 1 of a one-entry list:
    // there is none.
    make(rateDesc(), 0, 12);
    params_->pixelFormat_ = wideFormat();
    EXPECT_EQ(transport_->GetMinPrecise(), 1u);
}

TEST_F(DescCamera, CameraWithFewerResolutionsThanItsModelRefusesTheMissingOne)
{
    make(rateDesc(), bit(38), 8, 2);
    params_->resolution_ = 1;
    EXPECT_EQ(transport_->GetMaxPrecise(), 0u);
    EXPECT_EQ(transport_->GetMinPrecise(), 1u);
    ByteList list{};
    EXPECT_EQ(transport_->GetFormatList(1, &list)->count, 0);
    // No stream starts there; nothing reaches the camera.
    FrontBuffer* none[1] = {nullptr};
    EXPECT_EQ(transport_->bEng(none, 1), E_INVALIDARG);
}

TEST_F(DescCamera, RegionIsAlignedToTheStepsAndGrowsToItsMinimum)
{
    struct Case {
        const char* name;
        std::array<uint16_t, 4> steps;
        std::array<uint16_t, 2> minimum;
        CamRect requested;
        CamRect result;
    };
    const Case cases[] = {
        {"all zero: whole resolution", {4, 4, 4, 4}, {16, 16}, {}, {0, 0, 640, 480}},
        {"steps of 4", {4, 4, 4, 4}, {16, 16}, {5, 6, 99, 98}, {4, 4, 100, 100}},
        {"a step of 2 leaves the edges", {2, 2, 2, 2}, {16, 16}, {1, 3, 101, 103}, {1, 3, 101, 103}},
        {"left margin 10, right 100: grows right", {1, 1, 1, 1}, {600, 0}, {10, 0, 540, 480}, {10, 0, 610, 480}},
        {"left margin 100, right 10: grows left", {1, 1, 1, 1}, {600, 0}, {100, 0, 630, 480}, {30, 0, 630, 480}},
        {"height grows down", {1, 1, 1, 1}, {0, 64}, {0, 10, 640, 20}, {0, 10, 640, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GDesc d = rateDesc();
        d.body.flags = bit(3);
        d.body.roifactor = c.steps;
        d.body.roimin = c.minimum;
        make(d);
        CamRect out{1, 1, 1, 1};
        transport_->RealRoi(&out, c.requested);
        EXPECT_EQ(out, c.result);
        TearDown();
    }
    // Without the region flag: the empty rectangle.
    make(rateDesc());
    CamRect out{1, 1, 1, 1};
    transport_->RealRoi(&out, {8, 8, 64, 64});
    EXPECT_EQ(out, CamRect{});
}

TEST_F(DescCamera, FeatureWordAndListsComeFromTheDescriptor)
{
    GDesc d = rateDesc();
    d.body.paras = {{20, 0, 1, 0}, {8273, 0, 1, 0}, {55, 0, 1, 0}, {89, 0, 1, 0}, {94, 0, 1, 0}, {63, 0, 3, 0}};
    d.body.flags2 = bit(1) | bit(5);
    d.body.ioctrol = 2;
    d.body.ispoffset = std::vector<uint16_t>(40, 7);
    d.body.fmts = {1, 2, 3};
    d.body.lanes = std::vector<uint8_t>(12, 4);
    d.body.reslist[0].rbytes = {8, 12};
    make(d, bit(56));
    EXPECT_EQ(transport_->GetFeatures(),
              0x8u | 0x200 | 0x4000 | 0x40800000 | bit(32) | 0x4 | 0x40000 | 0x30000002 | 0x10000);
    EXPECT_EQ(transport_->GetOverclockMax(), 3);
    IspItemList isp{};
    EXPECT_EQ(transport_->GetIspList(&isp)->count, 32);   // cut to the record
    ByteList bytes{};
    EXPECT_EQ(transport_->GetSupportList(&bytes)->count, 3);
    EXPECT_EQ(transport_->GetLaneList(&bytes)->count, 8);
    EXPECT_EQ(transport_->GetFormatList(0, &bytes)->count, 2);
    EXPECT_EQ(bytes.items[1], 12);
}

}  // namespace
}  // namespace pharnox::net
