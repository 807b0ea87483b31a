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

// The constants up to kHdrGain are bits of the model's 64-bit flags. They need the ull suffix:
// bits 35 and 42 do not fit in 32 bits.
constexpr uint64_t kFrameMemory = 1ull << 25;
constexpr uint64_t kHeartbeat = 1ull << 42;
constexpr uint64_t kTec = 1ull << 17;
constexpr uint64_t kIsp = 1ull << 18;
constexpr uint64_t kAutoFocus = 1ull << 23;
constexpr uint64_t kMono = 1ull << 4;
constexpr uint64_t kBlackLevel = 1ull << 22;
constexpr uint64_t kHdrGain = 1ull << 35;
// These two are bits of the transport's features, not of the model's flags. The HDR options need
// one of each kind.
constexpr uint32_t kFeatureHdr = 1u << 14;
constexpr uint32_t kFeatureZeroOffset = 1u << 22;

// One option call and what it must answer.
struct Call {
    bool put;
    uint32_t code;
    // For a put, the value to set. For a get, what the variable holds before the call; what the
    // get leaves in it is not compared, which is the task of read().
    int32_t value;
    HRESULT expected;
};

// The calls run in order on one camera, so each sees what the earlier ones left. That is how a
// list can expect S_OK for a new value and S_FALSE when the same value is put again.
template <typename Camera> void expectCalls(Camera& cam, std::initializer_list<Call> calls, const char* what)
{
    for (const Call& c : calls) {
        int32_t value = c.value;
        const HRESULT hr = c.put ? cam.put_Option(c.code, c.value) : cam.get_Option(c.code, &value);
        EXPECT_EQ(hr, c.expected) << what << (c.put ? ": put " : ": get ") << std::hex << c.code << std::dec << " "
                                  << c.value;
    }
}

int32_t read(BaseImpl& cam, uint32_t code)
{
    // An unlikely start value: a get that reports success without writing anything returns -12345
    // and fails the caller's compare.
    int32_t value = -12345;
    EXPECT_EQ(cam.get_Option(code, &value), S_OK) << std::hex << code;
    return value;
}

class OptTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    // The tests load set 2 and save set 3, both below this count.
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
    HRESULT bUserSetSave(uint32_t set) override { return send("UserSetSave", set); }
    // Packs both numbers into one word, k above b. The cast to 16 bits stops the sign of b from
    // running into k: with k = 2 and b = -3 the result is 0x0002FFFD, without the cast it would be
    // 0xFFFFFFFD.
    HRESULT bSetHdrKb(uint16_t k, int16_t b) override { return send("HdrKb", uint32_t(k) << 16 | uint16_t(b)); }
    HRESULT bSetHdrThreshold(uint16_t threshold) override { return send("HdrThreshold", threshold); }
    HRESULT bSetZeroOffset(uint8_t on) override { return send("ZeroOffset", on); }
    HRESULT bWriteTecVoltageMax(uint32_t limit) override
    {
        // A refusal returns before send(), so a limit that was turned down does not appear among
        // the sent values.
        return tecVoltageMaxResult < 0 ? tecVoltageMaxResult : send("TecVoltageMax", limit);
    }
    // The reading travels in the return value, so a negative one is an error code. The default
    // E_NOTIMPL stands for a camera that gives no reading.
    HRESULT GetTecVoltage() override { return tecVoltage; }
    HRESULT bSetTecTarget(int32_t target) override { return send("TecTarget", uint32_t(target)); }
    HRESULT bSetFanSpeed(uint16_t speed) override { return send("FanSpeed", speed); }
    HRESULT send(const char* what, uint32_t value)
    {
        sent.push_back({what, value});
        return S_OK;
    }
    HRESULT tecVoltage = E_NOTIMPL;
    HRESULT tecVoltageMaxResult = S_OK;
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
    // Closes the camera that cam_ points to. A test that builds a second one closes the first
    // itself, because the pointer is overwritten.
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
        CfgTestEnv::TearDown();
    }
    // Starts from a fresh model each time, so changes a test made to model_ are lost here. Tests
    // that need other model fields set them after this call and construct the next camera
    // directly.
    OptCamera& make(uint64_t flags, bool withFile = false)
    {
        model_ = test::streamTestModel("OPTCAM", 64, 48);
        model_.v2.flags |= flags;
        param_ = withFile ? ";ini=" + path("opt.ini") : "";
        // Without a file the camera gets a null parameter and has nowhere to save settings, which
        // the dump option reports as E_NOTIMPL.
        cam_ = new OptCamera(&model_, param_.empty() ? nullptr : param_.c_str());
        return *cam_;
    }
    ModelEntry model_;
    std::string param_;
    OptCamera* cam_ = nullptr;
};

TEST_F(ProcessingOptions, DdrDepthNeedsFrameMemoryAndTakesEffectAtTheNextStart)
{
    // The value 1 is valid, as the second camera shows, so this refusal is due to the missing
    // model flag and not to the range.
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
    // Sets the number of motors to three, which the reads at the end depend on. The refused values
    // 21 and 0 in the table must leave it at three.
    EXPECT_EQ(cam.put_Option(98, 3), S_OK);
    struct Case {
        uint32_t code;
        int32_t value;
        HRESULT expected;
    };
    // Motor positions use the code 0x10000000 plus the motor's index. Positions 0 and 703 are
    // refused and 702 is taken; the heartbeat takes 0 or a period from 100, with 50 and 10001
    // refused.
    const Case cases[] = {
        {0x10000000 + 21, 5, E_INVALIDARG}, {0x10000000 + 2, 0, E_INVALIDARG}, {0x10000000 + 2, 703, E_INVALIDARG},
        {0x10000000 + 2, 702, S_OK},        {98, 21, E_INVALIDARG},            {98, 0, E_INVALIDARG},
        {68, 50, E_INVALIDARG},             {68, 10001, E_INVALIDARG},         {68, 0, S_OK},
        {68, 100, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam.put_Option(c.code, c.value), c.expected) << std::hex << c.code << " " << std::dec << c.value;
    // Refused values must not reach the device: of the four motor position calls just one is
    // logged, and of the four heartbeat calls two.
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
    // The first 0 is a change and the second is not, so saving at stop is on when the camera
    // opens.
    EXPECT_EQ(cam.put_Option(63, 0), S_OK);
    EXPECT_EQ(cam.put_Option(63, 0), S_FALSE);
    int32_t atStop = 1;
    EXPECT_EQ(cam.get_Option(63, &atStop), S_OK);
    EXPECT_EQ(atStop, 0);
    cam.put_CfgInt("Marker", 5);
    // The value -1 is a command, not a setting: it writes the file at once, even though saving at
    // stop was just switched off.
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
    // Feature bit 0 makes the reload option exist. The bit is set on a live camera and counts from
    // the next call.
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
    // The variable is an input here: the get takes the number 2 from it and loads that set, so it
    // must be filled before the call.
    EXPECT_EQ(cam.get_Option(138, &set), S_OK);
    EXPECT_EQ(cam.transport_.loaded, (std::vector<uint32_t>{2}));
}

TEST_F(ProcessingOptions, TecTargetRangeTakesTheGlobalLimitsWhenSet)
{
    DllCfgSettings& g = dllCfg();
    // These limits are shared by the whole process, so they are put back before the test ends, or
    // later tests would run with them.
    const int32_t savedMin = g.MinTecTarget.load(), savedMax = g.MaxTecTarget.load();
    g.MinTecTarget = -200;
    g.MaxTecTarget = 300;
    OptCamera& cam = make(kTec);
    int32_t range = 0;
    EXPECT_EQ(cam.get_Option(109, &range), S_OK);
    EXPECT_EQ(uint32_t(range) >> 16, 300u);
    // The maximum is in the high half and the minimum in the low half, as a 16-bit two's
    // complement number: 65536 - 200 = 65336 = 0xFF38.
    EXPECT_EQ(uint32_t(range) & 0xFFFF, 0xFF38u);
    // Restored before the second half on purpose of the order: the model's own minimum of -150
    // shows only once the global limits no longer replace it.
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
    // Putting the value that is already set changes nothing and answers S_FALSE.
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
    // Starts at 7 so that the 0 below proves the call wrote its answer.
    status = 7;
    EXPECT_EQ(cam.get_DfcStatus(&status), S_OK);
    EXPECT_EQ(status, 0);  // nothing loaded, nothing on
}

TEST_F(ProcessingOptions, CurveNeedsTheModelsCurveSupport)
{
    expectCalls(make(0), {{true, 10, 1, E_NOTIMPL}, {false, 10, 0, E_NOTIMPL}}, "no curves");
    cam_->close();
    model_.priv.defCurve = 1;
    // Built directly, since make() would replace the model and lose the defCurve set above.
    OptCamera& cam = *(cam_ = new OptCamera(&model_));
    EXPECT_EQ(read(cam, 10), 2);  // the pipeline's default curve
    expectCalls(cam, {{true, 10, 3, E_INVALIDARG}, {true, 10, 1, S_OK}, {true, 10, 1, S_FALSE}}, "curves");
    EXPECT_EQ(read(cam, 10), 1);
}

// Mono cameras have no colour switches, demosaic or continuous white
// balance: writes change nothing, reads do not exist.
TEST_F(ProcessingOptions, ColourOptionsOnAMonoCamera)
{
    expectCalls(make(kMono),
                {{true, 13, 0, S_FALSE},
                 {true, 14, 0, S_FALSE},
                 {true, 18, 2, S_FALSE},
                 {true, 108, 100, E_NOTIMPL},
                 {false, 13, 0, E_NOTIMPL},
                 {false, 14, 0, E_NOTIMPL},
                 {false, 18, 0, E_NOTIMPL},
                 {false, 108, 0, E_NOTIMPL}},
                "mono");
    // The put of 0 answered S_FALSE and was dropped: the switch still holds 1.
    EXPECT_EQ(cam_->params_.colorMatrixEnable_, 1);
}

TEST_F(ProcessingOptions, ColourSwitchesTakeAnyNonZeroAsOn)
{
    OptCamera& cam = make(0);
    // 7 is stored as 1, so the put of 1 after it finds no change. Option 108 is a number and keeps
    // its value and sign.
    expectCalls(cam, {{true, 13, 0, S_OK}, {true, 13, 0, S_FALSE}, {true, 13, 7, S_OK}, {true, 13, 1, S_FALSE},
                      {true, 14, 0, S_OK}, {true, 108, -3, S_OK}, {true, 108, -3, S_FALSE}},
                "colour");
    EXPECT_EQ(read(cam, 13), 1);
    EXPECT_EQ(read(cam, 14), 0);
    EXPECT_EQ(read(cam, 108), -3);
}

TEST_F(ProcessingOptions, DemosaicAnswersOneMethodOnlyWhileVideoAndStillAgree)
{
    OptCamera& cam = make(0);  // a model with a still resolution
    // Option 19 is the video method and 20 the still one. While they are 2 and 3, option 18 has no
    // single answer. 256 must be refused before it is cut to a byte, where it would look like 0;
    // putting 1 then sets both methods.
    expectCalls(cam, {{true, 19, 2, S_OK}, {true, 20, 3, S_OK}, {false, 18, 0, E_INVALIDARG}, {true, 18, 5, E_INVALIDARG},
                      {true, 18, 256, E_INVALIDARG}, {true, 18, 1, S_OK}, {true, 18, 1, S_FALSE}},
                "demosaic");
    EXPECT_EQ(read(cam, 18), 1);
    EXPECT_EQ(cam.put_Option(20, 4), S_OK);
    EXPECT_EQ(read(cam, 19), 1);
    EXPECT_EQ(read(cam, 20), 4);
    cam.close();
    // Without still resolutions the video method is the answer.
    model_.v2.still = 0;
    OptCamera& video = *(cam_ = new OptCamera(&model_));
    ASSERT_EQ(video.put_Option(19, 3), S_OK);
    ASSERT_EQ(video.put_Option(20, 4), S_OK);
    EXPECT_EQ(read(video, 18), 3);
}

TEST_F(ProcessingOptions, LinearSwitchesOnlyItsLutFlag)
{
    OptCamera& cam = make(0);
    ASSERT_EQ(cam.params_.SetLutFlags(0x21), S_OK);
    EXPECT_EQ(cam.put_Option(9, 1), S_OK);
    // The switch owns the bit with value 4: 0x21 | 0x04 = 0x25, and switching off leaves the other
    // two bits as they were.
    EXPECT_EQ(cam.params_.GetLutFlags(), 0x25);
    EXPECT_EQ(read(cam, 9), 1);
    EXPECT_EQ(cam.put_Option(9, 0), S_OK);
    EXPECT_EQ(cam.params_.GetLutFlags(), 0x21);
    EXPECT_EQ(read(cam, 9), 0);
}

TEST_F(ProcessingOptions, DeviceBlackLevelIsTheStoredLevel)
{
    expectCalls(make(0), {{true, 0x80000015, 5, E_NOTIMPL}, {false, 0x80000015, 0, E_NOTIMPL}}, "no black level");
    cam_->close();
    OptCamera& cam = make(kBlackLevel);
    // Not sent before the camera is ready, but kept.
    expectCalls(cam, {{true, 0x80000015, 32, E_INVALIDARG}, {true, 0x80000015, 20, S_FALSE}}, "black level");
    EXPECT_EQ(read(cam, 0x80000015), 20);
    EXPECT_EQ(cam.params_.blackLevel_, 20);
    EXPECT_EQ(cam.get_Option(0x80000015, nullptr), E_POINTER);
}

TEST_F(ProcessingOptions, ZeroOffsetGoesToTheCameraOrTheSoftwareSwitch)
{
    EXPECT_EQ(make(0).put_Option(112, 1), E_NOTIMPL);
    cam_->close();
    // A non-zero value in the model selects the software switch, which the camera object keeps
    // itself. With 0 here and the transport's feature bit set, the same option goes to the device
    // instead.
    model_.priv.zeroOffset = 4;
    OptCamera& soft = *(cam_ = new OptCamera(&model_));
    // Clears what was sent while the camera was built, so that the check below sees the effect of
    // the put alone.
    soft.transport_.sent.clear();
    EXPECT_EQ(soft.put_Option(112, 9), S_OK);
    EXPECT_EQ(read(soft, 112), 1);
    EXPECT_EQ(soft.params_.zeroOffset_, 1);
    EXPECT_TRUE(soft.transport_.sent.empty());
    soft.close();
    model_.priv.zeroOffset = 0;
    OptCamera& device = *(cam_ = new OptCamera(&model_));
    device.transport_.features = kFeatureZeroOffset;
    device.transport_.sent.clear();
    EXPECT_EQ(device.put_Option(112, 1), S_OK);
    EXPECT_EQ(read(device, 112), 1);
    EXPECT_EQ(device.params_.zeroOffset_, 0);
    ASSERT_EQ(device.transport_.sent.size(), 1u);
    EXPECT_EQ(device.transport_.sent[0].value, 1u);
}

TEST_F(ProcessingOptions, HdrNeedsAnHdrModelAndTheTransportsHdrFeature)
{
    OptCamera& none = make(kHdrGain);
    // The model flag alone is not enough; the transport's feature bit is missing here.
    expectCalls(none, {{true, 87, 0x00020003, E_NOTIMPL}, {false, 88, 0, E_NOTIMPL}}, "no hdr feature");
    none.close();
    OptCamera& cam = make(kHdrGain);
    cam.transport_.features = kFeatureHdr;
    cam.transport_.sent.clear();
    // k in the high half, b (signed) in the low half.
    expectCalls(cam, {{true, 87, 0x00020000 | 0xFFFD, S_OK}, {true, 87, 0, E_INVALIDARG}, {true, 88, 4095, E_INVALIDARG},
                      {true, 88, 4094, S_OK}},
                "hdr");
    EXPECT_EQ(uint32_t(read(cam, 87)), 0x0002FFFDu);
    EXPECT_EQ(read(cam, 88), 4094);
    // Four puts were made and two were refused, so two values were sent.
    EXPECT_EQ(cam.transport_.sent.size(), 2u);
}

TEST_F(ProcessingOptions, CoolerVoltageReadingAndLimit)
{
    expectCalls(make(0), {{false, 32, 0, E_NOTIMPL}, {true, 33, 5, E_NOTIMPL}}, "no cooler");
    cam_->close();
    OptCamera& cam = make(kTec);
    // High half 90, low half 10: limits from 10 to 90 are accepted, which is why 9 and 91 are the
    // refused neighbours.
    model_.priv.tecVoltageRange = 90u << 16 | 10u;
    OptTransport& t = cam.transport_;
    expectCalls(cam, {{false, 32, 0, E_NOTIMPL}, {true, 32, 0, E_NOTIMPL}}, "no reading");
    t.tecVoltage = -1;
    EXPECT_EQ(cam.get_Option(32, nullptr), E_POINTER);
    // A reading of -1 is turned into E_FAIL, while a real error code such as E_ACCESSDENIED is
    // passed on as it is.
    expectCalls(cam, {{false, 32, 0, E_FAIL}}, "reading -1");
    t.tecVoltage = E_ACCESSDENIED;
    expectCalls(cam, {{false, 32, 0, E_ACCESSDENIED}}, "failed reading");
    t.tecVoltage = 1234;
    EXPECT_EQ(read(cam, 32), 1234);

    expectCalls(cam, {{true, 33, 9, E_INVALIDARG}, {true, 33, 91, E_INVALIDARG}, {true, 33, 50, S_OK},
                      {true, 33, 50, S_FALSE}},
                "limit");
    // A limit the camera refused is not kept.
    t.tecVoltageMaxResult = E_FAIL;
    // 60 is within the range, so the failure comes from the transport. The camera must store a
    // limit only after the device took it, hence 50 below.
    EXPECT_EQ(cam.put_Option(33, 60), E_FAIL);
    EXPECT_EQ(read(cam, 33), 50);
}

TEST_F(ProcessingOptions, CoolerTargetOutsideSixteenBitsIsRefused)
{
    OptCamera& cam = make(kTec | 1ull << 7);  // a switchable cooler
    // The low 16 bits of 65636 are 100, a plausible target, so the range has to be checked before
    // the value is narrowed.
    EXPECT_EQ(cam.put_Option(15, 65536 + 100), E_INVALIDARG);
    EXPECT_EQ(cam.put_Option(15, 150), S_OK);
    EXPECT_EQ(read(cam, 15), 150);
    EXPECT_EQ(cam.put_Option(15, -200), S_OK);
    EXPECT_EQ(read(cam, 15), -200);
}

TEST_F(ProcessingOptions, StoredSettingsReadBackAsWritten)
{
    model_ = test::streamTestModel("OPTCAM", 64, 48);
    model_.v2.flags |= 1ull << 16;  // fan
    // The highest fan speed is 3: speed 2 is taken and 4 is refused.
    model_.v2.maxfanspeed = 3;
    model_.priv.lowPowerTime = 500;
    OptCamera& cam = *(cam_ = new OptCamera(&model_));
    expectCalls(cam, {{true, 7, 2, S_OK}, {true, 7, 4, E_INVALIDARG}, {true, 111, 800, S_OK}, {true, 111, 800, S_FALSE},
                      {true, 30, 0x03040064, S_OK}, {true, 30, 501, E_INVALIDARG}, {true, 40, 6, S_FALSE},
                      {true, 40, 6, S_FALSE}},
                "stored");
    EXPECT_EQ(read(cam, 7), 2);
    EXPECT_EQ(read(cam, 111), 800);
    EXPECT_EQ(read(cam, 30), 0x03040064);
    EXPECT_EQ(cam.put_Option(30, 0x00000064), S_OK);
    // The radius is the byte at bits 16 to 23. It was written as 0 and reads back as 2, so this
    // value does not come back exactly as it was put.
    EXPECT_EQ(read(cam, 30), 0x00020064);  // radius 0 stands for 2
    EXPECT_EQ(read(cam, 40), 6);
    // Readings only a USB camera has.
    int32_t count = 0;
    EXPECT_EQ(cam.get_Option(71, &count), E_NOTIMPL);
    EXPECT_EQ(cam.put_Option(71, 0), E_NOTIMPL);
}

TEST_F(ProcessingOptions, UserSetWriteSavesTheSetNamedInTheValue)
{
    OptCamera& cam = make(0);
    cam.transport_.sent.clear();
    EXPECT_EQ(cam.put_Option(138, 3), S_OK);
    // An ASSERT because the lines below index the first entry, which must exist.
    ASSERT_EQ(cam.transport_.sent.size(), 1u);
    EXPECT_EQ(std::string(cam.transport_.sent[0].what), "UserSetSave");
    EXPECT_EQ(cam.transport_.sent[0].value, 3u);
}

}  // namespace
}  // namespace pharnox
