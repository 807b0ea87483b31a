// Repeated capture starts and stops of a simulated TAMRIK V3, opened through
// the open path and streaming a small window: in pull mode (one hundred
// cycles, each waiting for an image and sometimes pulling it), with a pull
// waiting for an image when the stop comes, and in push mode with a
// version-4 data callback still running when the stop comes. After every
// stop each worker thread (the pipeline's bands too) must be joined, no
// CPU-policy hold may be left, and the stop itself must never look like a
// capture failure to the application (no error event, no empty data
// callback). Leaks are left to the sanitizers of the test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "camera/events.h"
#include "camera/frame_node.h"
#include "camera/icam.h"
#include "camera/test_seam.h"
#include "params/pl_base.h"
#include "pharnox.h"
#include "pipeline/pl_pipe.h"
#include "platform/clock.h"
#include "sdk/cpu_policy.h"
#include "sdk/process_facts.h"
#include "tests/camera/callback_stop.h"
#include "tests/camera/sim_stream_fixture.h"

namespace pharnox {
namespace {

constexpr uint32_t kResolution = 3;  // 1824 x 1216, the smallest
// A window of it, so that each frame is read and processed quickly.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint32_t kExposureUs = 2000;
constexpr uint8_t kSoftwareTrigger = 1;

// Everything the application's callbacks saw, with waits on it.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int images = 0;                 // event 4
    std::vector<uint32_t> others;   // every other event code
    int frames = 0;                 // data callbacks with an image
    int emptyFrames = 0;            // data callbacks with null data or info
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // width, height of each frame

    // Push mode: the callback that finds holdNext set parks until released,
    // telling the test that it is inside.
    bool holdNext = false;
    bool holding = false;
    bool release = false;
    // When set, the held callback stops capture through the object's stop
    // once released, and keeps the answer.
    ICam* stopOnRelease = nullptr;
    HRESULT stopAnswer = E_FAIL;

    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), pred);
    }
    std::vector<uint32_t> errorEvents()
    {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> out;
        for (const uint32_t code : others) {
            if (code >= kEvtError && code < 0x4000)
                out.push_back(code);
        }
        return out;
    }

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* s = static_cast<Seen*>(ctx);
        std::lock_guard lock(s->mutex);
        if (code == kEvtImage)
            ++s->images;
        else
            s->others.push_back(code);
        s->changed.notify_all();
    }

    static void onData(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
    {
        auto* s = static_cast<Seen*>(ctx);
        std::unique_lock lock(s->mutex);
        if (data == nullptr || info == nullptr) {
            ++s->emptyFrames;
        } else {
            ++s->frames;
            s->sizes.emplace_back(info->width, info->height);
        }
        if (s->holdNext && data != nullptr) {
            s->holdNext = false;
            s->holding = true;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->release; });
            s->holding = false;
            s->release = false;
            if (ICam* h = std::exchange(s->stopOnRelease, nullptr)) {
                lock.unlock();
                const HRESULT hr = h->stop(0);
                lock.lock();
                s->stopAnswer = hr;
            }
        }
        s->changed.notify_all();
    }
};

class CaptureCyclesTest : public test::SimStreamTest {
protected:
    CaptureCyclesTest()
    {
        // A policy that would hold for any camera without the model's
        // exemption, so that a wrongly taken hold shows in the count; and
        // enough processors for the pipeline's three worker bands, so that
        // every cycle starts and ends those threads too.
        savedProcessorCount_ = ProcessorCount;
        ProcessorCount = 8;
        cpuPolicyInit(2);
    }
    ~CaptureCyclesTest() override
    {
        // The camera gives back any policy hold before the policy goes.
        closeCamera();
        cpuPolicyShutdown();
        ProcessorCount = savedProcessorCount_;
    }

    // Attaches the camera (again: opens the one attached before, closed
    // since) and opens it by its enumerated id at the smallest resolution
    // and a short exposure. The camera sends a frame whenever one is read,
    // so the fake clock only shortens the device's pauses.
    void open(bool again = false)
    {
        if (again)
            openAttached(kResolution);
        else
            openCamera("TAMRIKCV3", kResolution, sim::Pacing::Free);
        ASSERT_FALSE(HasFatalFailure());
        // The exposure setter of the interface is not there yet: the
        // parameter object takes the value directly.
        params_->pipe8()->param.ExpoTime = kExposureUs;
        setWindow(kWidth, kHeight);
        image_.resize(size_t(kWidth) * 3 * kHeight);  // rows of 960 bytes need no padding
    }

    StartArgs pullArgs() { return SimStreamTest::pullArgs(&Seen::onEvent, &seen_); }
    StartArgs pushArgs()
    {
        StartArgs a;
        a.pushCallbackV4 = &Seen::onData;
        a.userData = &seen_;
        a.eventCallback = &Seen::onEvent;
        a.eventContext = &seen_;
        return a;
    }

    PlWorkers<uint8_t>& bands() { return object_->params()->pipe8()->workers; }

    // What every stop must leave behind.
    void expectStopped(int cycle)
    {
        EXPECT_FALSE(object_->started()) << cycle;
        EXPECT_TRUE(object_->workersJoined()) << cycle;
        EXPECT_EQ(bands().running.load(), 0) << cycle;
        for (const std::thread& t : bands().threads)
            EXPECT_FALSE(t.joinable()) << cycle;
        EXPECT_EQ(cpuPolicyHoldCount(), 0) << cycle;
        EXPECT_EQ(handle_->pull_image(image_.data(), 0, 24, 0, nullptr, 0), E_UNEXPECTED) << cycle;
    }

    // The open's polls and the model's pauses between register writes pass
    // at once; a pull's 1 ms retries go through it too.
    plat::FakeClock clock_;
    uint32_t savedProcessorCount_ = 0;
    Seen seen_;
    std::vector<uint8_t> image_;
};

TEST_F(CaptureCyclesTest, HundredPullCyclesJoinEveryWorkerAndReportNoFailure)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    int pulled = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        int seen;
        {
            std::lock_guard lock(seen_.mutex);
            seen = seen_.images;
        }
        ASSERT_EQ(handle_->start(pullArgs()), S_OK) << cycle;
        // The model's flags keep it out of the CPU policy.
        EXPECT_EQ(cpuPolicyHoldCount(), 0) << cycle;
        EXPECT_NE(bands().running.load(), 0) << cycle;
        ASSERT_TRUE(seen_.waitFor([&] { return seen_.images > seen; })) << "no image in cycle " << cycle;
        if (cycle % 3 == 0) {
            // Announced means queued: the pull takes it at once, also after
            // the earlier stops turned pulls away.
            FrameInfo info{};
            ASSERT_EQ(handle_->pull_image(image_.data(), 0, 24, 0, &info, 0), S_OK) << cycle;
            EXPECT_EQ(info.width, kWidth);
            EXPECT_EQ(info.height, kHeight);
            ++pulled;
        }
        handle_->stop(0);
        expectStopped(cycle);
        if (HasFailure())
            break;
    }
    EXPECT_EQ(pulled, 34);
    EXPECT_EQ(seen_.errorEvents(), std::vector<uint32_t>{});
}

TEST_F(CaptureCyclesTest, StopEndsAPullWaitingForAnImage)
{
    // The pull's 1 ms retries go through the fake clock, so the test sees
    // the pull waiting; in software-trigger mode with no trigger sent, no
    // image ever comes.
    open();
    ASSERT_FALSE(HasFatalFailure());
    object_->cam()->setTriggerMode(kSoftwareTrigger);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(handle_->start(pullArgs()), S_OK) << cycle;
        std::atomic<bool> pulling{false};
        HRESULT hr = S_OK;
        std::vector<uint8_t> buffer(image_.size());
        std::thread puller([&] {
            pulling = true;
            hr = handle_->pull_image(buffer.data(), 0, 24, 0, nullptr, 0xFFFFFFFFu);
        });
        while (!pulling)
            std::this_thread::yield();
        const int64_t slept = clock_.sleptMs();
        while (clock_.sleptMs() < slept + 10)
            std::this_thread::yield();
        handle_->stop(0);
        puller.join();
        EXPECT_EQ(hr, E_UNEXPECTED) << cycle;
        expectStopped(cycle);
    }
    EXPECT_EQ(seen_.errorEvents(), std::vector<uint32_t>{});
}

TEST_F(CaptureCyclesTest, PushStopWhileTheDataCallbackRuns)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    for (int cycle = 0; cycle < 10; ++cycle) {
        {
            std::lock_guard lock(seen_.mutex);
            seen_.holdNext = true;
        }
        ASSERT_EQ(handle_->start(pushArgs()), S_OK) << cycle;
        ASSERT_TRUE(seen_.waitFor([&] { return seen_.holding; })) << "no frame in cycle " << cycle;
        // The stop runs while the pipeline thread is inside the callback; a
        // pull that finds capture stopped tells that the stop got under way.
        std::thread stopper([&] { handle_->stop(0); });
        while (handle_->pull_image(nullptr, 0, 24, 0, nullptr, 0) != E_UNEXPECTED)
            std::this_thread::yield();
        {
            std::lock_guard lock(seen_.mutex);
            seen_.release = true;
        }
        seen_.changed.notify_all();
        stopper.join();
        expectStopped(cycle);
        if (HasFailure())
            break;
    }
    EXPECT_EQ(seen_.errorEvents(), std::vector<uint32_t>{});
    std::lock_guard lock(seen_.mutex);
    EXPECT_GE(seen_.frames, 10);
    EXPECT_EQ(seen_.emptyFrames, 0);
    for (const auto& [w, h] : seen_.sizes) {
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
    }
}

// A stop from the data callback while another thread's stop is joining
// that very callback's thread answers S_FALSE at once instead of waiting for
// the stop under way (which waits for the callback). The export makes that
// S_OK: the stop under way ends capture.
TEST_F(CaptureCyclesTest, StopFromTheCallbackDuringAnotherStopAnswersAtOnce)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    {
        std::lock_guard lock(seen_.mutex);
        seen_.holdNext = true;
        seen_.stopOnRelease = handle_;
    }
    ASSERT_EQ(handle_->start(pushArgs()), S_OK);
    ASSERT_TRUE(seen_.waitFor([&] { return seen_.holding; }));
    std::thread stopper([&] { EXPECT_EQ(handle_->stop(0), S_OK); });
    while (handle_->pull_image(nullptr, 0, 24, 0, nullptr, 0) != E_UNEXPECTED)
        std::this_thread::yield();
    {
        std::lock_guard lock(seen_.mutex);
        seen_.release = true;
    }
    seen_.changed.notify_all();
    stopper.join();
    expectStopped(0);
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.stopAnswer, S_FALSE);
}

// Six threads wait without limit for an image that never comes (software
// trigger mode, no trigger); the seam holds each of them inside the library,
// between two attempts, until the close has begun, and then a little longer
// unless the close returns first: a close that freed the object under them
// would leave them to go on in freed memory. The close must wake them, wait
// until all have left and only then free the object: each waiter answers
// E_UNEXPECTED and the close returns within a second.
struct HeldWaiters {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> held;
    bool closeBegun = false;
    bool closeReturned = false;

    static HeldWaiters* current;
    static void hook(SeamPoint point)
    {
        HeldWaiters& s = *current;
        std::unique_lock lock(s.mutex);
        if (point == SeamPoint::CloseBegun) {
            s.closeBegun = true;
            s.changed.notify_all();
            return;
        }
        if (s.closeBegun || !s.held.insert(std::this_thread::get_id()).second)
            return;
        s.changed.notify_all();
        s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.closeBegun; });
        s.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return s.closeReturned; });
    }
};
HeldWaiters* HeldWaiters::current = nullptr;

TEST_F(CaptureCyclesTest, CloseWaitsForEveryWaiterInsideAndWakesThem)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    object_->cam()->setTriggerMode(kSoftwareTrigger);
    const HPharnox h = reinterpret_cast<HPharnox>(handle_);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &Seen::onEvent, &seen_), S_OK);

    HeldWaiters waiters;
    HeldWaiters::current = &waiters;
    setTestSeam(&HeldWaiters::hook);
    constexpr int kWaiters = 6;
    std::vector<HRESULT> answers(kWaiters, S_OK);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            std::vector<uint8_t> buffer(image_.size());
            answers[i] = Pharnox_WaitImageV4(h, 0xFFFFFFFFu, buffer.data(), 0, 24, 0, nullptr);
        });
    }
    {
        std::unique_lock lock(waiters.mutex);
        EXPECT_TRUE(waiters.changed.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return waiters.held.size() == size_t(kWaiters); }));
    }
    const auto begin = std::chrono::steady_clock::now();
    Pharnox_Close(h);
    const auto took = std::chrono::steady_clock::now() - begin;
    handle_ = nullptr;
    {
        std::lock_guard lock(waiters.mutex);
        waiters.closeReturned = true;
    }
    waiters.changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    setTestSeam(nullptr);
    // Well under a second on an idle machine (the seam's own 200 ms
    // included); the waiters' wait never ends, so any bound tells a close
    // that woke them from one that did not.
    EXPECT_LT(took, std::chrono::seconds(3));
    for (int i = 0; i < kWaiters; ++i)
        EXPECT_EQ(answers[i], E_UNEXPECTED) << "waiter " << i;
}

// The camera unplugged while it streams: the lost-camera event's callback
// (on the pipeline thread) stops or closes the camera.
class CallbackOnLostCamera : public CaptureCyclesTest, public ::testing::WithParamInterface<test::FromCallback> {};

TEST_P(CallbackOnLostCamera, StopEndsCaptureAndCloseIsRefused)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    const test::ErrorLog log;
    const auto h = reinterpret_cast<HPharnox>(handle_);
    test::CallbackCall call(h, GetParam(), PHARNOX_EVENT_DISCONNECTED);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, &test::CallbackCall::onEvent, &call), S_OK);
    camera_->unplug();
    test::expectCallbackContract(h, call, log);
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, CallbackOnLostCamera,
                         ::testing::Values(test::FromCallback::Stop, test::FromCallback::Close),
                         [](const auto& info) { return std::string(test::callbackActionName(info.param)); });

// A stop from the first image's callback, then a start as soon as it has
// returned (pipeline thread, pull and push mode).
class StopFromImageCallback : public CaptureCyclesTest, public ::testing::WithParamInterface<test::CaptureMode> {};

TEST_P(StopFromImageCallback, ThenAStartAtOnceDeliversOnOneThread)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    test::StopThenStartAtOnce cycle(reinterpret_cast<HPharnox>(handle_), image_.size());
    cycle.run(GetParam());
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, StopFromImageCallback,
                         ::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push),
                         [](const auto& info) { return std::string(test::captureModeName(info.param)); });

// The image event's callback stops the camera beside the application's stop
// or close, on the camera opened afresh for each race.
class StopFromCallbackBeside : public CaptureCyclesTest, public ::testing::WithParamInterface<test::StopBeside> {};

TEST_P(StopFromCallbackBeside, EveryStopAnswersZero)
{
    test::runStopRaces(GetParam(), [&](int cycle) {
        open(cycle > 0);
        // The race closes the camera.
        return reinterpret_cast<HPharnox>(std::exchange(handle_, nullptr));
    });
}

INSTANTIATE_TEST_SUITE_P(Usb, StopFromCallbackBeside,
                         ::testing::Values(test::StopBeside::ApplicationStop, test::StopBeside::Close,
                                           test::StopBeside::WaitingClose),
                         [](const auto& info) { return std::string(test::stopBesideName(info.param)); });

}  // namespace
}  // namespace pharnox
