// The TAMRIK V5 models against the simulated V5 board: open, the start-up
// and readout of every resolution and depth (checked by the board at each
// frame start), exposure, gain and frame-buffer layout as bulk records,
// window alignment, frames with their trailer, the mode change that keeps
// the region, and frame counts with the long-exposure rule.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/pl_pipe.h"
#include "sim/usb/scene.h"
#include "tests/usb/models/usb_model_fixture.h"
#include "usb/impl_usb.h"
#include "usb/models/tamrik_v5.h"
#include "usb/wire/tamrik_v5.h"

namespace pharnox::testing {
namespace {

namespace tv5 = usb::wire::tamrik_v5;

// Drives the colour and mono cameras through the calls the camera object makes, then reads the
// simulated board's registers, request log and fault list to see what arrived. A test opens a
// camera first, sets depth, resolution or trigger mode, and starts the stream where the call under
// test needs one. The log is cleared just before that call wherever old requests would confuse the
// check. Bulk requests are compared record by record with values built here, and expected images
// are rendered from the scene the board itself reports.
constexpr HwBulkRecord board(uint16_t reg, uint16_t value) { return {tv5::kTargetBoard, reg, value}; }

// Keeps the typed device pointer beside the fixture's object_, params_ and camera_. device_
// belongs to the camera object that openCamera built, so it must not be used once that object is
// closed.
class TamrikV5Test : public UsbModelTest {
protected:
    void open(const char* simModel)
    {
        openCamera(simModel);
        // An ASSERT inside openCamera returns from openCamera alone, so this function goes on
        // after a failed open and must test the pointer before it takes the model from it.
        if (object_ != nullptr)
            device_ = model<CTamrikV5>();
    }
    std::vector<std::string> faults() const { return camera_->programmingFaults(); }

    CTamrikV5* device_ = nullptr;
};

TEST_F(TamrikV5Test, OpensOnItsChipIdAndKeepsTheVersionReadAtOpen)
{
    open("TAMRIKMV5");
    EXPECT_EQ(object_->openStatus(), 0);
    uint16_t version = 0;
    // The open itself sends requests. Without emptying the log here, the check for no requests
    // would fail on those.
    camera_->clearLog();
    EXPECT_EQ(device_->GetFpgaVersion(&version), 0);
    EXPECT_EQ(version, camera_->profile().version);
    EXPECT_TRUE(camera_->requests().empty());   // no read: the word of the open
    // The ids must be in the registry with a factory bound, which the fixture's constructor does
    // through bindUsbModelFactories.
    for (uint16_t pid : {0x11E4, 0x11E5, 0x11E8, 0x11E9})
        EXPECT_NE(modelRegistry().findByProductId(pid)->factory, nullptr) << std::hex << pid;
}

// ---- Start-up ---------------------------------------------------------------------

struct V5StartCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    // Depends on the depth as well as the resolution: resolution 0 expects 3 in 8 bits but 0 in 12
    // bits.
    uint16_t readoutMode;
    uint16_t lineLength;   // at the descriptor's default speed
};

class TamrikV5Start : public TamrikV5Test, public ::testing::WithParamInterface<V5StartCase> {};

TEST_P(TamrikV5Start, ProgramsAReadoutTheBoardAccepts)
{
    const V5StartCase c = GetParam();
    open(c.model);
    camera_->clearLog();
    ASSERT_EQ(start(c.resolution, c.format), 0);

    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    // An empty fault list proves nothing unless the board has checked a frame start, so at least
    // one check must have run.
    EXPECT_GT(camera_->checkedStarts(), 0u);
    const PharnoxResolution& r = entry_->v2.res[c.resolution];
    EXPECT_EQ(camera_->boardRegister(tv5::kRegReadout), c.readoutMode);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegDepth), c.format == kRaw12 ? 1 : 0);
    // The width register counts groups of four pixels while the height register counts rows, so a
    // width of 5440 is held as 1360.
    EXPECT_EQ(camera_->boardRegister(tv5::kRegWindowWidth) * 4u, r.width);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegWindowHeight), r.height);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegLineLength), c.lineLength);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegReady), 1);
    // 0xFFFF lets frames run on without a trigger. The trigger-mode test further down finds 0 here
    // after a start.
    EXPECT_EQ(camera_->boardRegister(tv5::kRegFrameCount), 0xFFFF);

    // The start list is one request: the colour list has 47 records, the
    // mono one sets the frame count last.
    const auto requests = bulkRequests();
    ASSERT_FALSE(requests.empty());
    const bool mono = std::string(c.model).starts_with("TAMRIKMV5");
    const auto& list = requests.front();
    // The exact size makes a dropped or added record fail at once, and keeps the indices below
    // inside the list.
    ASSERT_EQ(list.size(), mono ? 48u : 47u);
    // The count goes to 0 ahead of the other records, so no frames are asked for while the set-up
    // is half written.
    EXPECT_EQ(list[0], board(tv5::kRegFrameCount, 0));
    EXPECT_EQ(list[1], board(0x1000, 0x5837));
    EXPECT_EQ(list[27], board(0x1006, 0x5E01));
    EXPECT_EQ(list[46], board(0x1000, 0x0111));
    // The mono camera gets the record that allows frames after the 47 others. The colour list has
    // no such closing record.
    if (mono) {
        EXPECT_EQ(list[47], board(tv5::kRegFrameCount, 0xFFFF));
    }
}

// The link changes the line length far more than the depth does: at resolution 0 in 8 bits the
// table has 732 without and 7200 with @usb2. The readout mode is 3 in both.
INSTANTIATE_TEST_SUITE_P(
    EveryResolutionAndDepth, TamrikV5Start,
    ::testing::Values(V5StartCase{"TAMRIKCV5", 0, kRaw8, 3, 32 + 700}, V5StartCase{"TAMRIKCV5", 0, kRaw12, 0, 32 + 1500},
                      V5StartCase{"TAMRIKCV5", 1, kRaw8, 3, 480}, V5StartCase{"TAMRIKMV5", 1, kRaw12, 3, 1050},
                      V5StartCase{"TAMRIKMV5", 2, kRaw8, 1, 300}, V5StartCase{"TAMRIKMV5", 3, kRaw12, 2, 200},
                      V5StartCase{"TAMRIKCV5@usb2", 2, kRaw12, 1, 4800},
                      V5StartCase{"TAMRIKMV5@usb2", 0, kRaw8, 3, 7200}));

// ---- Exposure, gain, layout, window ---------------------------------------------------

TEST_F(TamrikV5Test, ExposureInLinesOfTheLineLengthWithTheMinimumOfEachResolution)
{
    open("TAMRIKCV5");
    struct Case {
        uint8_t resolution;
        uint32_t us;
        uint16_t startLine;
        uint32_t frameLength;
    };
    // Resolution 0 before any window: line length 2320 and window height
    // 3728, so 1000 us are 21 lines of a 3808-line frame. The others are
    // programmed first (line length 480 at resolution 1, 200 at 3).
    for (const Case c : {Case{0, 1000, 3787, 3808}, Case{1, 1, 2232, 2240}, Case{3, 1, 3740, 3744},
                         Case{1, 1000000, 15, 102083 + 15}}) {
        // Resolution 0 has to come first and without a start. A start programs a new line length,
        // and the expected 21 lines hold for the 2320 clocks in force before it.
        if (c.resolution != 0) {
            ASSERT_EQ(start(c.resolution, kRaw8), 0);
        }
        camera_->clearLog();
        ASSERT_EQ(device_->bSetExpoTime(c.us, 0), 0);
        const auto requests = bulkRequests();
        // One request has to carry start line and frame length together, or a frame could begin
        // with a new value beside an old one.
        ASSERT_EQ(requests.size(), 1u);
        // These records to 0x1000 hold a register number in the upper byte and its data in the
        // lower, so the start line takes two of them: 3787 is 0x0ECB and goes out as 0x0BCB and
        // 0x0C0E. The frame length has two board registers of 16 bits: 102098 is 0x18ED2, thus 1
        // and 0x8ED2.
        EXPECT_EQ(requests[0],
                  (std::vector<HwBulkRecord>{board(0x1000, uint16_t(0x0B00 | (c.startLine & 0xFF))),
                                             board(0x1000, uint16_t(0x0C00 | c.startLine >> 8)),
                                             board(tv5::kRegFrameLengthHigh, uint16_t(c.frameLength >> 16)),
                                             board(tv5::kRegFrameLengthLow, uint16_t(c.frameLength))}))
            << c.resolution << ", " << c.us;
    }

    camera_->clearLog();
    ASSERT_EQ(device_->bSetExpoGain(200), 0);
    const auto requests = bulkRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The gain code for 200 percent is 0x0400, split like the start line with the low byte first.
    EXPECT_EQ(requests[0], (std::vector<HwBulkRecord>{board(0x1000, 0x0900), board(0x1000, 0x0A04)}));
}

TEST_F(TamrikV5Test, FrameBufferLayoutFollowsTheWindowDepthAndRealTime)
{
    open("TAMRIKCV5");
    ASSERT_EQ(start(0, kRaw8), 0);
    struct Case {
        uint8_t format;
        uint8_t realTime;
        // How many frames the board's buffer is laid out for. 12-bit samples take two bytes each,
        // so fewer frames fit, and the real-time flag brings the number to 0.
        uint16_t slots;
    };
    for (const Case c : {Case{kRaw8, 0, 24}, Case{kRaw12, 0, 11}, Case{kRaw8, 1, 0}}) {
        // The device takes the depth as a pixel-format change brings it.
        params_->pixelFormat_ = c.format;
        device_->bApplyMode(c.format == kRaw12);
        device_->setRealTimeFlag(c.realTime);
        // The speed is set to the value it already has. What counts is that the call comes after
        // the depth and the flag, since the layout is read right after it.
        ASSERT_EQ(device_->bSetSpeed(params_->speed_, true), 0);
        EXPECT_EQ(camera_->boardRegister(usb::wire::kRegBufferSlots), c.slots);
    }
    // The last case left the real-time flag set and the slots at 0, so the normal 8-bit state is
    // put back before the sizes are checked.
    params_->pixelFormat_ = kRaw8;
    device_->bApplyMode(false);
    device_->setRealTimeFlag(0);
    ASSERT_EQ(device_->bSetSpeed(params_->speed_, true), 0);
    // 5440 x 3648 bytes and 4096 more per slot; 1240324 transfer units.
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegTransferRest), 0x0400);
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegTransferLow), 0x4BB4);
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegTransferHigh), 0);
    // 19849216 is 0x12EE000. The low register takes 0xE000 with the three lowest bits cleared, the
    // high one 0x012E.
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegBufferSlotBytes), 19849216 & 0xFFF8);
    EXPECT_EQ(camera_->boardRegister(usb::wire::kRegBufferSlotBytesHigh), 19849216 >> 16);
}

TEST_F(TamrikV5Test, RealRoiAlignsAndWidensAtEveryResolution)
{
    open("TAMRIKCV5");
    struct Case {
        uint8_t resolution;
        CamRect in, out;
    };
    // An all-zero rectangle stands for the whole resolution. Edges move outward, so 17..500
    // becomes 16..512 and 5..99 becomes 4..100. A window below 256 by 32 is widened, and at the
    // far edge it grows to the left and up: 1800..1824 becomes 1568..1824, and 1210..1216 becomes
    // 1184..1216.
    for (const Case c : {Case{2, {0, 0, 0, 0}, {0, 0, 2736, 1824}}, Case{2, {8, 0, 100, 10}, {0, 0, 256, 32}},
                         Case{0, {0, 0, 0, 0}, {0, 0, 5440, 3648}}, Case{3, {1800, 1210, 1824, 1216}, {1568, 1184, 1824, 1216}},
                         Case{1, {17, 5, 500, 99}, {16, 4, 512, 100}}}) {
        // RealRoi goes by the resolution in params_, so setting that field is enough and no stream
        // has to run.
        params_->resolution_ = c.resolution;
        CamRect out{};
        device_->RealRoi(&out, c.in);
        EXPECT_EQ(out, c.out) << int(c.resolution);
    }
}

// ---- Frames -----------------------------------------------------------------------------

struct V5FrameCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    CamRect window;   // all zero: the whole resolution
};

class TamrikV5Frames : public TamrikV5Test, public ::testing::WithParamInterface<V5FrameCase> {};

TEST_P(TamrikV5Frames, FramesCarryTheWindowAndTheTrailersSequence)
{
    const V5FrameCase c = GetParam();
    open(c.model);
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    // The start programs the whole resolution, so the window can come only after it. It is passed
    // on without RealRoi, which means the windows in the table must be aligned already.
    if (c.window != CamRect{})
        device_->bSetRoi(c.window);
    ASSERT_TRUE(faults().empty()) << ::testing::PrintToString(faults());

    const PharnoxResolution& r = entry_->v2.res[c.resolution];
    const uint32_t width = c.window != CamRect{} ? uint32_t(c.window.right - c.window.left) : r.width;
    const uint32_t height = c.window != CamRect{} ? uint32_t(c.window.bottom - c.window.top) : r.height;
    // Taken after the window is set, because the expected image is rendered from these settings.
    const sim::SceneSettings scene = camera_->sceneSettings();
    ASSERT_EQ(scene.width, width);
    ASSERT_EQ(scene.height, height);
    ASSERT_EQ(scene.wideSamples, c.format == kRaw12);

    std::vector<uint8_t> buffer;
    std::vector<uint8_t> expected(scene.imageBytes());
    uint32_t lastSeq = 0;
    for (int i = 0; i < 3; ++i) {
        // The number of frames already sent is also the number of the next one, counting from 0.
        // It is read before the grab so that image and sequence number can be matched to the frame
        // the grab returns.
        const uint64_t frameNumber = camera_->framesSent();
        FrontBuffer node;
        ASSERT_EQ(grab(buffer, node, width, height), 1);
        EXPECT_EQ(node.trailer, tv5::kTrailerBytes);
        sim::renderScene(scene, frameNumber, expected);
        ASSERT_EQ(std::memcmp(node.data, expected.data(), expected.size()), 0) << "frame " << frameNumber;
        // Both low flag bits are set once the trailer has filled in the frame information. A read
        // that fails leaves them clear.
        EXPECT_EQ(node.info.flag & 3u, 3u);
        EXPECT_EQ(node.info.seq, uint32_t(frameNumber));
        if (i > 0) {
            EXPECT_EQ(node.info.seq, lastSeq + 1);
        }
        lastSeq = node.info.seq;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryResolutionAndDepth, TamrikV5Frames,
                         ::testing::Values(V5FrameCase{"TAMRIKCV5", 0, kRaw8, {64, 40, 64 + 320, 40 + 160}},
                                           V5FrameCase{"TAMRIKCV5", 0, kRaw12, {0, 0, 256, 64}},
                                           V5FrameCase{"TAMRIKMV5", 1, kRaw8, {16, 4, 16 + 256, 4 + 64}},
                                           V5FrameCase{"TAMRIKMV5", 2, kRaw12, {0, 0, 512, 128}},
                                           V5FrameCase{"TAMRIKCV5", 3, kRaw8, {}},
                                           V5FrameCase{"TAMRIKMV5@usb2", 3, kRaw12, {32, 32, 32 + 256, 32 + 32}}));

TEST_F(TamrikV5Test, AReadThatFailsLeavesTheFrameInformation)
{
    open("TAMRIKCV5");
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(3, kRaw8), 0);
    device_->bSetRoi({0, 0, 256, 32});
    camera_->failReads(-1, 31);
    std::vector<uint8_t> buffer(size_t(256) * 32 * 2 + kFrameTrailerRoom);
    // The node is built by hand because grab() clears it and reads at once, which leaves no moment
    // to put marker values in.
    FrontBuffer node{};
    node.buffer = node.data = buffer.data();
    node.size = uint32_t(buffer.size());
    params_->InitFrameNode(&node);
    // The markers go in after InitFrameNode, so a change in them can come from nothing but the
    // failing read.
    node.info.seq = 77;
    node.info.ts = 99;
    node.info.flag = 0;
    // 1 means a frame was delivered, so every other result counts as a failure here.
    EXPECT_NE(params_->DevGrabFrame(&node, 256, 32, nullptr), 1);
    EXPECT_EQ(node.info.flag, 0u);
    EXPECT_EQ(node.info.seq, 77u);
    EXPECT_EQ(node.info.ts, 99u);
    camera_->failReads(0, 0);
}

TEST_F(TamrikV5Test, AModeChangeKeepsTheRegion)
{
    open("TAMRIKCV5");
    camera_->setPacing(sim::Pacing::Free);
    ASSERT_EQ(start(1, kRaw8), 0);
    device_->bSetRoi({512, 256, 512 + 1024, 256 + 512});
    params_->pixelFormat_ = kRaw12;
    device_->bApplyMode(true);
    EXPECT_EQ(device_->windowWidth(), 1024);
    EXPECT_EQ(device_->windowHeight(), 512);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegWindowWidth) * 4, 1024);
    // The left register counts groups of four pixels like the width, after 100 columns are added:
    // (512 + 100) / 4 = 153.
    EXPECT_EQ(camera_->boardRegister(tv5::kRegWindowLeft), (512 + 100) / 4);
    // Streaming again at the new depth: the board finds nothing wrong.
    device_->bSoftTrigger(0xFFFF);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    const sim::SceneSettings scene = camera_->sceneSettings();
    EXPECT_EQ(scene.width, 1024u);
    EXPECT_EQ(scene.height, 512u);
    EXPECT_TRUE(scene.wideSamples);
}

// ---- Frame counts and triggers ------------------------------------------------------------

TEST_F(TamrikV5Test, TheMonoStartInATriggerModeLeavesTheFrameCountAtZero)
{
    open("TAMRIKMV5");
    camera_->setPacing(sim::Pacing::Free);
    // Trigger mode has to be set before the start, because the start list depends on it: its
    // closing record then holds 0 instead of 0xFFFF.
    device_->setTriggerMode(1);
    ASSERT_EQ(start(3, kRaw8), 0);
    device_->bSetRoi({0, 0, 256, 32});
    // Setting the window may add requests after the start, so the start list is taken from the
    // front of the log.
    EXPECT_EQ(bulkRequests().front().back(), board(tv5::kRegFrameCount, 0));
    EXPECT_EQ(camera_->boardRegister(tv5::kRegFrameCount), 0);
    EXPECT_EQ(camera_->framesSent(), 0u);

    ASSERT_EQ(device_->bSoftTrigger(3), 0);
    std::vector<uint8_t> buffer;
    FrontBuffer node;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(grab(buffer, node, 256, 32), 1);
    EXPECT_EQ(camera_->framesSent(), 3u);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(TamrikV5Test, LongExposuresTakeSingleTriggersOnly)
{
    open("TAMRIKMV5");
    device_->setTriggerMode(1);
    ASSERT_EQ(start(1, kRaw8), 0);
    ASSERT_NE(params_->pipe8(), nullptr);
    // Written straight into the pipeline's parameters instead of through bSetExpoTime, since the
    // trigger call judges the exposure by this value.
    params_->pipe8()->param.ExpoTime = 6000000;

    camera_->clearLog();
    // The refusal has to come before anything is sent. The empty log shows that the board was left
    // as it was.
    EXPECT_EQ(device_->bSoftTrigger(3), E_INVALIDARG);
    EXPECT_TRUE(camera_->requests().empty());
    // 0xFFFE is the largest finite count, next to 0xFFFF for continuous frames, and is refused
    // just as 3 is.
    EXPECT_EQ(device_->bSoftTrigger(0xFFFE), E_INVALIDARG);

    // A single frame is accepted, and the long mode then shows in the device, on the board and in
    // the sensor alike.
    EXPECT_EQ(device_->bSoftTrigger(1), 0);
    EXPECT_TRUE(device_->longExposure());
    EXPECT_EQ(camera_->boardRegister(tv5::kRegLongExposure), 1);
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x08), 1);

    // Stop and continuous requests are carried out and leave the mode.
    EXPECT_EQ(device_->bSoftTrigger(0), 0);
    EXPECT_FALSE(device_->longExposure());
    EXPECT_EQ(camera_->boardRegister(tv5::kRegLongExposure), 0);
    EXPECT_EQ(camera_->boardRegister(tv5::kRegFrameCount), 0);
}

TEST_F(TamrikV5Test, FanTemperatureAndBlackLevel)
{
    open("TAMRIKCV5");
    int16_t t = 0;
    EXPECT_EQ(device_->GetSensorTemperature(&t), 0);
    EXPECT_EQ(t, 250);
    camera_->clearLog();
    EXPECT_EQ(device_->bSetFanSpeed(1), 0);
    EXPECT_EQ(device_->bSetFanSpeed(0), 0);
    // The two calls make three writes, each with the value 0. What tells on from off is the
    // register written, not the value.
    EXPECT_EQ(boardWrites(), (std::vector<std::pair<uint16_t, uint16_t>>{
                                 {tv5::kRegFanOn, 0}, {tv5::kRegFan, 0}, {tv5::kRegFanOff, 0}}));
    params_->pixelFormat_ = kRaw8;
    EXPECT_EQ(device_->bSetBlackLevel(31), 0);
    // In 8-bit mode the sensor gets four times the level: 31 * 4 = 124.
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x45), 124);
}

}  // namespace
}  // namespace pharnox::testing
