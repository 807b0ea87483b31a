// The building blocks of the plug-in's acquisitions: starting and stopping
// one pull- or push-mode acquisition of the library, the event relay every
// start registers, the C callbacks that hand the library's events, frames
// and white-balance results to handler objects, the push handler that
// completes snaps and streams frames to a frame callback, the white-balance
// latch and the pause guard.
//
// Threads: events, frames and white-balance results arrive on the library's
// threads; a stream's delivery task ends it and tells an end of its own;
// every other operation runs on the host's calling thread. Errors that
// arrive on library threads are never thrown there: they are kept in the
// stream's stop promise and raised by the next stop on the host thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pharnox.h"

// Consumer of streamed frames; called on the library thread that delivers
// the frame, with data valid only during the call. What it throws ends the
// stream with that error.
using FrameCallback = std::function<void(const void*)>;

// What pull and push handlers share, so that one event callback serves both.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void onEvent(uint32_t code) = 0;
};

class PullModeHandler : public EventHandler {};

class PushModeHandler : public EventHandler {
public:
    virtual void onData(const void* data, const PharnoxFrameInfoV4* info, int still) = 0;
};

class AWBHandler {
public:
    virtual ~AWBHandler() = default;
    virtual void onResult(int temperature, int tint) = 0;
};

// The event receiver that every start on a handle registers. The library
// calls the event callback of the last start also after its stop, for the
// events that later calls on the handle raise (an exposure or gain change),
// until another start replaces it or the handle closes: the relay lives as
// long as the handle, and hands events to the handler of the acquisition
// that runs, from its start until its stop; other events are dropped.
// Thread-safe: events come on library threads and on the host's thread.
class EventRelay final : public EventHandler {
public:
    // Events go to `handler` from now on.
    void relayTo(EventHandler* handler);
    // Unless events already go elsewhere, they are dropped from now on;
    // once it returns no event is inside `handler` any more.
    void forget(const EventHandler* handler);
    void onEvent(uint32_t code) override;

private:
    // Held while an event is inside the handler, so that forget() waits for
    // it; no handler calls the library or forgets from inside an event.
    std::mutex mutex_;  // guards target_
    EventHandler* target_ = nullptr;
};

// The library callbacks; context is the event relay of the handle, the
// handler given at start for frames, the latch for white balance.
void sdkEventCallback(uint32_t code, void* context);
void sdkDataCallback(const void* data, const PharnoxFrameInfoV4* info, int32_t still, void* context);
void sdkAwbCallback(int32_t temperature, int32_t tint, void* context);

// Waits on `signal` until `ready()` holds, at most `timeoutMs` when given;
// false when the time ran out.
template <class Ready>
bool waitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, std::optional<int64_t> timeoutMs,
               Ready ready)
{
    if (!timeoutMs) {
        signal.wait(lock, ready);
        return true;
    }
    return signal.wait_for(lock, std::chrono::milliseconds(*timeoutMs), ready);
}

// The error text of a stream event, or null for events that are no error.
const char* streamEventError(uint32_t code);

// One acquisition of the library on a handle it does not own; its events
// reach the handler of its start through the handle's relay until its stop.
class AcquisitionControl {
public:
    AcquisitionControl(HPharnox handle, EventRelay& events) : handle_(handle), events_(&events) {}

    void startPull(PullModeHandler* handler);
    void startPush(PushModeHandler* handler);
    void stop();
    void stopIfRunning();
    // 0 ends an endless trigger; 0xFFFF triggers without end.
    void trigger(uint16_t count);
    void awbOnce(AWBHandler* handler);
    bool isRunning() const { return running_; }
    HPharnox handle() const { return handle_; }

private:
    // Starts through `call`, which registers the relay, with events going
    // to `handler`; a refused start leaves the relay to no handler.
    void start(EventHandler* handler, const char* failure, const std::function<HRESULT()>& call);

    HPharnox handle_;
    EventRelay* events_;
    EventHandler* handler_ = nullptr;  // of the running start
    bool running_ = false;
};

// A pull acquisition for the length of a scope.
class ScopedPullAcquisition : public AcquisitionControl {
public:
    ScopedPullAcquisition(HPharnox handle, EventRelay& events, PullModeHandler* handler);
    ~ScopedPullAcquisition();
    ScopedPullAcquisition(const ScopedPullAcquisition&) = delete;
    ScopedPullAcquisition& operator=(const ScopedPullAcquisition&) = delete;
};

// A streaming acquisition's consumer, frame counts and stop promise: frames
// go to the callback until the target count completes the promise; an
// error completes it with the error. Library threads deliver; the host
// thread starts and stops.
class StreamDelivery {
public:
    StreamDelivery() = default;
    // Ends a task still waiting, so that destruction never blocks on it.
    ~StreamDelivery();
    StreamDelivery(const StreamDelivery&) = delete;
    StreamDelivery& operator=(const StreamDelivery&) = delete;

    // Replaces callback, target and promise (an unfulfilled old promise is
    // abandoned) and starts the task that waits for the new promise. Once
    // it is completed the task waits until no frame is inside the callback,
    // runs `afterStop` (may be empty; its argument tells whether the stream
    // ended with an error), tells the end listener of an end that finish()
    // did not bring, and ends with the promise's value or error.
    void start(FrameCallback callback, uint16_t target, std::function<void(bool)> afterStop = {});
    // Frames this rejects (their geometry is not the image's) are dropped;
    // set before the first start.
    void setFrameCheck(std::function<bool(const PharnoxFrameInfoV4*)> check) { check_ = std::move(check); }
    // Told on the task, with the stream's error (null: none), when a stream
    // ends on its own (its count, or an error): after `afterStop`, with no
    // frame inside the callback. A stream that finish() ends is not told.
    // Set before the first start.
    void setEndListener(std::function<void(std::exception_ptr)> listener) { endListener_ = std::move(listener); }
    // Streaming branch of a frame: a null frame completes with an error, and
    // so does a callback that throws (with what it threw). Once the stream
    // is completed (its count delivered, or an error), further frames are
    // dropped.
    void deliver(const void* data, const PharnoxFrameInfoV4* info);
    // Completes the promise with this error unless it is completed.
    void fail(std::exception_ptr error);
    bool hasTask() const { return task_.valid(); }
    // Whether the calling thread is inside this delivery's frame callback.
    bool insideCallback() const;
    // A stream was started and has ended on its own (its count, or an
    // error), and its task has done all but being joined: the frames under
    // way have returned and the end listener has returned. Its stop is
    // still due.
    bool ended();
    // Completes the promise as stopped unless it is completed, waits for the
    // frames being delivered (a library thread may be inside the callback,
    // or on its way out after a stop from inside it) and for the task, and
    // drops the task; the task's error is raised here. After it no frame
    // reaches the callback until the next start.
    void finish();

private:
    // How the promise was completed: by the stream itself or by finish().
    enum Ending : int { kEndedByItself = 1, kStopped = 2 };
    // generation: the stream a frame belonged to (none: the current one). A
    // frame of an earlier stream, late on a library thread, never ends the
    // one that a start has begun since.
    void complete(std::optional<std::exception_ptr> error, Ending how = kEndedByItself,
                  std::optional<uint64_t> generation = std::nullopt);
    // Whether every frame being delivered is one whose own thread is
    // stopping the stream; under deliveringMutex_.
    bool deliveriesDone() const { return delivering_ <= stoppingInside_; }
    // Waits until deliveriesDone().
    void awaitDeliveries(std::unique_lock<std::mutex>& lock);

    std::function<bool(const PharnoxFrameInfoV4*)> check_;
    std::function<void(std::exception_ptr)> endListener_;
    std::mutex callbackMutex_;  // guards callback_ (copied out, never called under it)
    std::shared_ptr<const FrameCallback> callback_;
    // Lock order: promiseMutex_, then deliveringMutex_.
    std::mutex promiseMutex_;  // guards promise_, fulfilled_ and settled_: library threads complete it
    std::promise<int> promise_;
    bool fulfilled_ = true;
    bool settled_ = false;  // the task has done all but returning
    std::future<int> task_;
    // Frames being delivered (in deliver() past their claim), those among
    // them whose thread is in finish(), whether the stream's completion has closed the delivery, and
    // the stream's count, claims and number: the library calls deliver on
    // its own threads.
    std::mutex deliveringMutex_;  // guards the six below
    std::condition_variable deliveringDone_;
    uint32_t delivering_ = 0;
    uint32_t stoppingInside_ = 0;
    bool closed_ = true;
    uint16_t target_ = 0xFFFF;
    uint16_t delivered_ = 0;
    uint64_t generation_ = 0;
};

enum class AcquisitionMode : int32_t { Idle = 0, SnapArmed = 1, Streaming = 2 };

class AsynchronousAcquisitionHandler final : public PushModeHandler {
public:
    // The snap frame is copied only when it is exactly `size` bytes; a frame
    // of another size fails the snap (the buffer was sized for other
    // settings).
    void prepareSnap(void* destination, size_t size, int bitsPerPixel);
    // "Timed out while waiting for image" after the time-out; a lost camera
    // or an aborted snap ends the wait with its error.
    void waitForSnap(std::optional<int64_t> timeoutMs = std::nullopt);
    // Ends a snap wait on another thread (the acquisition is stopping).
    void abortSnap();
    void start_asycnhronous_acquisition(FrameCallback callback, uint16_t count);
    // Returns the previous mode; the handler is idle afterwards, also when
    // the stream's stored error is raised.
    AcquisitionMode stopStreaming();
    // A stream that ended on its own (its count, or an error) is not active
    // once its task has told the end, though its stop is still due.
    bool isActive();
    bool streamEnded() { return mode_.load() == AcquisitionMode::Streaming && stream_.ended(); }
    void setFrameCheck(std::function<bool(const PharnoxFrameInfoV4*)> check) { stream_.setFrameCheck(std::move(check)); }
    void setEndListener(std::function<void(std::exception_ptr)> listener)
    {
        stream_.setEndListener(std::move(listener));
    }

    void onEvent(uint32_t code) override;
    void onData(const void* data, const PharnoxFrameInfoV4* info, int still) override;

private:
    void endSnap(std::string error);

    std::mutex mutex_;  // guards the snap fields below
    std::condition_variable imageReady_;
    bool ready_ = false;
    std::string snapError_;  // empty: the snap succeeded
    void* snapDestination_ = nullptr;
    size_t snapSize_ = 0;
    int snapBits_ = 0;
    std::atomic<AcquisitionMode> mode_{AcquisitionMode::Idle};
    StreamDelivery stream_;
};

class LatchAWBHandler final : public AWBHandler {
public:
    // Forgets a result that came before: the next wait is for a new one.
    void arm();
    void onResult(int temperature, int tint) override;
    // Waits up to 1000 ms for a result; true when none came.
    bool waitForResult();

private:
    std::mutex mutex_;  // guards done_
    std::condition_variable signalled_;
    bool done_ = false;
};

// Stops the running acquisition at once and restarts it in push mode with
// the handler at the end of the scope.
class AcquisitionPauseGuard {
public:
    AcquisitionPauseGuard(AcquisitionControl& control, PushModeHandler* handler);
    ~AcquisitionPauseGuard() noexcept(false);
    AcquisitionPauseGuard(const AcquisitionPauseGuard&) = delete;
    AcquisitionPauseGuard& operator=(const AcquisitionPauseGuard&) = delete;

private:
    AcquisitionControl& control_;
    PushModeHandler* handler_;
};
