// The bandwidth-driven PEL models against their simulated boards: PELMIRM
// V4 and V5 (line length from bandwidth, frame length from the precise
// rate, long-exposure mode, short flag, windows, sequencer) and PELSOTM
// (exposure, gain law, line length, window, sequencer limit), each
// streaming at every resolution and delivering triggered bursts.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pl_pipe.h"
#include "tests/usb/models/pel_fixture.h"
#include "usb/models/pelmirm.h"
#include "usb/models/pelsotm.h"

namespace pharnox::testing {
namespace {

// Opens a simulated PEL camera, drives its model object directly and compares what the board's and
// the sensor's registers then hold with expected numbers. A test opens first, usually starts a
// resolution and format next, and then sets bandwidth, exposure, gain or region. mirm() and sotm()
// give the open camera's object under its model's class, so each is used with names of its own
// family. The streaming and trigger tests go through the common base CPelBandwidthModel and read
// frames as well. Loops over several models end each round with close(), so that the next open
// attaches a fresh camera.
class PelBandwidthTest : public PelTest {
protected:
    CPelmirm* mirm() const { return model<CPelmirm>(); }
    CPELSOTMV4* sotm() const { return model<CPELSOTMV4>(); }
    uint32_t frameLength() const
    {
        // The length is split over two 16-bit registers. The high half matters for stretched
        // frames, which can pass 65535 lines.
        return uint32_t(camera_->boardRegister(pel::kFrameLengthHigh)) << 16 |
               camera_->boardRegister(pel::kFrameLengthLow);
    }
    // What the camera object's start does after the stream start: the
    // exposure and gain for the new timing.
    void applyExposure(Cam* cam)
    {
        // A failed ASSERT leaves only this helper: the calling test records the failure and runs
        // on.
        ASSERT_EQ(cam->bSetExpoTime(10000, 0), 0);
        ASSERT_EQ(cam->bSetExpoGain(100), 0);
    }
};

// ---- PELMIRM ------------------------------------------------------------------------------------

TEST_F(PelBandwidthTest, PelmirmLineLengthFromBandwidthOnUsb2)
{
    open("PELMIRMV4@usb2");
    ASSERT_EQ(start(0, kRaw12), 0);
    ASSERT_EQ(mirm()->bSetBandwidth(50, 0), 0);
    EXPECT_EQ(camera_->boardRegister(pel::kLineLength), 57600);
    ASSERT_EQ(mirm()->bSetBandwidth(1, 0), 0);
    // In inverse proportion to the bandwidth the line would be 57600 x 50 = 2,880,000 long, too
    // much for a 16-bit register, so the value stops at 65534 instead of wrapping.
    EXPECT_EQ(camera_->boardRegister(pel::kLineLength), 65534);
    // Bandwidth 0 counts as the least, not as a division by zero.
    ASSERT_EQ(mirm()->bSetBandwidth(0, 0), 0);
    EXPECT_EQ(camera_->boardRegister(pel::kLineLength), 65534);
}

TEST_F(PelBandwidthTest, PelmirmExposureBeforeAnyPreciseRateUsesTheMinimumFrame)
{
    open("PELMIRMV4");
    // Nothing was started, so precise_ is still 0. No frame length can be divided out of a rate of
    // 0, and the model must fall back to minFrameLines().
    ASSERT_EQ(params_->precise_, 0u);
    ASSERT_EQ(mirm()->bSetExpoTime(1000, 0), 0);
    EXPECT_EQ(frameLength(), mirm()->minFrameLines());
}

TEST_F(PelBandwidthTest, PelmirmShortFlagUpTo500Us)
{
    open("PELMIRMV4");
    ASSERT_EQ(start(2, kRaw8), 0);
    // The limit is inclusive: 500 still sets the flag. The call with 501 then has to write it back
    // to 0, as the register holds 1 from this one.
    ASSERT_EQ(mirm()->bSetExpoTime(500, 0), 0);
    EXPECT_EQ(camera_->boardRegister(pel::kShortFlag), 1);
    ASSERT_EQ(mirm()->bSetExpoTime(501, 0), 0);
    EXPECT_EQ(camera_->boardRegister(pel::kShortFlag), 0);
}

TEST_F(PelBandwidthTest, PelmirmLongExposureDoublesTheBurstCount)
{
    open("PELMIRMV4");
    mirm()->setTriggerMode(1);
    ASSERT_EQ(start(2, kRaw8), 0);
    ASSERT_EQ(mirm()->SetBurstCounter(3), 0);
    // Long exposure begins at exactly 5,000,000 us. Entering it writes the stored count again in
    // doubled form, 2 x 3 - 1 = 5, without another SetBurstCounter.
    ASSERT_EQ(mirm()->bSetExpoTime(5000000, 0), 0);
    EXPECT_TRUE(mirm()->longExposure());
    EXPECT_EQ(camera_->boardRegister(pel::kBurstLow), 5);
    EXPECT_EQ(camera_->boardRegister(pel::kDoubleCount), 1);
    // One microsecond less leaves the mode, and the plain count of 3 has to come back; a count
    // left at 5 would not match the cleared kDoubleCount.
    ASSERT_EQ(mirm()->bSetExpoTime(4999999, 0), 0);
    EXPECT_FALSE(mirm()->longExposure());
    EXPECT_EQ(camera_->boardRegister(pel::kBurstLow), 3);
    EXPECT_EQ(camera_->boardRegister(pel::kDoubleCount), 0);
}

TEST_F(PelBandwidthTest, PelmirmLineCountIsFixedAtTheSmallestResolution)
{
    for (const char* name : {"PELMIRMV4", "PELMIRMV5"}) {
        SCOPED_TRACE(name);
        open(name);
        // The last resolution index differs: V5 has four resolutions (0 to 3), V4 three (0 to 2).
        const uint8_t smallest = std::string(name) == "PELMIRMV5" ? 3 : 2;
        ASSERT_EQ(start(smallest, kRaw8), 0);
        mirm()->bSetRoi({0, 0, 512, 256});
        ASSERT_EQ(mirm()->bSetExpoTime(2000, 0), 0);
        // The region is 256 rows high, yet the register keeps 1442: at this resolution the line
        // count does not follow the window.
        EXPECT_EQ(camera_->boardRegister(pel::kLineCount), 1442);
        close();
    }
}

// The conversion-gain write keeps the high-gain bit of the gain the
// pipeline object holds (8-bit, else 16-bit), not of the gain the sensor
// was given last.
TEST_F(PelBandwidthTest, PelmirmConversionGainFollowsThePipelineGain)
{
    // In the expected byte bit 0 is the conversion gain asked for and bit 4 the high-gain bit.
    // Pipeline gain 2000 with the switch on gives 0x10 + 0x01 = 0x11, although the sensor was last
    // given 100.
    struct Case {
        uint8_t format;
        uint16_t pipelineGain;
        uint16_t sensorGain;
        uint8_t on;
        uint8_t expected;  // sensor 0:0x2F
    };
    const Case cases[] = {
        {kRaw8, 2000, 100, 1, 0x11},
        {kRaw8, 100, 2000, 1, 0x01},
        {kRaw12, 2000, 100, 0, 0x10},
        {kRaw12, 100, 2000, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.format) << " " << c.pipelineGain << " " << c.sensorGain);
        open("PELMIRMV4");
        ASSERT_EQ(start(2, c.format), 0);
        // The sensor gets the opposite gain first, so a model that took the high-gain bit from
        // here would fail each case.
        ASSERT_EQ(mirm()->bSetExpoGain(c.sensorGain), 0);
        ASSERT_TRUE(params_->hasPipeline());
        // The start's format decides which pipeline exists: pipe8() is null after a 12-bit start,
        // and the gain then goes into the 16-bit one.
        if (params_->pipe8() != nullptr)
            params_->pipe8()->param.AeGain = c.pipelineGain;
        else
            params_->pipe16()->param.AeGain = c.pipelineGain;
        ASSERT_EQ(mirm()->bSetConversionGain(c.on), 0);
        EXPECT_EQ(camera_->sensorPortRegister(0, 0x2F), c.expected);
        close();
    }
}

TEST_F(PelBandwidthTest, PelmirmRegionGrowsLeftwardsAtTheRightEdge)
{
    open("PELMIRMV4");
    CamRect r{};
    // An empty rectangle asks for the full window.
    EXPECT_EQ(*mirm()->RealRoi(&r, {}), (CamRect{0, 0, 6224, 4168}));
    // Ten columns are asked for and 96 are the least. The right edge is already the sensor's, so
    // the left one moves: 6224 - 96 = 6128.
    EXPECT_EQ(*mirm()->RealRoi(&r, {6214, 100, 6224, 200}), (CamRect{6128, 100, 6224, 200}));
    // Width 200 is rounded up to 208, the next multiple of 16, and height 10 is raised to the
    // minimum of 32.
    EXPECT_EQ(*mirm()->RealRoi(&r, {0, 0, 200, 10}), (CamRect{0, 0, 208, 32}));
}

TEST_F(PelBandwidthTest, PelmirmSequencerShutterTicksDoNotWrapIn32Bits)
{
    open("PELMIRMV4@usb2");
    ASSERT_EQ(start(0, kRaw12), 0);
    ASSERT_EQ(mirm()->bSetBandwidth(1, 0), 0);  // L = 65534
    params_->precise_ = 1;                        // 0.1 frames per second: a frame of many lines
    ASSERT_EQ(mirm()->bSetSequencerExpoTime(1, 1000), 0);
    const uint64_t L = 65534;
    const uint64_t vmax = 720000000ull / L;  // above the window's minimum
    // If the window's minimum were the larger, it would set the frame length and the formula below
    // would not apply.
    ASSERT_GT(vmax, mirm()->minFrameLines());
    const uint64_t lines = 2;                // two-line shutter at resolution 0
    const uint64_t n = vmax - lines;
    // With L = 65534, vmax is 10986 and n is 10984. L * n * 50 is 35,991,272,800, beyond 32 bits,
    // while the quotient 499,878,788 fits the register pair again. So only the intermediate
    // product needs 64 bits, and a 32-bit one would give a wrong but plausible tick count.
    const uint64_t want = L * n * 50 / 72;
    ASSERT_GT(L * n * 50, 0xFFFFFFFFull);
    EXPECT_EQ(uint32_t(camera_->boardRegister(0xEC40)) << 16 | camera_->boardRegister(0xEC41), uint32_t(want));
}

// ---- PELSOTM ------------------------------------------------------------------------------------

TEST_F(PelBandwidthTest, PelsotmShortestExposureIsOneLineOf50Ticks)
{
    open("PELSOTMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    // 5 us come off the request before it is converted: 6 us leaves 1 us, which is 50 ticks at 50
    // MHz. 3 and 0 would fall below zero and are held at the same minimum instead of wrapping to a
    // huge exposure.
    for (const uint32_t us : {6u, 3u, 0u}) {
        SCOPED_TRACE(us);
        ASSERT_EQ(sotm()->bSetExpoTime(us, 0), 0);
        EXPECT_EQ(programmedTicks(), 50u);
        EXPECT_EQ(camera_->boardRegister(0xEC63), 2);  // one line, + 1
    }
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(PelBandwidthTest, PelsotmExposureBeyondTheFrameStretchesIt)
{
    open("PELSOTMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    const uint32_t L = sotm()->GetLineLength();
    ASSERT_EQ(sotm()->bSetExpoTime(1000005, 0), 0);
    // The 5 us are off again, hence 1000000, and adding L / 2 rounds to the nearest line. With L =
    // 500 this would be 100000 lines and a frame of 100016: the frame grows to the exposure plus
    // 16 lines.
    const uint32_t lines = (1000000u * 50 + L / 2) / L;
    EXPECT_EQ(frameLength(), lines + 16);
    EXPECT_EQ(camera_->sensorPortRegister(4, 0x40), 16);
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(PelBandwidthTest, PelsotmGainInTenthsOfDecibel)
{
    open("PELSOTMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    // The code is 200 x log10(gain / 100), cut to an integer: 1000 is 10x, 20 dB, code 200; 25000
    // is 250x, 47.96 dB, code 479 and not 480.
    for (const auto& [gain, code] : {std::pair{100, 0}, std::pair{1000, 200}, std::pair{25000, 479}}) {
        SCOPED_TRACE(gain);
        ASSERT_EQ(sotm()->bSetExpoGain(uint16_t(gain)), 0);
        // The code has nine bits: bit 8 is the lowest bit of 7:0x15, the rest is 7:0x14. 479 is
        // 0x1DF, so it needs both.
        EXPECT_EQ(uint32_t(camera_->sensorPortRegister(7, 0x15) & 1) << 8 | camera_->sensorPortRegister(7, 0x14),
                  uint32_t(code));
    }
    EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
}

TEST_F(PelBandwidthTest, PelsotmLineLengthByLink)
{
    for (const auto& [name, want] : {std::pair{"PELSOTMV4@usb2", 6640}, std::pair{"PELSOTMV4", 436}}) {
        SCOPED_TRACE(name);
        open(name);
        ASSERT_EQ(start(0, kRaw12), 0);
        ASSERT_EQ(sotm()->bSetBandwidth(100, 0), 0);
        EXPECT_EQ(camera_->boardRegister(pel::kLineLength), want);
        close();
    }
}

// Until its first window after an open the host sizes the board's frame
// memory for its initial 3200 x 2200 window: a bandwidth set before the first
// start of each session, as an application may set it right after the open,
// is one the board takes; the start then sizes it for the real window.
TEST_F(PelBandwidthTest, PelsotmBandwidthBeforeTheFirstStartOfEachSession)
{
    open("PELSOTMV4");
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        if (session != 0) {
            // Only the camera object is replaced. The camera stays plugged in, so the second
            // session meets a board that still holds the first one's window.
            handle_->close();
            handle_ = nullptr;
            buildCamera();
            ASSERT_EQ(object_->openStatus(), 0);
        }
        ASSERT_EQ(sotm()->bSetBandwidth(50, 0), 0);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
        ASSERT_EQ(start(0, kRaw8), 0);
        ASSERT_EQ(sotm()->bSetBandwidth(100, 0), 0);
        // The width register counts in fours: 1600 / 4 = 400, where the initial 3200 would give
        // 800.
        EXPECT_EQ(camera_->boardRegister(pel::kWindowWidth), 400);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
    }
}

TEST_F(PelBandwidthTest, PelsotmRegionMinimumAndFeatures)
{
    open("PELSOTMV4");
    CamRect r{};
    EXPECT_EQ(*sotm()->RealRoi(&r, {}), (CamRect{0, 0, 1600, 1100}));
    // The width of 100 is raised to the minimum of 256, to the right here, as there is room.
    EXPECT_EQ(*sotm()->RealRoi(&r, {0, 100, 100, 200}), (CamRect{0, 100, 256, 200}));
    // The simulated board answers protocol level 56.
    EXPECT_EQ(sotm()->GetFeatures() & 0x20000, 0x20000u);
    EXPECT_EQ(sotm()->bSetBlackLevel(10), E_NOTIMPL);
    EXPECT_EQ(sotm()->bSetLowNoise(1), E_NOTIMPL);
}

TEST_F(PelBandwidthTest, PelsotmSequencerStepBeyondItsRegistersIsRefused)
{
    open("PELSOTMV4");
    ASSERT_EQ(start(0, kRaw8), 0);
    camera_->clearLog();
    // 90 s is more than 32 bits of 50 MHz ticks.
    EXPECT_EQ(sotm()->bSetSequencerExpoTime(1, 90000000), E_INVALIDARG);
    EXPECT_TRUE(boardWrites().empty());
    EXPECT_EQ(sotm()->bSetSequencerExpoTime(1, 80000000), 0);
}

// ---- Streaming and triggers ---------------------------------------------------------------------

struct PelStreamCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
};

class PelBandwidthStream : public PelBandwidthTest, public ::testing::WithParamInterface<PelStreamCase> {};

TEST_P(PelBandwidthStream, StreamsTheSceneWithTrailerAndNoBoardFault)
{
    const PelStreamCase c = GetParam();
    open(c.model);
    ASSERT_EQ(start(c.resolution, c.format), 0);
    CPelBandwidthModel* cam = model<CPelBandwidthModel>();
    applyExposure(cam);
    // Run once more after exposure and gain are set, so that the stream is checked with the timing
    // a reapply leaves behind.
    ASSERT_EQ(cam->bReapplyExpo(), 0);
    // The region is set only when the full image exceeds 2048 x 1080 pixels: the large PELMIRM
    // modes stream a 640 x 256 window, PELSOTM its whole 1600 x 1100.
    streamAndCheck([&](const CamRect& r) { cam->bSetRoi(r); }, cam);
}

INSTANTIATE_TEST_SUITE_P(
    EveryResolution, PelBandwidthStream,
    ::testing::Values(PelStreamCase{"PELMIRMV4", 0, kRaw8}, PelStreamCase{"PELMIRMV4", 1, kRaw12},
                      PelStreamCase{"PELMIRMV4", 2, kRaw8}, PelStreamCase{"PELMIRMV5", 0, kRaw12},
                      PelStreamCase{"PELMIRMV5", 1, kRaw8}, PelStreamCase{"PELMIRMV5", 2, kRaw12},
                      PelStreamCase{"PELMIRMV5", 3, kRaw8}, PelStreamCase{"PELSOTMV4", 0, kRaw8},
                      PelStreamCase{"PELSOTMV4", 0, kRaw12}));

TEST_F(PelBandwidthTest, PelmirmV5ResolutionOneIsTheBinnedFullReadout)
{
    open("PELMIRMV5");
    ASSERT_EQ(start(1, kRaw8), 0);
    ASSERT_EQ(mirm()->bReapplyExpo(), 0);
    // One byte per pixel in 8-bit, with the trailer counted as part of the frame.
    EXPECT_EQ(camera_->frameBytes(), 3104u * 2084 + pel::kTrailerBytes);
    EXPECT_EQ(camera_->boardRegister(pel::kReadout), 1);
    EXPECT_EQ(camera_->sensorPortRegister(0, 0x01), 0) << "the full-resolution table";
}

TEST_F(PelBandwidthTest, SoftwareTriggerDeliversItsCount)
{
    for (const char* name : {"PELMIRMV4", "PELSOTMV4"}) {
        SCOPED_TRACE(name);
        open(name);
        CPelBandwidthModel* cam = model<CPelBandwidthModel>();
        // The mode is set before the start, so that the stream comes up waiting for triggers and
        // no free-running frame is mixed into the count.
        cam->setTriggerMode(1);
        ASSERT_EQ(start(0, kRaw8), 0);
        cam->bSetRoi({0, 0, 512, 256});
        applyExposure(cam);
        ASSERT_EQ(cam->bReapplyExpo(), 0);
        // Four frames are read and framesSent() must have risen by exactly four: a fifth frame,
        // sent but not read, would fail as well.
        EXPECT_EQ(triggeredFrames(cam, 4, 512, 256), 4u);
        EXPECT_TRUE(faults().empty()) << ::testing::PrintToString(faults());
        close();
    }
}

}  // namespace
}  // namespace pharnox::testing
