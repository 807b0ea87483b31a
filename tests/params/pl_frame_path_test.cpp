// The frame path of the parameter object: frame-record preparation, the
// device read and its counter, defect correction and automatic exposure
// hand-offs, in-place pre-processing and the still grab.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "camera/fake_transport.h"
#include "imaging/pixel_kernels.h"
#include "params/frame_path_stages.h"
#include "params/pl_base.h"
#include "platform/cpu_features.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"
#include "model_flag_bit.h"

namespace pharnox {
namespace {

using test::FakeTransport;

const ModelEntry* frameModel(const char* name, uint64_t flags, int8_t zeroOffset)
{
    RuntimeModel m;
    m.name = name;
    m.flags = flags;
    m.previewCount = 2;
    m.stillCount = 2;
    m.resolutions = {ResolutionSource{64, 48, 30, 4, 3}, ResolutionSource{32, 24, 30, 4, 3}};
    m.priv.zeroOffset = zeroOffset;
    return modelRegistry().registerRuntime(m, 0).entry;
}

// A parameter object whose device read follows a script. Its 8-bit
// pipeline is a stand-in that only the stage spies below see.
class ScriptedPl : public PlBase {
public:
    using PlBase::PlBase;
    // A bare pipeline object (3 samples a pixel) that only the stage spies use.
    void standInPipe8()
    {
        auto standIn = std::make_shared<PlPipe8>();
        standIn->settings = image_;
        std::lock_guard<std::mutex> lock(pipeMutex_);
        pipe8_ = std::move(standIn);
    }
    int DevGrabFrame(FrontBuffer* node, uint32_t, uint32_t, plat::Event*) override
    {
        if (script.empty())
            return 0;
        const int r = script.front();
        script.pop_front();
        if (r > 0)
            std::memset(node->data, 0x11, 16);
        return r;
    }
    std::deque<int> script;
};

// Stage spies; the stage sets are process-wide and hold the pipeline's
// drivers, so each test starts from and puts back the empty set.
struct StageLog {
    int defect8 = 0, defect16 = 0, ae8 = 0, ae16 = 0, still = 0;
    const uint32_t* window = nullptr;
    uint32_t fullWidth = 0;
    bool aeRect = false;
    uint32_t rect[4] = {};
    bool stillAnswer = true;
};
StageLog* gLog = nullptr;

class FramePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog = &log_;
        framePathStages8() = {};
        framePathStages16() = {};
        framePathStages8().defectCorrect = [](PlPipe8*, const DefectList&, uint32_t w, uint32_t, uint8_t*,
                                              const uint32_t* window) {
            ++gLog->defect8;
            gLog->fullWidth = w;
            gLog->window = window;
        };
        framePathStages16().defectCorrect = [](PlPipe16*, const DefectList&, uint32_t w, uint32_t, uint8_t*,
                                               const uint32_t* window) {
            ++gLog->defect16;
            gLog->fullWidth = w;
            gLog->window = window;
        };
        framePathStages8().autoExposure = [](PlPipe8*, const uint8_t*, const uint32_t* rect, FrameInfo*) {
            ++gLog->ae8;
            gLog->aeRect = rect != nullptr;
            if (rect != nullptr)
                std::memcpy(gLog->rect, rect, sizeof gLog->rect);
        };
        savedFlags_ = LogFlags.load();
    }
    void TearDown() override
    {
        framePathStages8() = {};
        framePathStages16() = {};
        gLog = nullptr;
        LogFlags.store(savedFlags_);
    }

    StageLog log_;
    uint32_t savedFlags_ = 0;
};

TEST(InitFrameNode, CropAndWindowRules)
{
    const ModelEntry* m = frameModel("FramePathCrop", bit(31), 0);
    CurrentMode mode{0};
    FakeTransport cam(&m->v2, &mode);
    PlBase pl(m, nullptr);
    pl.setTransport(&cam);
    struct Case {
        CamRect roi, window;
        uint8_t crop, windowed;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 10, 10}, 0, 0},     // no ROI: nothing to cut, whatever the window
        {{0, 0, 64, 48}, {0, 0, 10, 10}, 0, 0},   // exactly the frame
        {{0, 0, 63, 48}, {0, 0, 0, 0}, 1, 0},     // a pixel narrower; the whole frame read
        {{0, 0, 64, 47}, {0, 0, 64, 48}, 1, 0},   // window covers the frame
        {{2, 2, 34, 26}, {0, 0, 40, 30}, 1, 1},   // a real sub-window
    };
    for (const Case& c : cases) {
        cam.requestedRoi() = c.roi;
        cam.currentRoi() = c.window;
        FrontBuffer node{};
        uint8_t buffer[8];
        node.buffer = buffer;
        node.info.seq = 7;
        pl.InitFrameNode(&node);
        EXPECT_EQ(node.crop, c.crop) << c.roi.right << "x" << c.roi.bottom;
        EXPECT_EQ(node.windowed, c.windowed) << c.roi.right << "x" << c.roi.bottom;
        EXPECT_EQ(node.data, buffer);
        EXPECT_EQ(node.info.seq, 0u);
    }
    // Binning halves the frame the ROI is measured against.
    cam.setBinFactors(2, 2);
    cam.requestedRoi() = {0, 0, 32, 24};
    FrontBuffer node{};
    pl.InitFrameNode(&node);
    EXPECT_EQ(node.crop, 0);
}

TEST_F(FramePathTest, PreProcessRawZeroOffsetAndMsbAlignment)
{
    const ModelEntry* m = frameModel("FramePathZero", bit(31) | bit(13), 3);
    PlBase pl(m, nullptr);
    pl.zeroOffset_ = 1;
    std::vector<uint16_t> samples = {0, 2, 3, 4, 100, 4095, 7, 8};
    FrontBuffer node{};
    node.data = reinterpret_cast<uint8_t*>(samples.data());
    node.pixelFormat = 2;  // RAW12
    node.binFactor = 1;
    pl.PreProcessRaw(&node, 4, 2, true);
    EXPECT_EQ(samples, (std::vector<uint16_t>{0, 0, 0, 1, 97, 4092, 4, 5}));

    // MSB alignment: 12-bit samples moved up by 4 in a frame handed out raw,
    // left at the sensor's depth in one the pipeline reads.
    pl.zeroOffset_ = 0;
    pl.zeroPadding_ = 1;
    samples = {1, 2, 3, 0xFFF, 0, 0, 0, 0};
    pl.PreProcessRaw(&node, 4, 2, false);
    EXPECT_EQ(samples, (std::vector<uint16_t>{1, 2, 3, 0xFFF, 0, 0, 0, 0}));
    pl.PreProcessRaw(&node, 4, 2, true);
    EXPECT_EQ(samples, (std::vector<uint16_t>{0x10, 0x20, 0x30, 0xFFF0, 0, 0, 0, 0}));

    // RAW8 has no zero offset, and a 16-bit format needs no alignment.
    std::vector<uint8_t> bytes = {5, 6, 7, 8};
    node.data = bytes.data();
    node.pixelFormat = 0;
    pl.zeroOffset_ = 1;
    pl.PreProcessRaw(&node, 2, 2, true);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
    samples = {1, 2, 3, 4, 5, 6, 7, 8};
    node.data = reinterpret_cast<uint8_t*>(samples.data());
    node.pixelFormat = 4;
    pl.zeroOffset_ = 0;
    pl.PreProcessRaw(&node, 4, 2, true);
    EXPECT_EQ(samples, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FramePathTest, PreProcessRawSimdAndScalarAgree)
{
    const ModelEntry* m = frameModel("FramePathSimd", bit(31) | bit(13), 17);
    PlBase pl(m, nullptr);
    pl.zeroOffset_ = 1;
    pl.zeroPadding_ = 1;
    // Odd width: rows of 16-bit samples are padded to an even count.
    const uint32_t w = 101, h = 7;
    std::vector<uint16_t> source((w + 1) * h + 64);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint16_t((i * 37) % 4096);
    auto run = [&](bool simd) {
        std::vector<uint16_t> s = source;
        LogFlags.store(simd ? (savedFlags_ | kFlagSimdAllowed) : (savedFlags_ & ~kFlagSimdAllowed));
        FrontBuffer node{};
        node.data = reinterpret_cast<uint8_t*>(s.data());
        node.pixelFormat = 2;
        node.binFactor = 1;
        pl.PreProcessRaw(&node, w, h, true);
        return s;
    };
    const auto scalar = run(false);
    EXPECT_EQ(run(true), scalar);
    EXPECT_EQ(scalar[0], 0);                         // below the offset: dark stays dark
    EXPECT_EQ(scalar[1], uint16_t((37 - 17) << 4));
}

TEST_F(FramePathTest, GrabFrameCountsFramesAndLogsEveryHundredth)
{
    const ModelEntry* m = frameModel("FramePathGrab", bit(31), 0);
    ScriptedPl pl(m, nullptr);
    std::vector<uint8_t> buffer(64);
    FrontBuffer node{};
    node.data = buffer.data();
    LogFlags.store(kLogVerbose);
    plat::DebugOutputCapture capture;
    for (int i = 0; i < 250; ++i)
        pl.script.push_back(1);
    pl.script.push_back(-3);
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(pl.GrabFrame(&node, 8, 8, nullptr), 1);
    EXPECT_EQ(pl.GrabFrame(&node, 8, 8, nullptr), -3);
    EXPECT_EQ(pl.frameCount(), 250u);
    std::string out;
    for (const std::string& line : capture.lines())
        out += line;
    EXPECT_NE(out.find("GrabFrame: 100\n"), std::string::npos);
    EXPECT_NE(out.find("GrabFrame: 200\n"), std::string::npos);
    EXPECT_EQ(out.find("GrabFrame: 99\n"), std::string::npos);
    EXPECT_NE(out.find("GrabFrame: -3"), std::string::npos);
}

TEST_F(FramePathTest, OnRawFrameCorrectsUnpackedFramesAndFeedsExposure)
{
    const ModelEntry* m = frameModel("FramePathRaw", bit(31) | bit(53), 0);
    CurrentMode mode{0};
    FakeTransport cam(&m->v2, &mode);
    ScriptedPl pl(m, nullptr);
    pl.setTransport(&cam);
    pl.standInPipe8();
    std::vector<uint8_t> buffer(64 * 48 * 2);
    FrontBuffer node{};
    node.data = buffer.data();
    node.pixelFormat = 0;
    node.windowed = 1;
    const uint32_t window[4] = {4, 6, 20, 16};
    std::memcpy(node.window, window, sizeof window);
    pl.upsideDown_ = 1;
    pl.OnRawFrame(&node);
    EXPECT_EQ(log_.defect8, 1);
    EXPECT_EQ(log_.fullWidth, 64u);
    EXPECT_EQ(log_.window, node.window);
    EXPECT_EQ(log_.ae8, 1);
    ASSERT_TRUE(log_.aeRect);
    EXPECT_EQ(log_.rect[1], 48u - 16u);  // measured from the bottom
    EXPECT_EQ(log_.rect[3], 48u - 6u);

    // Packed frames are corrected after unpacking, not here.
    node.pixelFormat = 12;
    pl.OnRawFrame(&node);
    EXPECT_EQ(log_.defect8 + log_.defect16, 1);

    // In a trigger mode exposure follows only when asked to.
    node.pixelFormat = 0;
    cam.setTriggerMode(1);
    pl.OnRawFrame(&node);
    EXPECT_EQ(log_.ae8, 1);
    pl.aeInTrigger_ = 1;
    pl.OnRawFrame(&node);
    EXPECT_EQ(log_.ae8, 2);
}

TEST_F(FramePathTest, RunPipeLinePicksThePathByModelAndFormat)
{
    static int raw, mono, rgb;
    raw = mono = rgb = 0;
    framePathStages8().processRaw = [](PlPipe8*, uint8_t*, const uint8_t*, uint8_t*, FrameInfo*, const uint32_t*,
                                       uint32_t, bool) { ++raw; };
    framePathStages8().processMono = [](PlPipe8*, uint8_t*, const uint8_t*, uint8_t*, FrameInfo*, const uint32_t*,
                                        uint32_t, bool) { ++mono; };
    framePathStages8().processRgb = [](PlPipe8*, uint8_t*, const uint8_t*, uint8_t*, FrameInfo*, const uint32_t*,
                                       uint32_t, bool) { ++rgb; };
    const ModelEntry* colour = frameModel("FramePathRunColour", bit(31) | bit(30), 0);
    const ModelEntry* grey = frameModel("FramePathRunMono", bit(31) | bit(4), 0);
    ScriptedPl pl(colour, nullptr);
    pl.standInPipe8();
    std::vector<uint8_t> src(64), dst(64, 0xEE);
    FrameInfo info{};
    pl.pixelFormat_ = 0;
    pl.RunPipeLine(src.data(), dst.data(), nullptr, 1, false, &info);
    EXPECT_EQ(raw, 1);

    // RGB888 rows of 5 pixels (15 bytes) are laid out at a pitch of 16.
    for (size_t i = 0; i < 30; ++i)
        src[i] = uint8_t(i + 1);
    pl.pixelFormat_ = 8;
    const uint32_t roi[4] = {0, 0, 5, 2};
    pl.RunPipeLine(src.data(), dst.data(), roi, 1, false, &info);
    EXPECT_EQ(rgb, 1);
    EXPECT_EQ(dst[14], 15);
    EXPECT_EQ(dst[16], 16);
    EXPECT_EQ(dst[30], 30);

    ScriptedPl monoPl(grey, nullptr);
    monoPl.standInPipe8();
    monoPl.pixelFormat_ = 0;
    monoPl.RunPipeLine(src.data(), dst.data(), nullptr, 1, true, &info);
    EXPECT_EQ(mono, 1);
    EXPECT_EQ(raw, 1);
}

TEST_F(FramePathTest, StillGrabResults)
{
    const ModelEntry* m = frameModel("FramePathStill", bit(31), 0);
    ScriptedPl pl(m, nullptr);
    pl.standInPipe8();
    plat::Event cancel(plat::Event::Reset::Manual, false);
    int32_t result = 5;
    uint8_t format = 0;
    FrameInfo info{};
    std::vector<uint8_t> out(64 * 48 * 4), raw(64 * 48);

    // A read error ends the grab with it.
    pl.script = {0, -2};
    pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(format, 0);

    // Cancelled before a frame came.
    cancel.set();
    pl.script = {0};
    pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
    EXPECT_EQ(result, 0);
    cancel.reset();

    // A device that sends nothing of the still's size: the grab gives up
    // after a bounded number of empty reads instead of reading for ever.
    pl.script = {};
    pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
    EXPECT_EQ(result, 0);

    // Raw copy only, and raw output (bits 0): the frame as read.
    pl.script = {1};
    pl.PlbStillGrab(&result, &format, &info, out.data(), raw.data(), true, 0, &cancel, 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(info.flag & kFrameInfoStill, kFrameInfoStill);
    EXPECT_EQ(info.width, 32u);
    EXPECT_EQ(raw[0], 0x11);
    EXPECT_EQ(out[0], 0x11);

    // Processed output that no pipeline stage produced is no still.
    std::memset(out.data(), 0, out.size());
    pl.script = {1};
    pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
    EXPECT_LT(result, 0);
    EXPECT_EQ(info.flag, 0u);

    // With the pipeline's still stage: a refusal is a failure, an image a success.
    framePathStages8().processStill = [](PlPipe8*, const uint8_t*, uint8_t*, int32_t, uint32_t, uint32_t,
                                         int32_t) { return gLog->stillAnswer; };
    {
        log_.stillAnswer = false;
        pl.script = {1};
        pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
        EXPECT_LT(result, 0);
        log_.stillAnswer = true;
        pl.script = {1};
        pl.PlbStillGrab(&result, &format, &info, out.data(), nullptr, true, 24, &cancel, 0);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(log_.defect8, 4);  // every still read was corrected
    }
}

}  // namespace
}  // namespace pharnox
