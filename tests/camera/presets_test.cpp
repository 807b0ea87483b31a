// The preset table of the camera object (save, update, replace, read) and
// applying a preset: the factory preset on a stopped camera, on a running
// one that needs no rebuild, on one whose preset brings another pixel
// format (with a region, written again after the device's new mode), and
// on a simulated camera streaming at another resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "camera/fake_transport.h"
#include "camera/stream_test_camera.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/cpu_policy.h"
#include "tests/camera/sim_stream_fixture.h"

namespace pharnox {
namespace {

constexpr uint32_t kEvtFactory = 0x8001;

// Events as the camera raises them, on any thread.
struct Events {
    static void onEvent(uint32_t code, void* ctx) { static_cast<Events*>(ctx)->add(code); }
    void add(uint32_t code)
    {
        std::lock_guard lock(mutex);
        codes.push_back(code);
    }
    std::vector<uint32_t> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(codes, {});
    }
    std::mutex mutex;
    std::vector<uint32_t> codes;
};

// The fake transport, which also records the device's mode set-ups and
// the regions written to it.
class PresetTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    void bApplyMode(bool highBitDepth) override { sent.push_back({"ApplyMode", highBitDepth ? 1u : 0u}); }
    HRESULT bWriteRoi(const CamRect& rect) override
    {
        sent.push_back({"Roi", uint32_t(rect.right - rect.left) << 16 | uint32_t(rect.bottom - rect.top)});
        return 0;
    }
};

// A camera over the fake transport with a settings file of its own; with
// a pipeline unless told otherwise.
class PresetCamera final : public BaseImpl {
public:
    PresetCamera(const ModelEntry* model, const std::string& json, bool pipeline)
        : BaseImpl(model, new Implcfg(ImplcfgOptions{}, ("ae=0;json=" + json).c_str())),
          transport_(&model->v2),
          params_(model, cfg())
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        params_.setTransport(&transport_);
        transport_.setOpenStatus(S_OK);
        setParts(&transport_, &params_, nullptr);
        if (pipeline)
            params_.PLNew(nullptr);
    }
    HRESULT StartStream(uint8_t, HRESULT) override { return 0; }
    void StopStream() override {}

    PresetTransport transport_;
    PlBase params_;
};

class PresetTable : public ::testing::Test {
protected:
    void SetUp() override { model_ = test::streamTestModel("PRESETCAM", 64, 48); }
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
        std::error_code ignored;
        std::filesystem::remove(json_, ignored);
    }
    void make(bool pipeline)
    {
        json_ = ::testing::TempDir() + "/presets-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".json";
        std::error_code ignored;
        std::filesystem::remove(json_, ignored);  // a file an aborted run left behind
        cam_ = new PresetCamera(&model_, json_, pipeline);
    }
    std::string recordName(const uint8_t* r)
    {
        std::string s;
        for (size_t i = 0; i < 256 && r[i] != 0; i += 2)
            s.push_back(char(r[i]));
        return s;
    }

    ModelEntry model_;
    PresetCamera* cam_ = nullptr;
    std::string json_;
};

TEST_F(PresetTable, WithoutAPipelineNothingIsSaved)
{
    make(false);
    EXPECT_EQ(cam_->SavePreset(""), -1);
    EXPECT_EQ(cam_->SavePreset("a"), -1);
    EXPECT_EQ(cam_->get_PresetNumber(), 0);
}

TEST_F(PresetTable, SaveUpdateAndReadBack)
{
    make(true);
    EXPECT_EQ(cam_->SavePreset(""), -2);
    EXPECT_EQ(cam_->SavePreset("day"), 0);
    EXPECT_EQ(cam_->SavePreset("night"), 0);
    const std::string stored = cam_->cfg()->tree()->get<std::string>("pgt");
    EXPECT_EQ(cam_->SavePreset("day"), -3);
    EXPECT_EQ(cam_->get_PresetNumber(), 2);
    EXPECT_EQ(cam_->cfg()->tree()->get<std::string>("pgt"), stored);

    uint8_t record[520];
    EXPECT_EQ(cam_->get_Preset(1, record), S_OK);
    EXPECT_EQ(recordName(record), "night");
    // Update keeps the name and takes the current values.
    const uint32_t before = record[256 + 8] | record[256 + 9] << 8;
    cam_->params_.pipe8()->param.ExpoTime = before + 1000;
    EXPECT_EQ(cam_->UpdatePreset(1), 0);
    EXPECT_EQ(cam_->get_Preset(1, record), S_OK);
    EXPECT_EQ(recordName(record), "night");
    EXPECT_EQ(uint32_t(record[256 + 8] | record[256 + 9] << 8), (before + 1000) & 0xFFFF);
    EXPECT_EQ(cam_->UpdatePreset(2), -1);
    EXPECT_EQ(cam_->get_PresetNumber(), 2);

    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(cam_->get_Preset(2, record), S_OK);
    EXPECT_EQ(std::count(record, record + 520, 0), 520);

    char name[64];
    EXPECT_EQ(cam_->get_PresetName(name), S_OK);
    EXPECT_STREQ(name, "PRESETCAM");
}

TEST_F(PresetTable, ArgumentsOutsideTheRecord)
{
    make(true);
    EXPECT_EQ(cam_->SavePreset(nullptr), E_POINTER);
    EXPECT_EQ(cam_->get_Preset(0, nullptr), E_POINTER);
    EXPECT_EQ(cam_->get_PresetName(nullptr), E_POINTER);
    EXPECT_EQ(cam_->put_Presets(nullptr, 2), E_POINTER);
    // 127 UTF-16 code units fit the name field with its terminator.
    EXPECT_EQ(cam_->SavePreset(std::string(128, 'n').c_str()), E_INVALIDARG);
    EXPECT_EQ(cam_->SavePreset("\xFF\xFE"), E_INVALIDARG);
    EXPECT_EQ(cam_->get_PresetNumber(), 0);
    EXPECT_EQ(cam_->SavePreset(std::string(127, 'n').c_str()), 0);
    uint8_t record[520];
    EXPECT_EQ(cam_->get_Preset(0, record), S_OK);
    EXPECT_EQ(record[252], 'n');
    EXPECT_EQ(record[254], 0);
}

TEST_F(PresetTable, ReplacingTheTable)
{
    make(true);
    ASSERT_EQ(cam_->SavePreset("one"), 0);
    std::vector<uint8_t> two(2 * 520, 0);
    ASSERT_EQ(cam_->get_Preset(0, two.data()), S_OK);
    two[520] = 'x';
    EXPECT_EQ(cam_->put_Presets(two.data(), 2), 0);
    EXPECT_EQ(cam_->get_PresetNumber(), 2);
    EXPECT_EQ(cam_->cfg()->GetBlob("pgt").size(), 148u + 2 * 520);
    EXPECT_EQ(cam_->put_Presets(nullptr, 0), 0);
    EXPECT_EQ(cam_->get_PresetNumber(), 0);
    EXPECT_EQ(cam_->cfg()->tree()->get<std::string>("pgt"), "x");
}

// ---- Applying a preset -------------------------------------------------------------

class ApplyPresetTest : public PresetTable {
protected:
    // A camera of RAW8 and RAW12 with two presets: 0 "eight" in RAW8, 1 "w"
    // the same in RAW12.
    void makeWithTwoFormats()
    {
        model_.v2.flags |= 1ull << 13;  // RAW12 besides RAW8
        model_.priv.maxBitDepth = 12;
        make(true);
        ASSERT_EQ(cam_->SavePreset("eight"), 0);
        std::vector<uint8_t> records(2 * 520);
        ASSERT_EQ(cam_->get_Preset(0, records.data()), S_OK);
        std::memcpy(records.data() + 520, records.data(), 520);
        records[520] = 'w';
        records[520 + 433] = 2;  // RAW12
        ASSERT_EQ(cam_->put_Presets(records.data(), 2), 0);
    }
};

TEST_F(ApplyPresetTest, FactoryPresetOnAStoppedCameraEndsWithTheFactoryEvent)
{
    make(true);
    Events events;
    ASSERT_EQ(cam_->start(test::pullStart(&Events::onEvent, &events)), S_OK);
    ASSERT_EQ(cam_->stop(0), S_OK);
    events.taken();
    cam_->transport_.requestedRoi() = CamRect{0, 0, 32, 32};
    EXPECT_EQ(cam_->ApplyPreset(-1), 0);
    const std::vector<uint32_t> codes = events.taken();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), kEvtFactory);
    EXPECT_EQ(cam_->transport_.requestedRoi(), CamRect{});
    EXPECT_FALSE(cam_->started());
}

TEST_F(ApplyPresetTest, RunningInTheDefaultGeometryOnlyLoads)
{
    make(true);
    Events events;
    ASSERT_EQ(cam_->start(test::pullStart(&Events::onEvent, &events)), S_OK);
    events.taken();
    cam_->params_.image().update([](PlImageState& st) { st.param.Hue = 40; });
    EXPECT_EQ(cam_->ApplyPreset(-1), 0);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->params_.image().snapshot().param.Hue, 0);
    for (const uint32_t code : events.taken())
        EXPECT_NE(code, kEvtFactory);
    EXPECT_EQ(cam_->ApplyPreset(5), -1);  // no such preset: nothing changes
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->stop(0), S_OK);
}

// A stored preset with another pixel format rebuilds the running capture
// for it; a stored one in the current format does not.
TEST_F(ApplyPresetTest, StoredPresetInAnotherFormatRebuildsTheCapture)
{
    makeWithTwoFormats();
    ASSERT_FALSE(HasFatalFailure());

    Events events;
    ASSERT_EQ(cam_->start(test::pullStart(&Events::onEvent, &events)), S_OK);
    EXPECT_EQ(cam_->ApplyPreset(1), 0);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->params_.pixelFormat_, 2);
    EXPECT_NE(cam_->params_.pipe16(), nullptr);
    // A preset that is not there would bring the default format: capture is
    // stopped for it, the load fails, and capture runs again as it was.
    EXPECT_EQ(cam_->ApplyPreset(7), -1);
    EXPECT_TRUE(cam_->started());
    EXPECT_FALSE(cam_->workersJoined());
    EXPECT_EQ(cam_->params_.pixelFormat_, 2);
    EXPECT_EQ(cam_->ApplyPreset(0), 0);
    EXPECT_EQ(cam_->params_.pixelFormat_, 0);
    EXPECT_NE(cam_->params_.pipe8(), nullptr);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->stop(0), S_OK);
}

// The device's mode set up again for a preset's format may leave the
// device reading its whole frame: the region of the running capture goes
// to the device again after it, before the rebuilt capture's first frame.
TEST_F(ApplyPresetTest, StoredPresetInAnotherFormatWritesTheRegionAgain)
{
    makeWithTwoFormats();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(cam_->put_Roi(8, 8, 32, 24), S_OK);

    Events events;
    ASSERT_EQ(cam_->start(test::pullStart(&Events::onEvent, &events)), S_OK);
    std::vector<test::FakeTransport::Sent>& sent = cam_->transport_.sent;
    for (const int32_t preset : {1, 0}) {
        SCOPED_TRACE(preset);
        sent.clear();
        ASSERT_EQ(cam_->ApplyPreset(preset), 0);
        ASSERT_TRUE(cam_->started());
        const auto mode = std::find_if(sent.begin(), sent.end(), [](const auto& s) { return s.what == "ApplyMode"; });
        ASSERT_NE(mode, sent.end());
        EXPECT_EQ(mode->value, preset == 1 ? 1u : 0u);
        const auto region = std::find_if(mode, sent.end(), [](const auto& s) { return s.what == "Roi"; });
        ASSERT_NE(region, sent.end()) << "no region written after the mode";
        EXPECT_EQ(region->value, 32u << 16 | 24u);
    }
    EXPECT_EQ(cam_->stop(0), S_OK);
}

// The factory option on a simulated camera streaming in pull mode at a
// resolution other than the default: the capture is rebuilt at the default
// one and images keep arriving; the stop gives the CPU policy back.
class FactoryRebuildTest : public test::SimStreamTest {
protected:
    FactoryRebuildTest() { cpuPolicyInit(2); }
    ~FactoryRebuildTest() override
    {
        closeCamera();
        cpuPolicyShutdown();
    }
};

TEST_F(FactoryRebuildTest, FactoryOptionKeepsPullModeImagesComing)
{
    openCamera("TAMRIKCV3", 1, sim::Pacing::Free, ";ae=0");
    ASSERT_FALSE(HasFatalFailure());
    Events events;
    ASSERT_EQ(object_->start(pullArgs(&Events::onEvent, &events)), S_OK);
    const uint8_t defaultResolution = object_->modelEntry()->priv.defResolution;
    ASSERT_NE(defaultResolution, 1);
    const auto& res = object_->modelEntry()->v2.res[defaultResolution];
    std::vector<uint8_t> image(size_t(res.width) * res.height * 4);

    EXPECT_EQ(handle_->put_Option(31, 0), S_OK);
    EXPECT_TRUE(object_->started());
    EXPECT_EQ(params_->resolution_, defaultResolution);
    // Images pulled after the rebuild, counted from what was pulled.
    int pulled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pulled < 2 && std::chrono::steady_clock::now() < deadline) {
        if (handle_->pull_image(image.data(), 0, 24, 0, nullptr, 1000) == S_OK)
            ++pulled;
    }
    EXPECT_EQ(pulled, 2);
    EXPECT_EQ(handle_->stop(0), S_OK);
    EXPECT_EQ(cpuPolicyHoldCount(), 0);
}

}  // namespace
}  // namespace pharnox
