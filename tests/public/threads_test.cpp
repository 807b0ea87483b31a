// One handle shared by several application threads, through the public
// interface on the simulated colour camera: starts and stops racing each
// other, the trigger option restarting capture while another thread starts
// and stops, a mix of every capture call from six threads followed by a
// close while six threads wait inside the library, and the callbacks'
// own stop and close. Each call must either take effect or answer an
// error; nothing may crash or hang, and the camera must stream afterwards.
#include <atomic>
#include <cstdio>
#include <barrier>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr HRESULT kBusy = HRESULT(0x800700AA);
constexpr uint32_t kForever = 0xFFFFFFFFu;

size_t rgb24Bytes()
{
    return ((size_t(kLiveWidth) * 3 + 3) & ~size_t(3)) * kLiveHeight;
}

class ThreadsTest : public SimCameraTest {
protected:
    HRESULT start() { return Pharnox_StartPullModeWithCallback(h_, &EventLog::callback, &events_); }

    // Starts in video mode and waits for one live image.
    void expectStreams()
    {
        ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, kVideoMode), 0);
        const HRESULT hr = start();
        ASSERT_TRUE(hr == S_OK || hr == E_UNEXPECTED) << std::hex << hr;  // E_UNEXPECTED: still started
        std::vector<uint8_t> image(rgb24Bytes());
        PharnoxFrameInfoV4 info{};
        ASSERT_EQ(Pharnox_WaitImageV4(h_, 20000, image.data(), 0, 24, 0, &info), S_OK);
        EXPECT_EQ(info.width, kLiveWidth);
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    }
};

// Two threads each start and stop the one handle: every start either starts
// or finds the camera started, every stop succeeds. (Each start opens the
// device again, which makes a round cost a good part of a second here; the
// race shows within a few dozen rounds.)
TEST_F(ThreadsTest, TwoThreadsStartAndStop)
{
    ASSERT_NO_FATAL_FAILURE(open());
    constexpr int kRounds = 30;
    std::atomic<int> started{0}, bad{0};
    auto loop = [&] {
        for (int i = 0; i < kRounds; ++i) {
            const HRESULT hr = start();
            if (hr == S_OK)
                ++started;
            else if (hr != E_UNEXPECTED)
                ++bad;
            if (Pharnox_Stop(h_) != S_OK)
                ++bad;
        }
    };
    std::thread a(loop), b(loop);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(started.load(), kRounds);
    expectNoErrorEvents();
    expectStreams();
}

// One thread switches between video and software trigger (a restart while
// started) while another starts and stops.
TEST_F(ThreadsTest, TriggerOptionWhileAnotherThreadStartsAndStops)
{
    ASSERT_NO_FATAL_FAILURE(open());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread switcher([&] {
        for (int i = 0; i < 300; ++i) {
            const HRESULT hr = Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, i % 2 == 0 ? kSoftwareTrigger : kVideoMode);
            if (hr != S_OK)
                ++bad;
        }
        done = true;
    });
    std::thread cycler([&] {
        while (!done) {
            const HRESULT hr = start();
            if (hr != S_OK && hr != E_UNEXPECTED)
                ++bad;
            if (Pharnox_Stop(h_) != S_OK)
                ++bad;
        }
    });
    switcher.join();
    cycler.join();
    EXPECT_EQ(bad.load(), 0);
    expectNoErrorEvents();
    expectStreams();
}

// Six threads call every capture operation on the one handle in random order
// for a second and a half; each answer must be one its operation may give.
// Then capture runs in software trigger mode with no trigger, six threads
// wait for an image without limit, and the handle is closed under them:
// every waiter returns E_UNEXPECTED and the close is quick.
TEST_F(ThreadsTest, EveryCaptureCallFromSixThreadsThenCloseUnderWaiters)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Op {
        const char* name;
        std::function<HRESULT(std::vector<uint8_t>&, std::mt19937&)> call;
        std::set<HRESULT> answers;
        bool count = false;  // also any non-negative value (a count)
    };
    const std::vector<Op> ops = {
        {"start", [&](auto&, auto&) { return start(); }, {S_OK, E_UNEXPECTED}},
        {"stop", [&](auto&, auto&) { return Pharnox_Stop(h_); }, {S_OK}},
        {"trigger option",
         [&](auto&, auto& rng) {
             return Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, int32_t(rng() % 2));
         },
         {S_OK, S_FALSE}},
        {"wait",
         [&](auto& buffer, auto& rng) {
             return Pharnox_WaitImageV4(h_, 30, buffer.data(), int32_t(rng() % 2), 24, 0, nullptr);
         },
         {S_OK, RPC_E_TIMEOUT, E_UNEXPECTED}},
        {"pull", [&](auto& buffer, auto&) { return Pharnox_PullImageV4(h_, buffer.data(), 0, 24, 0, nullptr); },
         {S_OK, E_PENDING, E_UNEXPECTED}},
        {"snap", [&](auto&, auto&) { return Pharnox_Snap(h_, kLiveResolution); }, {S_OK, E_UNEXPECTED}},
        {"trigger", [&](auto&, auto&) { return Pharnox_Trigger(h_, 1); }, {S_OK, E_UNEXPECTED}},
        {"trigger sync",
         [&](auto& buffer, auto&) { return Pharnox_TriggerSyncV4(h_, 50, buffer.data(), 24, 0, nullptr); },
         {S_OK, RPC_E_TIMEOUT, E_UNEXPECTED, PHARNOX_E_CANCELLED}},
        {"pause", [&](auto&, auto& rng) { return Pharnox_Pause(h_, int32_t(rng() % 2)); },
         {S_OK, S_FALSE, E_UNEXPECTED, kBusy}},
        {"flush", [&](auto&, auto&) { return Pharnox_Flush(h_); }, {kBusy}, true},
    };

    constexpr int kThreads = 6;
    std::atomic<bool> chaos{true};
    std::barrier ready(kThreads + 1);
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::vector<HRESULT> last(kThreads, S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buffer(rgb24Bytes());
            std::mt19937 rng(uint32_t(t) * 7919u + 1);
            while (chaos) {
                const Op& op = ops[rng() % ops.size()];
                const HRESULT hr = op.call(buffer, rng);
                if (op.answers.count(hr) == 0 && !(op.count && hr >= 0)) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%s answered 0x%08x", op.name, unsigned(hr));
                    std::lock_guard lock(failuresMutex);
                    failures.push_back(text);
                }
            }
            ready.arrive_and_wait();  // the main thread readies the last round
            ready.arrive_and_wait();
            last[t] = Pharnox_WaitImageV4(h_, kForever, buffer.data(), 0, 24, 0, nullptr);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    chaos = false;
    ready.arrive_and_wait();
    // No ASSERT until the threads are joined: they wait at the barrier.
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    EXPECT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_TRIGGER, kSoftwareTrigger), 0);
    EXPECT_EQ(start(), S_OK);
    ready.arrive_and_wait();
    // Nothing in the interface tells that a call has begun to wait; a
    // moment is ample for six threads to enter a wait that never ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begin = std::chrono::steady_clock::now();
    Pharnox_Close(h_);
    const auto took = std::chrono::steady_clock::now() - begin;
    h_ = nullptr;
    for (std::thread& t : threads)
        t.join();
    // A second on an idle machine; the bound only has to tell a close that
    // waits for the waiters' endless wait from one that woke them.
    EXPECT_LT(took, std::chrono::seconds(5));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(last[t], E_UNEXPECTED) << "waiter " << t;
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
}

// The event callback that stops capture itself gets S_OK and returns; one
// that closes the handle is refused, and the camera goes on working.
TEST_F(ThreadsTest, StopFromTheEventCallbackReturnsAndCloseFromItIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Context {
        HPharnox h = nullptr;
        std::atomic<int> calls{0};
        std::promise<HRESULT> stopped;
    } ctx;
    ctx.h = h_;
    auto onEvent = [](uint32_t code, void* p) {
        auto* c = static_cast<Context*>(p);
        if (code != PHARNOX_EVENT_IMAGE || c->calls++ != 0)
            return;
        Pharnox_Close(c->h);  // refused: this thread would return into a freed object
        c->stopped.set_value(Pharnox_Stop(c->h));
    };
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, onEvent, &ctx), S_OK);
    auto stopped = ctx.stopped.get_future();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), S_OK);
    std::vector<uint8_t> image(rgb24Bytes());
    EXPECT_EQ(Pharnox_PullImageV4(h_, image.data(), 0, 24, 0, nullptr), E_UNEXPECTED) << "stopped";
    expectStreams();
}

// A stop from a callback that runs on the thread whose start is under way
// (the region written at the start raises its event there) is not lost:
// the stop answers S_OK, capture is stopped once the start has returned,
// and the camera starts again.
TEST_F(ThreadsTest, StopFromACallbackDuringTheStartTakesEffectWhenTheStartEnds)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(Pharnox_put_Roi(h_, 64, 64, 512, 256), S_OK);
    struct Context {
        HPharnox h = nullptr;
        int calls = 0;  // the callback runs on the test's own thread
        HRESULT stopped = E_FAIL;
        std::thread::id thread;
    } ctx;
    ctx.h = h_;
    auto onEvent = [](uint32_t code, void* p) {
        auto* c = static_cast<Context*>(p);
        if (code != PHARNOX_EVENT_ROI || c->calls++ != 0)
            return;
        c->thread = std::this_thread::get_id();
        c->stopped = Pharnox_Stop(c->h);
    };
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, onEvent, &ctx), S_OK);
    ASSERT_EQ(ctx.thread, std::this_thread::get_id()) << "the region's event came on another thread";
    EXPECT_EQ(ctx.stopped, S_OK);
    std::vector<uint8_t> image(rgb24Bytes());
    EXPECT_EQ(Pharnox_PullImageV4(h_, image.data(), 0, 24, 0, nullptr), E_UNEXPECTED) << "stopped";
    EXPECT_EQ(Pharnox_Stop(h_), S_OK);
    ASSERT_EQ(Pharnox_put_Roi(h_, 0, 0, 0, 0), S_OK);
    expectStreams();
}

}  // namespace
}  // namespace pharnox_public
