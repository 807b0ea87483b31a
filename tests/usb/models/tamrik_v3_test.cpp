// The TAMRIK V3 models against the simulated TAMRIK V3 board: open with the
// chip-id check, the sensor programming of every resolution, depth, speed
// and trigger mode (read back from the board's register log and checked by
// the board itself), and frames of the programmed geometry.
#include <gtest/gtest.h>

#include <tuple>

#include "sdk/log.h"
#include "pipeline/pl_pipe.h"
#include "sim/usb/scene.h"
#include "tests/usb/models/tamrik_v3_fixture.h"
#include "usb/models/new_usb.h"
#include "usb/wire/tamrik_v3.h"

namespace pharnox::testing {
namespace {

namespace tv3 = usb::wire::tamrik_v3;

// Open status expected when the chip id does not match. The cast is needed because the literal is
// unsigned while HRESULT is signed.
constexpr HRESULT kChipIdFailed = HRESULT(0x8007001F);

// ---- Open -----------------------------------------------------------------------

TEST_F(TamrikV3Test, OpensWhenTheBoardAnswersItsChipId)
{
    open("TAMRIKCV3");
    EXPECT_EQ(object_->openStatus(), 0);
    EXPECT_TRUE(device_->IsOpened());
    // No pause beyond the first poll.
    EXPECT_LT(clock_.sleptMs(), 1000);
}

TEST_F(TamrikV3Test, WrongChipIdFailsTheOpenAfterTwoSecondsButStillYieldsTheObject)
{
    // The camera is attached and built by hand instead of through `open`, because the wrong id has
    // to be in place before the factory runs: the factory itself performs the first open.
    camera_ = bus_.attach("TAMRIKMV3");
    camera_->setChipId(0x1234);
    const ModelEntry* entry = modelRegistry().findByProductId(camera_->productId());
    const int64_t before = clock_.nowMs();
    handle_ = newTamrikMV3(camera_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry->v2);
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(BaseImpl::fromHandle(handle_)->openStatus(), kChipIdFailed);
    // Time is taken from the fixture's clock. The 300 ms above the two seconds leave room for the
    // last poll and for pauses elsewhere in the open.
    const int64_t took = clock_.nowMs() - before;
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 2300);
    // One chip-id read pair per 100 ms poll.
    size_t reads = 0;
    for (const auto& r : camera_->requests())
        reads += r.setup.request == 0x0A && r.plainIndex == tv3::kChipIdRegister ? 1 : 0;
    // Two seconds at 100 ms a poll make 20 polls, and each takes two requests, so at least 40. The
    // upper bound of 44 allows two more polls at the ends.
    EXPECT_GE(reads, 2u * 20);
    EXPECT_LE(reads, 2u * 22);
}

TEST_F(TamrikV3Test, AnyChipIdIsAcceptedWithTheFlag)
{
    // The flags are reached through free functions and outlive this test, so the earlier state is
    // remembered and put back at the end. The check in between is an EXPECT, which does not return
    // on failure, so the flag is restored even then.
    const bool wasSet = (logFlags() & kFlagMinimalOpen) != 0;
    updateLogFlags(kFlagMinimalOpen, 0);
    camera_ = bus_.attach("TAMRIKCV3");
    camera_->setChipId(0x0000);
    const ModelEntry* entry = modelRegistry().findByProductId(camera_->productId());
    handle_ = newTamrikCV3(camera_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry->v2);
    EXPECT_EQ(BaseImpl::fromHandle(handle_)->openStatus(), 0);
    if (!wasSet)
        updateLogFlags(0, kFlagMinimalOpen);
}

TEST_F(TamrikV3Test, FactoriesAreBoundToBothDescriptorsOfEachModel)
{
    bindUsbModelFactories();
    // Four product ids for two models, a USB 3 and a USB 2 descriptor for each. The ASSERT on the
    // entry comes first because the next line dereferences it.
    for (uint16_t pid : {0x0F0B, 0x0F0C, 0x0F11, 0x0F64}) {
        const ModelEntry* e = modelRegistry().findByProductId(pid);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->factory, nullptr) << std::hex << pid;
    }
}

// A model whose first open throws: the exception becomes the open status.
class ThrowingOpen final : public CTamrikV3 {
public:
    // `newUsb` is given the type alone, so the constructor takes the arguments that it supplies
    // and fixes the camera kind itself.
    ThrowingOpen(const CurrentMode* mode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CTamrikV3(kTamrikCV3, mode, model, cfg, path)
    {
    }
    HRESULT OpenUSB(PlBase&) { throw std::bad_alloc(); }
};

TEST_F(TamrikV3Test, AnExceptionInTheFirstOpenBecomesTheOpenStatus)
{
    camera_ = bus_.attach("TAMRIKCV3");
    const ModelEntry* entry = modelRegistry().findByProductId(camera_->productId());
    handle_ = newUsb<ThrowingOpen>(camera_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry->v2);
    // The exception must not escape the factory: the caller still gets a handle, and
    // `std::bad_alloc` is reported through it as E_OUTOFMEMORY.
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(BaseImpl::fromHandle(handle_)->openStatus(), E_OUTOFMEMORY);
}

// ---- Sensor programming at start --------------------------------------------------

struct StartCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    uint16_t lineLength;   // at the default speed (level 3)
};

class TamrikV3Start : public TamrikV3Test, public ::testing::WithParamInterface<StartCase> {};

// Starts the stream once per table row and compares the board's registers with the model's
// resolution entry. The order of the writes is checked as well, from the log.
TEST_P(TamrikV3Start, ProgramsTheReadoutTheBoardAccepts)
{
    const StartCase c = GetParam();
    open(c.model);
    ASSERT_EQ(object_->openStatus(), 0);
    // The line lengths in the table hold for level 3, so another default speed would make every
    // row wrong. The ASSERT reports that cause directly.
    ASSERT_EQ(params_->speed_, 3);
    // Drops the writes made by the open, so that the first logged write below is the first one of
    // the start.
    camera_->clearLog();
    ASSERT_EQ(start(c.resolution, c.format), 0);

    EXPECT_TRUE(camera_->programmingFaults().empty()) << ::testing::PrintToString(camera_->programmingFaults());
    // An empty fault list proves nothing if the board checked no start, so at least one checked
    // start is required too.
    EXPECT_GT(camera_->checkedStarts(), 0u);
    const PharnoxResolution& r = entry_->v2.res[c.resolution];
    EXPECT_EQ(camera_->boardRegister(tv3::kRegReadout), c.resolution);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegDepth), c.format == kRaw12 ? 1 : 0);
    // The width register counts in units of 4 pixels, while the height register counts single
    // rows.
    EXPECT_EQ(camera_->boardRegister(tv3::kRegWindowWidth) * 4u, r.width);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegWindowHeight), r.height);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegLineLength), c.lineLength);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 0xFFFF);   // video mode runs
    // The start-up sequence: reset first, the sensor running at the end.
    const auto writes = boardWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), std::make_pair(uint16_t(0x1000), uint16_t(0x0003)));
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x00), 0x00);
    EXPECT_EQ(camera_->sensorPortRegister(6, 0x5E), 0x01);
    EXPECT_EQ(writes.back(), std::make_pair(uint16_t(0x0C00), uint16_t(params_->fan_)));
    // Resolution 0 in 8-bit reads only the window's rows through the sensor;
    // the colour camera's high-bit-depth mode cuts them on the board.
    if (c.resolution == 0) {
        // Colour and mono rows both reach this check, in both depths.
        EXPECT_EQ(camera_->sensorPortRegister(0, 0x05), c.format == kRaw12 ? 0x03 : 0x01);
    }
}

// Line lengths at level 3: colour resolution 0 scales by the full width
// (32 + b); the USB 2 twins take their own table.
INSTANTIATE_TEST_SUITE_P(
    EveryResolutionAndDepth, TamrikV3Start,
    ::testing::Values(StartCase{"TAMRIKCV3", 0, kRaw8, 752}, StartCase{"TAMRIKCV3", 0, kRaw12, 1472},
                      StartCase{"TAMRIKCV3", 1, kRaw8, 520}, StartCase{"TAMRIKCV3", 1, kRaw12, 1050},
                      StartCase{"TAMRIKCV3", 2, kRaw8, 250}, StartCase{"TAMRIKCV3", 2, kRaw12, 420},
                      StartCase{"TAMRIKCV3", 3, kRaw8, 200}, StartCase{"TAMRIKCV3", 3, kRaw12, 200},
                      StartCase{"TAMRIKMV3", 0, kRaw8, 500}, StartCase{"TAMRIKMV3", 0, kRaw12, 1000},
                      StartCase{"TAMRIKMV3", 1, kRaw8, 400}, StartCase{"TAMRIKMV3", 1, kRaw12, 800},
                      StartCase{"TAMRIKMV3", 2, kRaw8, 250}, StartCase{"TAMRIKMV3", 3, kRaw12, 200},
                      StartCase{"TAMRIKCV3@usb2", 0, kRaw8, 7232}, StartCase{"TAMRIKCV3@usb2", 1, kRaw12, 10500},
                      StartCase{"TAMRIKCV3@usb2", 3, kRaw8, 800}, StartCase{"TAMRIKMV3@usb2", 0, kRaw8, 5000},
                      StartCase{"TAMRIKMV3@usb2", 2, kRaw12, 4000}));

TEST_F(TamrikV3Test, StopTurnsTheFanOffAndStopsTheFrames)
{
    open("TAMRIKCV3");
    ASSERT_EQ(start(1, kRaw8), 0);
    // With the start's writes dropped, the front of the log is the first write of the stop, which
    // has to be the fan.
    camera_->clearLog();
    object_->StopStream();
    const auto writes = boardWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), std::make_pair(uint16_t(0x0C00), uint16_t(0)));
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 0);
}

// ---- Speed -----------------------------------------------------------------------------

struct SpeedCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    uint16_t level;
    uint16_t expected;
};

class TamrikV3Speed : public TamrikV3Test, public ::testing::WithParamInterface<SpeedCase> {};

// Checks the length in two places, the last value written to the board and the one the model
// reports, since exposure times are converted to lines with it.
TEST_P(TamrikV3Speed, LineLengthFollowsLevelResolutionDepthAndUsb)
{
    const SpeedCase c = GetParam();
    open(c.model);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    EXPECT_EQ(device_->bSetSpeed(c.level, true), 0);
    EXPECT_EQ(lastWrite(tv3::kRegLineLength), c.expected);
    EXPECT_EQ(device_->GetLineLength(), c.expected);
}

// Colour resolution 0 adds 32 to its base at full width: 32 + 2160 = 2192 at level 0, and 32 +
// 21600 = 21632 on USB 2. The mono camera uses the plain 2160. Level 4 lies past the highest table
// level and gives the level 0 length, as the two rows with 2160 and 2192 show.
INSTANTIATE_TEST_SUITE_P(
    Table, TamrikV3Speed,
    ::testing::Values(SpeedCase{"TAMRIKCV3", 0, kRaw8, 0, 2192}, SpeedCase{"TAMRIKCV3", 0, kRaw12, 1, 2912},
                      SpeedCase{"TAMRIKCV3", 1, kRaw8, 2, 690}, SpeedCase{"TAMRIKCV3", 2, kRaw12, 0, 1260},
                      SpeedCase{"TAMRIKCV3", 3, kRaw8, 1, 400}, SpeedCase{"TAMRIKCV3", 1, kRaw8, 4, 2160},
                      SpeedCase{"TAMRIKCV3", 0, kRaw8, 4, 2192},
                      SpeedCase{"TAMRIKMV3", 0, kRaw8, 2, 750}, SpeedCase{"TAMRIKMV3", 0, kRaw12, 3, 1000},
                      SpeedCase{"TAMRIKMV3", 1, kRaw12, 3, 800}, SpeedCase{"TAMRIKMV3", 0, kRaw8, 0, 2160},
                      SpeedCase{"TAMRIKCV3@usb2", 0, kRaw8, 0, 21632}, SpeedCase{"TAMRIKCV3@usb2", 2, kRaw12, 1, 8000},
                      SpeedCase{"TAMRIKMV3@usb2", 0, kRaw8, 2, 7500}, SpeedCase{"TAMRIKMV3@usb2", 0, kRaw12, 3, 10000},
                      SpeedCase{"TAMRIKMV3@usb2", 3, kRaw8, 0, 2400}));

TEST_F(TamrikV3Test, ColourResolutionZeroLineLengthFollowsTheWindowWithItsFloor)
{
    // The length is 32 + width * base / 5440, but not below the floor. At 1000 pixels this is 32 +
    // 397 = 429 on USB 3 and 32 + 3970 = 4002 on USB 2, so both rows end on their floors, 720 and
    // 7200. On USB 3 the scaled value passes the floor from a width of roughly 1730.
    for (const auto& [model, floor, base] : {std::tuple{"TAMRIKCV3", 720, 2160}, std::tuple{"TAMRIKCV3@usb2", 7200, 21600}}) {
        SCOPED_TRACE(model);
        open(model);
        ASSERT_EQ(start(0, kRaw8), 0);
        // Set straight in the field, with no `bSetSpeed` call; the bases in the table above are
        // those of level 0.
        params_->speed_ = 0;
        device_->bSetRoi({0, 0, 1000, 3648});
        EXPECT_EQ(device_->GetLineLength(), uint32_t(std::max(floor, 32 + 1000 * base / 5440)));
        EXPECT_TRUE(camera_->programmingFaults().empty());
        handle_->close();
        handle_ = nullptr;
    }
}

// ---- Exposure and gain ------------------------------------------------------------------

TEST_F(TamrikV3Test, ExposureInLinesAndTheFrameLengthenedToHoldIt)
{
    open("TAMRIKCV3");
    ASSERT_EQ(start(1, kRaw8), 0);
    // The line length is in clocks, 48 to the microsecond, so an exposure in lines is (48 * us + L
    // / 2) / L, rounded to the nearest line.
    const uint32_t L = device_->GetLineLength();   // 520 clocks: 10.83 us a line
    // The sensor's registers hold one byte each: 0x0C is the high byte of the start line and 0x0B
    // the low one.
    auto startLine = [&] { return camera_->sensorPortRegister(0, 0x0C) << 8 | camera_->sensorPortRegister(0, 0x0B); };
    auto frameLength = [&] {
        return uint32_t(camera_->boardRegister(0x4000)) << 16 | camera_->boardRegister(0x5000);
    };

    ASSERT_EQ(device_->bSetExpoTime(1000, 0), 0);   // 92.3 lines -> 92
    EXPECT_EQ(frameLength(), 2240u);
    // Exposure runs from the start line to the end of the frame, so a longer exposure means a
    // smaller start line: 2240 - 92 = 2148.
    EXPECT_EQ(startLine(), 2240u - (48u * 1000 + L / 2) / L);

    // One microsecond rounds to (48 + 260) / 520 = 0 lines and is raised to the minimum of 4,
    // which puts the start line at 2236.
    ASSERT_EQ(device_->bSetExpoTime(1, 0), 0);      // below 4 lines
    EXPECT_EQ(startLine(), 2240u - 4);

    ASSERT_EQ(device_->bSetExpoTime(100000, 0), 0); // longer than the frame
    // (4800000 + 260) / 520 = 9231 lines do not fit in 2240. The start line stops at 15 and the
    // frame grows to 9231 + 15 = 9246 lines.
    const uint32_t n = (48u * 100000 + L / 2) / L;
    EXPECT_EQ(startLine(), 15u);
    EXPECT_EQ(frameLength(), n + 15);
    // The tolerance is just over one line of 10.83 us, because the exposure can only be a whole
    // number of lines.
    EXPECT_NEAR(double(camera_->programmedExposureUs()), 100000.0, 11.0);

    // Resolution 3 takes at least 8 lines.
    ASSERT_EQ(start(3, kRaw8), 0);
    ASSERT_EQ(device_->bSetExpoTime(1, 0), 0);
    EXPECT_EQ(startLine(), 3744u - 8);
}

TEST_F(TamrikV3Test, GainCodeAndBlackLevelReachTheSensor)
{
    open("TAMRIKMV3");
    ASSERT_EQ(start(2, kRaw8), 0);
    // Gain is in percent and the code is 2048 - 204800 / gain with the division truncated: 300
    // gives 2048 - 682 = 1366, and 5000 gives 2048 - 40 = 2008. The code is split over two byte
    // registers, so 1366 (0x556) arrives as 0x56 and 0x05.
    const struct {
        uint16_t gain;
        uint16_t code;
    } gains[] = {{100, 0}, {200, 1024}, {400, 1536}, {300, 1366}, {5000, 2008}};
    for (const auto& g : gains) {
        EXPECT_EQ(device_->bSetExpoGain(g.gain), 0);
        EXPECT_EQ(camera_->sensorPortRegister(0, 0x09), g.code & 0xFF) << g.gain;
        EXPECT_EQ(camera_->sensorPortRegister(0, 0x0A), g.code >> 8) << g.gain;
    }
    // Zero would be the divisor in that formula and is refused with an error.
    EXPECT_EQ(device_->bSetExpoGain(0), E_INVALIDARG);

    EXPECT_EQ(device_->bSetBlackLevel(10), 0);   // 8-bit units x 4
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x45), 40);
    EXPECT_EQ(device_->bSetBlackLevel(64), 0);   // only the low byte of 256
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x45), 0);
    // Changing the field is enough, without a restart: the black level is scaled by the pixel
    // format in force at the call. So 160 in 12-bit units and 10 in 8-bit units give the same
    // register value.
    params_->pixelFormat_ = kRaw12;
    EXPECT_EQ(device_->bSetBlackLevel(160), 0);  // 12-bit units / 4
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x45), 40);
}

// ---- Window ------------------------------------------------------------------------------

TEST_F(TamrikV3Test, RealRoiAlignsAndEnforcesTheMinimumAtResolutionZeroOnly)
{
    // Left and top round down and right and bottom round up, to multiples of 8 and 4: {13, 5, 270,
    // 300} becomes {8, 4, 272, 300}. At resolution 0 the width is at least 240, and the colour
    // camera also needs 160 rows. A window too small at the far corner grows back from the edge:
    // 5440 - 240 = 5200 and 3648 - 160 = 3488. An all-zero window means the full frame at
    // resolution 0 but stays zero at resolution 2.
    const struct {
        const char* model;
        uint8_t resolution;
        CamRect in, out;
    } cases[] = {
        {"TAMRIKCV3", 0, {0, 0, 0, 0}, {0, 0, 5440, 3648}},
        {"TAMRIKCV3", 0, {0, 100, 0, 180}, {0, 100, 240, 260}},
        {"TAMRIKMV3", 0, {0, 100, 0, 180}, {0, 100, 240, 180}},
        {"TAMRIKCV3", 0, {5300, 3600, 5437, 3647}, {5200, 3488, 5440, 3648}},
        {"TAMRIKCV3", 0, {13, 5, 270, 300}, {8, 4, 272, 300}},
        {"TAMRIKCV3", 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"TAMRIKMV3", 1, {3, 3, 9, 9}, {0, 0, 16, 12}},
    };
    for (const auto& c : cases) {
        open(c.model);
        // No stream is started: `RealRoi` needs just the resolution index, so the field is set
        // directly.
        params_->resolution_ = c.resolution;
        CamRect out;
        ASSERT_EQ(device_->RealRoi(&out, c.in), &out);
        EXPECT_EQ(out, c.out) << c.model << " res " << int(c.resolution) << " " << c.in.left << "," << c.in.top;
        handle_->close();
        handle_ = nullptr;
    }
}

TEST_F(TamrikV3Test, WindowProgrammingStopsFramesPacksLinesAndRestartsVideo)
{
    open("TAMRIKCV3");
    ASSERT_EQ(start(0, kRaw12), 0);
    camera_->clearLog();
    device_->bSetRoi({96, 40, 96 + 1000, 40 + 200});
    EXPECT_TRUE(camera_->programmingFaults().empty()) << ::testing::PrintToString(camera_->programmingFaults());
    const auto writes = boardWrites();
    // Frames stop before the window changes ...
    auto index = [&](uint16_t reg) {
        for (size_t i = 0; i < writes.size(); ++i)
            if (writes[i].first == reg)
                return i;
        return writes.size();
    };
    EXPECT_LT(index(tv3::kRegFrameCount), index(tv3::kRegWindowWidth));
    // Video may restart only once the whole window is in place, so the frame count has to be the
    // very last write.
    EXPECT_EQ(writes.back(), std::make_pair(tv3::kRegFrameCount, uint16_t(0xFFFF)));
    // ... the colour camera in high bit depth cuts the rows on the board ...
    EXPECT_EQ(camera_->boardRegister(tv3::kRegWindowTop), 40 + 41);
    // The board's window has its own origin, 41 rows down and 30 units of 4 pixels across, so left
    // 96 becomes 24 + 30 = 54.
    EXPECT_EQ(camera_->boardRegister(tv3::kRegWindowLeft), 96 / 4 + 30);
    EXPECT_EQ(device_->frameHeight(), 200);
    // ... and 2000-byte lines travel as 3 blocks and 58 x 8 bytes.
    EXPECT_EQ(camera_->boardRegister(tv3::kRegPacking), (58 << 8) | 3);
    // The partial block counts as a whole one here, so a line takes 4 blocks and the 200 rows take
    // 800.
    EXPECT_EQ(camera_->boardRegister(tv3::kRegBlocksLow), 4 * 200);
    EXPECT_EQ(device_->windowWidth(), 1000);
}

// ---- Trigger -----------------------------------------------------------------------------

TEST_F(TamrikV3Test, TriggerModeStopsVideoAndSoftwareTriggersCountFrames)
{
    open("TAMRIKMV3");
    ASSERT_EQ(start(3, kRaw8), 0);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 0xFFFF);

    // Recording the mode and applying it are two calls. The frame count then tells the state:
    // 0xFFFF is running video, 0 is waiting, and a small number is the frames asked for by a
    // trigger.
    device_->setTriggerMode(1);
    device_->bSetTriggerMode(0);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 0);

    camera_->clearLog();
    EXPECT_EQ(device_->bSoftTrigger(3), 0);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 3);
    EXPECT_TRUE(camera_->programmingFaults().empty());

    device_->setTriggerMode(0);
    device_->bSetTriggerMode(1);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 0xFFFF);
}

TEST_F(TamrikV3Test, LongExposuresRunOneTriggeredFrameAtATime)
{
    open("TAMRIKCV3");
    ASSERT_EQ(start(1, kRaw8), 0);
    device_->setTriggerMode(1);
    device_->bSetTriggerMode(0);
    // The exposure in use: the pipeline's, made at open.
    ASSERT_NE(params_->pipe8(), nullptr);
    // Written straight into the pipeline's parameters, in microseconds. `bSoftTrigger` looks the
    // exposure up there at the time of the call, so 6 seconds selects the long-exposure mode
    // without a `bSetExpoTime`.
    params_->pipe8()->param.ExpoTime = 6000000;

    camera_->clearLog();
    EXPECT_EQ(device_->bSoftTrigger(1), 0);
    EXPECT_TRUE(device_->longExposure());
    EXPECT_EQ(camera_->boardRegister(tv3::kRegLongExposure), 1);
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x08), 1);
    // The sensor is left at 0x10 in this register, where a normal start ends with 0x00.
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x00), 0x10);

    // More than one frame cannot be taken: refused, nothing written.
    camera_->clearLog();
    EXPECT_EQ(device_->bSoftTrigger(3), E_INVALIDARG);
    EXPECT_TRUE(boardWrites().empty());

    // A trigger at a short exposure leaves the long-exposure mode.
    params_->pipe8()->param.ExpoTime = 1000;
    // Two frames are accepted again because the mode is decided anew at each trigger, and both the
    // board's and the sensor's long-exposure registers must be cleared before the frame count is
    // written.
    EXPECT_EQ(device_->bSoftTrigger(2), 0);
    EXPECT_FALSE(device_->longExposure());
    EXPECT_EQ(camera_->boardRegister(tv3::kRegLongExposure), 0);
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x08), 0);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFrameCount), 2);
}

// ---- Temperature, fan, version, cooler voltage ---------------------------------------------

TEST_F(TamrikV3Test, TemperatureFanVersionAndCoolerVoltage)
{
    open("TAMRIKCV3");
    // The temperature is in tenths of a degree, signed so that readings below zero fit.
    int16_t t = 0;
    EXPECT_EQ(device_->GetSensorTemperature(&t), 0);
    EXPECT_EQ(t, 250);   // the board reads 25.0 degrees
    EXPECT_EQ(device_->bSetFanSpeed(2), 0);
    EXPECT_EQ(camera_->boardRegister(tv3::kRegFan), 2);
    uint16_t version = 0;
    EXPECT_EQ(device_->GetFpgaVersion(&version), 0);
    EXPECT_EQ(version, camera_->profile().version);
    // A revision-0x0020 board latches the cooler voltage in 0x7200.
    camera_->setBoardRegister(0x7200, 0);
    // Cleared after the register is preset, so that the log holds just the writes of the voltage
    // call.
    camera_->clearLog();
    EXPECT_EQ(device_->GetTecVoltage(), 0);
    const auto writes = boardWrites();
    // An ASSERT, because the next line indexes the list and would read past the end of an empty
    // one.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(uint16_t(0x7200), uint16_t(0)));
}

}  // namespace
}  // namespace pharnox::testing
