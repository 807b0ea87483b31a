// What an application may do from the camera's own callbacks, the same on
// every transport and whichever thread runs the callback: a stop answers
// S_OK and capture ends, also beside the application's own stop or close;
// a close is refused and logged, and the handle stays usable until the
// application closes it from a thread of its own. Each transport's test
// program opens its camera and makes the event come; the callback and the
// checks after it are shared.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/test_seam.h"
#include "pharnox.h"
#include "platform/aligned_buffer.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/bounded_call.h"
#include "tests/hang_guard.h"

namespace pharnox::test {

enum class FromCallback { Stop, Close };

inline const char* callbackActionName(FromCallback action)
{
    return action == FromCallback::Stop ? "Stop" : "Close";
}

// An event callback that, at the first event of one code, stops or closes
// the camera through the exports and keeps the answer and its thread; the
// first codes seen are kept for a failure's message.
class CallbackCall {
public:
    CallbackCall(HPharnox h, FromCallback action, uint32_t code) : h_(h), action_(action), code_(code) {}

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<CallbackCall*>(ctx);
        {
            std::lock_guard lock(self->mutex_);
            if (self->seen_.size() < 16)
                self->seen_.append(self->seen_.empty() ? "" : " ").append(std::to_string(code));
        }
        if (code != self->code_ || self->calls_.fetch_add(1) != 0)
            return;
        HRESULT answer = S_OK;
        if (self->action_ == FromCallback::Stop)
            answer = Pharnox_Stop(self->h_);
        else
            Pharnox_Close(self->h_);
        // Notified under the lock: the test may destroy this record as soon
        // as it sees the answer, while this thread is still on its way out.
        std::lock_guard lock(self->mutex_);
        self->answer_ = answer;
        self->thread_ = std::this_thread::get_id();
        self->returned_ = true;
        self->cond_.notify_all();
    }

    // Until the call made in the callback has returned; false after the
    // bound (a call that never returns).
    bool waitReturned(std::chrono::milliseconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, bound, [this] { return returned_; });
    }
    FromCallback action() const { return action_; }
    HRESULT answer()
    {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    std::thread::id thread()
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    // The first event codes seen, for a failure's message.
    std::string seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    const HPharnox h_;
    const FromCallback action_;
    const uint32_t code_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool returned_ = false;
    HRESULT answer_ = E_FAIL;
    std::thread::id thread_;
    std::string seen_;
};

// The library's error lines while it lives.
class ErrorLog {
public:
    ErrorLog() : saved_(LogFlags.load()) { LogFlags.store(saved_ | kLogError); }
    ~ErrorLog() { LogFlags.store(saved_); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    bool has(const std::string& text) const
    {
        for (const std::string& line : capture_.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Every line so far, for a failure's message.
    std::string text() const
    {
        std::string all;
        for (const std::string& line : capture_.lines())
            all += line + "\n";
        return all;
    }

private:
    const uint32_t saved_;
    plat::DebugOutputCapture capture_;
};

// After the event has come: the call in the callback returned, on a thread
// of the library's; a stop answered S_OK, a close was refused and logged.
// Either way the handle then stops from the test's thread; the caller
// closes it (which must return).
inline void expectCallbackContract(HPharnox h, CallbackCall& call, const ErrorLog& log)
{
    // The images already made are pulled meanwhile: in pull mode the
    // pipeline waits for a free pool record with the next one, and raises
    // the lost camera only behind it.
    std::vector<uint8_t> image(size_t(32) << 20);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!call.waitReturned(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < until)
        (void)Pharnox_PullImageV4(h, image.data(), 0, 0, 0, nullptr);
    ASSERT_TRUE(call.waitReturned(std::chrono::milliseconds(0)))
        << callbackActionName(call.action()) << " from the callback did not return; events seen: " << call.seen();
    EXPECT_NE(call.thread(), std::this_thread::get_id());
    if (call.action() == FromCallback::Stop) {
        EXPECT_EQ(call.answer(), S_OK);
    } else {
        EXPECT_TRUE(log.has("close: refused, called from a callback"));
    }
    // The handle is still the camera's; a stop here also waits for the rest
    // of one begun on a transport's thread.
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_get_Option(h, PHARNOX_OPTION_CALLBACK_THREAD, &value), S_OK);
}

enum class CaptureMode { Pull, Push };

inline const char* captureModeName(CaptureMode mode)
{
    return mode == CaptureMode::Pull ? "Pull" : "Push";
}

// A stop from the first image's own callback (the image event's in pull
// mode, the data callback in push mode), which lingers 50 ms after the stop
// has returned; the application starts again as soon as it sees that stop
// return, with no stop of its own in between. The thread that callback ran
// on must have ended before the new capture runs: the new capture's
// callbacks all come from one kernel thread.
class StopThenStartAtOnce {
public:
    // imageBytes: room for one image as the camera's current output pulls it.
    StopThenStartAtOnce(HPharnox h, size_t imageBytes) : h_(h), image_(imageBytes) {}

    void run(CaptureMode mode)
    {
        const HangGuard guard(std::chrono::seconds(120), "StopThenStartAtOnce, a capture thread never ends");
        const bool pull = mode == CaptureMode::Pull;
        const HRESULT first = pull ? Pharnox_StartPullModeWithCallback(h_, &onFirstEvent, this)
                                   : Pharnox_StartPushModeV4(h_, &onFirstData, this, nullptr, nullptr);
        ASSERT_EQ(first, S_OK);
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(cond_.wait_for(lock, std::chrono::seconds(60), [this] { return stopReturned_; }))
                << "no image reached the first capture's callback";
        }
        const HRESULT second = pull ? Pharnox_StartPullModeWithCallback(h_, &onSecondEvent, this)
                                    : Pharnox_StartPushModeV4(h_, &onSecondData, this, nullptr, nullptr);
        ASSERT_EQ(second, S_OK);
        bool enough;
        {
            std::unique_lock lock(mutex_);
            enough = cond_.wait_for(lock, std::chrono::seconds(60), [this] { return frames_ >= kFrames; });
        }
        // A thread of the first capture that never ends would keep this
        // stop waiting.
        BoundedCall stop([this] { return Pharnox_Stop(h_); });
        const std::optional<HRESULT> stopped = stop.answer(std::chrono::seconds(60));
        ASSERT_TRUE(stopped.has_value()) << "the application's stop did not return; the new capture's " << frames()
                                         << " images came from " << threadCount() << " threads";
        EXPECT_EQ(*stopped, S_OK);
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(stopReturned_);
        EXPECT_EQ(stopAnswer_, S_OK);
        EXPECT_TRUE(enough) << "the new capture delivered " << frames_ << " images";
        EXPECT_EQ(threads_.size(), 1u) << "the new capture's " << frames_ << " images came from " << threads_.size()
                                       << " threads";
        EXPECT_TRUE(firstReturned_) << "the first capture's callback has not returned";
    }

private:
    static constexpr int kFrames = 20;

    int frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    size_t threadCount()
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

    void stopFromCallback()
    {
        if (firstCalls_.fetch_add(1) != 0)
            return;
        const HRESULT answer = Pharnox_Stop(h_);
        {
            std::lock_guard lock(mutex_);
            stopAnswer_ = answer;
            stopReturned_ = true;
            cond_.notify_all();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex_);
        firstReturned_ = true;
    }
    void countImage()
    {
        const pid_t self = gettid();
        std::lock_guard lock(mutex_);
        threads_.insert(self);
        ++frames_;
        cond_.notify_all();
    }
    static void onFirstEvent(uint32_t code, void* ctx)
    {
        if (code == PHARNOX_EVENT_IMAGE)
            static_cast<StopThenStartAtOnce*>(ctx)->stopFromCallback();
    }
    static void onFirstData(const void*, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        static_cast<StopThenStartAtOnce*>(ctx)->stopFromCallback();
    }
    static void onSecondEvent(uint32_t code, void* ctx)
    {
        if (code != PHARNOX_EVENT_IMAGE)
            return;
        auto* self = static_cast<StopThenStartAtOnce*>(ctx);
        // Pulled here, so the pipeline always has a free record.
        PharnoxFrameInfoV4 info{};
        if (Pharnox_PullImageV4(self->h_, self->image_.data(), 0, 0, 0, &info) == S_OK)
            self->countImage();
    }
    static void onSecondData(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<StopThenStartAtOnce*>(ctx)->countImage();
    }

    const HPharnox h_;
    std::vector<uint8_t> image_;  // written by one pipeline thread at a time, or the count shows two
    std::atomic<int> firstCalls_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    HRESULT stopAnswer_ = E_FAIL;
    bool stopReturned_ = false;
    bool firstReturned_ = false;
    int frames_ = 0;
    std::set<pid_t> threads_;
};

// What the application does beside a stop from the image event's callback.
enum class StopBeside {
    ApplicationStop,  // stops from a thread of its own: that stop is under way,
                      // joining the callback's thread, when the callback stops
    Close,            // closes from a thread of its own, let go at the moment
                      // the callback stops (either may come first)
    WaitingClose,     // closes; the close has begun and waits for the
                      // callback, which stops only then
};

inline const char* stopBesideName(StopBeside beside)
{
    switch (beside) {
    case StopBeside::ApplicationStop:
        return "ApplicationStop";
    case StopBeside::Close:
        return "Close";
    case StopBeside::WaitingClose:
        return "WaitingClose";
    }
    return "?";
}

// One such race on a camera that was just opened: capture starts in pull
// mode, and the first image event's callback stops it beside the
// application's stop or close. Every stop answers 0, and once the
// application's call has returned capture has ended: no image event comes
// after it, and after a stop a pull finds nothing running. The handle is
// closed when this returns.
class StopRace {
public:
    StopRace(HPharnox h, StopBeside beside) : h_(h), beside_(beside) {}

    void run()
    {
        bool inside = false;
        if (Pharnox_StartPullModeWithCallback(h_, &StopRace::onEvent, this) == S_OK) {
            std::unique_lock lock(mutex_);
            inside = cond_.wait_for(lock, std::chrono::seconds(60), [this] { return inside_; });
        }
        if (!inside) {
            go_ = true;
            Pharnox_Close(h_);
            FAIL() << "no image event";
        }
        HRESULT applicationStop = S_OK;
        if (beside_ == StopBeside::ApplicationStop) {
            applicationStop = Pharnox_Stop(h_);
        } else {
            go_ = true;
            Pharnox_Close(h_);
        }
        ended_ = true;
        {
            // The application's stop or close joined the callback's thread.
            std::lock_guard lock(mutex_);
            EXPECT_TRUE(returned_) << "the callback's stop had not returned";
            EXPECT_EQ(callbackStop_, S_OK);
        }
        EXPECT_EQ(applicationStop, S_OK);
        if (beside_ == StopBeside::ApplicationStop) {
            EXPECT_EQ(Pharnox_PullImageV4(h_, nullptr, 0, 24, 0, nullptr), E_UNEXPECTED);
            Pharnox_Close(h_);
        }
        EXPECT_EQ(lateImages_.load(), 0);
    }

private:
    // Until the application's stop or close is under way: it has turned
    // capture off (a pull finds nothing running) or refuses calls.
    void awaitApplicationCall()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Pharnox_PullImageV4(h_, nullptr, 0, 24, 0, nullptr) != E_UNEXPECTED &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    static void onEvent(uint32_t code, void* ctx)
    {
        auto* self = static_cast<StopRace*>(ctx);
        if (code != PHARNOX_EVENT_IMAGE)
            return;
        if (self->ended_)
            ++self->lateImages_;
        if (self->images_.fetch_add(1) != 0)
            return;
        {
            std::lock_guard lock(self->mutex_);
            self->inside_ = true;
            self->cond_.notify_all();
        }
        if (self->beside_ == StopBeside::Close) {
            while (!self->go_)
                std::this_thread::yield();
        } else {
            self->awaitApplicationCall();
        }
        const HRESULT answer = Pharnox_Stop(self->h_);
        std::lock_guard lock(self->mutex_);
        self->callbackStop_ = answer;
        self->returned_ = true;
        self->cond_.notify_all();
    }

    const HPharnox h_;
    const StopBeside beside_;
    std::atomic<int> images_{0};
    std::atomic<int> lateImages_{0};  // image events once the application's call returned
    std::atomic<bool> go_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool inside_ = false;
    bool returned_ = false;
    HRESULT callbackStop_ = E_FAIL;
};

// One row of races, each on a camera open(cycle) has just opened (null when
// it could not): the close race runs several times, as either side may come
// first.
template <typename Open>
void runStopRaces(StopBeside beside, Open open)
{
    const int cycles = beside == StopBeside::Close ? 20 : 2;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const HPharnox h = open(cycle);
        ASSERT_NE(h, nullptr) << "cycle " << cycle;
        StopRace(h, beside).run();
        ASSERT_FALSE(::testing::Test::HasFailure()) << "cycle " << cycle;
    }
}

// A call into the application that a transport's own thread makes as it
// hands a frame or an event over: automatic exposure's change of a network
// camera's frame (its exposure callback, or the exposure event to the
// extended event callback), or the lost-camera event.
enum class TransportSource { ExpoCallback, ExposureEvent, LostCamera };
// What that callback does: it stops capture, or, once an application
// thread's stop holds the camera's lifecycle lock, pauses.
enum class TransportCall { Stop, PauseBesideStop };

inline const char* transportSourceName(TransportSource source)
{
    static const char* const kNames[] = {"ExpoCallback", "ExposureEvent", "LostCamera"};
    return kNames[int(source)];
}

inline const char* transportCallName(TransportCall call)
{
    return call == TransportCall::Stop ? "Stop" : "PauseBesideStop";
}

// Capture in pull mode; the first such call on a thread of the library's
// makes the call. A stop there answers 0 and capture ends; a pause there,
// while the application's own stop holds the lifecycle lock (a test seam
// holds that stop until the pause has returned), answers busy, and both
// return.
class FromTransportThread {
public:
    // imageBytes: room for one image as the camera's current output pulls it.
    FromTransportThread(HPharnox h, size_t imageBytes) : h_(h), image_(imageBytes) {}

    // cause: makes the lost-camera event come, once capture runs.
    void run(TransportSource source, TransportCall call, const std::function<void()>& cause = {})
    {
        call_ = call;
        app_ = std::this_thread::get_id();
        if (source != TransportSource::LostCamera) {
            ASSERT_GE(Pharnox_put_AutoExpoTarget(h_, 220), 0);
            ASSERT_GE(Pharnox_put_AutoExpoEnable(h_, 1), 0);
        }
        if (source == TransportSource::ExposureEvent) {
            ASSERT_EQ(DllStartPullModeWithCallbackExt(h_, &onEventEx, this), S_OK);
        } else {
            ASSERT_EQ(Pharnox_StartPullModeWithCallback(h_, &onEvent, this), S_OK);
            // A start in pull mode clears it.
            if (source == TransportSource::ExpoCallback) {
                ASSERT_EQ(Pharnox_put_ExpoCallback(h_, &onExpo, this), S_OK);
            }
        }
        if (cause)
            cause();
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(cond_.wait_for(lock, std::chrono::seconds(60), [this] { return inside_; }))
                << transportSourceName(source) << " never came on a thread of the library's";
        }
        // The application's stop beside the pause runs on a thread of its
        // own: a pause that waits for it would keep it from returning. The
        // seam goes once that thread is joined.
        struct Seam {
            explicit Seam(FromTransportThread* self)
            {
                current_ = self;
                setTestSeam(&holdStop);
            }
            ~Seam()
            {
                setTestSeam(nullptr);
                current_ = nullptr;
            }
        };
        std::optional<Seam> seam;
        std::optional<BoundedCall> besideStop;
        if (call == TransportCall::PauseBesideStop) {
            seam.emplace(this);
            besideStop.emplace([this] {
                stopper_ = std::this_thread::get_id();
                return Pharnox_Stop(h_);
            });
        }
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(cond_.wait_for(lock, std::chrono::seconds(60), [this] { return returned_; }))
                << transportCallName(call) << " from the callback did not return";
            EXPECT_NE(thread_, app_);
            if (call == TransportCall::Stop) {
                EXPECT_EQ(answer_, S_OK);
            } else {
                EXPECT_TRUE(stopHeld_) << "the application's stop never held the lifecycle lock";
                EXPECT_EQ(answer_, HRESULT(0x800700AA)) << "the pause beside the application's stop";
            }
        }
        std::optional<HRESULT> applicationStop;
        if (call == TransportCall::Stop)
            applicationStop = Pharnox_Stop(h_);
        else
            applicationStop = besideStop->answer(std::chrono::seconds(60));
        ASSERT_TRUE(applicationStop.has_value()) << "the application's stop did not return";
        EXPECT_EQ(*applicationStop, S_OK);
        // Capture has ended.
        EXPECT_EQ(Pharnox_PullImageV4(h_, image_.data(), 0, 0, 0, nullptr), E_UNEXPECTED);
    }

private:
    void act()
    {
        // Not on the application's threads: events their own calls raise.
        if (std::this_thread::get_id() == app_ || std::this_thread::get_id() == stopper_.load() ||
            calls_.fetch_add(1) != 0)
            return;
        {
            std::lock_guard lock(mutex_);
            inside_ = true;
            cond_.notify_all();
        }
        HRESULT answer = E_FAIL;
        if (call_ == TransportCall::Stop) {
            answer = Pharnox_Stop(h_);
        } else {
            {
                std::unique_lock lock(mutex_);
                cond_.wait_for(lock, std::chrono::seconds(30), [this] { return stopHeld_; });
            }
            answer = Pharnox_Pause(h_, 1);
        }
        std::lock_guard lock(mutex_);
        answer_ = answer;
        thread_ = std::this_thread::get_id();
        returned_ = true;
        cond_.notify_all();
    }
    // The application's stop, once it holds the lifecycle lock, waits for
    // the callback's pause.
    static void holdStop(SeamPoint point)
    {
        FromTransportThread* self = current_;
        if (point != SeamPoint::StopLocked || self == nullptr || std::this_thread::get_id() != self->stopper_.load())
            return;
        std::unique_lock lock(self->mutex_);
        self->stopHeld_ = true;
        self->cond_.notify_all();
        self->cond_.wait_for(lock, std::chrono::seconds(30), [self] { return self->returned_; });
    }
    void onCode(uint32_t code)
    {
        if (code == PHARNOX_EVENT_IMAGE) {
            // Pulled here, so the pipeline always has a free record and
            // frames keep coming.
            (void)Pharnox_PullImageV4(h_, image_.data(), 0, 0, 0, nullptr);
        } else if (code == PHARNOX_EVENT_DISCONNECTED) {
            act();
        }
    }
    static void onEvent(uint32_t code, void* ctx) { static_cast<FromTransportThread*>(ctx)->onCode(code); }
    static void onEventEx(uint32_t code, const void*, uint32_t, void* ctx)
    {
        auto* self = static_cast<FromTransportThread*>(ctx);
        if (code == PHARNOX_EVENT_EXPOSURE)
            self->act();
        else
            self->onCode(code);
    }
    static void onExpo(void* ctx) { static_cast<FromTransportThread*>(ctx)->act(); }

    static inline std::atomic<FromTransportThread*> current_{nullptr};
    const HPharnox h_;
    std::vector<uint8_t> image_;
    TransportCall call_ = TransportCall::Stop;
    std::thread::id app_;
    std::atomic<std::thread::id> stopper_{};  // the application's stop beside the pause
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool inside_ = false;
    bool stopHeld_ = false;
    bool returned_ = false;
    HRESULT answer_ = E_FAIL;
    std::thread::id thread_;
};

// A callback that stops its own camera and then starts it again from
// there. The start answers RPC_E_WRONG_THREAD, logged, whichever thread
// runs the callback: it would run beside the capture thread that stop let
// go, or the stop is still being completed (by the stopper, or by a start
// that held the lifecycle lock). An application thread's stop made once the
// callback has stopped returns only after the callback has returned.
class SelfStopThenStart {
public:
    // Made on the application's thread; mode: how the callback's start
    // starts again.
    SelfStopThenStart(HPharnox h, CaptureMode mode) : h_(h), mode_(mode), app_(std::this_thread::get_id()) {}

    // The callback's calls, on the first call from a thread that is not
    // the application's (those are events its own calls raised).
    void stopThenStart()
    {
        if (std::this_thread::get_id() == app_ || calls_.fetch_add(1) != 0)
            return;
        const HRESULT stop = Pharnox_Stop(h_);
        const HRESULT start = mode_ == CaptureMode::Pull ? Pharnox_StartPullModeWithCallback(h_, &onEvent, this)
                                                         : Pharnox_StartPushModeV4(h_, &onData, this, nullptr, nullptr);
        {
            std::lock_guard lock(mutex_);
            stopAnswer_ = stop;
            startAnswer_ = start;
            stopped_ = true;
            changed_.notify_all();
        }
        // Long enough for a stop that would not wait to return first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        returned_ = true;
    }
    // The image event's callback and the data callback that do it.
    static void onEvent(uint32_t code, void* ctx)
    {
        if (code == PHARNOX_EVENT_IMAGE)
            static_cast<SelfStopThenStart*>(ctx)->stopThenStart();
    }
    static void onData(const void* data, const PharnoxFrameInfoV4*, int32_t, void* ctx)
    {
        if (data != nullptr)
            static_cast<SelfStopThenStart*>(ctx)->stopThenStart();
    }
    // Until the callback has made its stop and start; false after bound.
    bool waitStopped(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return stopped_; });
    }

    // Once the callback has stopped: the application's stop, then what
    // each call answered.
    void expectRefusedAndWaitedFor(const ErrorLog& log)
    {
        ASSERT_TRUE(waitStopped(std::chrono::seconds(60))) << "no callback stopped the camera";
        BoundedCall stop([this] { return Pharnox_Stop(h_); });
        const std::optional<HRESULT> stopped = stop.answer(std::chrono::seconds(60));
        ASSERT_TRUE(stopped.has_value()) << "the application's stop did not return";
        EXPECT_EQ(*stopped, S_OK);
        EXPECT_TRUE(returned_.load()) << "the application's stop returned while the callback still ran";
        std::lock_guard lock(mutex_);
        EXPECT_EQ(stopAnswer_, S_OK);
        EXPECT_EQ(startAnswer_, RPC_E_WRONG_THREAD) << std::hex << uint32_t(startAnswer_);
        EXPECT_TRUE(log.has("start: wrong thread, stopped from its own callback")) << log.text();
    }

private:
    const HPharnox h_;
    const CaptureMode mode_;
    const std::thread::id app_;
    std::atomic<int> calls_{0};
    std::atomic<bool> returned_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    HRESULT stopAnswer_ = E_FAIL, startAnswer_ = E_FAIL;
};

enum class Output { Processed, Raw };

inline const char* outputName(Output output)
{
    return output == Output::Processed ? "Processed" : "Raw";
}

// Push mode: the data callback copies the image it was handed, stops
// capture, and compares every byte with the copy. What a callback is handed
// stays valid until it returns, also after a stop from it. Twice, with a
// start between; afterwards, once the application's own stop has returned,
// no block of the runs is left: the library thread that completes a stop
// from a callback frees them once it has joined the callback's thread,
// whatever their size (LeakSanitizer would see none of them, as the camera
// frees them at close).
class DataThroughStop {
public:
    explicit DataThroughStop(HPharnox h) : h_(h) {}

    void run(Output output)
    {
        ASSERT_GE(Pharnox_put_Option(h_, PHARNOX_OPTION_RAW, output == Output::Raw ? 1 : 0), 0);
        // A first run makes what the camera keeps from run to run (the
        // pipeline's own work images among them).
        ASSERT_EQ(Pharnox_StartPushMode(h_, &onAny, this), S_OK);
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(cond_.wait_for(lock, std::chrono::seconds(60), [this] { return seen_ > 0; }))
                << "no image in the first run";
        }
        ASSERT_EQ(Pharnox_Stop(h_), S_OK);
        const size_t before = plat::mappedBlockBytes();
        const size_t blocks = plat::alignedBlockCount();
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            {
                std::lock_guard lock(mutex_);
                started_ = false;
                returned_ = false;
                calls_ = 0;
            }
            ASSERT_EQ(Pharnox_StartPushMode(h_, &onData, this), S_OK);
            std::unique_lock lock(mutex_);
            started_ = true;
            cond_.notify_all();
            ASSERT_TRUE(cond_.wait_for(lock, std::chrono::seconds(60), [this] { return returned_; }))
                << "no image reached the callback, or its stop did not return";
            EXPECT_EQ(stopAnswer_, S_OK);
            EXPECT_GT(bytes_, 0u);
            EXPECT_TRUE(same_) << "the image changed under the callback once it had stopped capture";
        }
        EXPECT_EQ(Pharnox_Stop(h_), S_OK);
        EXPECT_EQ(plat::alignedBlockCount(), blocks) << "blocks of the runs left after the stop";
        EXPECT_EQ(plat::mappedBlockBytes(), before);
    }

private:
    static void onAny(const void* data, const BITMAPINFOHEADER*, int32_t, void* ctx)
    {
        auto* self = static_cast<DataThroughStop*>(ctx);
        std::lock_guard lock(self->mutex_);
        if (data != nullptr)
            ++self->seen_;
        self->cond_.notify_all();
    }
    static void onData(const void* data, const BITMAPINFOHEADER* header, int32_t, void* ctx)
    {
        auto* self = static_cast<DataThroughStop*>(ctx);
        if (data == nullptr || header == nullptr || self->calls_.fetch_add(1) != 0)
            return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const std::vector<uint8_t> copy(bytes, bytes + header->biSizeImage);
        // Not before the start has let go of the camera: a stop beside it
        // is completed by the start, not by the library thread this test
        // is about.
        {
            std::unique_lock lock(self->mutex_);
            self->cond_.wait_for(lock, std::chrono::seconds(30), [self] { return self->started_; });
        }
        const HRESULT answer = Pharnox_Stop(self->h_);
        const bool same = std::equal(copy.begin(), copy.end(), bytes);
        std::lock_guard lock(self->mutex_);
        self->stopAnswer_ = answer;
        self->bytes_ = copy.size();
        self->same_ = same;
        self->returned_ = true;
        self->cond_.notify_all();
    }

    const HPharnox h_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::condition_variable cond_;
    int seen_ = 0;
    bool started_ = false;  // the start of the cycle has returned
    bool returned_ = false;
    HRESULT stopAnswer_ = E_FAIL;
    size_t bytes_ = 0;
    bool same_ = false;
};

}  // namespace pharnox::test
