// Tests of the pipeline setters' ranges, refusals and "nothing changed"
// answers, and of the AE range setter's pair checks.
#include "pipeline/pl_setters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/tone_lut.h"
#include "tests/pipeline/pipe_fixture.h"

namespace pharnox {
namespace {

using test::FakePlSettings;
using test::makePipe;
using test::testDesc;
using test::testModel;

struct SetterFixture {
    ModelEntry model = testModel();
    FakePlSettings settings;
    test::PipePtr<uint8_t> pipe = makePipe<uint8_t>(testDesc(&model, &settings));
};

TEST(PlSetters, UnsharpMaskPacking)
{
    SetterFixture fx;
    PlPipe8* p = fx.pipe.get();
    auto usm = [p] {
        const PlImageState s = p->settings->snapshot();
        return std::array<uint32_t, 3>{s.UsmStrength, s.UsmRadius, s.UsmThreshold};
    };
    EXPECT_EQ(PL_SetUSM(p, 0), S_OK);
    EXPECT_EQ(usm(), (std::array<uint32_t, 3>{0, 2, 0}));
    EXPECT_EQ(PL_SetUSM(p, 500 | 10u << 16 | 7u << 24), S_OK);
    EXPECT_EQ(usm(), (std::array<uint32_t, 3>{500, 10, 7}));
    EXPECT_EQ(PL_SetUSM(p, 100 | 11u << 16), E_INVALIDARG);
    EXPECT_EQ(PL_SetUSM(p, 501), E_INVALIDARG);
    EXPECT_EQ(usm(), (std::array<uint32_t, 3>{500, 10, 7})) << "a refusal changes nothing";
}

TEST(PlSetters, ToneAndColourClamps)
{
    SetterFixture fx;
    PlPipe8* p = fx.pipe.get();
    EXPECT_EQ(PL_SetContrastGamma(p, 300, 10), S_OK);
    EXPECT_EQ(test::imageOf(p).Contrast, 255);
    EXPECT_EQ(test::imageOf(p).Gamma, 20);
    EXPECT_EQ(PL_SetContrastGamma(p, 300, 10), 1);
    // One value alone leaves the other as it is.
    EXPECT_EQ(PL_SetContrastGamma(p, std::nullopt, 150), S_OK);
    EXPECT_EQ(test::imageOf(p).Contrast, 255);
    EXPECT_EQ(test::imageOf(p).Gamma, 150);

    EXPECT_EQ(PL_SetHSB(p, 200, -5, 300), S_OK);
    EXPECT_EQ(test::imageOf(p).Hue, 180);
    EXPECT_EQ(test::imageOf(p).Saturation, 0);
    EXPECT_EQ(test::imageOf(p).Brightness, 255);
    EXPECT_EQ(PL_SetHSB(p, std::nullopt, 90, std::nullopt), S_OK);
    EXPECT_EQ(test::imageOf(p).Hue, 180);
    EXPECT_EQ(test::imageOf(p).Saturation, 90);

    EXPECT_EQ(PL_SetVignet(p, 150, 0.5), S_OK);
    EXPECT_EQ(test::imageOf(p).VignetAmount, 100);
    EXPECT_EQ(test::imageOf(p).VignetMidPoint, 0.25);
    PL_SetVignet(p, -150, -1);
    EXPECT_EQ(test::imageOf(p).VignetAmount, -100);
    EXPECT_EQ(test::imageOf(p).VignetMidPoint, 0);

    PL_SetDefectEnable(p, 0);
    EXPECT_EQ(test::imageOf(p).PlFlags & kPlDefect, 0u);
    PL_SetDefectEnable(p, 1);
    EXPECT_NE(test::imageOf(p).PlFlags & kPlDefect, 0u);

    ModelEntry mono = testModel(kModelMono);
    FakePlSettings settings;
    auto m = makePipe<uint8_t>(testDesc(&mono, &settings));
    PL_SetHSB(m.get(), 200, -5, 300);
    EXPECT_EQ(test::imageOf(m.get()).Hue, 0) << "mono models keep their colour settings";
}

// Application threads set different values at once, one value each: hue,
// saturation, contrast, gamma (each write rebuilds tables) and sharpening
// (no tables: its writes come often, between the others' reads and writes).
// Each reads its own value back after every write and again before the
// next, so a setter that writes another's value back as it was before (a
// lost update) fails the case whenever it happens, not only when it happens
// last; the tables end up made from the last values.
TEST(PlSetters, SettersOfDifferentValuesNeverUndoOneAnother)
{
    SetterFixture fx;
    PlPipe8* p = fx.pipe.get();
    constexpr int kRounds = 300;
    struct Writer {
        const char* name;
        void (*set)(PlPipe8*, int32_t);
        int32_t (*get)(const PlImageState&);
        int32_t (*valueOf)(int round);
    };
    static constexpr Writer kWriters[] = {
        {"hue", [](PlPipe8* pipe, int32_t v) { PL_SetHSB(pipe, v, std::nullopt, std::nullopt); },
         [](const PlImageState& s) { return s.param.Hue; }, [](int i) { return int32_t(i % 180); }},
        {"saturation", [](PlPipe8* pipe, int32_t v) { PL_SetHSB(pipe, std::nullopt, v, std::nullopt); },
         [](const PlImageState& s) { return s.param.Saturation; }, [](int i) { return int32_t(i % 250); }},
        {"contrast", [](PlPipe8* pipe, int32_t v) { PL_SetContrastGamma(pipe, v, std::nullopt); },
         [](const PlImageState& s) { return s.param.Contrast; }, [](int i) { return int32_t(i % 200); }},
        {"gamma", [](PlPipe8* pipe, int32_t v) { PL_SetContrastGamma(pipe, std::nullopt, v); },
         [](const PlImageState& s) { return s.param.Gamma; }, [](int i) { return int32_t(20 + i % 150); }},
        {"sharpening", [](PlPipe8* pipe, int32_t v) { PL_SetUSM(pipe, uint32_t(v)); },
         [](const PlImageState& s) { return int32_t(s.UsmStrength); }, [](int i) { return int32_t(i % 500); }},
    };
    constexpr size_t kTabled = 4;  // the writers that rebuild tables; the last runs until they are done
    std::atomic<size_t> tabledDone{0};
    struct Outcome {
        int rounds = 0;
        int undone = 0;
    };
    std::array<Outcome, std::size(kWriters)> outcomes{};
    auto run = [&](size_t w) {
        const Writer& writer = kWriters[w];
        Outcome& out = outcomes[w];
        int32_t last = writer.get(p->settings->snapshot());
        auto readBack = [&] {
            if (writer.get(p->settings->snapshot()) != last)
                ++out.undone;
        };
        for (int i = 1; i <= kRounds || (w >= kTabled && tabledDone < kTabled); ++i) {
            readBack();
            last = writer.valueOf(i);
            writer.set(p, last);
            readBack();
            out.rounds = i;
        }
        if (w < kTabled)
            ++tabledDone;
    };
    std::vector<std::thread> threads;
    for (size_t w = 0; w < std::size(kWriters); ++w)
        threads.emplace_back(run, w);
    for (std::thread& t : threads)
        t.join();
    const PlImageState end = p->settings->snapshot();
    for (size_t w = 0; w < std::size(kWriters); ++w) {
        const Writer& writer = kWriters[w];
        EXPECT_EQ(outcomes[w].undone, 0) << writer.name << " read back otherwise than last set";
        EXPECT_EQ(writer.get(end), writer.valueOf(outcomes[w].rounds)) << writer.name;
    }

    // The tone table is the one the final contrast and gamma make.
    const PlImageParam image = end.param;
    std::array<uint8_t, 256> expected;
    CalcLut(expected.data(), 8, image.Contrast, image.Brightness, image.Gamma, nullptr);
    const auto tables = p->kernels.lut.tables();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tables->ToneLut.begin()));
}

TEST(PlSetters, ExposureTimeIntoLimitsResetsAe)
{
    SetterFixture fx;
    PlPipe8* p = fx.pipe.get();
    p->ae.status = 2;
    p->ae.skip = 7;
    PL_SetExpoTime(p, 5);
    EXPECT_EQ(p->param.ExpoTime, 100u);
    EXPECT_EQ(p->ae.appliedTime, 100u);
    EXPECT_EQ(p->ae.status, 0);
    EXPECT_EQ(p->ae.skip, 0u);
    PL_SetExpoTime(p, 5000000);
    EXPECT_EQ(p->param.ExpoTime, 1000000u);
}

TEST(PlSetters, AutoExpoRangePairs)
{
    // Exposure limits 100..1000000 us, gain 100..5000.
    struct Case {
        uint32_t maxT, minT;
        uint16_t maxG, minG;
        uint32_t wantMinT, wantMaxT;
        uint16_t wantMinG, wantMaxG;
    } cases[] = {
        {2000000, 0, 0, 0, 100, 1000000, 100, 5000},      // maximum above the limit: the limit
        {0, 500, 0, 0, 500, 50000, 100, 5000},            // 0 keeps the maximum
        {0, 0, 0, 0, 100, 50000, 100, 5000},              // minimum 0: the exposure minimum
        {300, 400, 0, 0, 1000, 50000, 100, 5000},         // inverted pair: both stay
        {0, 60000, 0, 0, 1000, 50000, 100, 5000},         // minimum above the kept maximum: both stay
        {0, 1000, 800, 900, 1000, 50000, 100, 5000},      // inverted gains: both stay
        {0, 1000, 9000, 50, 1000, 50000, 100, 5000},      // gains clamped into the model's range
        {0, 1000, 700, 200, 1000, 50000, 200, 700},
    };
    for (const Case& c : cases) {
        SetterFixture fx;
        PlPipe8* p = fx.pipe.get();
        p->ae.timeMin = 1000;
        p->ae.timeMax = 50000;
        PL_SetAutoExpoRange(p, c.maxT, c.minT, c.maxG, c.minG);
        EXPECT_EQ(p->ae.timeMin, c.wantMinT) << c.maxT << " " << c.minT;
        EXPECT_EQ(p->ae.timeMax, c.wantMaxT) << c.maxT << " " << c.minT;
        EXPECT_EQ(p->ae.gainMin, c.wantMinG) << c.maxG << " " << c.minG;
        EXPECT_EQ(p->ae.gainMax, c.wantMaxG) << c.maxG << " " << c.minG;
    }
    PL_SetAutoExpoRange<uint8_t>(nullptr, 1, 1, 1, 1);
}

}  // namespace
}  // namespace pharnox
