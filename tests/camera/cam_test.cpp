// The transport interface's defaults and shared state.
#include "camera/cam.h"

#include <gtest/gtest.h>

#include <vector>

#include "bare_transport.h"

namespace pharnox {
namespace {

// A transport that overrides only what it must.
class BareCam : public test::BareTransport {
public:
    using BareTransport::BareTransport;
    // A ROI write as a transport does it: store, then tell the camera object.
    HRESULT bWriteRoi(const CamRect& rect) override
    {
        // The rectangle is stored through the reference before the event goes out, so a sink that
        // reads currentRoi() while handling it finds the new window.
        currentRoi() = rect;
        bEvtCallback(kEvtRoiWritten);
        return 0;
    }
};

TEST(CamDefaults, TransportThatOverridesNothingReportsFeaturesAbsent)
{
    BareCam cam;
    IspItemList isp;
    // Each list starts with a nonzero count, so a default that returned without clearing it would
    // fail here.
    isp.count = 7;
    EXPECT_EQ(cam.GetIspList(&isp), &isp);
    EXPECT_EQ(isp.count, 0);
    ByteList formats;
    formats.count = 3;
    EXPECT_EQ(cam.GetFormatList(0, &formats), &formats);
    EXPECT_EQ(formats.count, 0);
    ByteList lanes;
    lanes.count = 2;
    cam.GetLaneList(&lanes);
    EXPECT_EQ(lanes.count, 0);
    TextList bins;
    bins.count = 5;
    cam.GetBinList(&bins);
    EXPECT_EQ(bins.count, 0);

    EXPECT_EQ(cam.GetOption129(), -1);
    EXPECT_EQ(cam.GetOption134(), 0);
    EXPECT_EQ(cam.GetUserSetCount(), 0u);
    EXPECT_EQ(cam.bSetExpoTime(1000, 0), E_NOTIMPL);
    EXPECT_EQ(cam.bWriteReg(1, 2), E_NOTIMPL);
    EXPECT_EQ(cam.GetActualExpoTime(12345), 12345u);
    // This 1 and the one from bEng are not negative, so a caller that checks for negative codes
    // goes on, while E_NOTIMPL above counts as failure.
    EXPECT_EQ(cam.bReapplyExpo(), 1);
    EXPECT_EQ(cam.bEng(nullptr, 0), 1);
    EXPECT_EQ(cam.GetMinPrecise(), 1u);
    EXPECT_EQ(cam.GetMaxPrecise(), 0u);
    EXPECT_EQ(cam.GetLevelRangeStep(0, nullptr, nullptr), 4);
    EXPECT_FALSE(cam.bInterruptGrab(true, nullptr));
    uint8_t aux[8] = {};
    cam.GetLevelRangeAux(CamRect{}, aux);
    for (uint8_t b : aux)
        EXPECT_EQ(b, 0);
}

TEST(CamDefaults, InitialStateAndFeatureBitFromModel)
{
    BareCam plain;
    EXPECT_EQ(plain.openStatus(), E_UNEXPECTED);
    EXPECT_EQ(plain.GetOpenFlag(), 0);
    EXPECT_EQ(plain.triggerSource(), 5);
    EXPECT_EQ(plain.noPacketTimeout(), 0);
    EXPECT_EQ(plain.GetFeatures(), 0u);

    ModelV2 model{};
    // Bit 56 of the model's flags comes out as bit 16 of the features (0x10000). The constant must
    // be 64 bits wide for this shift.
    model.flags = 1ull << 56;
    BareCam flagged(&model);
    EXPECT_EQ(flagged.GetFeatures(), 0x10000u);
}

TEST(CamDefaults, BinnedSizeIsEvenAndWholeAtFactorOne)
{
    ModelV2 model{};
    model.preview = 2;
    model.res[0] = {4096, 2160};
    model.res[1] = {1366, 768};
    CurrentMode mode{1};
    BareCam cam(&model, &mode);
    EXPECT_EQ(cam.binnedWidth(), 1366u);
    cam.setBinFactors(3, 3);
    // 1366 / 3 gives 455, which drops to 454; the height, 768 / 3 = 256, is even already.
    EXPECT_EQ(cam.binnedWidth(), 454u);   // 455 made even
    EXPECT_EQ(cam.binnedHeight(), 256u);
    // The camera keeps the pointer to mode, so this assignment alone selects res[0]: 4096 / 3
    // gives 1365, made even as 1364.
    mode = 0;
    EXPECT_EQ(cam.binnedWidth(), 1364u);
}

TEST(CamEvents, RoiWriteRaisesEventElevenOnlyWithASink)
{
    BareCam cam;
    // No sink: the write still happens and nothing is called.
    EXPECT_EQ(cam.bWriteRoi({0, 0, 64, 32}), 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(cam.currentRoi(), (CamRect{0, 0, 64, 32}));

    std::vector<uint32_t> codes;
    cam.setEventSink([&](uint32_t code, uint32_t length, const void* payload) {
        codes.push_back(code);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(payload, nullptr);
    });
    EXPECT_EQ(cam.bWriteRoi({2, 2, 66, 34}), 0);
    // The sink has run by the time bWriteRoi returns, and the write made before it was set is not
    // replayed. ASSERT guards the codes[0] read below.
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], kEvtRoiWritten);
}

}  // namespace
}  // namespace pharnox
