// Properties the camera object reads and writes on its pipeline directly,
// and the frame-rate report over a frame counter with a history of the
// test's own making (its clock is the test's).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "camera/frame_rate_reading.h"
#include "camera/stream_test_camera.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {
namespace {

TEST(FrameRateReading, FramesOverTheSpanOfTheHistory)
{
    CFrameRate rate;
    FrameRateReading r = readFrameRate(rate, 5000);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.timeMs, 1u);  // never 0

    // Young history (under a second): all frames since the first one.
    for (uint32_t t = 1000; t <= 1600; t += 100)
        rate.CountIn(t);
    r = readFrameRate(rate, 1700);
    EXPECT_EQ(r.frames, 7u);
    EXPECT_EQ(r.total, 7u);
    EXPECT_EQ(r.timeMs, 700u);

    // 10 fps for 4 s, every second frame delivered: the span starts at the
    // newest record at least 1.5 s old, and the queued count gets one more
    // frame above a third of a frame per second; the delivered count none.
    CFrameRate steady;
    for (uint32_t i = 0; i < 40; ++i) {
        steady.CountIn(10000 + i * 100);
        if (i % 2 == 0)
            steady.CountOut(10000 + i * 100 + 1);
    }
    const uint32_t now = 10000 + 39 * 100 + 50;  // 13950
    r = readFrameRate(steady, now);
    // Newest record not after 12450: the frame at 12400 (the 25th queued,
    // 12 delivered before it).
    EXPECT_EQ(r.timeMs, now - 12400);
    EXPECT_EQ(r.frames, 40u - 25u + 1u);
    EXPECT_EQ(r.total, 40u);
    EXPECT_EQ(r.frames2, 20u - 12u);
    EXPECT_EQ(r.total2, 20u);

    // Slower than a third of a frame per second: no extra frame.
    CFrameRate slow;
    slow.CountIn(1000);
    slow.CountIn(9000);
    r = readFrameRate(slow, 9500);
    EXPECT_EQ(r.timeMs, 8500u);
    EXPECT_EQ(r.frames, 1u);
}

class PropCamera final : public test::StreamTestCamera<PlBase> {
public:
    using StreamTestCamera::StreamTestCamera;
};

class Properties : public test::StreamCameraTest<PropCamera> {
protected:
    PropCamera& make(uint64_t flags = 0, uint8_t toneCurves = 0)
    {
        if (cam_ != nullptr)
            cam_->close();
        model_ = test::streamTestModel("PROPCAM", 64, 48);
        model_.v2.flags |= flags;
        model_.priv.defCurve = toneCurves;
        cam_ = new PropCamera(&model_);
        return *cam_;
    }
};

TEST_F(Properties, FlipsAndNegative)
{
    make();
    int32_t v = 0;
    EXPECT_EQ(cam_->put_VFlip(1), S_OK);
    EXPECT_EQ(cam_->put_VFlip(1), S_FALSE);
    EXPECT_EQ(cam_->put_HFlip(1), S_OK);
    EXPECT_EQ(cam_->put_VFlip(0), S_OK);
    EXPECT_EQ(cam_->get_VFlip(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam_->get_HFlip(&v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam_->params_.image().snapshot().param.MirrorDirection, 1);
    EXPECT_EQ(cam_->put_Negative(1), S_OK);
    EXPECT_EQ(cam_->get_Negative(&v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam_->get_HFlip(nullptr), E_POINTER);
}

// An interlaced sensor delivers its frames as two fields.
TEST_F(Properties, FieldCount)
{
    make();
    EXPECT_EQ(cam_->get_Field(), 1);
    make(1ull << 2);
    EXPECT_EQ(cam_->get_Field(), 2);
}

TEST_F(Properties, MonoAndChrome)
{
    make();
    int32_t v = 5;
    EXPECT_EQ(cam_->get_MonoMode(), S_FALSE);
    EXPECT_EQ(cam_->put_Chrome(1), S_OK);
    EXPECT_EQ(cam_->get_Chrome(&v), S_OK);
    EXPECT_EQ(v, 1);
    make(1ull << 4);
    EXPECT_EQ(cam_->get_MonoMode(), S_OK);
    EXPECT_EQ(cam_->put_Chrome(1), E_NOTIMPL);
    EXPECT_EQ(cam_->get_Chrome(&v), S_FALSE);
    EXPECT_EQ(v, 1);
}

// Bounds above 255 mean the top of the 8-bit range, not their low byte.
// Both ways of setting a manual range in software clamp bounds above 255
// to the top (300 would otherwise wrap to 44, 4095 to 255 by luck, 4096 to 0).
TEST_F(Properties, LevelRangeBoundsAreClampedTo255)
{
    const uint16_t low[4] = {300, 100, 0, 200};
    const uint16_t high[4] = {500, 300, 4096, 100};
    using Put = std::function<HRESULT(BaseImpl&)>;
    const std::pair<const char*, Put> paths[] = {
        {"put_LevelRange", [&](BaseImpl& c) { return c.put_LevelRange(low, high); }},
        {"put_LevelRangeV2", [&](BaseImpl& c) { return c.put_LevelRangeV2(0, nullptr, low, high); }},
    };
    for (const auto& [name, put] : paths) {
        SCOPED_TRACE(name);
        make();
        ASSERT_EQ(put(*cam_), S_OK);
        uint16_t lo[4], hi[4];
        ASSERT_EQ(cam_->get_LevelRange(lo, hi), S_OK);
        EXPECT_EQ(std::vector<uint16_t>(lo, lo + 4), (std::vector<uint16_t>{0, 100, 0, 0}));
        EXPECT_EQ(std::vector<uint16_t>(hi, hi + 4), (std::vector<uint16_t>{255, 255, 255, 255}));
    }
    EXPECT_EQ(cam_->put_LevelRange(nullptr, high), E_POINTER);
}

TEST_F(Properties, BlackBalanceLimitOfEightBitData)
{
    make();
    const uint16_t ok[3] = {256, 0, 10};
    const uint16_t bad[3] = {0, 257, 0};
    EXPECT_EQ(cam_->put_BlackBalance(ok), S_OK);
    EXPECT_EQ(cam_->put_BlackBalance(bad), E_INVALIDARG);
    uint16_t got[3] = {};
    EXPECT_EQ(cam_->get_BlackBalance(got), S_OK);
    EXPECT_EQ(got[0], 256);
}

// The camera keeps its own copy of the linear table: the application may
// free its array at once (AddressSanitizer would catch a read of it), and
// an edited table given again is applied. A frame that took the table
// before keeps it whole, however the application's array or the camera's
// table change meanwhile.
TEST_F(Properties, LinearTableIsCopied)
{
    make();
    auto table = std::make_unique<std::vector<uint8_t>>(256);
    for (int i = 0; i < 256; ++i)
        (*table)[i] = uint8_t(255 - i);
    ASSERT_EQ(cam_->put_Linear(table->data(), nullptr), S_OK);
    (*table)[0] = 7;
    const PlImageState frame = cam_->params_.image().snapshot();
    const uint8_t* applied = frame.rawLut<uint8_t>();
    ASSERT_NE(applied, nullptr);
    ASSERT_NE(applied, table->data());
    EXPECT_EQ(applied[0], 255);
    ASSERT_EQ(cam_->put_Linear(table->data(), nullptr), S_OK);
    table.reset();
    const PlImageState next = cam_->params_.image().snapshot();
    EXPECT_EQ(next.rawLut<uint8_t>()[0], 7);
    EXPECT_EQ(next.rawLut<uint8_t>()[255], 0);
    EXPECT_NE(next.RawLutGeneration, frame.RawLutGeneration);
    EXPECT_EQ(applied[0], 255) << "the earlier frame's table";
    // Null is no table.
    ASSERT_EQ(cam_->put_Linear(nullptr, nullptr), S_OK);
    EXPECT_EQ(cam_->params_.image().snapshot().rawLut<uint8_t>(), nullptr);
}

// Tone curves exist only on models that have them, and the camera keeps its
// own copy like the linear table; a wider model takes both tables or none.
TEST_F(Properties, ToneCurveIsCopied)
{
    make();
    std::vector<uint8_t> curve8(256, 9);
    EXPECT_EQ(cam_->put_Curve(curve8.data(), nullptr), E_NOTIMPL);
    EXPECT_EQ(cam_->params_.image().snapshot().UserCurve8, nullptr);

    make(0, 1);
    auto table = std::make_unique<std::vector<uint8_t>>(256);
    for (int i = 0; i < 256; ++i)
        (*table)[i] = uint8_t(255 - i);
    ASSERT_EQ(cam_->put_Curve(table->data(), nullptr), S_OK);
    (*table)[0] = 7;
    ASSERT_EQ(cam_->put_Curve(table->data(), nullptr), S_OK);
    table.reset();
    auto curves = [this] { return cam_->params_.image().snapshot(); };
    ASSERT_NE(curves().UserCurve8, nullptr);
    EXPECT_EQ((*curves().UserCurve8)[0], 7);
    EXPECT_EQ((*curves().UserCurve8)[255], 0);
    EXPECT_EQ(curves().UserCurve16, nullptr);

    model_.priv.maxBitDepth = 12;
    std::vector<uint16_t> curve16(65536, 4000);
    EXPECT_EQ(cam_->put_Curve(curve8.data(), nullptr), E_POINTER);
    EXPECT_EQ(cam_->put_Curve(nullptr, curve16.data()), E_POINTER);
    ASSERT_EQ(cam_->put_Curve(curve8.data(), curve16.data()), S_OK);
    curve16.assign(curve16.size(), 0);
    ASSERT_NE(curves().UserCurve16, nullptr);
    EXPECT_EQ((*curves().UserCurve16)[65535], 4000);
    // Both null takes the curves away again.
    ASSERT_EQ(cam_->put_Curve(nullptr, nullptr), S_OK);
    EXPECT_EQ(curves().UserCurve8, nullptr);
    EXPECT_EQ(curves().UserCurve16, nullptr);
}

TEST_F(Properties, RangesAndDepths)
{
    make();
    uint32_t mn = 0, mx = 0, df = 0;
    EXPECT_EQ(cam_->get_ExpTimeRange(&mn, &mx, &df), S_OK);
    EXPECT_EQ(mn, 100u);
    EXPECT_EQ(mx, 1000000u);
    EXPECT_EQ(df, 10000u);
    uint16_t gmn = 0, gmx = 0, gdf = 0;
    EXPECT_EQ(cam_->get_ExpoAGainRange(&gmn, &gmx, &gdf), S_OK);
    EXPECT_EQ(gmn, 100);
    EXPECT_EQ(gmx, 5000);
    EXPECT_EQ(gdf, 100);
    EXPECT_EQ(cam_->get_MaxBitDepth(), 8);
    uint32_t format = 99;
    EXPECT_EQ(cam_->get_PixelFormat(&format), S_OK);
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(cam_->put_ShowAuxRect(1), S_OK);
    int32_t show = 0;
    EXPECT_EQ(cam_->get_ShowAuxRect(&show), S_OK);
    EXPECT_EQ(show, 1);
    EXPECT_EQ(cam_->AbbOnce(nullptr, nullptr), E_UNEXPECTED);  // one-shot requests need capture
}

}  // namespace
}  // namespace pharnox
