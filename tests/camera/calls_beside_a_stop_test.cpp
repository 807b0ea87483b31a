// Calls made from a camera's callbacks while a stop of that camera is under
// way, on a network colour camera (pull mode, automatic exposure on) on
// loopback, through the exports: a start from a callback that stopped its
// own camera is refused on every thread a network camera runs its
// callbacks on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/test_seam.h"
#include "netcam/gmngr.h"
#include "netcam/net_test_env.h"
#include "pharnox.h"
#include "sdk/open_device_table.h"
#include "sim/net/net_camera.h"
#include "sim/net/net_profile.h"
#include "tests/bounded_call.h"
#include "tests/camera/callback_stop.h"
#include "tests/camera/sim_camera_id.h"
#include "tests/hang_guard.h"
#include "tests/sim/usb/sim_fixture.h"

namespace pharnox {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kNetWidth = 320, kNetHeight = 240;
constexpr uint32_t kNetAddress = 0x7F000002;
constexpr uint32_t kRawOption = 0x04;

sim::net::NetProfile colourProfile()
{
    sim::net::NetProfile p = sim::net::profileByName("colour");
    p.mac[5] = 2;
    p.resolutions = {{kNetWidth, kNetHeight, 60, 1, 1}};
    return p;
}

// The network camera and the USB camera, each opened through the exports,
// and closed (the network transport shut down) when the test ends.
class UsbAndNet : public sim::SimBusTest {
protected:
    UsbAndNet() { createOpenDeviceTable(); }
    ~UsbAndNet() override
    {
        for (HPharnox h : {usb_, net_}) {
            if (h != nullptr)
                Pharnox_Close(h);
        }
        net::gige_fini();
        camera_.reset();
        destroyOpenDeviceTable();
    }

    // Automatic exposure aims at 220: the exposure changes it makes come
    // on the camera's receive thread, with the exposure callback.
    void openNet()
    {
        camera_ = std::make_unique<sim::net::NetCamera>(colourProfile(), kNetAddress, env_.port());
        ASSERT_TRUE(camera_->ok());
        net::resetGigeForTest();
        ASSERT_EQ(Pharnox_GigeEnable(nullptr, nullptr), 0);
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
        while (net_ == nullptr && std::chrono::steady_clock::now() < until) {
            const unsigned n = Pharnox_EnumV2(devices.data());
            for (unsigned i = 0; i < n && net_ == nullptr; ++i) {
                if (devices[i].id[0] == '~')
                    net_ = Pharnox_Open(devices[i].id);
            }
            if (net_ == nullptr)
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(net_, nullptr) << "the network camera was not listed";
        ASSERT_GE(Pharnox_put_Option(net_, kRawOption, 0), 0);
        ASSERT_GE(Pharnox_put_AutoExpoTarget(net_, 220), 0);
        ASSERT_GE(Pharnox_put_AutoExpoEnable(net_, 1), 0);
    }
    void openUsb()
    {
        sim::VirtualCamera* device = bus_.attach("TAMZELMV2");
        ASSERT_NE(device, nullptr);
        const std::string id = test::enumeratedId(*device);
        ASSERT_FALSE(id.empty());
        usb_ = Pharnox_Open(id.c_str());
        ASSERT_NE(usb_, nullptr);
        const HRESULT n = Pharnox_get_ResolutionNumber(usb_);
        ASSERT_GE(Pharnox_put_eSize(usb_, uint32_t(n > 0 ? n - 1 : 0)), 0);
    }
    // Pulls the network camera's images while waiting for pred (bound: 60
    // s), so that its frames keep coming while its callbacks wait.
    template <typename Pred> bool pullUntil(Pred pred)
    {
        std::vector<uint8_t> image(size_t(kNetWidth) * kNetHeight * 8);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            (void)Pharnox_PullImageV4(net_, image.data(), 0, 0, 0, nullptr);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    test::PatientCommands patient_;
    test::NetTestEnv env_;
    std::unique_ptr<sim::net::NetCamera> camera_;
    HPharnox usb_ = nullptr;  // A
    HPharnox net_ = nullptr;  // B
};

// A callback of the network camera's that stops it and starts it again:
// the start is refused on each thread such a callback runs on. The receive
// thread's (the exposure callback), the callback thread's and the pipeline
// thread's image events, and the library thread that completes a stop made
// on the receive thread: an event raised while it holds the lifecycle lock
// (a test seam makes one, a colour-mode change) comes there once it has let
// go.
enum class NetThread { ReceiveThread, CallbackThread, PipelineThread, Stopper };

const char* netThreadName(NetThread t)
{
    static const char* const kNames[] = {"ReceiveThread", "CallbackThread", "PipelineThread", "Stopper"};
    return kNames[int(t)];
}

class NetSelfStop : public UsbAndNet, public ::testing::WithParamInterface<NetThread> {
protected:
    ~NetSelfStop() override { setTestSeam(nullptr); }

    static inline std::atomic<HPharnox> camera{nullptr};
    static inline std::atomic<std::thread::id> app{};
    static inline std::atomic<bool> raised{false};
    // The stopper, holding the lifecycle lock: a colour-mode change there
    // raises its event, which goes out as the lock goes.
    static void raiseOnStopper(SeamPoint point)
    {
        if (point == SeamPoint::StopLocked && std::this_thread::get_id() != app.load() && !raised.exchange(true)) {
            EXPECT_EQ(Pharnox_put_Chrome(camera.load(), 1), S_OK);
        }
    }
};

TEST_P(NetSelfStop, AStartThereIsRefusedAndAnApplicationStopWaitsForTheCallback)
{
    const NetThread thread = GetParam();
    const test::HangGuard guard(120s, std::string("NetSelfStop ") + netThreadName(thread) +
                                          ", a stop from a callback never ends");
    openNet();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(net_, PHARNOX_OPTION_CALLBACK_THREAD, thread == NetThread::CallbackThread ? 1 : 0),
              0);
    test::SelfStopThenStart probe(net_, test::CaptureMode::Pull);
    const test::ErrorLog log;
    struct Row {
        HPharnox h;
        test::SelfStopThenStart* probe;
        std::thread::id app;
        std::atomic<int> expoCalls{0};
        // Every image pulled, so that frames keep coming.
        static void pullImages(uint32_t code, void* ctx)
        {
            auto* self = static_cast<Row*>(ctx);
            std::vector<uint8_t> image(size_t(kNetWidth) * kNetHeight * 8);
            if (code == PHARNOX_EVENT_IMAGE)
                (void)Pharnox_PullImageV4(self->h, image.data(), 0, 0, 0, nullptr);
            else if (code == PHARNOX_EVENT_CHROME)
                self->probe->stopThenStart();
        }
        static void stopThenStart(void* ctx) { static_cast<Row*>(ctx)->probe->stopThenStart(); }
        static void stopOnly(void* ctx)
        {
            auto* self = static_cast<Row*>(ctx);
            if (std::this_thread::get_id() != self->app && self->expoCalls.fetch_add(1) == 0) {
                EXPECT_EQ(Pharnox_Stop(self->h), S_OK);
            }
        }
    } row{net_, &probe, std::this_thread::get_id()};
    switch (thread) {
    case NetThread::ReceiveThread:
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(net_, &Row::pullImages, &row), S_OK);
        ASSERT_EQ(Pharnox_put_ExpoCallback(net_, &Row::stopThenStart, &row), S_OK);
        break;
    case NetThread::CallbackThread:
    case NetThread::PipelineThread:
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(net_, &test::SelfStopThenStart::onEvent, &probe), S_OK);
        break;
    case NetThread::Stopper:
        camera = net_;
        app = std::this_thread::get_id();
        raised = false;
        setTestSeam(&raiseOnStopper);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(net_, &Row::pullImages, &row), S_OK);
        ASSERT_EQ(Pharnox_put_ExpoCallback(net_, &Row::stopOnly, &row), S_OK);
        break;
    }
    probe.expectRefusedAndWaitedFor(log);
    EXPECT_TRUE(thread != NetThread::Stopper || raised.load()) << "no stop ran on the stopper";
}

INSTANTIATE_TEST_SUITE_P(Net, NetSelfStop,
                         ::testing::Values(NetThread::ReceiveThread, NetThread::CallbackThread,
                                           NetThread::PipelineThread, NetThread::Stopper),
                         [](const auto& info) { return std::string(netThreadName(info.param)); });

}  // namespace
}  // namespace pharnox
