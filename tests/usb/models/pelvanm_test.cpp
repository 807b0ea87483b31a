// The PEL group's shared mechanisms (burst counter, software trigger, trigger
// modes, global reset) and the PELVANM models against their simulated
// boards: gain and window programming, the still switch, streaming at every
// resolution and triggered bursts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/usb/scene.h"
#include "tests/usb/models/pel_fixture.h"
#include "usb/models/pelvanm.h"
#include "usb/models/vesdorm.h"

namespace pharnox::testing {
namespace {

// Checks the PEL models' trigger control, gain, windows and streaming by calling the model object
// and then looking at the simulated board. Most tests open a camera, start a resolution, clear the
// log and make one call, so that the writes found belong to that call alone. lastWrite() gives -1
// for a register not written since, which is how a test shows that a path was not taken. Some
// tests set the fields of params_ directly to reach a state without the writes that normally go
// with it. PELVANM needs bLegacyInit() after the start before its frames are read, PELVANMV4 does
// not.
class PelvanmTest : public PelTest {
protected:
    CPelvanmBase* pv() const { return model<CPelvanmBase>(); }
    uint32_t sonyWord(uint16_t low) const
    {
        // The sensor's multi-byte values lie low byte first: the byte at low + 1 is the upper one.
        return uint32_t(camera_->sensorRegister(uint16_t(low + 1))) << 8 | camera_->sensorRegister(low);
    }
};

// ---- Burst counter and software trigger ---------------------------------------------------

TEST_F(PelvanmTest, BurstCounterDoublesInGlobalResetAndRefusesZero)
{
    open("PELVANMV4");
    ASSERT_EQ(start(7, kRaw8), 0);
    // Set in the field and not through bSetGlobalReset, so that the doubling is seen in the
    // count's own path.
    params_->globalReset_ = 1;

    camera_->clearLog();
    ASSERT_EQ(pv()->bSoftTrigger(0xFFFF), 0);
    // In global reset n frames are written as 2n - 1: 2 x 65535 - 1 = 131069 = 0x1FFFD, so the
    // high register gets 1 and the low one 0xFFFD. Doubling in 16 bits would lose the carry.
    EXPECT_EQ(lastWrite(pel::kBurstHigh), 1);
    EXPECT_EQ(lastWrite(pel::kBurstLow), 0xFFFD);
    EXPECT_EQ(pulses(), 1);

    ASSERT_EQ(pv()->SetBurstCounter(3), 0);
    EXPECT_EQ(lastWrite(pel::kBurstLow), 5);
    // The count is stored as it was asked for, not doubled. Storing 5 would double it again at the
    // next rewrite.
    EXPECT_EQ(pv()->storedBurstCount(), 3u);

    camera_->clearLog();
    // Zero is refused before anything changes: no register is written and the stored 3 stays in
    // force.
    EXPECT_EQ(pv()->SetBurstCounter(0), E_INVALIDARG);
    EXPECT_TRUE(boardWrites().empty());
    EXPECT_EQ(pv()->storedBurstCount(), 3u);
}

TEST_F(PelvanmTest, SoftwareTriggerPulsesOnlyForTheSoftwareSourceOrMixedTriggers)
{
    open("PELVANMV4");
    ASSERT_EQ(start(7, kRaw8), 0);
    pv()->setTriggerSource(1);
    camera_->clearLog();
    ASSERT_EQ(pv()->bSoftTrigger(2), 0);
    // The count is written even though no pulse follows, since it also sets how many frames an
    // external edge releases.
    EXPECT_EQ(lastWrite(pel::kBurstLow), 2);
    EXPECT_EQ(pulses(), 0) << "the frames come from the external trigger";

    pv()->setTriggerMix(1);
    camera_->clearLog();
    ASSERT_EQ(pv()->bSoftTrigger(2), 0);
    EXPECT_EQ(pulses(), 1);
}

TEST_F(PelvanmTest, ContinuousTriggerBelowVersion260RunsFreely)
{
    // 0x0102 is 258, just below the limit, and 260 is the first version on the other side.
    for (const uint16_t version : {uint16_t(0x0102), uint16_t(260)}) {
        SCOPED_TRACE(version);
        open("PELVANM", version);
        ASSERT_EQ(start(3, kRaw8), 0);
        camera_->clearLog();
        ASSERT_EQ(pv()->bSoftTrigger(0xFFFF), 0);
        if (version < 260) {
            // The older board is disarmed and set running; the count registers stay untouched.
            // From 260 on, 0xFFFF goes out as a burst count and the run register is left alone.
            EXPECT_EQ(lastWrite(pel::kArm), 0);
            EXPECT_EQ(lastWrite(pel::kRunV1), 0xFFFF);
            EXPECT_EQ(lastWrite(pel::kBurstLow), -1);
        } else {
            EXPECT_EQ(lastWrite(pel::kBurstLow), 0xFFFF);
            EXPECT_EQ(lastWrite(pel::kRunV1), -1);
        }
        close();
    }
}

// A failing step of the buffer reset pulse ends it: the pulse is not ended
// behind the failure's back, and the failure is reported. PELSOTM keeps the
// transport's flush, which ends the pulse whatever happened.
TEST_F(PelvanmTest, BufferResetPulseStopsAtTheFailingStep)
{
    using Writes = std::vector<std::pair<uint16_t, uint16_t>>;
    // writes is the complete list of board writes expected from the failing flush, in order. A
    // lone 1 means that the pulse was left open.
    struct Case {
        const char* model;
        Writes writes;
    };
    const Case cases[] = {
        {"PELVANM", {{pel::kBufferReset, 1}}},
        {"PELVANMV4", {{pel::kBufferReset, 1}}},
        {"PELMIRMV4", {{pel::kBufferReset, 1}}},
        {"PELMIRMV5", {{pel::kBufferReset, 1}}},
        {"PELSOTMV4", {{pel::kBufferReset, 1}, {pel::kBufferReset, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        open(c.model);
        camera_->clearLog();
        // Two: the first generation's flush reads a byte, and a read is tried twice.
        camera_->addControlFault({0x2A, sim::ControlFault::Kind::Stall, 0, 2});
        EXPECT_EQ(model<Cam>()->bFlush(), HRESULT(0x8007001F));
        EXPECT_EQ(boardWrites(), c.writes);
        // The register keeps the last value written, so it stays 1 for the models that stop at the
        // failure and is back at 0 for PELSOTM.
        EXPECT_EQ(camera_->boardRegister(pel::kBufferReset), c.writes.back().second);
        close();
    }
}

// The run control stops where its pulse failed: free run is not entered.
TEST_F(PelvanmTest, FreeRunStopsAtAFailedBufferReset)
{
    open("PELVANM", 0x0102);
    ASSERT_EQ(start(3, kRaw8), 0);
    camera_->clearLog();
    camera_->addControlFault({0x2A, sim::ControlFault::Kind::Stall, 0, 2});
    EXPECT_EQ(pv()->bSoftTrigger(0xFFFF), HRESULT(0x8007001F));
    // The full list is compared: disarm, begin the pulse, nothing more. A write to kRunV1 would
    // mean the stream was let run over a buffer whose reset had failed.
    EXPECT_EQ(boardWrites(), (std::vector<std::pair<uint16_t, uint16_t>>{{pel::kArm, 0}, {pel::kBufferReset, 1}}));
}

// The board holds the start-up's lists against the rows the model
// quotes: a row of list A left out, or a quoted row of a mode or main list
// changed, is a fault naming the row expected, as pairs and as records.
TEST_F(PelvanmTest, BoardFaultsAStartUpListOfTheWrongSizeOrRows)
{
    struct Case {
        const char* model;
        sim::WriteMutation mutation;
        const char* want;
    } const cases[] = {
        {"PELVANM", {sim::RegisterWrite::Space::Sensor, 0x3129, 0x90, 0, std::nullopt}, "want sensor 0x3129 = 0x0090"},
        {"PELVANM", {sim::RegisterWrite::Space::Sensor, 0x3052, 0xEE, 0, 0xEF}, "want sensor 0x3052 = 0x00ee"},
        {"PELVANMV4", {sim::RegisterWrite::Space::Sensor, 0x3129, 0x90, 0, std::nullopt}, "want sensor 0x3129 = 0x0090"},
        {"PELVANMV4", {sim::RegisterWrite::Space::Sensor, 0x3EF8, 0x10, 0, std::nullopt}, "want sensor 0x3ef8 = 0x0010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        open(c.model);
        ASSERT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
        // Armed after the open and before the start, so the changed write is one of the
        // start-up's. An empty last field drops the row, a value replaces its data.
        camera_->mutateWrite(c.mutation);
        // The start's result is left unchecked, because the test is about what the board noticed.
        start(0, kRaw8);
        const std::vector<std::string> got = camera_->takeProgrammingFaults();
        ASSERT_FALSE(got.empty());
        // Only the first fault is compared: a missing row can put the rows after it out of step
        // too, and later faults would name those.
        EXPECT_NE(got.front().find(c.want), std::string::npos) << got.front();
        close();
    }
}

TEST_F(PelvanmTest, VideoModeSwitchesTheSequencerOffAndAppliesExposureAgain)
{
    open("PELVANMV4");
    pv()->setTriggerMode(1);
    ASSERT_EQ(start(7, kRaw8), 0);
    pv()->setTriggerMode(0);
    camera_->clearLog();
    // The camera was started in trigger mode and the held mode is now 0. The board ends up running
    // freely although the argument is 1: the held mode decides.
    pv()->bSetTriggerMode(1);
    const auto writes = boardWrites();
    // The list's size stands for "not found". The loop keeps the last match, so the exposure must
    // follow the final write that switches the sequencer off.
    size_t sequencerOff = writes.size();
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i] == std::pair<uint16_t, uint16_t>{pel::kSequencer, 0})
            sequencerOff = i;
    }
    ASSERT_LT(sequencerOff, writes.size());
    bool exposureAfter = false;
    for (size_t i = sequencerOff; i < writes.size(); ++i)
        exposureAfter = exposureAfter || writes[i].first == pel::kExpoTicksLow;
    EXPECT_TRUE(exposureAfter);
    EXPECT_EQ(camera_->boardRegister(pel::kRun), 0xFFFF);
    EXPECT_EQ(camera_->boardRegister(pel::kArm), 0);
}

TEST_F(PelvanmTest, GlobalResetWithoutStoredBurstSucceedsAndKeepsTheShutterAtItsMinimum)
{
    open("PELVANM");
    ASSERT_EQ(start(0, kRaw8), 0);
    params_->globalReset_ = 1;
    // No count is stored yet, and SetBurstCounter refuses 0. The call must still return 0 and not
    // pass that refusal on.
    EXPECT_EQ(pv()->bSetGlobalReset(1), 0);
    EXPECT_EQ(camera_->sensorRegister(pel::kSensorGlobalReset), 1);
    EXPECT_EQ(camera_->boardRegister(pel::kDoubleCount), 1);
    // The shutter word must hold its minimum of 12 in this mode.
    EXPECT_EQ(sonyWord(0x302C), 12u);
    // A stored count is written again in its doubled form.
    ASSERT_EQ(pv()->SetBurstCounter(4), 0);
    // SetBurstCounter has just written 7 itself (2 x 4 - 1). With the log cleared, the 7 found
    // below can only come from bSetGlobalReset.
    camera_->clearLog();
    EXPECT_EQ(pv()->bSetGlobalReset(1), 0);
    EXPECT_EQ(lastWrite(pel::kBurstLow), 7);
}

TEST_F(PelvanmTest, StopWithoutStoredBurstCompletesTheStopSequence)
{
    open("PELVANMV4");
    ASSERT_EQ(start(7, kRaw8), 0);
    camera_->clearLog();
    // A count of 0 means stop. Nothing was stored, and the missing count must not break the
    // sequence off halfway.
    EXPECT_EQ(pv()->bSoftTrigger(0), 0);
    // The sequence ran to its end: the stream is started again (pause off).
    const auto requests = camera_->requests();
    ASSERT_FALSE(requests.empty());
    // -1 stands for no such request. The last one counts, since the sequence may pause the stream
    // before letting it run again.
    int lastPause = -1;
    for (const auto& r : requests) {
        if (r.setup.request == 0x89)
            lastPause = r.setup.value;
    }
    EXPECT_EQ(lastPause, 0);
    EXPECT_EQ(lastWrite(pel::kArm), 1);
}

// ---- Gain, window, conversion gain, still switch ------------------------------------------

struct GainCase {
    const char* model;
    uint8_t resolution;
    uint16_t gain;
    uint16_t code;  // analogue + digital x 2048
};

class PelvanmGain : public PelvanmTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(PelvanmGain, GainCode)
{
    const GainCase c = GetParam();
    open(c.model);
    ASSERT_EQ(start(c.resolution, kRaw8), 0);
    ASSERT_EQ(pv()->bSetExpoGain(c.gain), 0);
    const uint32_t analogue = uint32_t(camera_->sensorRegister(0x300B) & 7) << 8 | camera_->sensorRegister(0x300A);
    // The digital step is read for the first generation alone; for PELVANMV4 the expected codes
    // are purely analogue.
    const uint32_t digital = std::string(c.model) == "PELVANM" ? camera_->sensorRegister(0x3012) : 0;
    EXPECT_EQ(analogue + digital * 2048, c.code);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

// The analogue code is 2048 - 2048 / x: x = 16 gives 1920, x = 4 gives 1536, x = 1 gives 0. For
// 40x, digital step 2 supplies a factor of 4 and leaves x = 10, 2048 - 204.8, cut to 1843. Full
// mode asks four times the gain of the sensor, so 400 % becomes x = 16 there.
INSTANTIATE_TEST_SUITE_P(Generations, PelvanmGain,
                         ::testing::Values(GainCase{"PELVANM", 0, 400, 1920},    // x 4 in full mode: x = 16
                                           GainCase{"PELVANM", 1, 400, 1536},    // 2x2: x = 4
                                           GainCase{"PELVANM", 1, 4000, 2 * 2048 + 1843},  // 40x: D 2, x 10
                                           GainCase{"PELVANMV4", 0, 200, 1024},
                                           GainCase{"PELVANMV4", 0, 100, 0}));

TEST_F(PelvanmTest, FirstGenerationCropWindowInTheFpga)
{
    open("PELVANM");
    ASSERT_EQ(start(2, kRaw8), 0);
    CamRect r{};
    pv()->RealRoi(&r, {64, 0, 1088, 1080});
    EXPECT_EQ(r, (CamRect{64, 0, 1088, 1080}));
    pv()->bSetRoi(r);
    // The left edge and the width count in fours and the edge has an offset: 64 / 4 = 16, and 6
    // more make 22. The top is offset as well, 0 becoming 9.
    EXPECT_EQ(camera_->boardRegister(pel::kCropLeftV1), 22);
    EXPECT_EQ(camera_->boardRegister(pel::kCropTopV1), 9);
    EXPECT_EQ(camera_->boardRegister(pel::kCropWidthV1), 1024 / 4);
}

TEST_F(PelvanmTest, RegionAlignmentAndMinimum)
{
    open("PELVANMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    CamRect r{};
    EXPECT_EQ(*pv()->RealRoi(&r, {}), (CamRect{0, 0, 8256, 5616}));
    // The minimum is 128 x 64. There is no room to the right, so the left edge goes back to 8256 -
    // 128 = 8128; the top drops from 5 to 4 and the bottom follows to 68.
    EXPECT_EQ(*pv()->RealRoi(&r, {8250, 5, 8256, 10}), (CamRect{8128, 4, 8256, 68}));
    // Edges move outwards to the grid, 16 across and 4 down: 17 becomes 16, 300 becomes 304 and
    // row 1 becomes 0, so the region asked for stays covered.
    EXPECT_EQ(*pv()->RealRoi(&r, {17, 1, 300, 200}), (CamRect{16, 0, 304, 200}));
}

// A frame height off the grid of 4 (2778 rows at index 3): a region down
// to the last row stays on the sensor, which the board's window check
// refuses otherwise.
TEST_F(PelvanmTest, RegionAtTheBottomEdgeStaysOnTheSensor)
{
    open("PELVANMV4");
    ASSERT_EQ(start(3, kRaw8), 0);
    CamRect r{};
    // Rounding the bottom up would give 2780, two rows beyond the frame. The height stays 256 and
    // the region ends at 2776 instead, giving up the last two rows.
    EXPECT_EQ(*pv()->RealRoi(&r, {0, 2522, 640, 2778}), (CamRect{0, 2520, 640, 2776}));
    pv()->bSetRoi(r);
    EXPECT_EQ(camera_->boardRegister(pel::kWindowHeight), 256);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(PelvanmTest, ConversionGainIsFixedInTheFullRateModes)
{
    for (const uint8_t index : {0, 2, 4}) {
        SCOPED_TRACE(int(index));
        open("PELVANMV4");
        ASSERT_EQ(start(index, kRaw8), 0);
        camera_->clearLog();
        // 1 is S_FALSE, a success code: the request is valid but has no effect here. Asking for 0
        // while the sensor holds 1 makes a stray write visible.
        EXPECT_EQ(pv()->bSetConversionGain(0), 1);
        EXPECT_EQ(camera_->sensorRegister(vd::kSensorConversionGain), 1);
        EXPECT_TRUE(camera_->registerWrites().empty());
        close();
    }
    open("PELVANMV4");
    ASSERT_EQ(start(1, kRaw8), 0);
    EXPECT_EQ(pv()->bSetConversionGain(0), 0);
    EXPECT_EQ(camera_->sensorRegister(vd::kSensorConversionGain), 0);
}

TEST_F(PelvanmTest, StillSwitchKeepsTheBrightnessOfTheOldMode)
{
    open("PELVANMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    // SUCCEEDED and not a comparison with 0, because S_FALSE is a success as well and the
    // conversion gain is fixed at resolution 0.
    ASSERT_TRUE(SUCCEEDED(params_->SetCG(1)));
    // Taken before the switch, since OnIdle replaces the exposure this value is compared with.
    const uint32_t exposure = params_->CalcRealExpoTime();
    ASSERT_GT(exposure, 0u);
    static_cast<CPELVANMV4*>(pv())->OnIdle(*params_, 1, 1);
    EXPECT_EQ(params_->resolution_, 1);
    EXPECT_EQ(camera_->boardRegister(pel::kReadout), 1);
    // The new mode needs about a quarter of the exposure for the same brightness: 10000 us would
    // become 11250 / 4.56 = 2467 us. The cut to whole microseconds comes before the conversion to
    // ticks, and the order matters for an exact match.
    const uint32_t want = uint32_t(exposure * 1.125 / 4.56);
    EXPECT_EQ(programmedTicks(), uint64_t(want) * pel::kTicksPerUs);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

// ---- Streaming and triggered bursts -------------------------------------------------------

struct StreamCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
};

class PelvanmStream : public PelvanmTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PelvanmStream, StreamsTheSceneWithTrailerAndNoBoardFault)
{
    const StreamCase c = GetParam();
    open(c.model);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    if (std::string(c.model) == "PELVANM") {
        ASSERT_EQ(pv()->bLegacyInit(3), 0);
    }
    // 1360 x 720 modes are small enough to stream whole; the larger ones are cut to a small region
    // through this callback.
    streamAndCheck([&](const CamRect& r) { pv()->bSetRoi(r); }, pv());
}

INSTANTIATE_TEST_SUITE_P(
    EveryResolution, PelvanmStream,
    ::testing::Values(StreamCase{"PELVANM", 0, kRaw8}, StreamCase{"PELVANM", 1, kRaw12},
                      StreamCase{"PELVANM", 2, kRaw8}, StreamCase{"PELVANM", 3, kRaw12},
                      StreamCase{"PELVANMV4", 0, kRaw12}, StreamCase{"PELVANMV4", 1, kRaw8},
                      StreamCase{"PELVANMV4", 2, kRaw8}, StreamCase{"PELVANMV4", 3, kRaw12},
                      StreamCase{"PELVANMV4", 4, kRaw8}, StreamCase{"PELVANMV4", 5, kRaw12},
                      StreamCase{"PELVANMV4", 6, kRaw8}, StreamCase{"PELVANMV4", 7, kRaw12}));

TEST_F(PelvanmTest, SoftwareTriggerDeliversItsCountAlsoInGlobalReset)
{
    open("PELVANMV4");
    pv()->setTriggerMode(1);
    ASSERT_EQ(start(7, kRaw8), 0);
    EXPECT_EQ(triggeredFrames(pv(), 4, 1360, 720), 4u);
    params_->globalReset_ = 1;
    ASSERT_EQ(pv()->bSetGlobalReset(1), 0);
    camera_->clearLog();
    // The register holds 7 but four frames must arrive: the doubled count is the board's way of
    // counting in global reset, not the number of images.
    EXPECT_EQ(triggeredFrames(pv(), 4, 1360, 720), 4u);
    EXPECT_EQ(lastWrite(pel::kBurstLow), 7);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(PelvanmTest, ExternalEdgeReleasesTheBurstCountOfIoControl)
{
    open("PELVANM", 0x0400);
    pv()->setTriggerMode(2);
    ASSERT_EQ(start(3, kRaw8), 0);
    ASSERT_EQ(pv()->bLegacyInit(3), 0);
    // The control interface has to be the model object itself, so that a count set through it is
    // the one the trigger code uses.
    ASSERT_EQ(object_->io(), static_cast<CIo*>(pv()));
    // Only the count is set here, with no pulse: the three frames must wait for the edge.
    ASSERT_EQ(object_->io()->bIoControl(0, kIoBurstCounter, 3, nullptr), 0);
    EXPECT_EQ(edgeFrames(1360, 720, 3), 3u);
}

TEST_F(PelvanmTest, ExternalEdgeReleasesOneFrameBeforeAnyBurstCountIsStored)
{
    // Neither the trigger-mode programming nor the start writes a count: a
    // fresh camera's edges take the board's own, one frame each. Both
    // resolutions are 1360 x 720.
    struct Fresh {
        const char* model;
        uint16_t fpga;
        uint8_t resolution;
    };
    // Version 0 leaves the board at its profile's own version.
    for (const Fresh c : {Fresh{"PELVANM", 0x0400, 3}, Fresh{"PELVANMV4", 0, 7}}) {
        SCOPED_TRACE(c.model);
        open(c.model, c.fpga);
        pv()->setTriggerMode(2);
        ASSERT_EQ(start(c.resolution, kRaw8), 0);
        if (std::string(c.model) == "PELVANM") {
            ASSERT_EQ(pv()->bLegacyInit(3), 0);
        }
        EXPECT_EQ(pv()->storedBurstCount(), 0u);
        int32_t count = 0;
        // The code one below the set code reads the count. It reports 1 although
        // storedBurstCount() is 0.
        ASSERT_EQ(object_->io()->bIoControl(0, kIoBurstCounter - 1, 0, &count), 0);
        // A board that released nothing would leave the reads below waiting.
        ASSERT_EQ(count, 1);
        EXPECT_EQ(edgeFrames(1360, 720, 1), 1u);
        // A second edge shows that the board's count of one holds for each edge and is not used up
        // by the first.
        EXPECT_EQ(edgeFrames(1360, 720, 1), 1u);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
        close();
    }
}

}  // namespace
}  // namespace pharnox::testing
