// The colour stage: kernel choice, the monochrome and matrix arithmetic, and
// what it leaves alone (fourth sample, disabled stage, camera-processed colour).
#include "imaging/color_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "imaging/hue_saturation.h"
#include "imaging/pixel_format.h"
#include "imaging/tone_lut.h"

namespace pharnox {
namespace {

using Rgb = std::array<int, 3>;

// Runs the colour stage on single 8-bit pixels. Each test sets params_, calls build() to turn them
// into the matrix and ToneLut held by ctx_, then calls run(). A changed Hue, Saturation, Contrast
// or Gamma needs another build(), because run() does not compute the tables again.
class ColorStageTest : public ::testing::Test {
protected:
    void SetUp() override { ctx_ = std::make_unique<LutContext<uint8_t>>(); }

    // Builds the tables for the current settings, as the setters do.
    void build()
    {
        CalcHueSatMatrix(*ctx_, params_, IspCallbacks{});
        // The flags are cleared only while the table is computed and then put back, so build()
        // leaves the context's model as it found it.
        const uint64_t flags = ctx_->ModelFlags;
        ctx_->ModelFlags = 0;  // the stage's own ToneLut
        UpdateLut(*ctx_, params_, IspCallbacks{});
        ctx_->ModelFlags = flags;
    }

    // Runs the stage on one pixel given as (R, G, B) and returns it as
    // (R, G, B), in both channel orders and both pixel sizes; all four runs
    // must agree and keep the fourth sample.
    Rgb run(Rgb in, bool pipelineMatrix = true)
    {
        Rgb result{};
        // The first of the four runs (three samples, red first) sets result and the other three
        // are compared with it, so that combination has to stay first.
        for (int comp : {3, 4}) {
            for (int bgr = 0; bgr < 2; ++bgr) {
                ctx_->comp = uint8_t(comp);
                ctx_->ColorBGR = uint8_t(bgr);
                // With comp 3 the 0xA5 byte lies just behind the one-pixel image and catches a
                // write past its end; with comp 4 it is the pixel's own fourth sample.
                uint8_t px[4] = {0, 0, 0, 0xA5};
                px[bgr ? 2 : 0] = uint8_t(in[0]);
                px[1] = uint8_t(in[1]);
                px[bgr ? 0 : 2] = uint8_t(in[2]);
                ApplyColor(*ctx_, *ctx_->tables(), params_, pipelineMatrix, px, 1, 1);
                const Rgb out{px[bgr ? 2 : 0], px[1], px[bgr ? 0 : 2]};
                EXPECT_EQ(px[3], 0xA5) << "comp " << comp << " bgr " << bgr;
                if (comp == 3 && bgr == 0)
                    result = out;
                else
                    EXPECT_EQ(out, result) << "comp " << comp << " bgr " << bgr;
            }
        }
        return result;
    }

    std::unique_ptr<LutContext<uint8_t>> ctx_;
    LutParams params_;
};

TEST_F(ColorStageTest, NeutralSettingsLeaveTheBandUnchanged)
{
    build();
    EXPECT_EQ(run({12, 200, 77}), (Rgb{12, 200, 77}));
}

TEST_F(ColorStageTest, MatrixCases)
{
    params_.Saturation = 0;
    build();
    // 255 * 16382 = 4177410, which shifted right by 14 gives 254: white loses one level.
    EXPECT_EQ(run({255, 255, 255}), (Rgb{254, 254, 254}));  // coefficients sum to 16382

    params_.Saturation = 255;
    build();
    EXPECT_EQ(run({255, 0, 0}), (Rgb{255, 0, 0}));  // 432 clamped, negative sums to 0

    params_.Saturation = 128;
    params_.Hue = 180;
    build();
    // Row R of hue 180 is (-6586, 19234, 3735): (0, 100, 0) gives 1923400 >> 14 = 117.
    EXPECT_EQ(run({0, 100, 0})[0], 117);
}

TEST_F(ColorStageTest, ToneLutAloneAndWithTheMatrix)
{
    params_.Contrast = 50;
    build();
    // 128 stays where it is, while 100 moves down by 6 and 200 up by 14.
    EXPECT_EQ(run({100, 128, 200}), (Rgb{94, 128, 214}));

    params_.Contrast = 0;
    params_.Gamma = 50;
    params_.Saturation = 0;
    build();
    // The matrix runs before the table: white first becomes 254, as in MatrixCases, and that value
    // is the index.
    const int g = ctx_->tables()->ToneLut[254];
    EXPECT_EQ(run({255, 255, 255}), (Rgb{g, g, g}));
}

TEST_F(ColorStageTest, MonochromeConversion)
{
    params_.MonochromeEnable = 1;
    build();
    EXPECT_EQ(run({100, 150, 200}), (Rgb{140, 140, 140}));
    EXPECT_EQ(run({255, 255, 255}), (Rgb{255, 255, 255}));

    params_.Saturation = 0;  // first-row sum 0.9999999999999999
    build();
    // The grey is already the whole number 140 before the row sum scales it, so a factor just
    // below 1 truncates it to 139, and white to 254.
    EXPECT_EQ(run({100, 150, 200}), (Rgb{139, 139, 139}));
    EXPECT_EQ(run({255, 255, 255}), (Rgb{254, 254, 254}));

    params_.Saturation = 128;
    params_.Hue = 90;  // first-row sum 1.0000000000000002
    build();
    EXPECT_EQ(run({255, 255, 255}), (Rgb{255, 255, 255}));

    params_.Hue = 0;
    params_.Gamma = 50;
    build();
    const int g = ctx_->tables()->ToneLut[140];
    EXPECT_EQ(run({100, 150, 200}), (Rgb{g, g, g}));
}

TEST_F(ColorStageTest, CameraProcessedColour)
{
    params_.Saturation = 0;
    params_.Gamma = 50;
    build();
    // Set after build(), so the table is the stage's own. Under this flag the matrix is skipped;
    // Saturation 0 would otherwise turn the pixel grey.
    ctx_->ModelFlags = kLutModelIspProcessing;
    EXPECT_EQ(run({100, 150, 200}), (Rgb{100, 150, 200}));  // cpulut clear, colour: untouched

    ctx_->cpulut = 1;
    const uint8_t* lut = ctx_->tables()->ToneLut.data();
    EXPECT_EQ(run({100, 150, 200}), (Rgb{lut[100], lut[150], lut[200]}));

    params_.MonochromeEnable = 1;
    // MonochromeEnable takes effect without another build(). The index is 140 and not the 139 of
    // MonochromeConversion, so the row sum of Saturation 0 plays no part here.
    EXPECT_EQ(run({100, 150, 200}), (Rgb{lut[140], lut[140], lut[140]}));
    ctx_->cpulut = 0;
    EXPECT_EQ(run({100, 150, 200}), (Rgb{140, 140, 140}));
}

TEST_F(ColorStageTest, DisabledStageChangesNothingInAnyMode)
{
    params_.Saturation = 0;
    params_.Contrast = 80;
    build();
    // Saturation 0 and Contrast 80 would both show in the result if the stage ignored the false
    // argument.
    EXPECT_EQ(run({100, 150, 200}, false), (Rgb{100, 150, 200}));
    params_.MonochromeEnable = 1;
    EXPECT_EQ(run({100, 150, 200}, false), (Rgb{100, 150, 200}));
}

TEST(ColorStage16Test, ExtremeSettingsAtDepth16MatchWideReference)
{
    // Only the matrix is computed here, so the reference below needs no tone table.
    auto ctx = std::make_unique<LutContext<uint16_t>>();
    ctx->bitdepth = 16;
    LutParams params;
    params.Hue = -150;
    params.Saturation = 255;
    CalcHueSatMatrix(*ctx, params, IspCallbacks{});

    const int width = 37, rows = 5;
    // Pitch in samples, not bytes: 37 * 3 * 2 = 222 bytes are padded to 224, which makes 112
    // samples with one of padding per row.
    const size_t pitch = imageRowPitch(width, 3, 2) / 2;
    std::vector<uint16_t> band(pitch * rows);
    std::mt19937 rng(7);
    for (auto& v : band)
        v = uint16_t(rng());
    for (int i = 0; i < 3; ++i)
        band[i] = 65535;  // a saturated pixel drives the sums furthest
    // ApplyColor works in place, so the reference needs a copy of the input.
    const std::vector<uint16_t> input = band;
    ApplyColor(*ctx, *ctx->tables(), params, true, band.data(), width, rows);

    const auto& q = ctx->tables()->HueSatCoef;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint16_t* in = &input[y * pitch + x * 3];
            const uint16_t* out = &band[y * pitch + x * 3];
            for (int r = 0; r < 3; ++r) {
                // Summed in 64 bits because 65535 times a coefficient of 32769 is already beyond
                // the signed 32-bit range.
                const int64_t s = int64_t(in[0]) * q[3 * r] + int64_t(in[1]) * q[3 * r + 1] +
                                  int64_t(in[2]) * q[3 * r + 2];
                const int64_t o = s < 0 ? 0 : std::min<int64_t>(s >> 14, 65535);
                ASSERT_EQ(out[r], o) << x << "," << y << " row " << r;
            }
        }
        for (size_t p = width * 3; p < pitch; ++p)
            ASSERT_EQ(band[y * pitch + p], input[y * pitch + p]);  // row padding untouched
    }
}

}  // namespace
}  // namespace pharnox
