// Hue/saturation matrix, its Q14 coefficients and the camera hand-off.
#include "imaging/hue_saturation.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace pharnox {
namespace {

using Row = std::array<int32_t, 3>;

// The coefficients are stored row by row, so output channel r takes entries 3r to 3r + 2, its
// weights for R, G and B.
Row row(const std::array<int32_t, 9>& q, int r)
{
    return {q[3 * r], q[3 * r + 1], q[3 * r + 2]};
}

// Hue is in degrees with 0 as neutral; saturation is neutral at 128 and removes all colour at 0.
LutParams hueSat(int32_t hue, int32_t saturation)
{
    LutParams p;
    p.Hue = hue;
    p.Saturation = saturation;
    return p;
}

TEST(HueSatMatrixTest, Q14Coefficients)
{
    auto ctx = std::make_unique<LutContext<uint8_t>>();
    // Neutral settings give the identity; 1.0 is 16384 in Q14.
    CalcHueSatMatrix(*ctx, hueSat(0, 128), IspCallbacks{});
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 0), (Row{16384, 0, 0}));
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 2), (Row{0, 0, 16384}));

    // Without saturation each output is the luma. The weights are truncated, not rounded: 0.299 x
    // 16384 = 4898.8 gives 4898, and 0.114 x 16384 = 1867.8 gives 1867.
    CalcHueSatMatrix(*ctx, hueSat(0, 0), IspCallbacks{});
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(row(ctx->tables()->HueSatCoef, r), (Row{4898, 9617, 1867})) << r;
    // The tables hold ready products of sample and coefficient, 256 entries for each output and
    // input pair, at (3 x output + input) x 256 + sample.
    EXPECT_EQ(ctx->tables()->HueSatTables[255], 255 * 4898);                  // T[R][R][255]
    EXPECT_EQ(ctx->tables()->HueSatTables[8 * 256 + 100], 100 * 1867);        // T[B][B][100]

    // The saturation factor is 255 / 128 = 1.992. R to R is 0.299 + 0.701 x 1.992 = 1.6955, times
    // 16384 gives 27779; G to R is 0.587 x (1 - 1.992), which gives -9542.
    CalcHueSatMatrix(*ctx, hueSat(0, 255), IspCallbacks{});
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 0), (Row{27779, -9542, -1853}));

    // Half a turn of hue makes each output twice the luma minus the input: 2 x 0.299 - 1 = -0.402
    // gives -6586, truncated towards zero.
    CalcHueSatMatrix(*ctx, hueSat(180, 128), IspCallbacks{});
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 0), (Row{-6586, 19234, 3735}));
}

TEST(HueSatMatrixTest, ColorMatrixAppliedFirst)
{
    auto ctx = std::make_unique<LutContext<uint8_t>>();
    // K swaps R and B; M is the identity: C = M x K = K.
    LutParams p = hueSat(0, 128);
    p.ColorMatrix = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    CalcHueSatMatrix(*ctx, p, IspCallbacks{});
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 0), (Row{0, 0, 16384}));
    EXPECT_EQ(row(ctx->tables()->HueSatCoef, 2), (Row{16384, 0, 0}));
}

TEST(HueSatMatrixTest, CameraReceivesCoefficientsOver16384)
{
    struct Sink {
        std::array<double, 9> m{};
        int calls = 0;
    } sink;
    IspCallbacks cb;
    // The lambda captures nothing and reaches the sink through the context pointer.
    cb.colorMatrix = [](const double* m, void* context) {
        auto* s = static_cast<Sink*>(context);
        ++s->calls;
        for (int i = 0; i < 9; ++i)
            s->m[i] = m[i];
    };
    cb.context = &sink;
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    CalcHueSatMatrix(*ctx, hueSat(0, 0), cb);
    EXPECT_EQ(sink.calls, 0);  // no camera processor
    // The matrix is passed on only when the model flags report processing in the camera.
    ctx->ModelFlags = kLutModelIspProcessing;
    CalcHueSatMatrix(*ctx, hueSat(0, 0), cb);
    ASSERT_EQ(sink.calls, 1);
    // The camera gets the truncated Q14 value divided by 16384, not the exact 0.299. The division
    // is exact in a double, as 16384 is a power of two.
    EXPECT_DOUBLE_EQ(sink.m[0], 4898 / 16384.0);
    EXPECT_DOUBLE_EQ(sink.m[8], 1867 / 16384.0);
}

TEST(HueSatMatrixTest, WideTablesHoldFullProductsAt16Bits)
{
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    ctx->bitdepth = 16;
    CalcHueSatMatrix(*ctx, hueSat(120, 255), IspCallbacks{});
    // The expected product is formed in 64 bits: a coefficient above 32768 (2.0) times 65535 no
    // longer fits a signed 32-bit integer.
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(ctx->tables()->HueSatTables[size_t(j) * 65536 + 65535], int64_t(65535) * ctx->tables()->HueSatCoef[j]) << j;
}

}  // namespace
}  // namespace pharnox
