// Calibration capture and status through the frame paths: the status word
// while a capture runs, status values, the dark-frame switch, stills, frame
// size changes, and the corrections the completed maps make.
#include "pipeline/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camera/frame_node.h"
#include "imaging/exact_record.h"
#include "pipeline/calibration_maps.h"
#include "platform/cpu_features.h"
#include "sdk/global_settings.h"
#include "tests/pipeline/frame_path_fixture.h"

namespace pharnox::test {
namespace {

// A pipeline whose frames run only the stages before demosaic (no output),
// counting the completion callbacks of each kind.
template <typename T> struct CalFixture {
    PathPipe<T> pp;
    // Completion callbacks counted by kind: 0 flat field, 1 dark field, 2 fixed pattern.
    std::array<int, 3> events{};
    // Selects the mono or the raw entry point in frame(), matching the model flag given to the
    // pipeline.
    bool mono;

    explicit CalFixture(uint8_t format = sizeof(T) == 1 ? kFormatRaw8 : kFormatRaw12, int32_t w = 16,
                        int32_t h = 12, bool monoModel = false)
        : pp(monoModel ? kModelMono : 0, format, kOutRgb24, w, h), mono(monoModel)
    {
        pp->callbacks.ffcProgress = [this] { ++events[0]; };
        pp->callbacks.dfcProgress = [this] { ++events[1]; };
        pp->callbacks.fpncProgress = [this] { ++events[2]; };
    }
    PlPipe<T>* pipe() { return pp.get(); }
    // A uniform frame; 0 for a side means the pipeline's own size.
    std::vector<T> flat(T v, int w = 0, int h = 0) const
    {
        return std::vector<T>(std::size_t(w ? w : pp->width) * std::size_t(h ? h : pp->height), v);
    }
    // Runs one frame in place, so after the call v holds the corrected samples and tests can read
    // them there. A region needs a buffer of the region's size, not the full frame's.
    void frame(std::vector<T>& v, const PlRect* roi = nullptr, uint32_t flag = 0, uint8_t still = 0)
    {
        FrameInfo info{};
        info.flag = flag;
        if (mono)
            PL_ProcessMono<T>(pp.get(), v.data(), nullptr, nullptr, roi, 0, still, &info);
        else
            PL_ProcessRaw<T>(pp.get(), v.data(), nullptr, nullptr, roi, 0, still, &info);
    }
    // Captures n frames of v (a copy each time) for a kind.
    void capture(CalibKindId kind, const std::vector<T>& v, int n = 1, const PlRect* roi = nullptr)
    {
        ASSERT_EQ(PL_CalibOnce(pipe(), kind), S_OK);
        for (int i = 0; i < n; ++i) {
            std::vector<T> copy = v;
            frame(copy, roi);
        }
    }
};

TEST(CalibStatus, CaptureProgressAndEvents)
{
    CalFixture<uint8_t> fx;
    // Values from 0xFF000001 to 0xFF0000FF set the number of frames to average, here 5. This alone
    // starts nothing; the capture begins with PL_FfcOnce.
    EXPECT_EQ(PL_SetFfcStatus(fx.pipe(), 0xFF000000u + 5), S_OK);
    EXPECT_EQ(PL_FfcOnce(fx.pipe()), S_OK);
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 5u << 16);
    for (int i = 0; i < 3; ++i) {
        auto v = fx.flat(100);
        fx.frame(v);
    }
    // While a capture runs, the word holds the target in bits 16 and up and the frames added so
    // far from bit 8: 0x50300 is three of five.
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 5u << 16 | 3u << 8);
    EXPECT_EQ(fx.events[0], 3);
    for (int i = 0; i < 2; ++i) {
        auto v = fx.flat(100);
        fx.frame(v);
    }
    // The fifth frame completes the map and the word changes from progress to state: 2 for valid
    // but off, 1 for on. A finished capture does not switch its correction on.
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 2u) << "valid and off";
    // There is one event for each added frame, the completing one included, not one for the whole
    // capture.
    EXPECT_EQ(fx.events[0], 5);
    EXPECT_EQ(fx.events[1] + fx.events[2], 0);
    EXPECT_EQ(PL_SetFfcStatus(fx.pipe(), kCalibOn), S_OK);
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 1u);
    EXPECT_EQ(PL_SetFfcStatus(fx.pipe(), kCalibOff), S_OK);
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 2u);
}

TEST(CalibStatus, StatusValues)
{
    CalFixture<uint16_t> fx;
    for (CalibKindId kind : {CalibKindId::kFfc, CalibKindId::kDfc, CalibKindId::kFpnc}) {
        PlPipe16* p = fx.pipe();
        // The target must lie in 1 to 255. 0xFF000000 would mean 0 frames and 0xFF000100 would
        // mean 256, which no longer fits its byte of the status word.
        EXPECT_EQ(PL_SetCalibStatus(p, kind, 0xFF000000u), E_INVALIDARG);
        EXPECT_EQ(PL_SetCalibStatus(p, kind, 0xFF000100u), E_INVALIDARG);
        // 2 is a status that can be read but not a value that can be set.
        EXPECT_EQ(PL_SetCalibStatus(p, kind, 2), E_INVALIDARG);
        EXPECT_EQ(PL_SetCalibStatus(p, kind, kCalibOn), E_UNEXPECTED) << "no map yet";
        // With no map and no capture there is nothing to discard; S_FALSE says so and, as the last
        // check shows, raises no event.
        EXPECT_EQ(PL_SetCalibStatus(p, kind, kCalibDiscard), S_FALSE);
        EXPECT_EQ(PL_SetCalibStatus(p, kind, kCalibOff), S_OK);
        EXPECT_EQ(PL_SetCalibStatus(p, kind, 0xFF0000FFu), S_OK);
        EXPECT_EQ(PL_CalibOnce(p, kind), S_OK);
        EXPECT_EQ(PL_GetCalibStatus(p, kind), 255u << 16);
    }
    EXPECT_EQ(fx.events, (std::array<int, 3>{0, 0, 0}));
}

TEST(CalibStatus, WithoutTargetOneFrameAndStillsAreNotCaptured)
{
    CalFixture<uint8_t> fx;
    ASSERT_EQ(PL_FpncOnce(fx.pipe()), S_OK);
    auto v = fx.flat(50);
    // The 1 in the last place marks the frame as a still.
    fx.frame(v, nullptr, 0, 1);
    EXPECT_EQ(PL_GetFpncStatus(fx.pipe()), 1u << 16) << "a still is not added";
    fx.frame(v);
    EXPECT_EQ(PL_GetFpncStatus(fx.pipe()), 2u);
    EXPECT_EQ(fx.events[2], 1);
}

TEST(CalibStatus, DiscardDuringCaptureEndsItAndMayBeReentered)
{
    CalFixture<uint8_t> fx;
    fx.capture(CalibKindId::kDfc, fx.flat(4));
    ASSERT_EQ(PL_GetDfcStatus(fx.pipe()), 2u);
    ASSERT_EQ(PL_SetDfcStatus(fx.pipe(), 0xFF000003u), S_OK);
    // With a target of 3 and one frame sent, the capture is still running when the discard
    // arrives.
    ASSERT_EQ(PL_DfcOnce(fx.pipe()), S_OK);
    auto v = fx.flat(4);
    fx.frame(v);

    // The application's event handler asks for the status again from inside
    // the completion of the discard.
    HRESULT inner = E_FAIL;
    // The handler sets the status of the very kind being discarded. If a non-recursive lock were
    // held during the callback, this call would never return. The new handler replaces the
    // fixture's counter.
    fx.pipe()->callbacks.dfcProgress = [&] { inner = PL_SetDfcStatus(fx.pipe(), kCalibOff); };
    EXPECT_EQ(PL_SetDfcStatus(fx.pipe(), kCalibDiscard), S_OK);
    EXPECT_EQ(inner, S_OK);
    // The discard dropped both the finished map and the running capture, so the word is 0 and not
    // 2.
    EXPECT_EQ(PL_GetDfcStatus(fx.pipe()), 0u) << "no map, no capture";
    // Frames after the discard neither count nor divide by the cleared target.
    for (int i = 0; i < 3; ++i) {
        auto w = fx.flat(4);
        fx.frame(w);
    }
    EXPECT_EQ(PL_GetDfcStatus(fx.pipe()), 0u);
    // The next capture counts one frame again.
    fx.capture(CalibKindId::kDfc, fx.flat(4));
    EXPECT_EQ(PL_GetDfcStatus(fx.pipe()), 2u);
}

TEST(CalibStatus, LoweredTargetEndsTheCaptureWithTheFramesItHas)
{
    CalFixture<uint8_t> fx;
    ASSERT_EQ(PL_SetDfcStatus(fx.pipe(), 0xFF000005u), S_OK);
    ASSERT_EQ(PL_DfcOnce(fx.pipe()), S_OK);
    for (uint8_t level : {3, 6}) {
        auto v = fx.flat(level);
        fx.frame(v);
    }
    // Two frames are already in, so the new target of 1 lies below the count. A test for equality
    // would never end this capture; the next frame has to finish it with 3 >= 1.
    ASSERT_EQ(PL_SetDfcStatus(fx.pipe(), 0xFF000001u), S_OK);
    auto v = fx.flat(9);
    fx.frame(v);
    EXPECT_EQ(PL_GetDfcStatus(fx.pipe()), 2u);
    // (3 + 6 + 9) / 3 = 6. The sum is divided by the frames really added; dividing by the target
    // of 1 would give 18.
    EXPECT_EQ(fx.pipe()->calib.dfc.map.data(0)[0], 6) << "the mean of the three frames added";
}

TEST(CalibStatus, DarkSwitchTakesOnlyFlaggedFrames)
{
    FakePlSettings settings;
    ModelEntry model = testModel();
    PlDesc d = testDesc(&model, &settings, kFormatRaw8, 16, 12);
    // With this capability a dark capture counts only frames that carry the kFrameInfoDark flag,
    // so lit frames arriving in between do not spoil the map.
    d.caps.dfcMarkedOnly = 1;
    PipePtr<uint8_t> pipe = makePipe<uint8_t>(d);
    ASSERT_EQ(PL_SetDfcStatus(pipe.get(), 0xFF000002u), S_OK);
    ASSERT_EQ(PL_DfcOnce(pipe.get()), S_OK);
    std::vector<uint8_t> v(16 * 12, 3);
    FrameInfo lit{}, dark{};
    dark.flag = kFrameInfoDark;
    PL_ProcessRaw<uint8_t>(pipe.get(), v.data(), nullptr, nullptr, nullptr, 0, 0, &lit);
    PL_ProcessRaw<uint8_t>(pipe.get(), v.data(), nullptr, nullptr, nullptr, 0, 0, &lit);
    // Two frames would have reached the target, but neither was marked, so the count is still 0.
    EXPECT_EQ(PL_GetDfcStatus(pipe.get()), 2u << 16);
    PL_ProcessRaw<uint8_t>(pipe.get(), v.data(), nullptr, nullptr, nullptr, 0, 0, &dark);
    EXPECT_EQ(PL_GetDfcStatus(pipe.get()), 2u << 16 | 1u << 8);
    PL_ProcessRaw<uint8_t>(pipe.get(), v.data(), nullptr, nullptr, nullptr, 0, 0, &dark);
    EXPECT_EQ(PL_GetDfcStatus(pipe.get()), 2u);
}

TEST(CalibStatus, SizeChangesRestartCapturesAndSkipCorrection)
{
    CalFixture<uint8_t> fx;
    // The region is 8 x 6. Its corner is at even coordinates, so the colour pattern starts the
    // same way as in the full frame.
    const PlRect roi{2, 2, 10, 8};
    ASSERT_EQ(PL_SetFpncStatus(fx.pipe(), 0xFF000002u), S_OK);
    ASSERT_EQ(PL_FpncOnce(fx.pipe()), S_OK);
    auto full = fx.flat(20);
    fx.frame(full);
    auto part = fx.flat(20, 8, 6);
    // Sums of 16 x 12 sites cannot take an 8 x 6 frame, so the sums are begun anew with this frame
    // as the first. Had the count gone on, the capture would have ended here.
    fx.frame(part, &roi);
    EXPECT_EQ(PL_GetFpncStatus(fx.pipe()), 2u << 16 | 1u << 8) << "the ROI frame starts the count again";
    part = fx.flat(20, 8, 6);
    // Site 0 averages (20 + 30) / 2 = 25 against a class mean of about 20.4, which gives an offset
    // of 4; the other sites get 0.
    part[0] = 30;
    fx.frame(part, &roi);
    ASSERT_EQ(PL_GetFpncStatus(fx.pipe()), 2u);
    ASSERT_EQ(PL_SetFpncStatus(fx.pipe(), kCalibOn), S_OK);

    // The map was made for 8 x 6: full frames pass unchanged, ROI frames are corrected.
    full = fx.flat(20);
    full[0] = 200;
    fx.frame(full);
    EXPECT_EQ(full[0], 200);
    part = fx.flat(20, 8, 6);
    fx.frame(part, &roi);
    EXPECT_LT(part[0], 20);
    // Skipping a frame of another size does not switch the correction off, so it works again once
    // the matching size returns.
    EXPECT_EQ(PL_GetFpncStatus(fx.pipe()), 1u) << "the status word stays";
}

// --- The maps the captures leave and what the corrections do -------------

TEST(FlatField, GainsFromCapture)
{
    CalFixture<uint8_t> fx;
    auto v = fx.flat(100);
    v[2 * 16 + 4] = 50;  // a red site (RGGB: even row, even column) with half the light
    fx.capture(CalibKindId::kFfc, v);
    const CalibMap<uint32_t>& map = fx.pipe()->calib.ffc.map;
    ASSERT_EQ(map.planes, 1);
    // The frame has 16 x 12 / 4 = 48 red sites, 47 at 100 and one at 50, a mean of 98.96. The
    // half-lit site gets 98.96 x 4096 / 50 = 8106 and the other red ones 4053, slightly below 1
    // because the dim site lowers the mean.
    const double redMean = (100.0 * 47 + 50) / 48;
    EXPECT_EQ(map.data(0)[2 * 16 + 4], uint32_t(redMean * 4096 / 50));
    EXPECT_EQ(map.data(0)[1], uint32_t(4096)) << "green sites have their own class";
    EXPECT_EQ(map.data(0)[0], uint32_t(redMean * 4096 / 100));

    // Equal sums give 4096 and leave frames unchanged; 200 x 2 saturates.
    fx.capture(CalibKindId::kFfc, fx.flat(80));
    ASSERT_EQ(PL_SetFfcStatus(fx.pipe(), kCalibOn), S_OK);
    for (uint32_t g : std::vector<uint32_t>(map.data(0), map.data(0) + map.count()))
        ASSERT_EQ(g, 4096u);
    auto frame = fx.flat(77);
    fx.frame(frame);
    EXPECT_EQ(frame, fx.flat(77));
    // 8192 is a factor of 2. Site 5 would reach 400 and stops at 255; site 6 goes from 100 to 200,
    // which shows that the limit applies to the result and not to the gain.
    fx.pipe()->calib.ffc.map.data(0)[5] = 8192;
    frame = fx.flat(200);
    frame[6] = 100;
    fx.pipe()->calib.ffc.map.data(0)[6] = 8192;
    fx.frame(frame);
    EXPECT_EQ(frame[5], 255);
    EXPECT_EQ(frame[6], 200);
}

TEST(FlatField, DarkClassMakesNoMapAndKeepsTheOld)
{
    CalFixture<uint8_t> fx;
    fx.capture(CalibKindId::kFfc, fx.flat(60));
    ASSERT_EQ(PL_SetFfcStatus(fx.pipe(), kCalibOn), S_OK);
    auto noRed = fx.flat(60);
    for (int y = 0; y < 12; y += 2)
        for (int x = 0; x < 16; x += 2)
            noRed[std::size_t(y) * 16 + std::size_t(x)] = 0;
    // Red has no light, so its gains cannot be formed. The capture still ends, but the map it
    // would replace stays complete, valid and on; no class is updated alone.
    fx.capture(CalibKindId::kFfc, noRed);
    EXPECT_EQ(PL_GetFfcStatus(fx.pipe()), 1u) << "capture over, old map valid and on";
    EXPECT_EQ(fx.pipe()->calib.ffc.map.data(0)[0], 4096u);
}

TEST(FlatField, GainFormula)
{
    // Mono, one class: total 4 x 100 + 50 + 0; a sum of 0 counts as 1 and
    // the gain is limited to the bit depth's maximum (16 bits here).
    const std::vector<uint32_t> sums{100, 100, 100, 100, 50, 0};
    std::vector<uint32_t> gains(6);
    const SiteClasses mono = siteClasses(makePhaseChannelTable(false), kPhaseNone);
    ASSERT_TRUE(FfcGains<uint32_t>({sums.data(), 1}, 3, 2, mono, 0xFFFFFFFFu >> 16, gains.data()));
    // The mean of the six sums is 75, so the scale is 75 x 4096 = 307200. Dividing by 100 gives
    // 3072 and by 50 gives 6144. The dark site, counted as 1, would keep all 307200.
    const double scale = 450.0 * 4096 / 6;
    EXPECT_EQ(gains[0], uint32_t(scale / 100));
    EXPECT_EQ(gains[4], uint32_t(scale / 50));
    EXPECT_EQ(gains[5], 0xFFFFu) << "307200 limited for 16-bit samples";
    const std::vector<uint32_t> zeros(6, 0);
    // If the whole class is 0 there is no level to aim at, so no gains are made at all, unlike a
    // single dark site in a lit class.
    EXPECT_FALSE(FfcGains<uint32_t>({zeros.data(), 1}, 3, 2, mono, 0xFFFFu, gains.data()));
}

TEST(DarkField, HotPixelThresholds)
{
    const SiteClasses mono = siteClasses(makePhaseChannelTable(false), kPhaseNone);
    HotPixelList list;
    // 12 bits, mean 300 over the inner area: threshold 556.
    std::vector<uint16_t> dark12(20 * 20, 300);
    dark12[5 * 20 + 5] = 557;
    // The two low values balance the two high ones, 557 + 43 + 556 + 44 = 4 x 300, so the mean
    // stays exactly 300. They also show that sites far below the mean are not listed.
    dark12[5 * 20 + 6] = 300 - 257;
    dark12[7 * 20 + 7] = 556;
    dark12[7 * 20 + 8] = 300 - 256;
    ASSERT_TRUE(HotPixelScan(dark12.data(), 20, 20, 12, mono, false, 0, list));
    // A site must exceed the threshold: 557 is listed, 556 is not. Entries are x, then y.
    EXPECT_EQ(list, (HotPixelList{{5, 5}}));
    // Mean 1100 > 1024: not dark, no list.
    std::vector<uint16_t> bright(20 * 20, 1100);
    EXPECT_FALSE(HotPixelScan(bright.data(), 20, 20, 12, mono, false, 0, list));

    // 8-bit mono, mean about 10: threshold just above 26.
    std::vector<uint8_t> dark8(40 * 40, 10);
    // The bright sites lift the mean a little above 10, to a threshold between 26 and 27. The
    // distance of 16 in 8 bits corresponds to the 256 used for 12 bits.
    dark8[10 * 40 + 10] = 27;
    dark8[12 * 40 + 12] = 26;
    dark8[0 * 40 + 20] = 255;   // outer rows and columns are never listed
    dark8[38 * 40 + 20] = 255;
    dark8[20 * 40 + 1] = 255;
    ASSERT_TRUE(HotPixelScan(dark8.data(), 40, 40, 8, mono, false, 0, list));
    EXPECT_EQ(list, (HotPixelList{{10, 10}}));
}

TEST(DarkField, ColourScanComparesEachColourWithItsOwnLevel)
{
    const SiteClasses rggb = siteClasses(makePhaseChannelTable(false), kPhaseRggb);
    HotPixelList list;
    // A uniform dark level of 120 lists nothing (weighted green 70 would pass
    // the weighted mean of all sites, 48).
    std::vector<uint8_t> uniform(24 * 24, 120);
    ASSERT_TRUE(HotPixelScan(uniform.data(), 24, 24, 8, rggb, true, 0, list));
    EXPECT_TRUE(list.empty());
    // A blue site must exceed its level by 16 / 0.114, a green one by 16 / 0.587.
    constexpr std::size_t kSide = 200;
    std::vector<uint8_t> dark(kSide * kSide, 20);
    dark[9 * kSide + 9] = 20 + 141;    // blue (odd row, odd column): 141 x 0.114 = 16.07
    dark[11 * kSide + 11] = 20 + 139;  // blue: 15.8, not hot
    dark[8 * kSide + 9] = 20 + 28;     // green: 16.4
    dark[10 * kSide + 11] = 20 + 27;   // green: 15.8
    ASSERT_TRUE(HotPixelScan(dark.data(), int(kSide), int(kSide), 8, rggb, true, 0, list));
    // The list follows the rows, so the green site of row 8 comes before the blue one of row 9.
    EXPECT_EQ(list, (HotPixelList{{9, 8}, {9, 9}}));
}

TEST(DarkField, CaptureSubtractsAndRepairsHotPixels)
{
    // Whether hot pixels are repaired depends on the global EnableDefect, which an earlier test
    // may have changed.
    resetDllCfgForTest();
    CalFixture<uint8_t> fx(kFormatRaw8, 16, 12, true);
    auto dark = fx.flat(5);
    // 90 is well above the dark mean of about 5.9 plus 16, so this site enters both the map and
    // the hot-pixel list.
    dark[6 * 16 + 6] = 90;
    fx.capture(CalibKindId::kDfc, dark);
    ASSERT_EQ(PL_SetDfcStatus(fx.pipe(), kCalibOn), S_OK);
    ASSERT_EQ(*CurrentHotPixels(fx.pipe()), (HotPixelList{{6, 6}}));

    auto v = fx.flat(50);
    v[3] = 2;  // below the dark level: 0, not a wrapped value
    // The neighbour above the hot pixel gets a value of its own, so that the mean shows which
    // samples are used, and when.
    v[5 * 16 + 6] = 60;
    v[6 * 16 + 6] = 250;
    fx.frame(v);
    EXPECT_EQ(v[0], 45);
    EXPECT_EQ(v[3], 0);
    // The neighbours enter as 55 and three times 45, already less the dark level of 5, so the
    // repair runs after the subtraction. 190 / 4 is cut to 47; without the repair the site would
    // hold 250 - 90 = 160.
    EXPECT_EQ(v[6 * 16 + 6], (55 + 45 + 45 + 45) / 4) << "the hot pixel is its neighbours' mean";

    // With the software defect correction off only the subtraction runs.
    dllCfg().EnableDefect = 1;
    v = fx.flat(50);
    fx.frame(v);
    // The hot site's own dark level of 90 is more than the 50 in the frame, so the subtraction
    // leaves 0, and nothing fills it in.
    EXPECT_EQ(v[6 * 16 + 6], 0);
    resetDllCfgForTest();

    // Discarding keeps the list; the repair stops with the subtraction.
    ASSERT_EQ(PL_SetDfcStatus(fx.pipe(), kCalibDiscard), S_OK);
    // The list still exists, so the unchanged frame below shows that the repair depends on the
    // active dark correction and not on the presence of a list.
    EXPECT_EQ(CurrentHotPixels(fx.pipe())->size(), 1u);
    v = fx.flat(50);
    fx.frame(v);
    EXPECT_EQ(v, fx.flat(50));
}

TEST(DarkField, RepairSkipsPositionsOutsideASmallerFrame)
{
    std::vector<uint16_t> frame(6 * 6, 100);
    frame[2 * 6 + 2] = 900;
    // The list may come from a larger frame. 20, 30 lies outside this one altogether, while 4, 4
    // and 3, 1 are near its edge.
    const HotPixelList list{{2, 2}, {4, 4}, {20, 30}, {3, 1}};
    HotPixelFix<uint16_t>(6, 6, frame.data(), list, true);
    EXPECT_EQ(frame[2 * 6 + 2], 100);
    std::vector<uint16_t> small(3 * 3, 7);
    // In a 3 x 3 frame the position 2, 2 is the corner with no right or lower neighbour, so being
    // inside the frame is not enough for a repair.
    HotPixelFix<uint16_t>(3, 3, small.data(), list, false);
    EXPECT_EQ(small, std::vector<uint16_t>(9, 7));
}

TEST(FixedPattern, OffsetsAndApply)
{
    const SiteClasses mono = siteClasses(makePhaseChannelTable(false), kPhaseNone);
    // Three frames: class mean 10; 41.1 / 3 = 13.7 -> 3, 18.9 / 3 = 6.3 -> -3.
    const std::vector<uint32_t> sums{30, 30, 30, 41, 19, 30};
    std::vector<int32_t> off(6);
    ASSERT_TRUE(FpncOffsets({sums.data(), 1}, 6, 1, mono, 3, off.data()));
    // The differences of 3.67 and -3.67 are both cut towards zero. Rounding down would give -4 for
    // the second and treat bright and dark sites differently.
    EXPECT_EQ(off, (std::vector<int32_t>{0, 0, 0, 3, -3, 0}));
    EXPECT_FALSE(FpncOffsets({sums.data(), 1}, 6, 1, mono, 0, off.data())) << "no target, no division";
    const std::vector<uint32_t> black(6, 0);
    EXPECT_FALSE(FpncOffsets({black.data(), 1}, 6, 1, mono, 3, off.data()));

    // Every form this processor can run, over rows long enough for the
    // vector loops: the four cases repeated, then a tail.
    for (test::Form kernelForm : test::availableForms()) {
        // The scope selects the form for one round of the loop and must exist before the kernels
        // run and before the features are read for the failure messages.
        const test::FormScope scope(kernelForm);
        const plat::CpuFeatures& form = plat::cpuFeatures();
        std::vector<int32_t> offsets;
        std::vector<uint8_t> v8, want8;
        std::vector<uint16_t> v12, want12;
        // 37 x 4 = 148 samples are no multiple of 8, 16 or 32, so some samples are left over after
        // full vectors of those lengths.
        for (int i = 0; i < 37; ++i) {
            // Offsets are subtracted, so -5 adds: 2 - 5 stops at 0, 254 + 5 at 255, 9 stays, and
            // 200 + 100 stops at 255.
            offsets.insert(offsets.end(), {5, -5, 0, -100});
            v8.insert(v8.end(), {2, 254, 9, 200});
            want8.insert(want8.end(), {0, 255, 9, 255});
            v12.insert(v12.end(), {4000, 4090, 10, 0});
            want12.insert(want12.end(), {3995, 4095, 10, 100});
        }
        FpncApply<uint8_t>(int(v8.size()), 1, v8.data(), offsets.data(), 255);
        EXPECT_EQ(v8, want8) << "avx2 " << form.avx2 << ", sse4.1 " << form.sse41;
        // The upper limit is passed in because 12-bit samples sit in 16-bit words; 4090 + 5 lands
        // exactly on it.
        FpncApply<uint16_t>(int(v12.size()), 1, v12.data(), offsets.data(), 4095);
        EXPECT_EQ(v12, want12) << "avx2 " << form.avx2 << ", sse4.1 " << form.sse41;
    }
}

TEST(FixedPattern, CaptureRemovesOffsets16)
{
    CalFixture<uint16_t> fx;
    auto v = fx.flat(1000);
    v[17] = 1040;
    // The target must be set before capture() starts, as the two frames are averaged and an unset
    // target would end the capture after one.
    ASSERT_EQ(PL_SetFpncStatus(fx.pipe(), 0xFF000002u), S_OK);
    fx.capture(CalibKindId::kFpnc, v, 2);
    ASSERT_EQ(PL_SetFpncStatus(fx.pipe(), kCalibOn), S_OK);
    fx.frame(v);
    // Blue class mean 1000.83: the pixel's offset is 39, the others' 0.
    EXPECT_EQ(v[17], 1001);
    // Site 19 is also blue (row 1, column 3). Its offset of -0.83 is cut to 0, so it does not
    // change.
    EXPECT_EQ(v[19], 1000);
    EXPECT_EQ(fx.events[2], 2);
}

TEST(Calibration, RgbFramesUseThreePlanes)
{
    PathPipe<uint8_t> pp(0, kFormatRgb888, kOutRgb24, 6, 4);
    const std::size_t bytes = PL_OutputBytes(6, 4, 3, 1);
    std::vector<uint8_t> data(bytes);
    auto frameOf = [&](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> img(bytes, 0);
        // A row has 18 bytes of samples and is padded, so pixels are addressed through the pitch
        // and not by a running index.
        const std::size_t pitch = imageRowPitch(6, 3, 1);
        for (std::size_t y = 0; y < 4; ++y)
            for (std::size_t x = 0; x < 6; ++x) {
                img[y * pitch + 3 * x] = r;  // RGB order: red first
                img[y * pitch + 3 * x + 1] = g;
                img[y * pitch + 3 * x + 2] = b;
            }
        return img;
    };
    ASSERT_EQ(PL_DfcOnce(pp.get()), S_OK);
    auto dark = frameOf(3, 4, 5);
    FrameInfo info{};
    PL_ProcessRgb(pp.get(), dark.data(), nullptr, 0, data.data(), &info, 0);
    const CalibMap<uint8_t>& map = pp->calib.dfc.map;
    ASSERT_EQ(map.planes, 3);
    EXPECT_EQ(map.data(0)[0], 3);
    // Planes hold the sites without row padding, so 23 is the last of 6 x 4. Plane 0 takes the
    // first sample of each pixel and plane 2 the third.
    EXPECT_EQ(map.data(2)[23], 5);
    // The pointer itself is null because no list was ever published, which differs from an empty
    // list after a scan that found nothing.
    EXPECT_EQ(CurrentHotPixels(pp.get()), nullptr) << "RGB dark frames are not scanned";
}

}  // namespace
}  // namespace pharnox::test
