// Tests of loading and saving the pipeline's settings through the store.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;

// One row: a stored value goes in under one key and field reads the result back from the finished
// pipe. The values are int64_t so that negative entries and unsigned ones such as 0x80123456 fit
// one column without changing sign.
struct LoadCase {
    const char* key;
    int64_t stored;
    int64_t expected;
    std::function<int64_t(const PlPipe8&)> field;
};

// Masks the flag word down to the rotation bits, since loading sets unrelated flags in the same
// word and those must not decide a rotation row.
int64_t rotateBits(const PlPipe8& p)
{
    return test::blockOf(&p).PlFlags & kPlRotateMask;
}
// Keeps both tone bits, so a row expecting kPlToneMap1 also fails if kPlToneMap2 is left set
// beside it.
int64_t toneBits(const PlPipe8& p)
{
    return test::blockOf(&p).PlFlags & (kPlToneMap1 | kPlToneMap2);
}
// Both bits are kept here too: a stored 2 must give kPlCg1 with kPlCg0 clear.
int64_t cgBits(const PlPipe8& p)
{
    return test::blockOf(&p).PlFlags & (kPlCg0 | kPlCg1);
}

TEST(PlLoad, OutOfRangeAndOddValuesClampOrReset)
{
    // The settings behind dllCfg() are shared by the whole process, so each test here resets them
    // before it makes a pipe.
    resetDllCfgForTest();
    // Two policies appear in the rows. Some keys fall back to 0 when out of range: AePercent keeps
    // 99 but turns 100 into 0, and Rotate 45 sets no bit. Others go to the nearest limit, as Gamma
    // 3 becomes 20. StillDemosaic 260 would turn into 4 if it were cut to eight bits before the
    // range check, so its row expects 0.
    const LoadCase cases[] = {
        {"AePercent", 100, 0, [](const PlPipe8& p) { return test::blockOf(&p).AePercent; }},
        {"AePercent", 250, 0, [](const PlPipe8& p) { return test::blockOf(&p).AePercent; }},
        {"AePercent", 99, 99, [](const PlPipe8& p) { return test::blockOf(&p).AePercent; }},
        {"VideoDemosaic", 7, 0, [](const PlPipe8& p) { return test::blockOf(&p).VideoDemosaic; }},
        {"VideoDemosaic", 4, 4, [](const PlPipe8& p) { return test::blockOf(&p).VideoDemosaic; }},
        {"StillDemosaic", 260, 0, [](const PlPipe8& p) { return test::blockOf(&p).StillDemosaic; }},
        {"Rotate", 45, 0, rotateBits},
        {"Rotate", 90, kPlRotate90, rotateBits},
        {"Rotate", 180, kPlRotate180, rotateBits},
        {"Rotate", 270, kPlRotate270, rotateBits},
        {"ToneMapping", 1, kPlToneMap1, toneBits},
        {"ToneMapping", 0, 0, toneBits},
        {"ToneMapping", 9, kPlToneMap2, toneBits},
        {"PseudoStart", 0x01000000, 0, [](const PlPipe8& p) { return test::blockOf(&p).PseudoStart; }},
        {"PseudoStart", 0x00FFFFFF, 0x00FFFFFF, [](const PlPipe8& p) { return test::blockOf(&p).PseudoStart; }},
        {"PseudoEnd", 0x80123456, 0x80123456, [](const PlPipe8& p) { return test::blockOf(&p).PseudoEnd; }},
        {"AutoExposureTarget", 5, 16, [](const PlPipe8& p) { return test::blockOf(&p).AeTarget; }},
        {"AutoExposureTarget", 250, 220, [](const PlPipe8& p) { return test::blockOf(&p).AeTarget; }},
        {"Gamma", 1000, kMaxGammaLow, [](const PlPipe8& p) { return test::blockOf(&p).Gamma; }},
        {"Gamma", 3, 20, [](const PlPipe8& p) { return test::blockOf(&p).Gamma; }},
        {"Hue", -500, -180, [](const PlPipe8& p) { return test::blockOf(&p).Hue; }},
        {"Saturation", 999, 255, [](const PlPipe8& p) { return test::blockOf(&p).Saturation; }},
        {"Contrast", -300, -255, [](const PlPipe8& p) { return test::blockOf(&p).Contrast; }},
        {"WhiteBalanceTemp", 100000, 15000, [](const PlPipe8& p) { return test::blockOf(&p).WhiteBalanceTemp; }},
        {"WhiteBalanceTint", 10, 200, [](const PlPipe8& p) { return test::blockOf(&p).WhiteBalanceTint; }},
        {"MirrorDirection", 9, 3, [](const PlPipe8& p) { return test::blockOf(&p).MirrorDirection; }},
        {"HZ50", 7, 2, [](const PlPipe8& p) { return test::blockOf(&p).HZ50; }},
        {"AeThreshold", 1, 2, [](const PlPipe8& p) { return p.ae.threshold; }},
        {"AeThldTrigger", 100, 64, [](const PlPipe8& p) { return test::blockOf(&p).AeThldTrigger; }},
        {"AePolicy", 9, 3, [](const PlPipe8& p) { return test::blockOf(&p).AePolicy; }},
        {"Overexposure", 5000, 1000, [](const PlPipe8& p) { return test::blockOf(&p).Overexposure; }},
        {"DefectT2", 101, 100, [](const PlPipe8& p) { return test::blockOf(&p).DefectT2; }},
        {"ExposureTime", 5, 100, [](const PlPipe8& p) { return p.ae.appliedTime; }},
        {"ExposureTime", 5000000, 1000000, [](const PlPipe8& p) { return test::blockOf(&p).ExpoTime; }},
        {"ExposureAGain", 9000, 5000, [](const PlPipe8& p) { return p.ae.appliedGain; }},
        {"Negative", 1, kPlNegative, [](const PlPipe8& p) { return test::blockOf(&p).PlFlags & kPlNegative; }},
        {"CG", 2, kPlCg1, cgBits},
        {"CG", 9, kPlCg1, cgBits},
        {"CG", 1, kPlCg0, cgBits},
        {"AERectLeft", -7, -7, [](const PlPipe8& p) { return test::blockOf(&p).AERect.left; }},
        {"PseudoEnable", 40, 26, [](const PlPipe8& p) { return test::blockOf(&p).PseudoEnable; }},
    };
    const ModelEntry model = testModel(kModelCg | kModelCg3);
    for (const LoadCase& c : cases) {
        // A fresh store for each row holds a single key, so no earlier row can influence the
        // result and a failure points at one setting.
        FakePlSettings store;
        store.values[c.key] = c.stored;
        auto p = makePipe<uint8_t>(testDesc(&model, &store));
        // Stops the test when no pipe was made, because field dereferences it next.
        ASSERT_TRUE(p);
        EXPECT_EQ(c.field(*p), c.expected) << c.key << " = " << c.stored;
    }
}

// The store's values map stays empty, so what the block holds comes from built-in defaults, from
// the model, or from the store's separate ae member.
TEST(PlLoad, MissingKeysGiveTheDefaults)
{
    resetDllCfgForTest();
    ModelEntry model = testModel(kModelLowNoise | kModelCg);
    // The model supplies these two defaults. They surface below as kPlLowNoise and kPlCg0, the
    // latter being the same bit that a stored CG of 1 gives.
    model.priv.defLowNoise = 1;
    model.priv.defConversionGain = 1;
    FakePlSettings store;
    store.ae = 0;
    auto p = makePipe<uint8_t>(testDesc(&model, &store));
    const PlParam q = test::blockOf(p.get());
    EXPECT_EQ(q.AeTarget, 120);
    EXPECT_EQ(q.AeEnable, 0u);
    EXPECT_EQ(q.ExpoTime, 20000u);
    EXPECT_EQ(q.AeGain, 150);
    EXPECT_EQ(q.WhiteBalanceTemp, 6503);
    EXPECT_EQ(q.WhiteBalanceTint, 1000);
    EXPECT_EQ(q.Saturation, 128);
    EXPECT_EQ(q.Gamma, 100);
    EXPECT_EQ(q.AePolicy, 1);
    EXPECT_EQ(q.AeThreshold, 5u);
    EXPECT_EQ(q.HZ50, 2);
    // Compares the whole flag word without a mask, so an unexpected extra flag fails as well as a
    // missing one.
    EXPECT_EQ(q.PlFlags, kPlDefect | kPlToneMap2 | kPlLowNoise | kPlCg0);
    EXPECT_EQ(q.LevelHigh, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(q.ABBRect, kRelRectDefault);
    EXPECT_DOUBLE_EQ(q.VignetMidPoint, 0.125);
}

// One store feeds two pipes that differ in pixel type and raw format, so the differing black
// levels come from the build and format, not from the stored values.
TEST(PlLoad, MonoBlackLevelUsesTheRangeOfTheBuild)
{
    resetDllCfgForTest();
    const ModelEntry mono = testModel(kModelMono);
    FakePlSettings store;
    // 300 is above the 8-bit maximum of 255 but within twelve bits, while 5000 is above the
    // twelve-bit maximum of 4095 too.
    store.values["BBG0"] = 300;
    store.values["BBG2"] = 5000;
    store.values["Saturation"] = 7;
    auto p8 = makePipe<uint8_t>(testDesc(&mono, &store, kFormatRaw8));
    EXPECT_EQ(test::imageOf(p8.get()).BlackLevel, (std::array<uint16_t, 3>{255, 255, 255}));
    // The stored 7 is not taken over on a mono model; 128 is what a missing key gives.
    EXPECT_EQ(test::imageOf(p8.get()).Saturation, 128);
    EXPECT_EQ(test::imageOf(p8.get()).MonochromeEnable, 1);
    auto p16 = makePipe<uint16_t>(testDesc(&mono, &store, kFormatRaw12));
    EXPECT_EQ(test::imageOf(p16.get()).BlackLevel, (std::array<uint16_t, 3>{4095, 4095, 4095}));
}

TEST(PlLoad, RgbGainModeReadsGainsAroundTheirMiddle)
{
    resetDllCfgForTest();
    const ModelEntry model = testModel();
    FakePlSettings store;
    store.tempTint = false;
    store.values["WBGainR"] = -200;
    store.values["WBGainG"] = 0;
    store.values["WBGainB"] = 27;
    store.values["WhiteBalanceTemp"] = 3000;  // not read in this mode
    auto p = makePipe<uint8_t>(testDesc(&model, &store));
    // A stored gain is an offset from 128, and the sum is held to at least 1: -200 + 128 = -72
    // becomes 1, 0 gives 128, and 27 gives 155.
    EXPECT_EQ(p->settings->snapshot().WbGain, (std::array<int32_t, 3>{1, 128, 155}));
    EXPECT_EQ(test::imageOf(p.get()).WhiteBalanceTemp, 0x800080);
}

// Changes values in one pipe, saves them, then makes a second pipe from the same store and
// compares. The keys are checked in between, so a wrong key cannot hide behind a load that repeats
// the mistake.
TEST(PlSave, SavedSettingsLoadBackUnchanged)
{
    resetDllCfgForTest();
    ModelEntry model = testModel(kModelLowNoise | kModelCg);
    // With a table of limits per resolution, the exposure time is saved under a key ending in the
    // resolution index: index 1 gives ExposureTime1, and the plain ExposureTime stays absent. The
    // limits 10 to 500000 leave 4321 unclamped.
    const ExposureLimits perResolution[2] = {{10, 500000, 1000}, {10, 500000, 1000}};
    model.priv.exposureTable = perResolution;
    FakePlSettings store;
    PlDesc d = testDesc(&model, &store);
    d.resolution = 1;
    d.exposure = &perResolution[1];
    {
        // The inner scope destroys this pipe before the second one is made, so the two share
        // nothing but the descriptor and what it points to.
        auto p = makePipe<uint8_t>(d);
        // These two are written to the pipe's own param, while the image values below go through
        // changeImage.
        p->param.AePercent = 40;
        p->param.ExpoTime = 4321;
        test::changeImage(p.get(), [](PlImageParam& q) {
            q.VideoDemosaic = 3;
            q.Hue = -90;
            // Replaces the whole word, which also drops kPlDefect and kPlLowNoise. The comparison
            // after reloading masks those two out and judges the rest exactly.
            q.PlFlags = kPlRotate180 | kPlToneMap1 | kPlCg0 | kPlNegative;
            q.PseudoStart = 0x80112233;
            q.PseudoEnable = -1;
        });
        // Marks the rectangle as chosen by the user. The AE rectangle gets no such mark, which is
        // why no AERectLeft key is expected after saving.
        p->abbRectSet = 1;
        p->AbbRectPx = {4, 3, 20, 15};
        PL_Save(p.get());
    }
    EXPECT_EQ(store.values.at("ExposureTime1"), 4321);
    EXPECT_EQ(store.values.count("ExposureTime"), 0u);
    EXPECT_EQ(store.values.at("Rotate"), 180);
    EXPECT_EQ(store.values.at("ToneMapping"), 1);
    EXPECT_EQ(store.values.at("CG"), 1);
    EXPECT_EQ(store.values.count("AERectLeft"), 0u);  // not set by the user
    // Rectangles are not stored in pixels: the left edge of 4 is saved as 1000000. The last check
    // of this test makes sure that converting back returns the same pixels.
    EXPECT_EQ(store.values.at("ABBRectLeft"), 1000000);
    EXPECT_EQ(store.values.count("BBR8"), 0u);

    // The descriptor must be the same one, since another resolution index would look for the
    // exposure time under another key.
    auto again = makePipe<uint8_t>(d);
    const PlParam q = test::blockOf(again.get());
    EXPECT_EQ(q.AePercent, 40);
    EXPECT_EQ(q.VideoDemosaic, 3);
    EXPECT_EQ(q.ExpoTime, 4321u);
    EXPECT_EQ(q.Hue, -90);
    EXPECT_EQ(q.PlFlags & ~uint32_t(kPlLowNoise | kPlDefect), kPlRotate180 | kPlToneMap1 | kPlCg0 | kPlNegative);
    EXPECT_EQ(q.PseudoStart, 0x80112233u);
    EXPECT_EQ(q.PseudoEnable, -1);
    EXPECT_EQ(again->AbbRectPx, (PlRect{4, 3, 20, 15}));
}

}  // namespace
}  // namespace pharnox
