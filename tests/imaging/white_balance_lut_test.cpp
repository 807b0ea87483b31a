// White-balance LUTs and the gains handed to a camera that balances itself.
#include "imaging/white_balance_lut.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace pharnox {
namespace {

// Checks how UpdateWbLut turns three channel gains into lookup tables and into the gains it passes
// to a callback. In the scaled cases a channel is multiplied by its gain over the smallest gain,
// and the result is held at the largest sample value. The sink travels as the callback's context,
// so receive can record the call for the test to compare afterwards. The fixture gives each 8-bit
// case a fresh context and sink.
struct GainSink {
    int calls = 0;
    std::array<int32_t, 3> gains{};
    static void receive(const int32_t* g, void* context)
    {
        auto* self = static_cast<GainSink*>(context);
        ++self->calls;
        self->gains = {g[0], g[1], g[2]};
    }
    IspCallbacks callbacks() { return IspCallbacks{nullptr, &GainSink::receive, nullptr, this}; }
};

class WbLutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx_ = std::make_unique<LutContext<uint8_t>>();
        ctx_->ModelFlags = kLutModelIspProcessing;
    }
    void update(std::array<int32_t, 3> gains, std::array<int32_t, 3> factors = {1, 1, 1})
    {
        UpdateWbLut(*ctx_, gains.data(), factors.data(), sink_.callbacks());
    }
    std::unique_ptr<LutContext<uint8_t>> ctx_;
    GainSink sink_;
};

TEST_F(WbLutTest, ScaledGainsAndCameraGains)
{
    update({128, 64, 192});
    EXPECT_EQ(ctx_->tables()->WbLutOn, 1);
    // The smallest gain, 64, is the unit: 128 / 64 doubles and 192 / 64 triples. Entry 127 gives
    // 254, while 128 would give 256 and is held at 255.
    EXPECT_EQ(ctx_->tables()->WbLuts[0][1], 2);
    EXPECT_EQ(ctx_->tables()->WbLuts[0][127], 254);
    EXPECT_EQ(ctx_->tables()->WbLuts[0][128], 255);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(ctx_->tables()->WbLuts[1][v], v);
    EXPECT_EQ(ctx_->tables()->WbLuts[2][1], 3);
    EXPECT_EQ(ctx_->tables()->WbLuts[2][85], 255);
    // The same ratios with 256 as unity: 2 * 256, 1 * 256 and 3 * 256.
    EXPECT_EQ(sink_.gains, (std::array<int32_t, 3>{512, 256, 768}));

    update({300, 256, 256});
    EXPECT_EQ(ctx_->tables()->WbLuts[0][1], 1);
    // 300 / 256 is 1.171875, so 100 gives 117.19 and 200 gives 234.38, stored without the
    // fraction.
    EXPECT_EQ(ctx_->tables()->WbLuts[0][100], 117);
    EXPECT_EQ(ctx_->tables()->WbLuts[0][200], 234);
}

TEST_F(WbLutTest, EqualGainsSwitchOffAndKeepTables)
{
    update({128, 64, 192});
    update({256, 256, 256});
    EXPECT_EQ(ctx_->tables()->WbLutOn, 0);
    EXPECT_EQ(ctx_->tables()->WbLuts[0][127], 254);  // previous content kept
    EXPECT_EQ(sink_.gains, (std::array<int32_t, 3>{256, 256, 256}));
    EXPECT_EQ(sink_.calls, 2);
}

TEST_F(WbLutTest, CameraGainsOutOfRangeOrZeroFallBackToUnity)
{
    update({256, 1, 256});
    EXPECT_EQ(ctx_->tables()->WbLutOn, 1);
    EXPECT_EQ(ctx_->tables()->WbLuts[0][1], 255);
    // A ratio of 256 would need a camera gain of 65536, so all three channels fall back to 256.
    EXPECT_EQ(sink_.gains, (std::array<int32_t, 3>{256, 256, 256}));

    update({256, 256, 256}, {0, 1, 1});
    EXPECT_EQ(ctx_->tables()->WbLutOn, 1);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(ctx_->tables()->WbLuts[c][77], 77);
    EXPECT_EQ(sink_.gains, (std::array<int32_t, 3>{256, 256, 256}));
}

TEST_F(WbLutTest, NoCameraProcessorNoHandOff)
{
    ctx_->ModelFlags = 0;
    update({128, 64, 192});
    update({1, 1, 1});
    EXPECT_EQ(sink_.calls, 0);
}

TEST(WbLut16Test, ScaledAt12Bits)
{
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    ctx->bitdepth = 12;
    // Equal factors cancel out, so the ratios are again 2, 1 and 3; 2048 * 2 is 4096, one past the
    // 12-bit maximum.
    const int32_t gains[3] = {128, 64, 192}, factors[3] = {256, 256, 256};
    UpdateWbLut(*ctx, gains, factors, IspCallbacks{});
    EXPECT_EQ(ctx->tables()->WbLuts[0][2047], 4094);
    EXPECT_EQ(ctx->tables()->WbLuts[0][2048], 4095);
    EXPECT_EQ(ctx->tables()->WbLuts[0][4095], 4095);
    EXPECT_EQ(ctx->tables()->WbLuts[1][4095], 4095);
    EXPECT_EQ(ctx->tables()->WbLuts[2][1365], 4095);
}

}  // namespace
}  // namespace pharnox
