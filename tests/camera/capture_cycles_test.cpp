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
#include "api/open.h"
#include "sdk/open_device_table.h"
#include "tests/camera/callback_stop.h"
#include "tests/camera/sim_camera_id.h"
#include "tests/camera/sim_stream_fixture.h"
#include "tests/hang_guard.h"
#include "tests/sim/usb/sim_fixture.h"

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
// that very callback's thread answers S_OK at once instead of waiting for
// the stop under way (which waits for the callback): it is left to that
// stop, which ends capture.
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
    EXPECT_EQ(seen_.stopAnswer, S_OK);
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

// Push mode: the data callback stops capture, then reads again what it was
// handed (the processed image, or the raw frame).
class DataThroughStop : public CaptureCyclesTest, public ::testing::WithParamInterface<test::Output> {};

TEST_P(DataThroughStop, StaysValidUntilTheCallbackReturns)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    test::DataThroughStop(reinterpret_cast<HPharnox>(handle_)).run(GetParam());
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, DataThroughStop, ::testing::Values(test::Output::Processed, test::Output::Raw),
                         [](const auto& info) { return std::string(test::outputName(info.param)); });

// Push mode: a callback inside the pipeline (the histogram's, the process
// callback's at the frame's entry or before the demosaic) stops capture and
// reads again what it was handed; the frame runs no further stage: no
// callback of the pipeline or data callback comes after that stop.
enum class Inside { Histogram, ProcessAtEntry, ProcessBeforeDemosaic };

const char* insideName(Inside inside)
{
    static const char* const kNames[] = {"Histogram", "ProcessAtEntry", "ProcessBeforeDemosaic"};
    return kNames[int(inside)];
}

struct InsideProbe {
    HPharnox h = nullptr;
    char stage = 'F';  // the process callback's stage that stops
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::condition_variable returnedCond;
    bool returned = false;
    HRESULT answer = E_FAIL;
    bool same = false;
    int after = 0;  // callbacks once the stop has returned

    // True (counted) once the stop has returned.
    bool late()
    {
        std::lock_guard lock(mutex);
        if (returned)
            ++after;
        return returned;
    }
    void stopAndCompare(const uint8_t* bytes, size_t n)
    {
        if (calls.fetch_add(1) != 0)
            return;
        const std::vector<uint8_t> copy(bytes, bytes + n);
        const HRESULT hr = Pharnox_Stop(h);
        const bool unchanged = std::equal(copy.begin(), copy.end(), bytes);
        std::lock_guard lock(mutex);
        answer = hr;
        same = unchanged;
        returned = true;
        returnedCond.notify_all();
    }
    static void onHistogram(const uint32_t* bins, uint32_t depth, void* ctx)
    {
        auto* self = static_cast<InsideProbe*>(ctx);
        if (self->late())
            return;
        const size_t entries = size_t(1) << (depth & 0xFF);
        const size_t blocks = (depth & 0x8000) != 0 ? 1 : 3;
        self->stopAndCompare(reinterpret_cast<const uint8_t*>(bins), entries * blocks * sizeof(uint32_t));
    }
    static void onProcess(char stage, uint8_t, uint32_t, int32_t width, int32_t height, void* data, uint8_t, void* ctx)
    {
        auto* self = static_cast<InsideProbe*>(ctx);
        if (!self->late() && stage == self->stage)
            self->stopAndCompare(static_cast<const uint8_t*>(data), size_t(width) * height);
    }
    static void onDemosaic(uint32_t, int32_t, int32_t, void*, void*, uint8_t, void* ctx)
    {
        static_cast<InsideProbe*>(ctx)->late();
    }
    static void onData(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<InsideProbe*>(ctx)->late();
    }
};

class StopInsideThePipeline : public CaptureCyclesTest, public ::testing::WithParamInterface<Inside> {};

TEST_P(StopInsideThePipeline, RunsNoFurtherStageOfThatFrame)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    InsideProbe probe;
    probe.h = reinterpret_cast<HPharnox>(handle_);
    if (GetParam() == Inside::Histogram) {
        ASSERT_EQ(Pharnox_GetHistogramV2(probe.h, &InsideProbe::onHistogram, &probe), S_OK);
    } else {
        probe.stage = GetParam() == Inside::ProcessAtEntry ? 'F' : 'D';
        ASSERT_EQ(Pharnox_put_Process(probe.h, &InsideProbe::onProcess, &probe), S_OK);
        ASSERT_EQ(Pharnox_put_Demosaic(probe.h, &InsideProbe::onDemosaic, &probe), S_OK);
    }
    ASSERT_EQ(Pharnox_StartPushModeV4(probe.h, &InsideProbe::onData, &probe, nullptr, nullptr), S_OK);
    {
        std::unique_lock lock(probe.mutex);
        ASSERT_TRUE(probe.returnedCond.wait_for(lock, std::chrono::seconds(60), [&] { return probe.returned; }))
            << "the callback was not called, or its stop did not return";
        EXPECT_EQ(probe.answer, S_OK);
        EXPECT_TRUE(probe.same) << "what the callback was handed changed once it had stopped capture";
    }
    EXPECT_EQ(Pharnox_Stop(probe.h), S_OK);
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.after, 0) << "callbacks of the frame after its stop";
    }
    EXPECT_EQ(Pharnox_put_Process(probe.h, nullptr, nullptr), S_OK);
    EXPECT_EQ(Pharnox_put_Demosaic(probe.h, nullptr, nullptr), S_OK);
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, StopInsideThePipeline,
                         ::testing::Values(Inside::Histogram, Inside::ProcessAtEntry, Inside::ProcessBeforeDemosaic),
                         [](const auto& info) { return std::string(insideName(info.param)); });

// Push mode: every frame's process-callback stages and its image; once
// asked, the process callback stops capture before the demosaic of the
// frame under way.
struct StageProbe {
    static constexpr size_t kKeptImages = 8;  // the first of a run; the test needs three
    HPharnox h = nullptr;
    size_t imageBytes = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string stages;                      // of the frame under way
    std::vector<std::string> frameStages;    // of each delivered frame
    std::vector<std::vector<uint8_t>> images;
    bool stopNext = false;
    bool stopped = false;
    HRESULT stopAnswer = E_FAIL;

    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), pred);
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        stages.clear();
        frameStages.clear();
        images.clear();
    }
    static void onProcess(char stage, uint8_t, uint32_t, int32_t, int32_t, void*, uint8_t, void* ctx)
    {
        auto* self = static_cast<StageProbe*>(ctx);
        std::unique_lock lock(self->mutex);
        if (stage == 'D' && std::exchange(self->stopNext, false)) {
            lock.unlock();
            const HRESULT hr = Pharnox_Stop(self->h);
            lock.lock();
            self->stopAnswer = hr;
            self->stopped = true;
            self->changed.notify_all();
            return;
        }
        self->stages += stage;
    }
    static void onData(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<StageProbe*>(ctx);
        if (data == nullptr)
            return;
        std::lock_guard lock(self->mutex);
        self->frameStages.push_back(std::exchange(self->stages, {}));
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (self->images.size() < kKeptImages)
            self->images.emplace_back(bytes, bytes + self->imageBytes);
        self->changed.notify_all();
    }
};

// A stop from inside the pipeline ends that frame, not the next run: a start
// after it runs every stage of its frames (the process callback sees each of
// its own) and delivers the images of a run that had no such stop before it.
TEST_F(CaptureCyclesTest, AStartAfterAStopInsideThePipelineRunsEveryStageOfItsFrames)
{
    const test::HangGuard guard(std::chrono::seconds(120),
                                "AStartAfterAStopInsideThePipelineRunsEveryStageOfItsFrames, a stop never returns");
    open();
    ASSERT_FALSE(HasFatalFailure());
    // A scene without the frame counter: every frame is the same.
    camera_->setSceneVariant(sim::SceneVariant::kFixedOffsets);
    StageProbe probe;
    probe.h = reinterpret_cast<HPharnox>(handle_);
    probe.imageBytes = image_.size();
    ASSERT_EQ(Pharnox_put_Process(probe.h, &StageProbe::onProcess, &probe), S_OK);
    constexpr size_t kFrames = 3;

    // The first run: its images are what every run gives; then the process
    // callback stops it before a frame's demosaic.
    ASSERT_EQ(Pharnox_StartPushModeV4(probe.h, &StageProbe::onData, &probe, nullptr, nullptr), S_OK);
    ASSERT_TRUE(probe.waitFor([&] { return probe.images.size() >= kFrames; })) << "no images in the first run";
    {
        std::lock_guard lock(probe.mutex);
        probe.stopNext = true;
    }
    ASSERT_TRUE(probe.waitFor([&] { return probe.stopped; })) << "the process callback's stop did not return";
    EXPECT_EQ(probe.stopAnswer, S_OK);
    EXPECT_EQ(Pharnox_Stop(probe.h), S_OK);
    std::vector<uint8_t> expected;
    {
        std::lock_guard lock(probe.mutex);
        ASSERT_GE(probe.frameStages.size(), kFrames);
        for (size_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(probe.frameStages[i], "FBD") << "first run, frame " << i;
            EXPECT_TRUE(probe.images[i] == probe.images[0]) << "first run, frame " << i << " differs";
        }
        expected = probe.images[0];
    }
    probe.clear();

    ASSERT_EQ(Pharnox_StartPushModeV4(probe.h, &StageProbe::onData, &probe, nullptr, nullptr), S_OK);
    ASSERT_TRUE(probe.waitFor([&] { return probe.images.size() >= kFrames; })) << "no images after the stop";
    EXPECT_EQ(Pharnox_Stop(probe.h), S_OK);
    {
        std::lock_guard lock(probe.mutex);
        for (size_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(probe.frameStages[i], "FBD") << "frame " << i << " after the stop";
            EXPECT_TRUE(probe.images[i] == expected) << "frame " << i << " after the stop differs";
        }
    }
    EXPECT_EQ(Pharnox_put_Process(probe.h, nullptr, nullptr), S_OK);
    closeCamera();
}

// Pull mode: a callback of the pipeline thread stops capture before the
// frame's image is made (the raw-frame callback, or the process callback at
// the frame's entry). That frame is not announced and never queued: no
// image event comes, and a start after it (in software-trigger mode, so that
// no frame of its own comes) finds no image to pull.
enum class StopsFrom { RawFrameCallback, ProcessCallback };

const char* stopsFromName(StopsFrom from)
{
    return from == StopsFrom::RawFrameCallback ? "RawFrameCallback" : "ProcessCallback";
}

struct PullStopProbe {
    HPharnox h = nullptr;
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // the start has returned
    bool stopped = false;
    HRESULT stopAnswer = E_FAIL;
    int images = 0;  // event 4

    void stop()
    {
        if (calls.fetch_add(1) != 0)
            return;
        // Not before the start has let go of the camera: a stop beside it
        // would be completed by the start, not by the library thread that
        // joins this one once it is done with its frame.
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [this] { return started; });
        }
        const HRESULT hr = Pharnox_Stop(h);
        std::lock_guard lock(mutex);
        stopAnswer = hr;
        stopped = true;
        changed.notify_all();
    }
    static void onRawFrame(const void*, const FrameInfo*, uint8_t, void* ctx)
    {
        static_cast<PullStopProbe*>(ctx)->stop();
    }
    static void onProcess(char stage, uint8_t, uint32_t, int32_t, int32_t, void*, uint8_t, void* ctx)
    {
        if (stage == 'F')
            static_cast<PullStopProbe*>(ctx)->stop();
    }
    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<PullStopProbe*>(ctx);
        std::lock_guard lock(self->mutex);
        if (code == PHARNOX_EVENT_IMAGE)
            ++self->images;
    }
};

class StopBeforeTheImage : public CaptureCyclesTest, public ::testing::WithParamInterface<StopsFrom> {};

TEST_P(StopBeforeTheImage, LeavesNoImageOfThatFrameToAnnounceOrPull)
{
    const test::HangGuard guard(std::chrono::seconds(120), "StopBeforeTheImage, a stop never returns");
    open();
    ASSERT_FALSE(HasFatalFailure());
    PullStopProbe probe;
    probe.h = reinterpret_cast<HPharnox>(handle_);
    if (GetParam() == StopsFrom::RawFrameCallback)
        handle_->put_FrameCallback(&PullStopProbe::onRawFrame, &probe);
    else
        ASSERT_EQ(Pharnox_put_Process(probe.h, &PullStopProbe::onProcess, &probe), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(probe.h, &PullStopProbe::onEvent, &probe), S_OK);
    {
        std::unique_lock lock(probe.mutex);
        probe.started = true;
        probe.changed.notify_all();
        ASSERT_TRUE(probe.changed.wait_for(lock, std::chrono::seconds(60), [&] { return probe.stopped; }))
            << "the callback was not called, or its stop did not return";
        EXPECT_EQ(probe.stopAnswer, S_OK);
    }
    // Returns once the callback's thread has left that frame.
    EXPECT_EQ(Pharnox_Stop(probe.h), S_OK);
    handle_->put_FrameCallback(nullptr, nullptr);
    EXPECT_EQ(Pharnox_put_Process(probe.h, nullptr, nullptr), S_OK);

    ASSERT_GE(Pharnox_put_Option(probe.h, PHARNOX_OPTION_TRIGGER, 1), 0);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(probe.h, &PullStopProbe::onEvent, &probe), S_OK);
    PharnoxFrameInfoV4 info{};
    EXPECT_EQ(Pharnox_PullImageV4(probe.h, image_.data(), 0, 24, 0, &info), HRESULT(0x8000000A))
        << "an image of the frame the stop ended, " << info.width << " x " << info.height;
    EXPECT_EQ(Pharnox_Stop(probe.h), S_OK);
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.images, 0) << "the frame the stop ended was announced";
    }
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, StopBeforeTheImage,
                         ::testing::Values(StopsFrom::RawFrameCallback, StopsFrom::ProcessCallback),
                         [](const auto& info) { return std::string(stopsFromName(info.param)); });

// A start asked for while the data callback's stop is left to the stopper:
// the start has found no stop left when it looked before taking the lock,
// and the callback stops right then (a test seam holds the start there
// until the stop has returned, and the stopper before the lock until the
// start has it). The start looks again once it has the lock, lets it go and
// waits for the stopper, which joins the first capture's thread: the start
// succeeds, and the new capture's images come from one thread.
struct StartBesideCallbackStop {
    static inline std::atomic<StartBesideCallbackStop*> current{nullptr};
    ICam* handle = nullptr;
    std::thread::id app;
    std::atomic<int> firstCalls{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, startWaits = false, stopReturned = false, startHasLock = false, stopperHeld = false;
    HRESULT stopAnswer = E_FAIL;
    int frames = 0;
    std::set<pid_t> threads;

    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
    void set(bool StartBesideCallbackStop::*flag)
    {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    static void hook(SeamPoint point)
    {
        StartBesideCallbackStop* self = current.load();
        if (self == nullptr)
            return;
        const bool onApp = std::this_thread::get_id() == self->app;
        std::unique_lock lock(self->mutex);
        if (point == SeamPoint::LifecycleWait && onApp && self->inside && !self->startWaits) {
            self->startWaits = true;
            self->changed.notify_all();
            self->changed.wait_for(lock, std::chrono::seconds(10), [self] { return self->stopReturned; });
        } else if (point == SeamPoint::LifecycleTaken && onApp && self->stopReturned) {
            self->startHasLock = true;
            self->changed.notify_all();
        } else if (point == SeamPoint::LifecycleWait && !onApp && self->stopReturned && !self->stopperHeld) {
            self->stopperHeld = true;
            self->changed.wait_for(lock, std::chrono::seconds(10), [self] { return self->startHasLock; });
        }
    }
    // The first capture's data callback: stops once the second start waits.
    static void onFirst(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<StartBesideCallbackStop*>(ctx);
        if (data == nullptr || self->firstCalls.fetch_add(1) != 0)
            return;
        self->set(&StartBesideCallbackStop::inside);
        self->waitFor([self] { return self->startWaits; });
        const HRESULT answer = self->handle->stop(0);
        {
            std::lock_guard lock(self->mutex);
            self->stopAnswer = answer;
        }
        self->set(&StartBesideCallbackStop::stopReturned);
    }
    static void onSecond(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<StartBesideCallbackStop*>(ctx);
        if (data == nullptr)
            return;
        std::lock_guard lock(self->mutex);
        self->threads.insert(gettid());
        ++self->frames;
        self->changed.notify_all();
    }
};

TEST_F(CaptureCyclesTest, AStartBesideACallbacksStopLooksAgainOnceItHasTheLock)
{
    const test::HangGuard guard(std::chrono::seconds(120),
                                "AStartBesideACallbacksStopLooksAgainOnceItHasTheLock, a start never ends");
    open();
    ASSERT_FALSE(HasFatalFailure());
    StartBesideCallbackStop seam;
    seam.handle = handle_;
    seam.app = std::this_thread::get_id();
    StartArgs first;
    first.pushCallbackV4 = &StartBesideCallbackStop::onFirst;
    first.userData = &seam;
    ASSERT_EQ(handle_->start(first), S_OK);
    ASSERT_TRUE(seam.waitFor([&] { return seam.inside; })) << "no image reached the first capture's callback";
    StartBesideCallbackStop::current = &seam;
    setTestSeam(&StartBesideCallbackStop::hook);
    StartArgs second;
    second.pushCallbackV4 = &StartBesideCallbackStop::onSecond;
    second.userData = &seam;
    const HRESULT started = handle_->start(second);
    setTestSeam(nullptr);
    StartBesideCallbackStop::current = nullptr;
    EXPECT_EQ(started, S_OK) << std::hex << uint32_t(started);
    if (started == S_OK) {
        EXPECT_TRUE(seam.waitFor([&] { return seam.frames >= 10; })) << "the new capture delivered " << seam.frames;
    }
    EXPECT_EQ(handle_->stop(0), S_OK);
    std::lock_guard lock(seam.mutex);
    EXPECT_TRUE(seam.startHasLock && seam.stopperHeld) << "the start did not take the lock before the stopper";
    EXPECT_EQ(seam.stopAnswer, S_OK);
    EXPECT_EQ(seam.threads.size(), 1u) << "the new capture's images came from " << seam.threads.size() << " threads";
}

// A callback on the pipeline thread that stopped its own camera: a start
// from there is refused, as it would run beside that thread's own loop; an
// application thread's stop returns only once that callback has returned.
// Also when the first image's callback comes while the application's start
// still holds the lifecycle lock (a test seam holds it there until the
// callback has stopped and started): the stop is left to that start, and
// the callback's start gets the same answer.
enum class SelfStopWhen { AfterTheStart, WhileStarting };

class SelfStop : public CaptureCyclesTest,
                 public ::testing::WithParamInterface<std::tuple<test::CaptureMode, SelfStopWhen>> {
protected:
    static inline std::atomic<test::SelfStopThenStart*> current_{nullptr};
    static inline std::atomic<std::thread::id> app_{};
    // The application's start, once it has made its capture threads, waits
    // there (holding the lifecycle lock) until the callback has stopped.
    static void holdStart(SeamPoint point)
    {
        test::SelfStopThenStart* probe = current_.load();
        if (point == SeamPoint::StartLocked && probe != nullptr && std::this_thread::get_id() == app_.load()) {
            EXPECT_TRUE(probe->waitStopped(std::chrono::seconds(30)))
                << "no callback came while the start held the lock";
        }
    }
};

TEST_P(SelfStop, AStartThereIsRefusedAndAnApplicationStopWaitsForTheCallback)
{
    const auto [mode, when] = GetParam();
    const test::HangGuard guard(std::chrono::seconds(120), "SelfStop, a capture thread never ends");
    open();
    ASSERT_FALSE(HasFatalFailure());
    const auto h = reinterpret_cast<HPharnox>(handle_);
    test::SelfStopThenStart probe(h, mode);
    const test::ErrorLog log;
    if (when == SelfStopWhen::WhileStarting) {
        current_ = &probe;
        app_ = std::this_thread::get_id();
        setTestSeam(&holdStart);
    }
    const HRESULT started = mode == test::CaptureMode::Pull
                                ? Pharnox_StartPullModeWithCallback(h, &test::SelfStopThenStart::onEvent, &probe)
                                : Pharnox_StartPushModeV4(h, &test::SelfStopThenStart::onData, &probe, nullptr, nullptr);
    setTestSeam(nullptr);
    current_ = nullptr;
    ASSERT_EQ(started, S_OK);
    probe.expectRefusedAndWaitedFor(log);
    ASSERT_FALSE(HasFatalFailure());
    expectStopped(0);
    closeCamera();
}

INSTANTIATE_TEST_SUITE_P(Usb, SelfStop,
                         ::testing::Combine(::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push),
                                            ::testing::Values(SelfStopWhen::AfterTheStart, SelfStopWhen::WhileStarting)),
                         [](const auto& info) {
                             return std::string(test::captureModeName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == SelfStopWhen::WhileStarting ? "WhileStarting" : "");
                         });

// Two cameras, each with a callback on its own pipeline thread. A's stops A,
// then B, and returns once B's call has; B's, once A's stop has returned,
// calls A: a trigger or an option answers busy at once, as A's stop is
// being completed by a library thread that waits for A's callback, and a
// stop answers 0. Or each callback stops its own camera, then the other.
enum class FromB { Trigger, Option, Stop, StopsItselfThenA };

const char* fromBName(FromB from)
{
    static const char* const kNames[] = {"Trigger", "Option", "Stop", "StopsItselfThenA"};
    return kNames[int(from)];
}

// Two TAMZEL M V2 cameras on the simulated bus, opened through the open
// path at their smallest resolution, closed when the test ends.
class TwoUsbCameras : public sim::SimBusTest {
protected:
    TwoUsbCameras() { createOpenDeviceTable(); }
    ~TwoUsbCameras() override
    {
        for (ICam* c : objects_) {
            if (c != nullptr)
                c->close();
        }
        destroyOpenDeviceTable();
    }
    HPharnox open(int i)
    {
        sim::VirtualCamera* device = bus_.attach("TAMZELMV2");
        EXPECT_NE(device, nullptr);
        if (device == nullptr)
            return nullptr;
        const std::string id = test::enumeratedId(*device);
        objects_[i] = OpenImpl(id.c_str());
        const auto h = reinterpret_cast<HPharnox>(objects_[i]);
        if (h != nullptr) {
            const HRESULT n = Pharnox_get_ResolutionNumber(h);
            EXPECT_GE(Pharnox_put_eSize(h, uint32_t(n > 0 ? n - 1 : 0)), 0);
        }
        return h;
    }

    ICam* objects_[2] = {};
};

class TwoCameras : public TwoUsbCameras,
                   public ::testing::WithParamInterface<std::tuple<FromB, test::CaptureMode>> {};

struct TwoSides {
    FromB from = FromB::Trigger;
    HPharnox a = nullptr, b = nullptr;
    std::atomic<int> callsA{0}, callsB{0};
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool aStoppedItself = false;
    bool bCalled = false;
    int returned = 0;
    HRESULT aStopsA = E_FAIL, aStopsB = E_FAIL, bCallsA = E_FAIL, bStopsB = E_FAIL;

    template <typename Pred> void waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), pred);
    }
    void enter()
    {
        std::lock_guard lock(mutex);
        ++inside;
        changed.notify_all();
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        ++returned;
        changed.notify_all();
    }
    void onA()
    {
        if (callsA.fetch_add(1) != 0)
            return;
        enter();
        waitFor([this] { return inside == 2; });
        const HRESULT self = Pharnox_Stop(a);
        {
            std::lock_guard lock(mutex);
            aStopsA = self;
            aStoppedItself = true;
            changed.notify_all();
        }
        const HRESULT other = Pharnox_Stop(b);
        {
            std::lock_guard lock(mutex);
            aStopsB = other;
        }
        waitFor([this] { return bCalled; });
        leave();
    }
    void onB()
    {
        if (callsB.fetch_add(1) != 0)
            return;
        enter();
        waitFor([this] { return inside == 2; });
        HRESULT answer = E_FAIL;
        if (from == FromB::StopsItselfThenA) {
            const HRESULT self = Pharnox_Stop(b);
            std::lock_guard lock(mutex);
            bStopsB = self;
        } else {
            waitFor([this] { return aStoppedItself; });
        }
        switch (from) {
        case FromB::Trigger:
            answer = Pharnox_Trigger(a, 1);
            break;
        case FromB::Option:
            answer = Pharnox_put_Option(a, PHARNOX_OPTION_NOFRAME_TIMEOUT, 0);
            break;
        case FromB::Stop:
        case FromB::StopsItselfThenA:
            answer = Pharnox_Stop(a);
            break;
        }
        {
            std::lock_guard lock(mutex);
            bCallsA = answer;
            bCalled = true;
            changed.notify_all();
        }
        leave();
    }
    static void onEventA(uint32_t code, void* ctx)
    {
        if (code == PHARNOX_EVENT_IMAGE)
            static_cast<TwoSides*>(ctx)->onA();
    }
    static void onEventB(uint32_t code, void* ctx)
    {
        if (code == PHARNOX_EVENT_IMAGE)
            static_cast<TwoSides*>(ctx)->onB();
    }
    static void onDataA(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<TwoSides*>(ctx)->onA();
    }
    static void onDataB(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<TwoSides*>(ctx)->onB();
    }
};

TEST_P(TwoCameras, CallsFromTheOtherCamerasCallbackAnswerAtOnce)
{
    const auto [from, mode] = GetParam();
    const test::HangGuard guard(std::chrono::seconds(120),
                                std::string("TwoCameras ") + fromBName(from) + ", a callback waits for the other camera's");
    TwoSides sides;
    sides.from = from;
    sides.a = open(0);
    sides.b = open(1);
    ASSERT_NE(sides.a, nullptr);
    ASSERT_NE(sides.b, nullptr);
    if (mode == test::CaptureMode::Pull) {
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(sides.a, &TwoSides::onEventA, &sides), S_OK);
        ASSERT_EQ(Pharnox_StartPullModeWithCallback(sides.b, &TwoSides::onEventB, &sides), S_OK);
    } else {
        ASSERT_EQ(Pharnox_StartPushModeV4(sides.a, &TwoSides::onDataA, &sides, nullptr, nullptr), S_OK);
        ASSERT_EQ(Pharnox_StartPushModeV4(sides.b, &TwoSides::onDataB, &sides, nullptr, nullptr), S_OK);
    }
    {
        std::unique_lock lock(sides.mutex);
        ASSERT_TRUE(sides.changed.wait_for(lock, std::chrono::seconds(60), [&] { return sides.returned == 2; }))
            << "the callbacks did not both return";
    }
    EXPECT_EQ(Pharnox_Stop(sides.a), S_OK);
    EXPECT_EQ(Pharnox_Stop(sides.b), S_OK);
    std::lock_guard lock(sides.mutex);
    EXPECT_EQ(sides.aStopsA, S_OK);
    EXPECT_EQ(sides.aStopsB, S_OK);
    switch (from) {
    case FromB::Trigger:
    case FromB::Option:
        EXPECT_EQ(sides.bCallsA, HRESULT(0x800700AAu)) << std::hex << uint32_t(sides.bCallsA);
        break;
    case FromB::Stop:
        EXPECT_EQ(sides.bCallsA, S_OK);
        break;
    case FromB::StopsItselfThenA:
        EXPECT_EQ(sides.bStopsB, S_OK);
        EXPECT_EQ(sides.bCallsA, S_OK);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Usb, TwoCameras,
                         ::testing::Combine(::testing::Values(FromB::Trigger, FromB::Option, FromB::Stop,
                                                              FromB::StopsItselfThenA),
                                            ::testing::Values(test::CaptureMode::Pull, test::CaptureMode::Push)),
                         [](const auto& info) {
                             return std::string(fromBName(std::get<0>(info.param))) +
                                    test::captureModeName(std::get<1>(info.param));
                         });

// A's callback starts B; once B's data callback is inside, and while that
// start still holds B's lifecycle lock (a test seam holds it there), the
// same callback stops B: the stop is left to the start. The start's thread
// is inside A's callback, so it leaves the stop to B's stopper as it lets
// go, instead of joining B's threads itself: B's callback, which waits for
// A's start to return (10 s at most), sees it return, and B ends stopped.
struct StartThenStopBeside {
    static inline std::atomic<StartThenStopBeside*> current{nullptr};
    HPharnox a = nullptr, b = nullptr;
    std::atomic<std::thread::id> aThread{};
    std::atomic<int> aCalls{0}, bCalls{0}, seamCalls{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool bInside = false, startReturned = false, bSawTheStart = false, bReturned = false;
    HRESULT start = E_FAIL, stop = E_FAIL;

    template <typename Pred> bool waitFor(Pred pred, std::chrono::seconds bound = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, pred);
    }
    // B's start, made on A's pipeline thread, holds B's lock here.
    static void hook(SeamPoint point)
    {
        StartThenStopBeside* self = current.load();
        if (point != SeamPoint::StartLocked || self == nullptr || std::this_thread::get_id() != self->aThread.load() ||
            self->seamCalls.fetch_add(1) != 0)
            return;
        self->waitFor([self] { return self->bInside; });
        const HRESULT answer = Pharnox_Stop(self->b);
        std::lock_guard lock(self->mutex);
        self->stop = answer;
    }
    static void onA(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<StartThenStopBeside*>(ctx);
        if (data == nullptr || self->aCalls.fetch_add(1) != 0)
            return;
        self->aThread = std::this_thread::get_id();
        const HRESULT answer = Pharnox_StartPushModeV4(self->b, &onB, self, nullptr, nullptr);
        std::lock_guard lock(self->mutex);
        self->start = answer;
        self->startReturned = true;
        self->changed.notify_all();
    }
    static void onB(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        auto* self = static_cast<StartThenStopBeside*>(ctx);
        if (data == nullptr || self->bCalls.fetch_add(1) != 0)
            return;
        {
            std::lock_guard lock(self->mutex);
            self->bInside = true;
            self->changed.notify_all();
        }
        const bool saw = self->waitFor([self] { return self->startReturned; });
        std::lock_guard lock(self->mutex);
        self->bSawTheStart = saw;
        self->bReturned = true;
        self->changed.notify_all();
    }
};

TEST_F(TwoUsbCameras, AStopLeftToAStartInsideACallbackIsCompletedByTheStopper)
{
    const test::HangGuard guard(std::chrono::seconds(120),
                                "AStopLeftToAStartInsideACallback, a start from a callback never returns");
    StartThenStopBeside probe;
    probe.a = open(0);
    probe.b = open(1);
    ASSERT_NE(probe.a, nullptr);
    ASSERT_NE(probe.b, nullptr);
    StartThenStopBeside::current = &probe;
    setTestSeam(&StartThenStopBeside::hook);
    ASSERT_EQ(Pharnox_StartPushModeV4(probe.a, &StartThenStopBeside::onA, &probe, nullptr, nullptr), S_OK);
    const bool returned = probe.waitFor([&] { return probe.bReturned && probe.startReturned; }, std::chrono::seconds(60));
    setTestSeam(nullptr);
    StartThenStopBeside::current = nullptr;
    ASSERT_TRUE(returned) << "the start from A's callback, or B's callback, did not return";
    EXPECT_EQ(Pharnox_Stop(probe.a), S_OK);
    // Once B's stopper is done (a pause waits for it), B is stopped.
    EXPECT_EQ(Pharnox_Pause(probe.b, 0), E_UNEXPECTED);
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.start, S_OK);
    EXPECT_EQ(probe.stop, S_OK);
    EXPECT_TRUE(probe.bSawTheStart) << "the start from A's callback waited for B's callback";
}

}  // namespace
}  // namespace pharnox
