// The VESDORM models against their simulated boards: start-ups with their
// device-data lists, exposure and gain of both generations, window
// alignment and transfer plans, frames with the trailer of each board
// version, triggers, and the cooler, heater, fan, LED and temperature.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/pl_pipe.h"
#include "pipeline/pl_types.h"
#include "sim/usb/scene.h"
#include "tests/usb/models/usb_model_fixture.h"
#include "usb/impl_usb.h"
#include "usb/models/vesdorm.h"
#include "usb/wire/frame_buffer.h"
#include "usb/wire/vesdorm.h"

namespace pharnox::testing {
namespace {

namespace vd = usb::wire::vesdorm;

// Checks two generations of camera that differ in how they stream. The later one runs or counts
// frames through a register that start() and bSoftTrigger() lead to, while the first needs
// bLegacyInit(3) after start() and delivers one frame per trigger. Tests therefore go through v1()
// or v4() according to the model they opened. Some choose a board version as well, because lists,
// transfer plans and trailer can depend on it. Results come from FPGA and sensor registers, the
// request log, and frames compared with the rendered scene.
constexpr HwBulkRecord sensorRecord(uint16_t reg, uint16_t value) { return {vd::kTargetSensor, reg, value}; }
constexpr HwBulkRecord fpgaRecord(uint16_t reg, uint16_t value) { return {vd::kTargetFpga, reg, value}; }

class VesdormTest : public UsbModelTest {
protected:
    // Attaches a camera with a board version (0: the profile's) and builds
    // its camera object.
    void open(const char* simModel, uint16_t fpgaVersion = 0)
    {
        camera_ = bus_.attach(simModel);
        ASSERT_NE(camera_, nullptr);
        if (fpgaVersion != 0)
            camera_->setFpgaVersion(fpgaVersion);
        buildCamera();
        ASSERT_EQ(object_->openStatus(), 0);
    }
    // model() is a plain static_cast without a check, so v1() goes with a camera opened as VESDORM
    // and v4() with one opened as VESDORMV4. The wrong pairing is undefined behaviour.
    CVESDORM* v1() const { return model<CVESDORM>(); }
    CVESDORMV4* v4() const { return model<CVESDORMV4>(); }
    std::vector<std::string> faults() const { return camera_->programmingFaults(); }
    // Reads a value of several bytes from consecutive registers, lowest byte first. The loop runs
    // down from the highest register so that each step shifts the earlier bytes up: 0x0400 is read
    // as 4, then 0.
    uint32_t sensorWord(uint16_t low, int bytes) const
    {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | camera_->sensorRegister(uint16_t(low + i));
        return v;
    }
    // Reads frames until one arrives or the read gives up.
    int grabOne(uint32_t width, uint32_t height, FrontBuffer& node)
    {
        return grab(buffer_, node, width, height);
    }

    // Holds the pixels that a node's data points to. A node is good until the next grabOne(),
    // which fills the buffer anew.
    std::vector<uint8_t> buffer_;
};

// ---- Start-ups -------------------------------------------------------------------------

struct VesdormStartCase {
    const char* model;
    uint16_t version;
    uint8_t resolution;
    uint8_t format;
};

class VesdormStart : public VesdormTest, public ::testing::WithParamInterface<VesdormStartCase> {};

TEST_P(VesdormStart, StartsWithListsAndPlansTheBoardAccepts)
{
    const VesdormStartCase c = GetParam();
    open(c.model, c.version);
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    // The stream starts as the camera object starts it after the start-up.
    ASSERT_EQ(object_->cam() == nullptr, false);
    // The later generation streams once start() is done. The first one gets bLegacyInit(3) on top
    // before the checks of the frame start below.
    if (std::string(c.model).starts_with("VESDORMV4")) {
        EXPECT_EQ(camera_->boardRegister(vd::kFpgaFrameCount), 0xFFFF);
        EXPECT_EQ(camera_->boardRegister(vd::kFpgaReady), 1);
        // This register takes the resolution index unchanged, 0 to 3.
        EXPECT_EQ(camera_->boardRegister(vd::kFpgaReadoutV4), c.resolution);
    } else {
        ASSERT_EQ(v1()->bLegacyInit(3), 0);
        EXPECT_EQ(camera_->boardRegister(vd::kFpgaDepth), c.format == kRaw12 ? 1 : 0);
    }
    EXPECT_GT(camera_->checkedStarts(), 0u);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    EXPECT_EQ(camera_->sensorRegister(vd::kSensorStandby), 0);
}

// Both generations go through all four resolutions, though not each of them in both depths. The
// first generation runs with both board versions, 0x0102 and 0x0400.
INSTANTIATE_TEST_SUITE_P(
    EveryBoard, VesdormStart,
    ::testing::Values(VesdormStartCase{"VESDORM", 0x0102, 0, kRaw8}, VesdormStartCase{"VESDORM", 0x0102, 1, kRaw12},
                      VesdormStartCase{"VESDORM", 0x0400, 1, kRaw8}, VesdormStartCase{"VESDORM", 0x0102, 2, kRaw8},
                      VesdormStartCase{"VESDORM", 0x0400, 3, kRaw12}, VesdormStartCase{"VESDORM@usb2", 0x0400, 2, kRaw12},
                      VesdormStartCase{"VESDORMV4", 0, 0, kRaw8}, VesdormStartCase{"VESDORMV4", 0, 0, kRaw12},
                      VesdormStartCase{"VESDORMV4", 0, 1, kRaw8}, VesdormStartCase{"VESDORMV4", 0, 2, kRaw12},
                      VesdormStartCase{"VESDORMV4", 0x0420, 3, kRaw8}));

TEST_F(VesdormTest, TheDeviceDataListsHaveTheirSizes)
{
    open("VESDORMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    std::vector<size_t> sizes;
    for (const auto& list : bulkRequests())
        sizes.push_back(list.size());
    // List A, the second list, the mode list, the window, the transfer plan
    // and line length on the way, the main list and the post list.
    const std::vector<size_t> lists = {11, 7, 25, 145, 6};
    // Looks for the five sizes as an ordered subsequence. next moves on when the wanted size comes
    // up, so requests in between, such as the window, do no harm, while a missing or misplaced
    // list leaves next short of 5.
    size_t next = 0;
    for (size_t n : sizes) {
        if (next < lists.size() && n == lists[next])
            ++next;
    }
    EXPECT_EQ(next, lists.size()) << ::testing::PrintToString(sizes);
}

// ---- Exposure and gain ---------------------------------------------------------------------

TEST_F(VesdormTest, FirstGenerationGainSplitsIntoDigitalAndAnalogue)
{
    open("VESDORM");
    struct Case {
        uint16_t percent;
        uint8_t digital;
        uint16_t analog;
    };
    // The codes fit 2 to the power of digital times 2048 / (2048 - analog). For 3000 percent that
    // is 2 * 15, and 2048 - 2048 / 15 is 1911 after the cut. 20000 gives the same codes as 16000,
    // so the gain is capped. Beginning at the top makes the next case prove that both parts are
    // set back to 0.
    for (const Case c : {Case{16000, 3, 1945}, Case{100, 0, 0}, Case{20000, 3, 1945}, Case{3000, 1, 1911},
                         Case{200, 0, 1024}}) {
        ASSERT_EQ(v1()->bSetExpoGain(c.percent), 0);
        EXPECT_EQ(camera_->sensorRegister(vd::kSensorDigitalGain), c.digital) << c.percent;
        EXPECT_EQ(sensorWord(vd::kSensorGainLow, 2), c.analog) << c.percent;
        EXPECT_EQ(camera_->sensorRegister(vd::kSensorHold), 0);
    }
}

TEST_F(VesdormTest, FirstGenerationExposureLengthensTheFrameAndSwitchesToLongMode)
{
    open("VESDORM");
    params_->resolution_ = 1;   // 2x2: frame 2808 / 2 + 100 = 1504 lines
    v1()->bSetSpeed(1, true);   // 1950 clocks at 60 per microsecond
    // The whole table rests on this line length: at 60 clocks per microsecond a line lasts 1950 /
    // 60 = 32.5 us, so 1000 lines are 32500 us.
    ASSERT_EQ(v1()->GetLineLength(), 1950u);
    struct Case {
        uint32_t us;
        uint32_t shutter, frame;
        uint8_t longLow, longHigh;
    };
    const auto us = [](uint64_t lines) { return uint32_t(lines * 1950 / 60); };
    // The shutter is the frame length less the exposure: 1504 - 1000 = 504. 0 us still exposes
    // 1504 - 1500 = 4 lines. 3000 lines do not fit, so the frame grows to 3008 and the shutter
    // stays at 8. For 100000 lines the long mode takes over with a frame of 100 lines and 0x03E7 =
    // 999 in the two long registers, which fits 1000 such frames less one.
    for (const Case c : {Case{0, 1500, 1504, 0, 0}, Case{us(1000), 504, 1504, 0, 0}, Case{us(3000), 8, 3008, 0, 0},
                         Case{us(100000), 8, 100, 0xE7, 3}}) {
        ASSERT_EQ(v1()->bSetExpoTime(c.us, 0), 0);
        EXPECT_EQ(sensorWord(vd::kSensorShutterLow, 2), c.shutter) << c.us;
        // The frame length spans three registers where the shutter has two, hence the different
        // byte counts.
        EXPECT_EQ(sensorWord(vd::kSensorFrameLength, 3), c.frame) << c.us;
        EXPECT_EQ(camera_->sensorRegister(vd::kSensorLongLow), c.longLow) << c.us;
        EXPECT_EQ(camera_->sensorRegister(vd::kSensorLongHigh), c.longHigh) << c.us;
    }
}

TEST_F(VesdormTest, FourthGenerationSendsExposureAndGainAsOneRequestEach)
{
    open("VESDORMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    ASSERT_NE(params_->pipe8(), nullptr);

    camera_->clearLog();
    ASSERT_EQ(v4()->bSetExpoTime(10000, 0), 0);
    auto requests = bulkRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Sensor and FPGA records share this request, with the hold set at index 2 before the frame
    // length at index 6. Split over two requests, a frame could run with only one part of the new
    // exposure.
    ASSERT_EQ(requests[0].size(), 8u);
    EXPECT_EQ(requests[0][2], sensorRecord(vd::kSensorHold, 1));
    EXPECT_EQ(requests[0][6].target, vd::kTargetFpga);
    EXPECT_EQ(requests[0][6].reg, vd::kFpgaFrameLengthHigh);

    // Unity gain in high conversion gain is programmed as twice the gain.
    params_->setImageFlags(kPlCg0, kPlCg0);
    camera_->clearLog();
    ASSERT_EQ(v4()->bSetExpoGain(100), 0);
    requests = bulkRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The hold is set first and released last, so that the low and high byte take effect as one
    // value, 0x0400.
    EXPECT_EQ(requests[0], (std::vector<HwBulkRecord>{sensorRecord(vd::kSensorHold, 1),
                                                      sensorRecord(vd::kSensorGainLow, 0x00),
                                                      sensorRecord(vd::kSensorGainHigh, 0x04),
                                                      sensorRecord(vd::kSensorHold, 0)}));
}

TEST_F(VesdormTest, BlackLevelInTheUnitsOfEachDepth)
{
    open("VESDORM");
    // The board takes the depth its start-up programmed.
    ASSERT_EQ(start(1, kRaw12), 0);
    // A 12-bit level is divided by 16, so 496 becomes 31, while the 8-bit level 31 is multiplied
    // by 4 to give 124. The same register value thus stands for different levels in the two
    // depths.
    ASSERT_EQ(v1()->bSetBlackLevel(496), 0);
    EXPECT_EQ(camera_->sensorRegister(vd::kSensorBlackLevel), 31);
    ASSERT_EQ(start(1, kRaw8), 0);
    ASSERT_EQ(v1()->bSetBlackLevel(31), 0);
    EXPECT_EQ(camera_->sensorRegister(vd::kSensorBlackLevel), 124);
}

// ---- Windows -----------------------------------------------------------------------------------

TEST_F(VesdormTest, FirstGenerationRealRoiByMode)
{
    open("VESDORM");
    struct Case {
        uint8_t resolution;
        CamRect in, out;
    };
    // An all-zero rectangle yields the whole picture. Other edges go outward by steps that depend
    // on the resolution: 100 columns become 120 at resolution 1, 1000 rows become 1080 at
    // resolution 0, and at resolution 2 the small window 3..13 by 1..3 becomes just 0..16 by 0..4.
    for (const Case c : {Case{1, {0, 0, 100, 64}, {0, 0, 120, 64}}, Case{0, {0, 0, 240, 1000}, {0, 0, 240, 1080}},
                         Case{1, {0, 0, 0, 0}, {0, 0, 4128, 2808}}, Case{2, {3, 1, 13, 3}, {0, 0, 16, 4}}}) {
        params_->resolution_ = c.resolution;
        CamRect out{};
        v1()->RealRoi(&out, c.in);
        EXPECT_EQ(out, c.out) << int(c.resolution);
    }
    // Triggered frames are whole frames.
    v1()->setTriggerMode(1);
    // Filled with other numbers first, so that the zero result shows RealRoi wrote it. The 240 by
    // 64 window asked for is dropped in this mode.
    CamRect out{1, 2, 3, 4};
    v1()->RealRoi(&out, {0, 0, 240, 64});
    EXPECT_EQ(out, CamRect{});
}

TEST_F(VesdormTest, OlderBoardsSendTheWideCropInRowPairs)
{
    open("VESDORM", 0x0102);
    ASSERT_EQ(start(2, kRaw8), 0);
    v1()->bSetRoi({0, 0, 2048, 1080});
    // Two rows of 2048 bytes go as one of 4096, which halves the 1080 rows to 540. With 8 blocks
    // to such a row the plan has 4320 blocks, and 4320 * 512 bytes are exactly the 2048 * 1080 of
    // the picture.
    const vd::RowPlan plan = vd::rowPlan(2 * 2048, 540, false, false);
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegTransferRest), plan.r << 8 | plan.q);
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegTransferLow), plan.blocks);
    EXPECT_EQ(plan.blocks, 8u * 540);
}

TEST_F(VesdormTest, FourthGenerationWindowMatchesTheCrop)
{
    open("VESDORMV4");
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(0, kRaw12), 0);
    CamRect r{};
    v4()->RealRoi(&r, {100, 50, 300, 90});
    // Left goes down from 100 to 96 and right up from 300 to 304, a width of 208. The 40 rows from
    // 50 to 90 are too few, so from the aligned top of 48 the bottom moves to 112 for a height of
    // 64.
    EXPECT_EQ(r, (CamRect{96, 48, 304, 112}));
    v4()->bSetRoi(r);
    EXPECT_EQ(v4()->roiWidth(), 208u);
    // Starts continuous frames again after the window change, so the board checks a frame start
    // with the new window.
    v4()->bSoftTrigger(0xFFFF);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    FrontBuffer node;
    ASSERT_EQ(grabOne(208, 64, node), 1);
    EXPECT_EQ(node.info.flag & 3u, 3u);
}

// ---- Frames and triggers -----------------------------------------------------------------------

struct TrailerCase {
    uint16_t version;
    // Bytes the board sends after the image. Their number depends on the board version.
    uint32_t trailer;
};

class VesdormTrailer : public VesdormTest, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(VesdormTrailer, FirstGenerationStreamsWithTheTrailerOfItsVersion)
{
    const TrailerCase c = GetParam();
    open("VESDORM", c.version);
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(3, kRaw8), 0);
    v1()->bSetRoi({0, 0, 1360, 720});
    // Comes after the window, so the stream starts with the cropped size already set.
    ASSERT_EQ(v1()->bLegacyInit(3), 0);
    ASSERT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    // The image is 1360 * 720 = 979200 bytes in 8 bits. The transfer is longer by the trailer, so
    // the reader has to allow for both.
    EXPECT_EQ(camera_->frameBytes(), 1360u * 720 + c.trailer);

    const sim::SceneSettings scene = camera_->sceneSettings();
    std::vector<uint8_t> expected(scene.imageBytes());
    for (int i = 0; i < 2; ++i) {
        const uint64_t frameNumber = camera_->framesSent();
        FrontBuffer node;
        ASSERT_EQ(grabOne(1360, 720, node), 1);
        EXPECT_EQ(node.trailer, c.trailer);
        sim::renderScene(scene, frameNumber, expected);
        ASSERT_EQ(std::memcmp(node.data, expected.data(), expected.size()), 0) << "frame " << frameNumber;
        // With the long trailer the reader fills in the sequence number and sets both low flag
        // bits. With the short one it leaves them clear, so the test does not look at seq.
        if (c.trailer == vd::kTrailerLong) {
            EXPECT_EQ(node.info.flag & 3u, 3u);
            EXPECT_EQ(node.info.seq, uint32_t(frameNumber));
        } else {
            EXPECT_EQ(node.info.flag & 3u, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBoards, VesdormTrailer,
                         ::testing::Values(TrailerCase{0x0102, vd::kTrailerShort},
                                           TrailerCase{0x0400, vd::kTrailerLong}));

TEST_F(VesdormTest, FirstGenerationTakesOneFramePerTriggerAndZeroOnlyStops)
{
    open("VESDORM", 0x0400);
    camera_->setPacing(sim::Pacing::Free);
    v1()->setTriggerMode(1);
    ASSERT_EQ(start(3, kRaw8), 0);
    ASSERT_EQ(v1()->bLegacyInit(3), 0);
    EXPECT_EQ(camera_->framesSent(), 0u);   // no start-up before a trigger

    // A count of 3 brings one frame just as 1 does, which the frame count below proves for both.
    for (uint16_t count : {1, 3}) {
        const uint64_t before = camera_->framesSent();
        ASSERT_EQ(v1()->bSoftTrigger(count), 0);
        FrontBuffer node;
        // No window is set here. Triggered frames are whole frames, 1360 by 720 at resolution 3.
        ASSERT_EQ(grabOne(1360, 720, node), 1);
        // The frame reader stopped the stream after its frame.
        EXPECT_EQ(camera_->framesSent(), before + 1);
    }
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());

    camera_->clearLog();
    ASSERT_EQ(v1()->bSoftTrigger(0), 0);
    // Requests that stop the stream may appear in the log. What must be missing is request 0x01
    // with the value 3, which starts it, and the start-up's request 0xDA.
    for (const auto& r : camera_->requests()) {
        EXPECT_FALSE(r.setup.request == 0x01 && r.setup.value == 3) << "trigger 0 restarted the stream";
        EXPECT_NE(r.setup.request, 0xDA) << "trigger 0 ran the start-up";
    }
}

TEST_F(VesdormTest, ATriggerRightAfterAFrameIsNotUndoneByItsStop)
{
    open("VESDORM", 0x0400);
    camera_->setPacing(sim::Pacing::Free);
    v1()->setTriggerMode(1);
    ASSERT_EQ(start(3, kRaw8), 0);
    // Two triggers before the reader takes the first frame: the stop after
    // the first frame must leave the second restart running.
    ASSERT_EQ(v1()->bSoftTrigger(1), 0);
    ASSERT_EQ(v1()->bSoftTrigger(1), 0);
    FrontBuffer node;
    ASSERT_EQ(grabOne(1360, 720, node), 1);
    // Had the stop after the first frame ended the second trigger as well, this read would find no
    // frame.
    ASSERT_EQ(grabOne(1360, 720, node), 1);
}

TEST_F(VesdormTest, FourthGenerationTriggerCountsFrames)
{
    open("VESDORMV4");
    camera_->setPacing(sim::Pacing::Free);
    v4()->setTriggerMode(1);
    ASSERT_EQ(start(3, kRaw8), 0);
    v4()->bSetRoi({0, 0, 1360, 720});
    // Start and window change in trigger mode must leave the count at 0, or frames would come
    // before the trigger.
    EXPECT_EQ(camera_->boardRegister(vd::kFpgaFrameCount), 0);
    // Unlike in the first generation the count is honoured: one call brings three frames, and the
    // total below shows that no fourth one follows.
    ASSERT_EQ(v4()->bSoftTrigger(3), 0);
    FrontBuffer node;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(grabOne(1360, 720, node), 1);
    EXPECT_EQ(camera_->framesSent(), 3u);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

// ---- Temperature, cooler, heater, fan, LED -------------------------------------------------------

TEST_F(VesdormTest, TemperatureKeepsTheLatchedReading)
{
    for (const char* model : {"VESDORM", "VESDORMV4"}) {
        open(model);
        // The generations keep the reading in different registers, so the test has to write the
        // one that belongs to the model it opened.
        const uint16_t reg = std::string(model) == "VESDORM" ? vd::kFpgaTemperatureV1 : vd::kFpgaTemperatureV4;
        camera_->setBoardRegister(reg, 250);
        int16_t t = 0;
        EXPECT_EQ(object_->cam()->GetSensorTemperature(&t), 0) << model;
        EXPECT_EQ(t, 250) << model;
        // Stored as 0xF555, which has to be read back as a signed number. The read itself
        // succeeds, yet this value must be reported as a failure.
        camera_->setBoardRegister(reg, uint16_t(-2731));
        EXPECT_EQ(object_->cam()->GetSensorTemperature(&t), E_FAIL) << model;
        // Now the control request itself stalls, so the failure comes from the transfer and not
        // from the value.
        camera_->addControlFault({0x0A, sim::ControlFault::Kind::Stall, 0, -1});
        EXPECT_EQ(object_->cam()->GetSensorTemperature(&t), E_FAIL) << model;
        // The next pass attaches a new camera, so this one is closed, and its pending fault does
        // not carry over.
        handle_->close();
        handle_ = nullptr;
    }
}

TEST_F(VesdormTest, CoolerHeaterFanAndLedReachTheirRegisters)
{
    open("VESDORMV4", 0x0420);
    CVESDORMV4* cam = v4();
    EXPECT_EQ(cam->bSetTec(1), 0);
    // Switching the cooler on writes 48 here besides the enable in 0x4200. The first generation
    // has the same pair at 0xA000 and 0x2700.
    EXPECT_EQ(camera_->boardRegister(0x4800), 48);
    EXPECT_EQ(camera_->boardRegister(0x4200), 1);
    EXPECT_EQ(cam->bSetTecTarget(-100), 0);
    // A negative target goes out in two's complement, -100 as 0xFF9C.
    EXPECT_EQ(camera_->boardRegister(0x4300), uint16_t(-100));
    // Level 4 sends 0 and still enables.
    EXPECT_EQ(cam->bSetHeat(4), 0);
    EXPECT_EQ(camera_->boardRegister(0x4E00), 0);
    EXPECT_EQ(camera_->boardRegister(0x4D00), 1);
    EXPECT_EQ(cam->bSetHeat(2), 0);
    EXPECT_EQ(camera_->boardRegister(0x4E00), 250);
    // Fan 0 takes the cooler with it.
    EXPECT_EQ(cam->bSetFanSpeed(0), 0);
    EXPECT_EQ(camera_->boardRegister(0x4500), 0);
    // The cooler has been on since bSetTec(1), so the 0 here can only come from the fan call.
    EXPECT_EQ(camera_->boardRegister(0x4200), 0);
    EXPECT_EQ(cam->bSetLedState(0, 1, 0), 0);
    EXPECT_EQ(camera_->boardRegister(vd::kFpgaLed), 1);
    EXPECT_EQ(cam->bSetLedState(0, 2, 0), E_NOTIMPL);
    // The taillight shares its register with the LED state, so this call clears the 1 that
    // bSetLedState left there.
    EXPECT_EQ(cam->bSetTaillight(0), 0);
    EXPECT_EQ(camera_->boardRegister(vd::kFpgaLed), 0);
    EXPECT_EQ(cam->GetFeatures() & 16u, 16u);

    handle_->close();
    handle_ = nullptr;
    // Same model with a lower board version. Feature bit 16 and the taillight go together: both
    // are there with 0x0420 and both are missing with 0x0410.
    open("VESDORMV4", 0x0410);
    EXPECT_EQ(v4()->bSetTaillight(1), E_NOTIMPL);
    EXPECT_EQ(v4()->GetFeatures() & 16u, 0u);

    handle_->close();
    handle_ = nullptr;
    open("VESDORM");
    EXPECT_EQ(v1()->bSetTaillight(1), E_NOTIMPL);
    EXPECT_EQ(v1()->bSetHeat(3), 0);
    // The first generation has its own heater register, and level 3 puts 150 there. The later one
    // uses 0x4E00.
    EXPECT_EQ(camera_->boardRegister(0x4700), 150);
    EXPECT_EQ(v1()->bSetTec(1), 0);
    EXPECT_EQ(camera_->boardRegister(0xA000), 48);
    EXPECT_EQ(camera_->boardRegister(0x2700), 1);
}

}  // namespace
}  // namespace pharnox::testing
