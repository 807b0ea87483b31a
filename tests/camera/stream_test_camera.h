// A small streaming camera for the capture, still and option tests: the
// camera object over a fake transport and a parameter object of the test's
// own, whose stream hooks only count; the one-resolution RAW8 model it
// streams from; the fixture that closes it; and the pull and push start
// arguments.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "camera/base_impl.h"
#include "camera/fake_transport.h"
#include "params/implcfg.h"
#include "params/pl_base.h"

namespace pharnox::test {

// name must outlive the entry (a string literal).
inline ModelEntry streamTestModel(const char* name, uint32_t width, uint32_t height)
{
    ModelEntry e;
    e.v2.name = name;
    e.v2.flags = 1ull << 31;  // RAW8
    e.v2.preview = 1;
    e.v2.still = 1;
    e.v2.res[0] = {width, height};
    e.priv.frameBufferSize = width * height + 8192;
    e.priv.maxBitDepth = 8;
    e.priv.expoMin = 100;
    e.priv.expoMax = 1000000;
    e.priv.expoDef = 10000;
    return e;
}

// Params is a PlBase whose device reads the test scripts.
template <typename Params, typename Transport = FakeTransport>
class StreamTestCamera : public BaseImpl {
public:
    // param: more of the camera id's parameter text (";ini=<file>" gives a
    // settings tree). Automatic exposure is off, so pixel values stay known.
    explicit StreamTestCamera(const ModelEntry* model, const char* param = nullptr)
        : BaseImpl(model, new Implcfg(ImplcfgOptions{}, (std::string("ae=0") + (param ? param : "")).c_str())),
          transport_(&model->v2),
          params_(model, cfg())
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        params_.setTransport(&transport_);
        transport_.setOpenStatus(S_OK);
        setParts(&transport_, &params_, nullptr);
        params_.PLNew(nullptr);
    }
    HRESULT StartStream(uint8_t, HRESULT) override
    {
        ++streamStarts;
        return 0;
    }
    void StopStream() override { ++streamStops; }

    Transport transport_;
    Params params_;
    int streamStarts = 0;
    int streamStops = 0;
};

// The test makes cam_ (over model_); the camera is closed after each test.
template <typename Camera> class StreamCameraTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
    }

    ModelEntry model_;
    Camera* cam_ = nullptr;
};

inline StartArgs pullStart(EventCallback onEvent, void* ctx)
{
    StartArgs a;
    a.eventCallback = onEvent;
    a.eventContext = ctx;
    return a;
}

// Push mode through the data callback slot (pushCallbackV2 or V4), data and
// events to one context.
template <typename Callback>
StartArgs pushStart(Callback StartArgs::*slot, Callback onData, EventCallback onEvent, void* ctx)
{
    StartArgs a = pullStart(onEvent, ctx);
    a.*slot = onData;
    a.userData = ctx;
    return a;
}

}  // namespace pharnox::test
