// The sequencer options (step count, each step's exposure time and gain)
// and the device properties with a default form or a device-side value:
// fan speed, cooler target, and the histogram request with its kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/stream_test_camera.h"
#include "platform/sync.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {
namespace {

constexpr uint64_t kFeatureSequencer = 1ull << 28;
constexpr uint32_t kSequencerNumber = 52;
constexpr uint32_t kSequencerTime = 0x01000000;
constexpr uint32_t kSequencerGain = 0x02000000;

class DeviceTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    HRESULT bSetSequencerNumber(uint32_t n) override { return note("SeqNumber", n); }
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t) override { return note("SeqTime", step); }
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t) override { return note("SeqGain", step); }
    HRESULT bSetExpoGain(uint16_t g) override { return note("ExpoGain", g); }
    HRESULT bSetFanSpeed(uint16_t v) override { return note("Fan", v); }
    HRESULT GetTecTarget(int32_t* target) override
    {
        if (deviceTarget == E_NOTIMPL)
            return E_NOTIMPL;
        *target = deviceTarget;
        return S_OK;
    }
    std::vector<std::string> names;
    std::vector<uint32_t> values;
    HRESULT deviceTarget = E_NOTIMPL;

private:
    HRESULT note(const char* what, uint32_t v)
    {
        names.push_back(what);
        values.push_back(v);
        return S_OK;
    }
};

// No frame comes: the grab thread waits until it is cancelled.
class DeviceParams final : public PlBase {
public:
    using PlBase::PlBase;
    int DevGrabFrame(FrontBuffer*, uint32_t, uint32_t, plat::Event* cancel) override
    {
        if (cancel != nullptr)
            cancel->wait(1);
        return 0;
    }
};

using DeviceCamera = test::StreamTestCamera<DeviceParams, DeviceTransport>;

class SequencerOptions : public test::StreamCameraTest<DeviceCamera> {
protected:
    DeviceCamera& make(uint64_t flags, uint64_t features)
    {
        model_ = test::streamTestModel("SEQCAM", 64, 48);
        model_.v2.flags |= 1ull << 0 | flags;  // a sensor that takes exposure and gain
        model_.priv.gainMin = 100;
        model_.priv.gainMax = 400;
        model_.priv.defFanSpeed = 2;
        model_.v2.maxfanspeed = 3;
        cam_ = new DeviceCamera(&model_);
        cam_->transport_.features = features;
        return *cam_;
    }
    int32_t read(uint32_t code, HRESULT want = S_OK)
    {
        int32_t v = -99;
        EXPECT_EQ(cam_->get_Option(code, &v), want) << std::hex << code;
        return v;
    }
};

// Without the feature every sequencer code is E_NOTIMPL, whatever the value.
TEST_F(SequencerOptions, MissingFeatureComesFirst)
{
    make(0, 0);
    for (const uint32_t code : {kSequencerNumber, kSequencerTime + 1, kSequencerGain + 1}) {
        EXPECT_EQ(cam_->put_Option(code, 0), E_NOTIMPL) << std::hex << code;
        read(code, E_NOTIMPL);
    }
}

// The count sizes the lists; step 0 is the main exposure, the other steps
// their list entries, read back as written; index, count and value ranges
// are checked before anything is sent.
TEST_F(SequencerOptions, StepsThroughTheOptionCodes)
{
    make(0, kFeatureSequencer);
    const struct {
        uint32_t code;
        int32_t value;
        HRESULT want;
    } writes[] = {
        {kSequencerNumber, 0, E_INVALIDARG},
        {kSequencerNumber, 256, E_INVALIDARG},
        {kSequencerNumber, 3, S_OK},
        {kSequencerTime + 256, 1000, E_INVALIDARG},  // index above 255
        {kSequencerTime + 1, 99, E_INVALIDARG},      // below the exposure minimum
        {kSequencerTime + 3, 1000, E_INVALIDARG},    // beyond the count
        {kSequencerTime + 2, 1000, S_OK},
        {kSequencerTime + 0, 2000, S_OK},            // the main exposure
        {kSequencerGain + 1, 401, E_INVALIDARG},     // above the gain maximum
        {kSequencerGain + 1, 300, S_OK},
        {kSequencerGain + 0, 200, S_OK},             // the main gain
    };
    for (const auto& w : writes)
        EXPECT_EQ(cam_->put_Option(w.code, w.value), w.want) << std::hex << w.code << std::dec << " " << w.value;
    EXPECT_EQ(cam_->transport_.values.front(), 3u);  // the count went out first

    EXPECT_EQ(read(kSequencerNumber), 3);
    EXPECT_EQ(read(kSequencerTime + 2), 1000);
    EXPECT_EQ(read(kSequencerTime + 1), 0);
    EXPECT_EQ(read(kSequencerTime + 0), 2000);
    EXPECT_EQ(read(kSequencerGain + 1), 300);
    EXPECT_EQ(read(kSequencerGain + 0), 200);
    read(kSequencerTime + 3, E_INVALIDARG);
    read(kSequencerGain + 256, E_INVALIDARG);
}

TEST_F(SequencerOptions, GainStepsNeedAGainRange)
{
    make(0, kFeatureSequencer);
    model_.priv.gainMax = model_.priv.gainMin;
    EXPECT_EQ(cam_->put_Option(kSequencerGain + 1, 100), E_NOTIMPL);
    read(kSequencerGain + 1, E_NOTIMPL);
}

// Bit 15 of the fan value asks for the model's default speed; a USB camera
// that keeps its own cooler target answers it, else the kept one stands.
TEST_F(SequencerOptions, FanDefaultAndDeviceCoolerTarget)
{
    make(1ull << 16 | 1ull << 17, 0);
    EXPECT_EQ(cam_->put_Fan(0x8000), S_OK);
    EXPECT_EQ(cam_->params_.fan_, 2);
    EXPECT_EQ(cam_->transport_.values.back(), 2u);
    EXPECT_EQ(cam_->put_Fan(4), E_INVALIDARG);

    cam_->params_.tecTarget_ = -100;
    int16_t t = 0;
    EXPECT_EQ(cam_->get_TECTarget(&t), S_OK);
    EXPECT_EQ(t, -100);
    cam_->transport_.deviceTarget = -50;
    EXPECT_EQ(cam_->get_TECTarget(&t), S_OK);
    EXPECT_EQ(t, -50);
}

void onHistogram(const float*, const float*, const float*, const float*, void*) {}
void onEvent(uint32_t, void*) {}

// The histogram request needs a running capture and takes the given kind.
TEST_F(SequencerOptions, HistogramModeTakesItsKind)
{
    make(0, 0);
    EXPECT_EQ(cam_->put_HistogramMode(&onHistogram, nullptr, 3), E_UNEXPECTED);
    ASSERT_EQ(cam_->start(test::pullStart(&onEvent, nullptr)), S_OK);
    EXPECT_EQ(cam_->put_HistogramMode(&onHistogram, nullptr, 3), S_OK);
    EXPECT_EQ(cam_->params_.pipe8()->HistogramRequest, 3u);
    EXPECT_EQ(cam_->GetHistogram(&onHistogram, nullptr), S_OK);  // option 5 off: kind 1
    EXPECT_EQ(cam_->params_.pipe8()->HistogramRequest, 1u);
    cam_->stop(0);
}

}  // namespace
}  // namespace pharnox
