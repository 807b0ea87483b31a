// Re-creating the pipeline for another format: the image settings stay
// where they were, a pipeline someone still holds stays whole, and a setter
// that runs during a rebuild is never lost, in the settings or in the
// tables the new pipeline's frames read.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "imaging/hue_saturation.h"
#include "imaging/tone_lut.h"
#include "params/settings_fixture.h"
#include "pipeline/pl_setters.h"

namespace pharnox {
namespace {

using test::bitOf;

constexpr uint8_t kRaw8 = 0;
constexpr uint8_t kRaw12 = 2;

class PipelineRebuild : public test::SettingsTest {
protected:
    // A colour camera that offers RAW8 and RAW12, made with RAW8.
    void makeTwoDepths()
    {
        make(bitOf(13));
        model_.priv.maxBitDepth = 12;
        ASSERT_EQ(pl_->supportedCount_, 2);
    }
    void switchTo(uint8_t format) { pl_->SwitchPipeline(format, false, true); }
};

TEST_F(PipelineRebuild, SettingsStayAndAHeldPipelineStaysWhole)
{
    makeTwoDepths();
    const std::shared_ptr<PlPipe8> held = pl_->pipe8();
    ASSERT_EQ(PL_SetHSB(held.get(), 40, 90, std::nullopt), S_OK);
    ASSERT_EQ(PL_SetContrastGamma(held.get(), -30, 150), S_OK);
    pl_->image().update([](PlImageState& s) { s.param.BlackLevel = {3, 4, 5}; });

    switchTo(kRaw12);
    ASSERT_EQ(pl_->pipe8(), nullptr);
    const std::shared_ptr<PlPipe16> wide = pl_->pipe16();
    ASSERT_NE(wide, nullptr);
    const PlImageParam settings = image();
    EXPECT_EQ(settings.Hue, 40);
    EXPECT_EQ(settings.Saturation, 90);
    EXPECT_EQ(settings.Contrast, -30);
    EXPECT_EQ(settings.Gamma, 150);
    // The black levels follow the deeper samples.
    EXPECT_EQ(settings.BlackLevel, (std::array<uint16_t, 3>{48, 64, 80}));
    // The new pipeline's tables are made from those settings.
    std::array<uint16_t, 4096> tone{};
    CalcLut(tone.data(), 12, -30, 0, 150, nullptr);
    const LutTablesPtr<uint16_t> tables = wide->kernels.lut.tables();
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), tables->ToneLut.begin()));

    // The pipeline replaced is still whole for whoever holds it: a setter
    // that reached it just before the rebuild finishes on it unharmed (the
    // sanitizer build would see any use of freed memory), and its change
    // reaches the camera's settings all the same.
    EXPECT_EQ(PL_SetHSB(held.get(), 50, std::nullopt, std::nullopt), S_OK);
    EXPECT_EQ(image().Hue, 50);

    switchTo(kRaw8);
    ASSERT_NE(pl_->pipe8(), nullptr);
    EXPECT_EQ(image().BlackLevel, (std::array<uint16_t, 3>{3, 4, 5}));
}

// The black levels are in units of the pipeline's samples: they follow each
// change of sample depth once, and a rebuild for another reason (the image
// turned upside down, here) leaves them as they are.
TEST_F(PipelineRebuild, BlackLevelsFollowTheSampleDepthOnly)
{
    makeTwoDepths();
    pl_->image().update([](PlImageState& s) { s.param.BlackLevel = {7, 7, 7}; });
    // A format chosen while stopped: the pipeline, and the units, stay.
    pl_->SwitchPipeline(kRaw12, false, false);
    EXPECT_EQ(image().BlackLevel[0], 7);
    // The next rebuild makes the 12-bit pipeline.
    ASSERT_TRUE(pl_->PLInit(kRaw12, false));
    ASSERT_NE(pl_->pipe16(), nullptr);
    EXPECT_EQ(image().BlackLevel[0], 112);
    // Another rebuild at 12 bits.
    pl_->upsideDown_ ^= 1;
    ASSERT_TRUE(pl_->PLInit(kRaw12, false));
    ASSERT_NE(pl_->pipe16(), nullptr);
    EXPECT_EQ(image().BlackLevel[0], 112);
    EXPECT_FALSE(pl_->PLInit(kRaw12, false)) << "nothing changed";
    EXPECT_EQ(image().BlackLevel[0], 112);
    switchTo(kRaw8);
    EXPECT_EQ(image().BlackLevel[0], 7);
}

// The narrowest case of the one below, made to happen: the pipeline is
// replaced between a setter finding it and the setter's change, which then
// rebuilds only the old one's tables; the new one's catch up.
TEST_F(PipelineRebuild, AChangeMadeOnAReplacedPipelineReachesItsSuccessor)
{
    makeTwoDepths();
    pl_->onPipe([&](auto* old) {
        switchTo(kRaw12);
        return PL_SetContrastGamma(old, 60, std::nullopt);
    });
    const std::shared_ptr<PlPipe16> wide = pl_->pipe16();
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(image().Contrast, 60);
    std::array<uint16_t, 4096> tone{};
    CalcLut(tone.data(), 12, 60, image().Brightness, image().Gamma, nullptr);
    const LutTablesPtr<uint16_t> tables = wide->kernels.lut.tables();
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), tables->ToneLut.begin()));
}

// One thread changes hue and contrast through whichever pipeline it finds,
// another switches the sample depth back and forth as fast as it can. At
// the end the settings hold the last values, and the tables of the pipeline
// then current were made from them: a change made on a pipeline while its
// successor was being built reaches the successor's tables too.
TEST_F(PipelineRebuild, SettersDuringRebuildsReachTheNewPipeline)
{
    makeTwoDepths();
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 1; i <= kRounds; ++i) {
            pl_->onPipe([&](auto* pipe) {
                PL_SetHSB(pipe, i % 170, std::nullopt, std::nullopt);
                PL_SetContrastGamma(pipe, i % 200, std::nullopt);
                return S_OK;
            });
        }
        done = true;
    });
    int switches = 0;
    while (!done || switches < 4)
        switchTo(++switches % 2 == 0 ? kRaw8 : kRaw12);
    setter.join();

    const PlImageParam settings = image();
    EXPECT_EQ(settings.Hue, kRounds % 170);
    EXPECT_EQ(settings.Contrast, kRounds % 200);
    auto expectTablesOf = [&](auto* pipe) {
        using T = typename std::remove_pointer_t<decltype(pipe)>::Sample;
        LutContext<T> fresh;
        fresh.bitdepth = pipe->bitdepth;
        LutParams params = lutParamsOf(pl_->image().snapshot());
        CalcHueSatMatrix(fresh, params, IspCallbacks{});
        UpdateLut(fresh, params, IspCallbacks{});
        const LutTablesPtr<T> tables = pipe->kernels.lut.tables();
        EXPECT_EQ(tables->HueSatCoef, fresh.tables()->HueSatCoef);
        EXPECT_EQ(tables->ToneLut, fresh.tables()->ToneLut);
        return S_OK;
    };
    pl_->onPipe(expectTablesOf);
}

}  // namespace
}  // namespace pharnox
