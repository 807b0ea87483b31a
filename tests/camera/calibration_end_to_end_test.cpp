// The three calibrations on a streaming simulated TAMRIK V3 colour camera,
// reached through the camera object's pipeline, its parameter object and its
// calibration calls: a flat field under known shading comes
// out flat, hot pixels captured in the dark are repaired, fixed per-pixel
// offsets are removed, a smaller window after a dark capture passes
// uncorrected, and a map imported while frames flow replaces the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "camera/frame_node.h"
#include "pharnox.h"
#include "pipeline/cal_file.h"
#include "pipeline/calibration.h"
#include "pipeline/pl_pipe.h"
#include "tests/camera/sim_stream_fixture.h"
#include "tests/sdk/temp_dir.h"

namespace pharnox {
namespace {

constexpr uint32_t kResolution = 3;  // 1824 x 1216, the smallest
constexpr uint32_t kWidth = 320;     // the window the camera reads
constexpr uint32_t kHeight = 240;

// A pulled RGB24 image (rows of 960 bytes need no padding).
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kWidth) * 3 * kHeight);
    uint32_t width = kWidth;
    uint32_t height = kHeight;

    // Green mean of a 5 x 5 block around (x, y).
    int green(uint32_t x, uint32_t y) const
    {
        int sum = 0;
        for (uint32_t v = y - 2; v <= y + 2; ++v)
            for (uint32_t u = x - 2; u <= x + 2; ++u)
                sum += bytes[(size_t(v) * width + u) * 3 + 1];
        return sum / 25;
    }
    // Inside a margin: the largest spread of one channel, and the brightest sample.
    int spread(uint32_t margin) const { return stats(margin).first; }
    int brightest(uint32_t margin) const { return stats(margin).second; }
    std::pair<int, int> stats(uint32_t margin) const
    {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (uint32_t y = margin; y < height - margin; ++y)
            for (uint32_t x = margin; x < width - margin; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int v = bytes[(size_t(y) * width + x) * 3 + size_t(c)];
                    lo[c] = std::min(lo[c], v);
                    hi[c] = std::max(hi[c], v);
                }
        const int widest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        return {widest, std::max({hi[0], hi[1], hi[2]})};
    }
};

class CalibrationEndToEndTest : public test::SimStreamTest {
protected:
    // Opens the camera by its enumerated id and starts it in pull mode with
    // a fixed exposure over a kWidth x kHeight window.
    void start(const char* model)
    {
        openCamera(model, kResolution, sim::Pacing::Free);
        ASSERT_FALSE(HasFatalFailure());
        begin();
    }
    // Starts the camera opened already.
    void begin()
    {
        params_->pipe8()->param.ExpoTime = 2000;
        params_->pipe8()->param.AeEnable = 0;
        setWindow(kWidth, kHeight);
        ASSERT_EQ(handle_->start(pullArgs()), S_OK);
        // The start makes the pipeline for the resolution.
        pipe_ = params_->pipe8().get();
    }
    static StartArgs pullArgs() { return SimStreamTest::pullArgs([](uint32_t, void*) {}, nullptr); }

    // The next image; the frames after a switch are certain to show it
    // after `skip` images.
    Image pull(int skip = 0)
    {
        Image image;
        for (int i = 0; i <= skip; ++i) {
            FrameInfo info{};
            const HRESULT hr = handle_->pull_image(image.bytes.data(), 0, 24, 0, &info, 5000);
            EXPECT_EQ(hr, S_OK);
            if (hr != S_OK)
                break;
            image.width = info.width;
            image.height = info.height;
        }
        return image;
    }
    // Pulls until the kind's status reads `status` (a capture completed).
    void waitStatus(CalibKindId kind, uint32_t status)
    {
        for (int i = 0; i < 60 && PL_GetCalibStatus(pipe_, kind) != status; ++i)
            pull();
        ASSERT_EQ(PL_GetCalibStatus(pipe_, kind), status);
    }

    PlPipe8* pipe_ = nullptr;
};

TEST_F(CalibrationEndToEndTest, FlatFieldEvensOutTheShadingAndTakesImportsWhileStreaming)
{
    start("TAMRIKCV3@flat");
    const Image before = pull(1);
    const int centre = before.green(kWidth / 2, kHeight / 2), corner = before.green(6, 6);
    EXPECT_GT(centre - corner, 30) << centre << " / " << corner;

    ASSERT_EQ(PL_SetFfcStatus(pipe_, 0xFF000002u), S_OK);
    ASSERT_EQ(PL_FfcOnce(pipe_), S_OK);
    waitStatus(CalibKindId::kFfc, 2);
    ASSERT_EQ(PL_SetFfcStatus(pipe_, kCalibOn), S_OK);
    Image after = pull(3);
    EXPECT_LE(std::abs(after.green(kWidth / 2, kHeight / 2) - after.green(6, 6)), 4);

    // The map, exported and imported again and again between frames.
    pharnox::test::TempDir dir;
    const std::string file = dir.path("flat");
    ASSERT_EQ(PL_FfcExport(pipe_, file.c_str(), int32_t(kWidth), int32_t(kHeight)), S_OK);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PL_FfcImport(pipe_, file.c_str(), int32_t(kWidth), int32_t(kHeight)), S_FALSE);
        after = pull();
        EXPECT_LE(std::abs(after.green(kWidth / 2, kHeight / 2) - after.green(6, 6)), 4);
    }
    handle_->stop(0);
}

// The same capture driven through the parameter object's correction calls.
TEST_F(CalibrationEndToEndTest, ParameterObjectCapturesAveragedFlatFieldAndSwitchesIt)
{
    start("TAMRIKCV3@flat");
    PlBase* params = object_->params();
    {
        PlBase bare(params->modelEntry(), nullptr);
        EXPECT_EQ(bare.OnceFfc(), E_UNEXPECTED);
        EXPECT_EQ(bare.SetFfcStatus(1), E_UNEXPECTED);
    }
    EXPECT_EQ(params->SetFfcStatus(kCalibOn), E_UNEXPECTED) << "no flat field yet";
    EXPECT_EQ(params->SetFfcStatus(int32_t(0xFF000000u)), E_INVALIDARG);
    ASSERT_EQ(params->SetFfcStatus(int32_t(0xFF000010u)), S_OK);
    ASSERT_EQ(params->OnceFfc(), S_OK);
    EXPECT_EQ((params->GetCalibStatus(CalibKindId::kFfc) >> 16) & 0xFF, 16u) << "a 16-frame capture";
    waitStatus(CalibKindId::kFfc, 2);
    ASSERT_EQ(params->SetFfcStatus(kCalibOn), S_OK);
    const Image after = pull(3);
    EXPECT_LE(std::abs(after.green(kWidth / 2, kHeight / 2) - after.green(6, 6)), 4);
    EXPECT_EQ(params->SetFfcStatus(-1), S_OK);
    EXPECT_EQ(params->SetFfcStatus(-1), S_FALSE) << "nothing left to discard";

    EXPECT_EQ(params->SetDynamicDefect(101, 0), E_INVALIDARG);
    EXPECT_EQ(params->SetDynamicDefect(5, 7), S_OK);
    EXPECT_EQ(params->SetDynamicDefect(5, 7), S_FALSE);
    EXPECT_EQ(params->GetDynamicDefect(), (5u << 16) | 7u);
    handle_->stop(0);
}

// Through the camera object: a capture needs frames flowing, and its file
// comes back at the size calibration frames have.
TEST_F(CalibrationEndToEndTest, CameraObjectCapturesOnlyWhileRunningAndRestoresItsFile)
{
    start("TAMRIKCV3@flat");
    PlBase* params = object_->params();
    ASSERT_EQ(params->SetFfcStatus(int32_t(0xFF000002u)), S_OK);
    ASSERT_EQ(handle_->FfcOnce(), S_OK);
    waitStatus(CalibKindId::kFfc, 2);
    pharnox::test::TempDir dir;
    const std::string file = dir.path("flat");
    ASSERT_EQ(handle_->FfcExport(file.c_str()), S_OK);
    EXPECT_EQ(handle_->DfcExport(file.c_str()), E_UNEXPECTED) << "no dark field to write";
    ASSERT_EQ(params->SetFfcStatus(-1), S_OK);
    ASSERT_EQ(handle_->FfcImport(file.c_str()), S_OK);
    ASSERT_EQ(params->SetFfcStatus(kCalibOn), S_OK);
    const Image after = pull(3);
    EXPECT_LE(std::abs(after.green(kWidth / 2, kHeight / 2) - after.green(6, 6)), 4);
    handle_->stop(0);
    EXPECT_EQ(handle_->FfcOnce(), E_UNEXPECTED);
    EXPECT_EQ(handle_->DfcOnce(), E_UNEXPECTED);
    EXPECT_EQ(handle_->FpncOnce(), E_UNEXPECTED);
}

// What an application sees of it through the exported calls.
TEST_F(CalibrationEndToEndTest, ExportedCallsCaptureWhileStreamingAndRoundTripTheFile)
{
    openCamera("TAMRIKCV3@flat", kResolution, sim::Pacing::Free);
    ASSERT_FALSE(HasFatalFailure());
    const HPharnox h = reinterpret_cast<HPharnox>(handle_);
    EXPECT_EQ(Pharnox_FfcOnce(h), E_UNEXPECTED);
    begin();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Pharnox_FfcOnce(h), S_OK);
    waitStatus(CalibKindId::kFfc, 2);
    pharnox::test::TempDir dir;
    const std::string file = dir.path("flat");
    ASSERT_EQ(Pharnox_FfcExport(h, file.c_str()), S_OK);
    ASSERT_EQ(params_->SetFfcStatus(-1), S_OK);
    EXPECT_EQ(PL_GetCalibStatus(pipe_, CalibKindId::kFfc), 0u);
    ASSERT_EQ(Pharnox_FfcImport(h, file.c_str()), S_OK);
    EXPECT_EQ(PL_GetCalibStatus(pipe_, CalibKindId::kFfc), 2u);
    EXPECT_EQ(Pharnox_FfcImport(h, (file + ".missing").c_str()), E_INVALIDARG);
}

TEST_F(CalibrationEndToEndTest, RegionChangeWhileRunningDropsTheCalibrations)
{
    start("TAMRIKCV3@flat");
    PlBase* params = object_->params();
    ASSERT_EQ(params->SetFfcStatus(int32_t(0xFF000002u)), S_OK);
    ASSERT_EQ(params->OnceFfc(), S_OK);
    waitStatus(CalibKindId::kFfc, 2);
    ASSERT_EQ(params->SetFfcStatus(kCalibOn), S_OK);
    ASSERT_EQ(handle_->put_Roi(16, 16, 160, 120), S_OK);
    EXPECT_EQ(params->GetCalibStatus(CalibKindId::kFfc), 0u) << "the old geometry's map is gone";
    EXPECT_EQ(params->SetFfcStatus(kCalibOn), E_UNEXPECTED);
    handle_->stop(0);
}

TEST_F(CalibrationEndToEndTest, CalibrationSizeFollowsRegionAndBothBinnings)
{
    start("TAMRIKCV3@flat");
    handle_->stop(0);
    PlBase* params = object_->params();
    Cam* cam = object_->cam();
    struct Case {
        CamRect roi;
        uint8_t hardware, software;
        int32_t width, height;
    };
    // Resolution 3 is 1824 x 1216.
    const Case cases[] = {
        {{0, 0, int32_t(kWidth), int32_t(kHeight)}, 1, 1, int32_t(kWidth), int32_t(kHeight)},
        {{16, 8, 16 + int32_t(kWidth), 8 + int32_t(kHeight)}, 1, 3, 106, 80},
        {{}, 1, 1, 1824, 1216},
        {{}, 2, 1, 912, 608},
        {{}, 2, 3, 304, 202},
    };
    for (const Case& c : cases) {
        cam->currentRoi() = c.roi;
        cam->setBinFactors(c.hardware, c.hardware);
        cam->setBinning(c.software);
        int32_t w = -1, h = -1;
        params->GetCalibSize(&w, &h);
        EXPECT_EQ(w, c.width) << int(c.hardware) << "/" << int(c.software);
        EXPECT_EQ(h, c.height) << int(c.hardware) << "/" << int(c.software);
    }
}

TEST_F(CalibrationEndToEndTest, DarkFrameRepairsHotPixelsAndASmallerWindowPassesUncorrected)
{
    start("TAMRIKCV3@dark");
    EXPECT_GT(pull(1).brightest(4), 100) << "the hot pixels show";
    ASSERT_EQ(PL_DfcOnce(pipe_), S_OK);
    waitStatus(CalibKindId::kDfc, 2);
    ASSERT_FALSE(CurrentHotPixels(pipe_)->empty());
    ASSERT_EQ(PL_SetDfcStatus(pipe_, kCalibOn), S_OK);
    EXPECT_LE(pull(3).brightest(4), 8) << "dark signal removed, hot pixels repaired";

    // A smaller window after the capture: the map and the hot-pixel list
    // belong to the larger frame, whose rows they would overrun.
    handle_->stop(0);
    setWindow(kWidth / 2, kHeight / 2);
    ASSERT_EQ(handle_->start(pullArgs()), S_OK);
    const Image small = pull(2);
    EXPECT_EQ(small.width, kWidth / 2);
    EXPECT_EQ(PL_GetDfcStatus(pipe_), 1u);
    handle_->stop(0);
}

TEST_F(CalibrationEndToEndTest, FixedPatternOffsetsAreRemoved)
{
    start("TAMRIKCV3@fpn");
    EXPECT_GT(pull(1).spread(4), 6) << "the offsets show";
    ASSERT_EQ(PL_SetFpncStatus(pipe_, 0xFF000002u), S_OK);
    ASSERT_EQ(PL_FpncOnce(pipe_), S_OK);
    waitStatus(CalibKindId::kFpnc, 2);
    ASSERT_EQ(PL_SetFpncStatus(pipe_, kCalibOn), S_OK);
    EXPECT_LE(pull(3).spread(4), 3);
    handle_->stop(0);
}

}  // namespace
}  // namespace pharnox
