// The processing, sensor, cooling, device and lens options: their gates and
// ranges, the rows that decide more than one setter call (frame-buffer
// depth, settings save, heartbeat, user sets, cooler target range, the
// camera-ISP switch), and the reads that answer without a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/stream_test_camera.h"
#include "params/cfg_test_env.h"
#include "sdk/global_settings.h"

namespace pharnox {
namespace {

constexpr uint64_t kFrameMemory = 1ull << 25;
constexpr uint64_t kHeartbeat = 1ull << 42;
constexpr uint64_t kTec = 1ull << 17;
constexpr uint64_t kIsp = 1ull << 18;
constexpr uint64_t kAutoFocus = 1ull << 23;

class OptTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    uint32_t GetUserSetCount() override { return 4; }
    HRESULT bUserSetLoad(uint32_t set) override
    {
        loaded.push_back(set);
        return S_OK;
    }
    HRESULT bSetHeartbeat(uint32_t period) override
    {
        heartbeats.push_back(period);
        return S_OK;
    }
    HRESULT bSetMotorPos(uint32_t index, uint32_t position) override
    {
        motors.push_back({index, position});
        return S_OK;
    }
    HRESULT bSetMotorNumber(uint32_t) override { return S_OK; }
    HRESULT bDeviceReset() override
    {
        ++resets;
        return S_OK;
    }
    std::vector<uint32_t> loaded;
    std::vector<uint32_t> heartbeats;
    std::vector<std::pair<uint32_t, uint32_t>> motors;
    int resets = 0;
};

class Params final : public PlBase {
public:
    using PlBase::PlBase;
};

using OptCamera = test::StreamTestCamera<Params, OptTransport>;

class ProcessingOptions : public test::CfgTestEnv {
protected:
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
        CfgTestEnv::TearDown();
    }
    OptCamera& make(uint64_t flags, bool withFile = false)
    {
        model_ = test::streamTestModel("OPTCAM", 64, 48);
        model_.v2.flags |= flags;
        param_ = withFile ? ";ini=" + path("opt.ini") : "";
        cam_ = new OptCamera(&model_, param_.empty() ? nullptr : param_.c_str());
        return *cam_;
    }
    ModelEntry model_;
    std::string param_;
    OptCamera* cam_ = nullptr;
};

TEST_F(ProcessingOptions, DdrDepthNeedsFrameMemoryAndTakesEffectAtTheNextStart)
{
    EXPECT_EQ(make(0).put_Option(28, 1), E_NOTIMPL);
    cam_->close();
    OptCamera& cam = make(kFrameMemory);
    EXPECT_EQ(cam.put_Option(28, 2), E_INVALIDARG);
    // Stored at once, applied at the next start: S_FALSE both times.
    EXPECT_EQ(cam.put_Option(28, 1), S_FALSE);
    EXPECT_EQ(cam.put_Option(28, 1), S_FALSE);
    int32_t depth = 0;
    EXPECT_EQ(cam.get_Option(28, &depth), S_OK);
    EXPECT_EQ(depth, 1);
}

TEST_F(ProcessingOptions, RangesOfMotorsAndHeartbeat)
{
    OptCamera& cam = make(kHeartbeat);
    EXPECT_EQ(cam.put_Option(98, 3), S_OK);
    struct Case {
        uint32_t code;
        int32_t value;
        HRESULT expected;
    };
    const Case cases[] = {
        {0x10000000 + 21, 5, E_INVALIDARG}, {0x10000000 + 2, 0, E_INVALIDARG}, {0x10000000 + 2, 703, E_INVALIDARG},
        {0x10000000 + 2, 702, S_OK},        {98, 21, E_INVALIDARG},            {98, 0, E_INVALIDARG},
        {68, 50, E_INVALIDARG},             {68, 10001, E_INVALIDARG},         {68, 0, S_OK},
        {68, 100, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam.put_Option(c.code, c.value), c.expected) << std::hex << c.code << " " << std::dec << c.value;
    EXPECT_EQ(cam.transport_.motors, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 702}}));
    EXPECT_EQ(cam.transport_.heartbeats, (std::vector<uint32_t>{0, 100}));
    int32_t position = 0;
    EXPECT_EQ(cam.get_Option(0x10000000 + 2, &position), S_OK);
    EXPECT_EQ(position, 702);
    EXPECT_EQ(cam.get_Option(0x10000000 + 3, &position), E_INVALIDARG);  // beyond the three motors
}

TEST_F(ProcessingOptions, DumpCfgSwitchesTheSaveAtStopAndSavesOnRequest)
{
    EXPECT_EQ(make(0).put_Option(63, 0), E_NOTIMPL);  // nowhere to save to
    cam_->close();
    OptCamera& cam = make(0, true);
    EXPECT_EQ(cam.put_Option(63, 2), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(63, 0), S_OK);
    EXPECT_EQ(cam.put_Option(63, 0), S_FALSE);
    int32_t atStop = 1;
    EXPECT_EQ(cam.get_Option(63, &atStop), S_OK);
    EXPECT_EQ(atStop, 0);
    cam.put_CfgInt("Marker", 5);
    EXPECT_EQ(cam.put_Option(63, -1), S_OK);
    EXPECT_NE(readFile(path("opt.ini")).find("Marker=5"), std::string::npos);
}

TEST_F(ProcessingOptions, CommandOptionsCannotBeRead)
{
    OptCamera& cam = make(0);
    int32_t value = 77;
    for (const uint32_t code : {31u, 34u, 94u})
        EXPECT_EQ(cam.get_Option(code, &value), E_INVALIDARG) << code;
    EXPECT_EQ(cam.get_Option(47, &value), E_NOTIMPL);  // no reload on this transport
    cam.transport_.features = 1;
    EXPECT_EQ(cam.get_Option(47, &value), S_OK);
    EXPECT_EQ(value, 77);  // nothing written
    EXPECT_EQ(cam.put_Option(47, 1), E_UNEXPECTED);  // video mode
    EXPECT_EQ(cam.put_Option(34, 0), S_OK);
    EXPECT_EQ(cam.transport_.resets, 1);
    EXPECT_EQ(cam.put_Option(31, 1), E_INVALIDARG);
}

TEST_F(ProcessingOptions, UserSetReadLoadsTheSetNamedInTheValue)
{
    OptCamera& cam = make(0);
    int32_t set = 2;
    EXPECT_EQ(cam.get_Option(138, &set), S_OK);
    EXPECT_EQ(cam.transport_.loaded, (std::vector<uint32_t>{2}));
}

TEST_F(ProcessingOptions, TecTargetRangeTakesTheGlobalLimitsWhenSet)
{
    DllCfgSettings& g = dllCfg();
    const int32_t savedMin = g.MinTecTarget.load(), savedMax = g.MaxTecTarget.load();
    g.MinTecTarget = -200;
    g.MaxTecTarget = 300;
    OptCamera& cam = make(kTec);
    int32_t range = 0;
    EXPECT_EQ(cam.get_Option(109, &range), S_OK);
    EXPECT_EQ(uint32_t(range) >> 16, 300u);
    EXPECT_EQ(uint32_t(range) & 0xFFFF, 0xFF38u);
    g.MinTecTarget = savedMin;
    g.MaxTecTarget = savedMax;
    model_.priv.tecTargetMin = -150;
    EXPECT_EQ(cam.get_Option(109, &range), S_OK);
    EXPECT_EQ(uint32_t(range) & 0xFFFF, uint32_t(uint16_t(-150)));
}

TEST_F(ProcessingOptions, IspSwitchChangesOnlyWhileStoppedOnModelsWithIsp)
{
    EXPECT_EQ(make(0).put_Option(95, 1), E_NOTIMPL);
    cam_->close();
    OptCamera& cam = make(kIsp);
    EXPECT_EQ(cam.put_Option(95, 1), S_OK);
    EXPECT_EQ(cam.put_Option(95, 1), S_FALSE);
    int32_t on = 0;
    EXPECT_EQ(cam.get_Option(95, &on), S_OK);
    EXPECT_EQ(on, 1);
}

TEST_F(ProcessingOptions, AfModeAnswersAsTheAutoFocusOperation)
{
    EXPECT_EQ(make(0).put_Option(37, 1), E_NOTIMPL);
    cam_->close();
    OptCamera& cam = make(kAutoFocus);
    EXPECT_EQ(cam.put_Option(37, 1), E_NOTIMPL);  // no controller
    EXPECT_EQ(cam.put_Option(107, 1), E_UNEXPECTED);
}

TEST_F(ProcessingOptions, CalibrationStatusGoesThroughItsOption)
{
    OptCamera& cam = make(0);
    int32_t status = 0;
    EXPECT_EQ(cam.get_FfcStatus(nullptr), E_POINTER);
    status = 7;
    EXPECT_EQ(cam.get_DfcStatus(&status), S_OK);
    EXPECT_EQ(status, 0);  // nothing loaded, nothing on
}

}  // namespace
}  // namespace pharnox
