// Colour, image and device settings of the parameter object, and the
// callables it hands each pipeline: range checks, what is kept, and what
// reaches the camera.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "params/settings_fixture.h"
#include "sdk/global_settings.h"

namespace pharnox {
namespace {

using test::bitOf;

class ColorTest : public test::SettingsTest {};

TEST_F(ColorTest, TemperatureTintGammaAndRectangleRanges)
{
    make();
    EXPECT_EQ(pl_->SetTempTint(2000, 200), S_OK);
    EXPECT_EQ(pl_->SetTempTint(15000, 2500), S_OK);
    EXPECT_EQ(storedInt("WhiteBalanceTemp"), 15000);
    EXPECT_EQ(pl_->SetTempTint(1999, 200), E_INVALIDARG);
    EXPECT_EQ(pl_->SetTempTint(2000, 2501), E_INVALIDARG);
    cfg_->switches().temptint = 0;  // RGB-gain mode refuses before any range check
    EXPECT_EQ(pl_->SetTempTint(1999, 200), E_NOTIMPL);

    EXPECT_EQ(pl_->SetGamma(19), E_INVALIDARG);
    EXPECT_EQ(pl_->SetGamma(int32_t(dllCfg().MaxGamma)), S_OK);

    // A side of 4 pixels is accepted, 14 - 10 = 4, while the next rectangle is only 13 - 10 = 3
    // wide and is refused.
    EXPECT_EQ(pl_->SetAuxRect(PlRect{10, 10, 14, 14}), S_OK);
    EXPECT_EQ(pipe().AwbRectPx, (PlRect{10, 10, 14, 14}));
    EXPECT_EQ(pl_->SetAuxRect(PlRect{10, 10, 13, 14}), E_INVALIDARG);
    EXPECT_EQ(pl_->SetAuxRect(PlRect{60, 10, 65, 14}), E_INVALIDARG);  // beyond the width
    EXPECT_EQ(pl_->SetStatRect(0, PlRect{10, 10, 14, 14}), S_FALSE);
}

TEST_F(ColorTest, RotationAndPseudoColour)
{
    make();
    EXPECT_EQ(pl_->SetRotate(45), S_FALSE);  // no rotation was set
    EXPECT_EQ(pl_->SetRotate(90), S_OK);
    EXPECT_EQ(pl_->SetRotate(45), S_OK);     // clears it
    EXPECT_EQ(image().PlFlags & kPlRotateMask, 0u);
    EXPECT_EQ(pl_->SetPseudoEnable(27), E_INVALIDARG);
    EXPECT_EQ(pl_->SetPseudoEnable(-1), S_OK);
    EXPECT_EQ(pl_->SetPseudoEnable(-1), S_FALSE);
    EXPECT_EQ(pl_->SetPseudoColor(false, 0x1000000), E_INVALIDARG);
    EXPECT_EQ(pl_->SetPseudoColor(true, 0x00FF00), S_OK);
    EXPECT_EQ(image().PseudoEnd, 0x8000FF00u);
}

TEST_F(ColorTest, UpsideDownRectangleIsSentFromTheWindowBottom)
{
    make(bitOf(18));
    pl_->ispRectAllowed_ = 1;
    ready();
    ASSERT_EQ(pl_->SetStatRect(0, PlRect{0, 0, 8, 8}), S_OK);  // the top of the image
    ASSERT_EQ(cam_->values("AERect").size(), 1u);
    // The request packs the vertical position into its upper 16 bits, so the shift leaves y alone.
    // The first 8 rows of the displayed image are the last 8 of the 48 rows of the window.
    EXPECT_EQ(cam_->values("AERect")[0] >> 16, 40u);  // y = 48 - 8
}

TEST_F(ColorTest, CurrentPixelFormatSendsNothing)
{
    make(bitOf(13));  // RAW8 and RAW12
    ready();
    pl_->PutPixelFormat(pl_->pixelFormat_, true);
    pl_->PutPixelFormat(7, true);  // not supported
    EXPECT_TRUE(cam_->sent.empty());
}

// A preset that changed the sample width moves the pipeline and the camera
// along; the black level follows in the new format's units.
TEST_F(ColorTest, PresetFormatChangeSwitchesPipelineAndBlackLevel)
{
    make(bitOf(13));  // RAW8 and RAW12
    model_.priv.maxBitDepth = 12;
    pl_->blackLevel_ = 64;  // in 12-bit units
    ready();
    // The field receives the new format first, and the call below then gets the previous one as
    // its argument. RAW12 uses the model's full 12 bits, so black level 64 goes out unshifted, and
    // the 16-bit pipeline takes over.
    pl_->pixelFormat_ = 2;  // RAW12, set by the preset
    pl_->PresetPixelFormat(0);
    EXPECT_NE(pl_->pipe16(), nullptr);
    EXPECT_EQ(cam_->values("ApplyMode"), std::vector<uint32_t>({1}));
    ASSERT_FALSE(cam_->values("BlackLevel").empty());
    EXPECT_EQ(cam_->values("BlackLevel").back(), 64u);
    pl_->pixelFormat_ = 0;
    pl_->PresetPixelFormat(2);
    EXPECT_NE(pl_->pipe8(), nullptr);
    EXPECT_EQ(cam_->values("ApplyMode"), std::vector<uint32_t>({1, 0}));
    EXPECT_EQ(cam_->values("BlackLevel").back(), 4u);  // 64 >> (12 - 8)
    cam_->sent.clear();
    // The argument again names RAW12 as the previous format, yet nothing is sent: what counts is
    // whether the existing pipeline fits the current format.
    pl_->PresetPixelFormat(2);  // the pipeline already fits RAW8
    EXPECT_TRUE(cam_->sent.empty());
}

TEST_F(ColorTest, DemosaicCurveAndContinuousWhiteBalance)
{
    make();
    int32_t m = -1;
    EXPECT_EQ(pl_->SetDemosaic(5, 0), E_INVALIDARG);
    EXPECT_EQ(pl_->SetDemosaic(2, 3), E_INVALIDARG);
    EXPECT_EQ(pl_->SetDemosaic(2, 0), S_OK);
    EXPECT_EQ(pl_->SetDemosaic(2, 0), S_FALSE);
    EXPECT_EQ(pl_->GetDemosaic(0, &m), S_OK);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(pl_->SetDemosaic(2, 1), S_OK);
    // Selector 0 addresses video and still together, 1 and 2 one of them each. Video now holds 2
    // and still 3, so asking with 0 has no single answer; m keeps its -1 because the failed call
    // does not write it.
    EXPECT_EQ(pl_->SetDemosaic(3, 2), S_OK);
    m = -1;
    EXPECT_EQ(pl_->GetDemosaic(0, &m), E_INVALIDARG);  // video and still differ
    EXPECT_EQ(m, -1);
    EXPECT_EQ(pl_->GetDemosaic(2, &m), S_OK);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(pl_->GetDemosaic(3, &m), E_INVALIDARG);

    EXPECT_EQ(pl_->GetCurve(), 0);  // the model has no tone curve
    EXPECT_EQ(pl_->SetCurve(1), S_OK);
    EXPECT_EQ(pl_->SetCurve(1), S_FALSE);
    // Setting 1 means following the model, so the reading changes from 0 to 1 with the model's
    // default while the setting itself stays untouched.
    model_.priv.defCurve = 1;
    EXPECT_EQ(pl_->GetCurve(), 1);
    EXPECT_EQ(pl_->SetCurve(7), S_OK);  // anything else: no curve
    EXPECT_EQ(pl_->GetCurve(), 0);

    EXPECT_EQ(pl_->SetLutFlags(4), S_OK);
    EXPECT_EQ(image().LutFlags, 4);

    EXPECT_EQ(pl_->SetAwbContinuous(-5), S_OK);
    EXPECT_EQ(pl_->SetAwbContinuous(-5), S_FALSE);
    EXPECT_EQ(image().AwbContinuous, -5);
    make(bitOf(4));
    EXPECT_EQ(pl_->SetAwbContinuous(100), E_NOTIMPL);
}

TEST_F(ColorTest, SensorModesStoreBeforeAsking)
{
    make(bitOf(11));
    EXPECT_EQ(pl_->SetHighFullwell(1), S_FALSE);  // kept for the start
    EXPECT_EQ(pl_->highFullwell_, 1);
    ready();
    EXPECT_EQ(pl_->SetHighFullwell(0), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"HighFullwell"}));
    make(bitOf(40));  // low noise alone does not gate the full-well mode
    EXPECT_EQ(pl_->SetHighFullwell(1), E_NOTIMPL);
}

TEST_F(ColorTest, ColourMatrixRowsSummingToZeroAreKept)
{
    // The first row sums to 2 and is divided by it. The second sums to 0 and cannot be divided.
    // The third sums to 1.005, close enough to 1 to be left alone; dividing it would turn 0.5 into
    // about 0.4975 and fail the last check.
    double m[9] = {2, 0, 0, 1, -1, 0, 0.5, 0.5, 0.005};
    PlBase::NormalizeColorMatrix(m);
    EXPECT_DOUBLE_EQ(m[0], 1.0);
    EXPECT_DOUBLE_EQ(m[3], 1.0);  // sum 0: left as it was
    EXPECT_DOUBLE_EQ(m[4], -1.0);
    EXPECT_DOUBLE_EQ(m[6], 0.5);  // within 0.01 of 1
}

class DeviceTest : public test::SettingsTest {};

TEST_F(DeviceTest, CoolerAndFanAreCoupled)
{
    make(bitOf(7) | bitOf(16) | bitOf(17));
    cfg_->switches().tecfan = 1;
    pl_->fan_ = 2;
    pl_->tecOn_ = 1;
    // Switching the fan off first switches the cooler off, and switching the cooler on first
    // starts the fan, so with tecfan set the cooler does not run without its fan. The order of the
    // logged names is therefore part of the check.
    EXPECT_EQ(pl_->SetFan(0), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"Tec", "Fan"}));
    EXPECT_EQ(pl_->tecOn_, 0u);
    cam_->sent.clear();
    EXPECT_EQ(pl_->SetTEC(1), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"Fan", "Tec"}));
    EXPECT_EQ(cam_->values("Fan"), std::vector<uint32_t>({3}));
    EXPECT_EQ(pl_->SetFan(4), E_INVALIDARG);
}

TEST_F(DeviceTest, CoolerWritesAndTemperatureReadsTakeTurns)
{
    make(bitOf(7) | bitOf(16) | bitOf(17));
    std::atomic<bool> stop{false};
    // Reads the temperature without pause while the main thread switches the cooler, so both paths
    // use the camera at the same time. The join() has to come before the count, so that one thread
    // alone reads the log.
    std::thread reader([&] {
        int16_t t = 0;
        while (!stop)
            pl_->QueryTemperature(&t);
    });
    for (int i = 0; i < 200; ++i)
        pl_->SetTEC(i & 1);
    stop = true;
    reader.join();
    EXPECT_EQ(cam_->values("Tec").size(), 200u);
}

TEST_F(DeviceTest, BandwidthFrameRateHdrAndLanes)
{
    make();
    // Values outside 1 to 100 are accepted but limited: 0 is sent as 1 and 150 as 100.
    // FixPrecise() limits in the same way, with 90 as its lower end here.
    EXPECT_EQ(pl_->SetBandwidth(0, 0), S_OK);
    EXPECT_EQ(pl_->SetBandwidth(150, 0), S_OK);
    EXPECT_EQ(cam_->values("Bandwidth"), std::vector<uint32_t>({1, 100}));
    EXPECT_EQ(pl_->FixPrecise(0), 90u);
    EXPECT_EQ(pl_->FixPrecise(500), 100u);
    EXPECT_EQ(pl_->GetPreciseMax(), 100u);

    EXPECT_EQ(pl_->SetHdrThreshold(4095), E_INVALIDARG);
    EXPECT_EQ(pl_->SetHdrThreshold(4094), S_OK);
    EXPECT_EQ(storedInt("HdrThreshold"), 4094);
    EXPECT_EQ(pl_->SetHdrThreshold(0xFFFFFFFF), S_OK);
    EXPECT_EQ(cam_->values("HdrThreshold"), std::vector<uint32_t>({4094, 11}));

    // The word is both question and answer: top byte 0xFE asks for the lane entry at the index in
    // the low bits, 0xFF for the number of lanes. Index 2 of {1, 2, 4} returns 4, and the count
    // returns 3.
    uint32_t word = 0xFE000003;
    EXPECT_EQ(pl_->GetLane(&word), E_NOTIMPL);  // no lanes
    cam_->lanes = {1, 2, 4};
    EXPECT_EQ(pl_->GetLane(&word), E_NOTIMPL);  // index 3 of 3
    word = 0xFE000002;
    EXPECT_EQ(pl_->GetLane(&word), S_OK);
    EXPECT_EQ(word, 4u);
    word = 0xFF000000;
    EXPECT_EQ(pl_->GetLane(&word), S_OK);
    EXPECT_EQ(word, 3u);
    EXPECT_EQ(pl_->SetLane(3), E_INVALIDARG);
}

TEST_F(DeviceTest, BandwidthSpeedModelsSetTheirSpeedThroughBandwidthAndRate)
{
    make(bitOf(38));
    pl_->precise_ = 50;
    ready();
    EXPECT_EQ(pl_->tSetSpeed(1, false), S_OK);  // (1 + 1) x 100 / (3 + 1)
    EXPECT_EQ(cam_->values("Bandwidth"), std::vector<uint32_t>({50}));
    EXPECT_EQ(storedInt("Bandwidth"), 50);
    EXPECT_EQ(pl_->precise_, 100u);
    EXPECT_EQ(pl_->tSetSpeed(1, false), S_FALSE);
}

class CallbackTest : public test::SettingsTest {};

// The callback is a plain function that cannot capture, so the count lives in a global, which the
// test resets before use.
int gAwbCalls = 0;
void onAwb(int32_t, int32_t, void*)
{
    ++gAwbCalls;
}

TEST_F(CallbackTest, OneShotCompletionCallsTheApplicationOnce)
{
    make();
    std::vector<uint32_t> events;
    pl_->eventSink_ = [&](uint32_t code) { events.push_back(code); };
    gAwbCalls = 0;
    pl_->awbOnceCallback_ = &onAwb;
    PlCallbacks c = pl_->makePlCallbacks();
    // The first completion uses up awbOnceCallback_, so the second call no longer reaches the
    // application, while event 2 goes out both times.
    c.wbTempTint(6503, 1000);
    c.wbTempTint(6503, 1000);
    EXPECT_EQ(gAwbCalls, 1);
    EXPECT_EQ(events, std::vector<uint32_t>({2, 2}));
}

TEST_F(CallbackTest, IspSlotsSendNothingWithoutTheIspAndPeakIsLimited)
{
    make(bitOf(18), bitOf(34));
    pl_->ispRectAllowed_ = 1;
    cfg_->switches().ispenable = 0xFFFFFFFFu;  // the camera's processor is not used
    ready();
    PlCallbacks c = pl_->makePlCallbacks();
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const int32_t g[3] = {256, 256, 256};
    const uint16_t b[3] = {0, 0, 0};
    const uint8_t lut[256] = {};
    c.ispMatrix(m);
    c.ispWbGains(g);
    c.ispBlackLevels(b);
    c.ispLut(lut);
    EXPECT_TRUE(cam_->sent.empty());
    // The callables were made while the switch had them send nothing; ispMatrix now sends, so the
    // switch is read at each call rather than when they are made.
    cfg_->switches().ispenable = 1;
    c.ispMatrix(m);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"IspMatrix"}));

    PlIspCallbacks isp = pl_->makePlIspCallbacks();
    // A peak of 0 is not raised to the lowest value but sent as 100, just as 150 is; 37 passes
    // unchanged.
    isp.setAEPeak(0);
    isp.setAEPeak(150);
    isp.setAEPeak(37);
    EXPECT_EQ(cam_->values("AEPeak"), std::vector<uint32_t>({100, 100, 37}));
}

}  // namespace
}  // namespace pharnox
