// The TAMZEL model against its simulated board: open, start-up in both
// depths (checked by the board), exposure and gain under the sensor's
// register hold, line length, window alignment and the window in the
// depth's transfer units, frames, mode change and frame counts.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/usb/scene.h"
#include "tests/usb/models/usb_model_fixture.h"
#include "usb/impl_usb.h"
#include "usb/models/tamzel.h"
#include "usb/wire/tamzel.h"

namespace pharnox::testing {
namespace {

namespace tz = usb::wire::tamzel;

// Runs one camera model against its simulated board and compares what the calls leave in the
// board's registers, in the sensor's registers and in the frames read back. open() comes first,
// and a start goes before exposure, window or mode calls. Clearing the log then separates one
// call's writes from the rest. The depth affects line length, transfer unit and sample size, so
// tests that change it set it in params_ and tell the device through bApplyMode.
class TamzelTest : public UsbModelTest {
protected:
    void open(const char* simModel = "TAMZELMV2")
    {
        openCamera(simModel);
        if (object_ != nullptr)
            device_ = model<CTAMZELMV2>();
    }
    std::vector<std::string> faults() const { return camera_->programmingFaults(); }
    // Joins two 8-bit sensor registers into one value. The low register is passed first, and
    // swapped arguments would give a wrong number without any error.
    uint16_t sensorWord(uint8_t bank, uint8_t low, uint8_t high) const
    {
        return uint16_t(camera_->sensorPortRegister(bank, high) << 8 | camera_->sensorPortRegister(bank, low));
    }

    CTAMZELMV2* device_ = nullptr;
};

TEST_F(TamzelTest, StartsInBothDepthsAsTheBoardExpects)
{
    for (const uint8_t format : {kRaw8, kRaw12}) {
        // The 12-bit pass runs on a usb2 camera, so the passes differ in link as well as depth.
        // That is why the line lengths lie as far apart as 370 and 8610.
        open(format == kRaw8 ? "TAMZELMV2" : "TAMZELMV2@usb2");
        ASSERT_EQ(object_->openStatus(), 0);
        ASSERT_EQ(start(0, format), 0);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
        EXPECT_GT(camera_->checkedStarts(), 0u);
        EXPECT_EQ(camera_->boardRegister(tz::kRegDepth), format == kRaw12 ? 1 : 0);
        EXPECT_EQ(camera_->boardRegister(tz::kRegFrameCount), 0xFFFF);
        EXPECT_EQ(camera_->sensorPortRegister(tz::kBankControl, tz::kSensorStandby), 0);
        EXPECT_EQ(camera_->sceneSettings().width, tz::kWidth);
        EXPECT_EQ(camera_->sceneSettings().height, tz::kHeight);
        // The descriptor's default speed at each link and depth.
        const uint16_t want = format == kRaw8 ? 370 : 8610;
        EXPECT_EQ(camera_->boardRegister(tz::kRegLineLength), want);
        EXPECT_EQ(device_->GetLineLength(), want);
        int16_t t = 0;
        EXPECT_EQ(device_->GetSensorTemperature(&t), E_NOTIMPL);
        // The next pass opens another camera. Clearing handle_ after the close keeps the fixture's
        // destructor from closing this one a second time.
        handle_->close();
        handle_ = nullptr;
    }
}

TEST_F(TamzelTest, ExposureAndGainUnderTheRegisterHold)
{
    open();
    ASSERT_EQ(start(0, kRaw8), 0);
    device_->bSetSpeed(0, true);   // line length 740: 10 us per line is 740 / 74.9 us
    struct Case {
        uint32_t us;
        uint32_t startLine;
        uint32_t frameLength;
    };
    // Frame height 1200: the frame stays 1254 lines up to 1243 lines of
    // exposure, then grows with it; nothing below one line.
    const auto usFor = [](uint32_t lines) { return uint32_t(lines * 740 / 74.9); };
    // The exposure is frame length less start line, and the start line does not go below 10. 0 us
    // still gives 1254 - 1253 = 1 line, 1244 lines just fit into 1254, and 2000 lines need a frame
    // of 2010.
    for (const Case c : {Case{0, 1253, 1254}, Case{usFor(1243), 11, 1254}, Case{usFor(1244), 10, 1254},
                         Case{usFor(2000), 10, 2010}}) {
        camera_->clearLog();
        ASSERT_EQ(device_->bSetExpoTime(c.us, 0), 0);
        EXPECT_EQ(sensorWord(tz::kBankControl, tz::kSensorStartLineLow, tz::kSensorStartLineHigh), c.startLine)
            << c.us;
        EXPECT_EQ(camera_->boardRegister(tz::kRegFrameLengthLow), c.frameLength) << c.us;
        const auto writes = boardWrites();
        // Four writes lie between the 0x0C01 that sets the hold and the 0x0C00 that releases it,
        // so no frame runs with half of a new exposure.
        ASSERT_EQ(writes.size(), 6u);
        EXPECT_EQ(writes.front(), std::make_pair(uint16_t(0x1002), uint16_t(0x0C01)));
        EXPECT_EQ(writes.back(), std::make_pair(uint16_t(0x1002), uint16_t(0x0C00)));
    }
    // The codes fit 200 times the base-ten logarithm of the gain, cut to a whole number: a gain of
    // 2 gives 60, 10 gives 200, and 50 gives 339 from 339.8.
    for (const auto& [percent, code] : {std::pair{100, 0}, std::pair{200, 60}, std::pair{1000, 200},
                                        std::pair{5000, 339}}) {
        ASSERT_EQ(device_->bSetExpoGain(uint16_t(percent)), 0);
        EXPECT_EQ(sensorWord(tz::kBankAnalog, tz::kSensorGainLow, tz::kSensorGainHigh), code) << percent;
    }
    ASSERT_EQ(device_->bSetBlackLevel(100), 0);
    // Four times the 8-bit level, 400 or 0x0190, which needs both registers.
    EXPECT_EQ(sensorWord(tz::kBankAnalog, tz::kSensorBlackLow, tz::kSensorBlackHigh), 400);
    EXPECT_EQ(camera_->sensorPortRegister(tz::kBankControl, tz::kSensorHold), 0);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(TamzelTest, LineLengthByLevelDepthAndLink)
{
    open();
    ASSERT_EQ(start(0, kRaw8), 0);
    struct Case {
        uint16_t level;
        uint8_t format;
        uint16_t lineLength;
    };
    // The level number does not order the line lengths: level 3 in 8 bits is 1500, about twice
    // level 0, while 12 bits go down from 975 to 750 between levels 1 and 2.
    for (const Case c : {Case{0, kRaw8, 740}, Case{1, kRaw12, 975}, Case{2, kRaw12, 750}, Case{3, kRaw8, 1500}}) {
        // The device takes the depth as a pixel-format change brings it.
        params_->pixelFormat_ = c.format;
        device_->bApplyMode(c.format == kRaw12);
        EXPECT_EQ(device_->bSetSpeed(c.level, true), 0);
        EXPECT_EQ(camera_->boardRegister(tz::kRegLineLength), c.lineLength) << c.level;
    }
}

TEST_F(TamzelTest, RealRoiAlignsToFortyColumnsAndTwoRows)
{
    open();
    struct Case {
        CamRect in, out;
    };
    // A rectangle without width is still a window unless all four values are zero, and becomes 240
    // by 64. At the far edge it grows backwards: 1900..1920 becomes 1680..1920. In the last case
    // 45..700 goes out to 40..720, and the rows 1141..1199 become 1136..1200 to reach a height of
    // 64.
    for (const Case c : {Case{{0, 0, 0, 0}, {0, 0, 1920, 1200}}, Case{{0, 1, 0, 21}, {0, 0, 240, 64}},
                         Case{{1900, 0, 1920, 100}, {1680, 0, 1920, 100}},
                         Case{{45, 1141, 700, 1199}, {40, 1136, 720, 1200}}}) {
        CamRect out{};
        device_->RealRoi(&out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

struct WindowCase {
    uint8_t format;
    CamRect window;
    // A unit is 8 pixels in 8 bits and 20/3 pixels in 12 bits, so 400 pixels are 50 or 60 units.
    // The left register counts from 1: column 80 is 80 / 8 + 1 = 11, or 80 * 3 / 20 + 1 = 13.
    uint16_t widthUnits, leftUnits;
    uint32_t sceneLeft;   // the units' start: 20/3 px units cannot hit every column
};

class TamzelWindow : public TamzelTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(TamzelWindow, WindowInTransferUnitsAndFramesOfItsSize)
{
    const WindowCase c = GetParam();
    open();
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(0, c.format), 0);
    device_->bSetRoi(c.window);
    EXPECT_EQ(camera_->boardRegister(tz::kRegWindowWidth), c.widthUnits);
    EXPECT_EQ(camera_->boardRegister(tz::kRegWindowLeft), c.leftUnits);
    EXPECT_EQ(device_->frameHeight(), c.window.bottom - c.window.top);
    // Starts continuous frames again with the window in place, so the board's check covers it
    // before the faults are read.
    device_->bSoftTrigger(0xFFFF);
    ASSERT_TRUE(faults().empty()) << ::testing::PrintToString(faults());

    const uint32_t width = uint32_t(c.window.right - c.window.left);
    const uint32_t height = uint32_t(c.window.bottom - c.window.top);
    const sim::SceneSettings scene = camera_->sceneSettings();
    ASSERT_EQ(scene.width, width);
    ASSERT_EQ(scene.height, height);
    // The expected image begins at the column the board reports, 78 for the 12-bit window set at
    // 80. An image rendered from the requested column would not match.
    ASSERT_EQ(scene.left, c.sceneLeft);
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> expected(scene.imageBytes());
    for (int i = 0; i < 2; ++i) {
        const uint64_t frameNumber = camera_->framesSent();
        FrontBuffer node;
        ASSERT_EQ(grab(buffer, node, width, height), 1);
        sim::renderScene(scene, frameNumber, expected);
        ASSERT_EQ(std::memcmp(node.data, expected.data(), expected.size()), 0) << "frame " << frameNumber;
    }
}

INSTANTIATE_TEST_SUITE_P(BothDepths, TamzelWindow,
                         ::testing::Values(WindowCase{kRaw8, {80, 100, 80 + 400, 100 + 64}, 50, 11, 80},
                                           WindowCase{kRaw12, {80, 100, 80 + 400, 100 + 64}, 60, 13, 78},
                                           WindowCase{kRaw12, {0, 0, 1920, 1200}, 288, 1, 0}));

TEST_F(TamzelTest, AModeChangeRunsTheStartUpAgainAndStopStandsTheSensorBy)
{
    open();
    ASSERT_EQ(start(0, kRaw8), 0);
    params_->pixelFormat_ = kRaw12;
    camera_->clearLog();
    device_->bApplyMode(true);
    EXPECT_EQ(camera_->boardRegister(tz::kRegDepth), 1);
    EXPECT_EQ(camera_->boardRegister(tz::kRegFrameCount), 0xFFFF);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    const auto requests = camera_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().setup.request, 0x01);   // the stream stopped first

    // Stopping does more than end the frames: the sensor goes back to standby, which the start had
    // cleared, and the fan register is set to 0.
    object_->StopStream();
    EXPECT_EQ(camera_->boardRegister(tz::kRegFrameCount), 0);
    EXPECT_EQ(camera_->sensorPortRegister(tz::kBankControl, tz::kSensorStandby), 1);
    EXPECT_EQ(camera_->boardRegister(tz::kRegFan), 0);
}

TEST_F(TamzelTest, SoftwareTriggersCountFrames)
{
    open();
    camera_->setPacing(sim::Pacing::Free);
    device_->setTriggerMode(1);
    ASSERT_EQ(start(0, kRaw8), 0);
    device_->bSetRoi({0, 0, 240, 64});
    // Neither the start nor the window change may set frames going in trigger mode, so the count
    // stays 0 until a trigger comes.
    EXPECT_EQ(camera_->boardRegister(tz::kRegFrameCount), 0);
    // Taken as a base, so that the last check counts the frames of this trigger alone.
    const uint64_t before = camera_->framesSent();
    ASSERT_EQ(device_->bSoftTrigger(2), 0);
    std::vector<uint8_t> buffer;
    FrontBuffer node;
    EXPECT_EQ(grab(buffer, node, 240, 64), 1);
    EXPECT_EQ(grab(buffer, node, 240, 64), 1);
    EXPECT_EQ(camera_->framesSent(), before + 2);
}

}  // namespace
}  // namespace pharnox::testing
