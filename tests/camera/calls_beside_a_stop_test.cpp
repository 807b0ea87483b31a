// Calls made from a camera's callbacks while a stop of a camera is under
// way, with a USB camera (TAMZEL M V2, push mode) and a network colour
// camera (pull mode, automatic exposure on, its events on its callback
// thread) on the simulated bus and on loopback, through the exports.
//
// A call from one camera's callback into the other, whose stop is under way
// (finished by its stopper, or by an application thread), while the other
// camera's callback stops the first: it waits neither for the stopper nor
// for the stop that holds the lock (each is joining the thread that waits
// for this one), so a trigger, pause, flush or option answers busy and a
// stop 0, and every callback and stop returns. The same from the camera's
// own callback while its stopper has yet to begin. And a start from a
// callback that stopped its own camera is refused on every thread a network
// camera runs its callbacks on.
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
#include <utility>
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

constexpr HRESULT kBusy = HRESULT(0x800700AAu);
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

// How B's stop is under way when A's callback calls B.
enum class BStop {
    Itself,       // B's exposure callback stopped B on B's receive thread: B's stopper completes it
    Application,  // an application thread's stop holds B's lifecycle lock
};
// What A's callback calls on B.
enum class OnB { Trigger, Pause, Flush, Option, Stop };
// What B's event callback does meanwhile, inside since before B's stop.
enum class BThen {
    StopsA,   // the circle, had that stop joined A's pipeline thread, whose callback calls B;
              // then it stays until A's call on B has returned
    Lingers,  // until A's call on B has returned, 2 s at most
};

const char* bStopName(BStop s)
{
    return s == BStop::Itself ? "ItselfOnItsReceiveThread" : "ByTheApplication";
}
const char* onBName(OnB c)
{
    static const char* const kNames[] = {"Trigger", "Pause", "Flush", "Option", "Stop"};
    return kNames[int(c)];
}
const char* bThenName(BThen t)
{
    return t == BThen::StopsA ? "WhileBStopsA" : "WhileBLingers";
}

// The two cameras' callbacks and what they saw.
struct Crossing {
    HPharnox a = nullptr, b = nullptr;
    BStop bStop = BStop::Itself;
    OnB onB = OnB::Trigger;
    BThen bThen = BThen::StopsA;
    std::thread::id app;
    std::atomic<int> aCalls{0}, bCalls{0}, expoCalls{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool aInside = false, bInside = false;
    bool bStopMade = false;  // B's stop is under way
    bool bCallsA = false;    // B's callback is about to stop A, or lingers
    bool aReturned = false, bReturned = false;
    HRESULT expoStop = E_FAIL, bStopsA = E_FAIL, aCallsB = E_FAIL;
    std::chrono::milliseconds aCallTook{0};

    template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds bound = 30s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, pred);
    }
    void set(bool Crossing::*flag)
    {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool is(bool Crossing::*flag)
    {
        std::lock_guard lock(mutex);
        return this->*flag;
    }

    HRESULT callB()
    {
        switch (onB) {
        case OnB::Trigger:
            return Pharnox_Trigger(b, 1);
        case OnB::Pause:
            return Pharnox_Pause(b, 1);
        case OnB::Flush:
            return Pharnox_Flush(b);
        case OnB::Option:
            return Pharnox_put_Option(b, PHARNOX_OPTION_NOFRAME_TIMEOUT, 0);
        case OnB::Stop:
            return Pharnox_Stop(b);
        }
        return E_FAIL;
    }

    // A's data callback (A's pipeline thread), on its first image.
    static void onDataA(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<Crossing*>(ctx);
        if (data == nullptr || self->aCalls.fetch_add(1) != 0)
            return;
        self->set(&Crossing::aInside);
        self->waitFor([self] { return self->bCallsA; });
        const auto began = std::chrono::steady_clock::now();
        const HRESULT answer = self->callB();
        const auto took = std::chrono::steady_clock::now() - began;
        std::lock_guard lock(self->mutex);
        self->aCallsB = answer;
        self->aCallTook = std::chrono::duration_cast<std::chrono::milliseconds>(took);
        self->aReturned = true;
        self->changed.notify_all();
    }
    // B's event callback (B's callback thread), on its first event there.
    static void onEventB(uint32_t, void* ctx)
    {
        auto* self = static_cast<Crossing*>(ctx);
        if (std::this_thread::get_id() == self->app || self->bCalls.fetch_add(1) != 0)
            return;
        self->set(&Crossing::bInside);
        if (self->bStop == BStop::Itself) {
            self->waitFor([self] { return self->bStopMade; });
        } else {
            // The application's stop has ended capture (a pull finds none
            // running) and now joins this thread.
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (Pharnox_PullImageV4(self->b, nullptr, 0, 24, 0, nullptr) != E_UNEXPECTED &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
        }
        self->waitFor([self] { return self->aInside; });
        self->set(&Crossing::bCallsA);
        if (self->bThen == BThen::StopsA) {
            const HRESULT answer = Pharnox_Stop(self->a);
            {
                std::lock_guard lock(self->mutex);
                self->bStopsA = answer;
            }
            // B's stop stays under way (it waits for this callback) while
            // A's call is made.
            self->waitFor([self] { return self->aReturned; });
        } else {
            self->waitFor([self] { return self->aReturned; }, 2s);
        }
        self->set(&Crossing::bReturned);
    }
    // B's exposure callback (B's receive thread): B stops itself, once B's
    // event callback is inside.
    static void onExpoB(void* ctx)
    {
        auto* self = static_cast<Crossing*>(ctx);
        if (self->bStop != BStop::Itself || std::this_thread::get_id() == self->app ||
            self->expoCalls.fetch_add(1) != 0)
            return;
        self->waitFor([self] { return self->bInside; });
        const HRESULT answer = Pharnox_Stop(self->b);
        std::lock_guard lock(self->mutex);
        self->expoStop = answer;
        self->bStopMade = true;
        self->changed.notify_all();
    }
};

class CallIntoAStoppingCamera : public UsbAndNet,
                                public ::testing::WithParamInterface<std::tuple<BStop, OnB, BThen>> {};

TEST_P(CallIntoAStoppingCamera, AnswersAtOnceFromTheOtherCamerasCallback)
{
    const auto [bStop, onB, bThen] = GetParam();
    const test::HangGuard guard(120s, std::string("CallIntoAStoppingCamera ") + onBName(onB) +
                                          ", a callback waits for the other camera's stop");
    openUsb();
    ASSERT_FALSE(HasFatalFailure());
    openNet();
    ASSERT_FALSE(HasFatalFailure());
    Crossing c;
    c.a = usb_;
    c.b = net_;
    c.bStop = bStop;
    c.onB = onB;
    c.bThen = bThen;
    c.app = std::this_thread::get_id();
    ASSERT_EQ(Pharnox_StartPushModeV4(c.a, &Crossing::onDataA, &c, nullptr, nullptr), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(c.b, &Crossing::onEventB, &c), S_OK);
    // A start in pull mode clears it.
    ASSERT_EQ(Pharnox_put_ExpoCallback(c.b, &Crossing::onExpoB, &c), S_OK);

    std::optional<test::BoundedCall> applicationStop;
    if (bStop == BStop::Application) {
        ASSERT_TRUE(pullUntil([&] { return c.is(&Crossing::aInside) && c.is(&Crossing::bInside); }))
            << "the callbacks did not both come";
        applicationStop.emplace([&] { return Pharnox_Stop(c.b); });
    }
    ASSERT_TRUE(pullUntil([&] { return c.is(&Crossing::aReturned) && c.is(&Crossing::bReturned); }))
        << "the callbacks did not both return: A's " << (c.is(&Crossing::aReturned) ? "did" : "did not");
    if (applicationStop) {
        const std::optional<HRESULT> stopped = applicationStop->answer(60s);
        ASSERT_TRUE(stopped.has_value()) << "the application's stop of B did not return";
        EXPECT_EQ(*stopped, S_OK);
    }
    EXPECT_EQ(Pharnox_Stop(c.a), S_OK);
    EXPECT_EQ(Pharnox_Stop(c.b), S_OK);

    std::lock_guard lock(c.mutex);
    if (bStop == BStop::Itself) {
        EXPECT_EQ(c.expoStop, S_OK);
    }
    if (bThen == BThen::StopsA) {
        EXPECT_EQ(c.bStopsA, S_OK);
    } else {
        EXPECT_LT(c.aCallTook.count(), 100) << "A's call on B waited for B's stop";
    }
    EXPECT_EQ(c.aCallsB, onB == OnB::Stop ? S_OK : kBusy) << std::hex << uint32_t(c.aCallsB);
}

INSTANTIATE_TEST_SUITE_P(Net, CallIntoAStoppingCamera,
                         ::testing::Combine(::testing::Values(BStop::Itself, BStop::Application),
                                            ::testing::Values(OnB::Trigger, OnB::Pause, OnB::Flush, OnB::Option,
                                                              OnB::Stop),
                                            ::testing::Values(BThen::StopsA, BThen::Lingers)),
                         [](const auto& info) {
                             return std::string(bStopName(std::get<0>(info.param))) +
                                    onBName(std::get<1>(info.param)) + bThenName(std::get<2>(info.param));
                         });

// A call from the camera's own callback (its pipeline thread's image event)
// once its exposure callback has stopped it on its receive thread, while
// the stopper that completes that stop has yet to take the lifecycle lock
// (a test seam holds it there, 10 s at most): capture has ended, and a
// trigger, pause or flush answers busy instead of acting on it; a stop
// there is left to the stopper. Each returns while the stopper is held.
// (An option that restarts nothing still takes effect from the camera's
// own threads.)
class OwnCallbackBesideTheStopper : public UsbAndNet, public ::testing::WithParamInterface<OnB> {
protected:
    ~OwnCallbackBesideTheStopper() override { setTestSeam(nullptr); }

    struct Side {
        HPharnox h = nullptr;
        OnB call = OnB::Pause;
        std::thread::id app;
        std::atomic<int> images{0}, expos{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, stopped = false, returned = false;
        bool held = false;              // the seam held the stopper
        bool returnedWhileHeld = false;  // the call returned before the seam let it go
        HRESULT answer = E_FAIL;

        template <typename Pred> bool waitFor(Pred pred)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 30s, pred);
        }
        void set(bool Side::*flag)
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
            changed.notify_all();
        }
        static void onEvent(uint32_t code, void* ctx)
        {
            auto* self = static_cast<Side*>(ctx);
            if (code != PHARNOX_EVENT_IMAGE || std::this_thread::get_id() == self->app ||
                self->images.fetch_add(1) != 0)
                return;
            self->set(&Side::inside);
            self->waitFor([self] { return self->stopped; });
            HRESULT answer = E_FAIL;
            switch (self->call) {
            case OnB::Trigger:
                answer = Pharnox_Trigger(self->h, 1);
                break;
            case OnB::Pause:
                answer = Pharnox_Pause(self->h, 1);
                break;
            case OnB::Flush:
                answer = Pharnox_Flush(self->h);
                break;
            case OnB::Option:
                answer = Pharnox_put_Option(self->h, PHARNOX_OPTION_NOFRAME_TIMEOUT, 0);
                break;
            case OnB::Stop:
                answer = Pharnox_Stop(self->h);
                break;
            }
            std::lock_guard lock(self->mutex);
            self->answer = answer;
            self->returned = true;
            self->changed.notify_all();
        }
        static void onExpo(void* ctx)
        {
            auto* self = static_cast<Side*>(ctx);
            if (std::this_thread::get_id() == self->app || self->expos.fetch_add(1) != 0)
                return;
            self->waitFor([self] { return self->inside; });
            EXPECT_EQ(Pharnox_Stop(self->h), S_OK);
            self->set(&Side::stopped);
        }
    };
    static inline std::atomic<Side*> side_{nullptr};
    // The stopper, about to wait for the lifecycle lock, waits first for
    // the callback's call: the first thread there once the callback is
    // inside, which only the exposure callback's stop can have started.
    static void holdStopper(SeamPoint point)
    {
        Side* side = side_.load();
        if (point != SeamPoint::LifecycleWait || side == nullptr || std::this_thread::get_id() == side->app)
            return;
        std::unique_lock lock(side->mutex);
        if (!side->inside || std::exchange(side->held, true))
            return;
        side->returnedWhileHeld = side->changed.wait_for(lock, 10s, [side] { return side->returned; });
    }
};

TEST_P(OwnCallbackBesideTheStopper, AnswersBusy)
{
    const test::HangGuard guard(120s, "OwnCallbackBesideTheStopper, a call beside the stopper never ends");
    openNet();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(net_, PHARNOX_OPTION_CALLBACK_THREAD, 0), 0);
    Side side;
    side.h = net_;
    side.call = GetParam();
    side.app = std::this_thread::get_id();
    side_ = &side;
    setTestSeam(&holdStopper);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(net_, &Side::onEvent, &side), S_OK);
    ASSERT_EQ(Pharnox_put_ExpoCallback(net_, &Side::onExpo, &side), S_OK);
    ASSERT_TRUE(pullUntil([&] {
        std::lock_guard lock(side.mutex);
        return side.returned;
    })) << "the callback's call did not return";
    test::BoundedCall stop([&] { return Pharnox_Stop(net_); });
    const std::optional<HRESULT> stopped = stop.answer(60s);
    ASSERT_TRUE(stopped.has_value()) << "the application's stop did not return";
    EXPECT_EQ(*stopped, S_OK);
    setTestSeam(nullptr);
    side_ = nullptr;
    std::lock_guard lock(side.mutex);
    EXPECT_EQ(side.answer, side.call == OnB::Stop ? S_OK : kBusy) << std::hex << uint32_t(side.answer);
    EXPECT_TRUE(side.held) << "the stopper never came beside the callback";
    EXPECT_TRUE(side.returnedWhileHeld) << "the callback's call waited for the stopper";
}

INSTANTIATE_TEST_SUITE_P(Net, OwnCallbackBesideTheStopper,
                         ::testing::Values(OnB::Trigger, OnB::Pause, OnB::Flush, OnB::Stop),
                         [](const auto& info) { return std::string(onBName(info.param)); });

// A stop from the camera's own callback (its pipeline thread's image event)
// while the stopper that completes the stop its exposure callback made on
// its receive thread has yet to take the lifecycle lock (a test seam holds
// it there) is left to that stopper. The stopper's stop raises a colour
// event there (a colour-mode change while it holds the lock), whose
// callback starts capture again once the lock has gone. The stop left to
// the stopper ends that capture too: once the stopper is done, the camera
// is stopped.
class NetStopper : public UsbAndNet {
protected:
    ~NetStopper() override { setTestSeam(nullptr); }

    struct Side {
        HPharnox h = nullptr;
        std::thread::id app;
        std::atomic<int> images{0}, expos{0}, chromes{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, stopped = false, leftAgain = false, held = false, raised = false;
        HRESULT expoStop = E_FAIL, imageStop = E_FAIL, chromeStart = E_FAIL;

        template <typename Pred> bool waitFor(Pred pred)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 10s, pred);
        }
        void set(bool Side::*flag)
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
            changed.notify_all();
        }
        static void onEvent(uint32_t code, void* ctx)
        {
            auto* self = static_cast<Side*>(ctx);
            if (std::this_thread::get_id() == self->app)
                return;
            if (code == PHARNOX_EVENT_CHROME) {
                if (self->chromes.fetch_add(1) == 0) {
                    const HRESULT answer = Pharnox_StartPullModeWithCallback(self->h, &Side::onEvent, self);
                    std::lock_guard lock(self->mutex);
                    self->chromeStart = answer;
                }
                return;
            }
            if (code != PHARNOX_EVENT_IMAGE || self->images.fetch_add(1) != 0)
                return;
            self->set(&Side::inside);
            self->waitFor([self] { return self->stopped; });
            const HRESULT answer = Pharnox_Stop(self->h);
            {
                std::lock_guard lock(self->mutex);
                self->imageStop = answer;
            }
            self->set(&Side::leftAgain);
        }
        static void onExpo(void* ctx)
        {
            auto* self = static_cast<Side*>(ctx);
            if (std::this_thread::get_id() == self->app || self->expos.fetch_add(1) != 0)
                return;
            self->waitFor([self] { return self->inside; });
            const HRESULT answer = Pharnox_Stop(self->h);
            {
                std::lock_guard lock(self->mutex);
                self->expoStop = answer;
            }
            self->set(&Side::stopped);
        }
    };
    static inline std::atomic<Side*> side_{nullptr};
    // The stopper waits before the lifecycle lock until the image
    // callback's stop has been left to it; holding the lock, it changes the
    // colour mode once.
    static void hook(SeamPoint point)
    {
        Side* side = side_.load();
        if (side == nullptr || std::this_thread::get_id() == side->app)
            return;
        if (point == SeamPoint::LifecycleWait) {
            std::unique_lock lock(side->mutex);
            if (side->stopped && !std::exchange(side->held, true))
                side->changed.wait_for(lock, 10s, [side] { return side->leftAgain; });
        } else if (point == SeamPoint::StopLocked) {
            bool first = false;
            {
                std::lock_guard lock(side->mutex);
                first = side->leftAgain && !std::exchange(side->raised, true);
            }
            if (first) {
                EXPECT_EQ(Pharnox_put_Chrome(side->h, 1), S_OK);
            }
        }
    }
};

TEST_F(NetStopper, AStopLeftToItWhileItRunsEndsTheCaptureOneOfItsCallsStarted)
{
    const test::HangGuard guard(120s, "NetStopper, a stop left to the stopper never ends");
    openNet();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Pharnox_put_Option(net_, PHARNOX_OPTION_CALLBACK_THREAD, 0), 0);
    ASSERT_EQ(Pharnox_put_Chrome(net_, 0), S_OK);
    Side side;
    side.h = net_;
    side.app = std::this_thread::get_id();
    side_ = &side;
    setTestSeam(&hook);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(net_, &Side::onEvent, &side), S_OK);
    ASSERT_EQ(Pharnox_put_ExpoCallback(net_, &Side::onExpo, &side), S_OK);
    ASSERT_TRUE(pullUntil([&] { return side.chromes.load() != 0; })) << "no colour event came on the stopper";
    // Waits for the stopper, then answers as the camera is.
    test::BoundedCall resume([&] { return Pharnox_Pause(net_, 0); });
    const std::optional<HRESULT> resumed = resume.answer(60s);
    ASSERT_TRUE(resumed.has_value()) << "a call after the stopper did not return";
    setTestSeam(nullptr);
    side_ = nullptr;
    EXPECT_EQ(*resumed, E_UNEXPECTED) << "capture runs after the stopper";
    EXPECT_EQ(Pharnox_PullImageV4(net_, nullptr, 0, 24, 0, nullptr), E_UNEXPECTED);
    std::lock_guard lock(side.mutex);
    EXPECT_TRUE(side.held);
    EXPECT_EQ(side.expoStop, S_OK);
    EXPECT_EQ(side.imageStop, S_OK);
    EXPECT_EQ(side.chromeStart, S_OK) << std::hex << uint32_t(side.chromeStart);
}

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
