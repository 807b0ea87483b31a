// Library acquisitions, the callbacks into handlers, snap completion and
// frame streaming.
#include "mmadapter/acquisition_control.h"

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "mmadapter/pharnox_exception.h"

namespace {

constexpr uint16_t kEndless = 0xFFFF;
constexpr uint32_t kEventDisconnected = 0x81;

}  // namespace

void sdkEventCallback(uint32_t code, void* context)
{
    if (context == nullptr)
        return;
    try {
        static_cast<EventHandler*>(context)->onEvent(code);
    } catch (...) {
        // Nothing may reach the library's thread.
    }
}

void sdkDataCallback(const void* data, const PharnoxFrameInfoV4* info, int32_t still, void* context)
{
    if (context == nullptr)
        return;
    try {
        static_cast<PushModeHandler*>(context)->onData(data, info, still);
    } catch (...) {
    }
}

void sdkAwbCallback(int32_t temperature, int32_t tint, void* context)
{
    if (context == nullptr)
        return;
    try {
        static_cast<AWBHandler*>(context)->onResult(temperature, tint);
    } catch (...) {
    }
}

const char* streamEventError(uint32_t code)
{
    switch (code) {
    case 7:
        return "Trigger failed during asynchronous acquisition";
    case 0x80:
        return "Generic error during asynchronous acquisition";
    case kEventDisconnected:
        return "Camera disconnected during asynchronous acquisition";
    case 0x82:
        return "No frame timeout occurred during asynchronous acquisition";
    case 0x85:
        return "No packet timeout occurred during asynchronous acquisition";
    default:
        return nullptr;
    }
}

// ---- EventRelay -------------------------------------------------------------------

void EventRelay::relayTo(EventHandler* handler)
{
    std::lock_guard lock(mutex_);
    target_ = handler;
}

void EventRelay::forget(const EventHandler* handler)
{
    std::lock_guard lock(mutex_);
    if (target_ == handler)
        target_ = nullptr;
}

void EventRelay::onEvent(uint32_t code)
{
    std::lock_guard lock(mutex_);
    if (target_ != nullptr)
        target_->onEvent(code);
}

// ---- AcquisitionControl -------------------------------------------------------

void AcquisitionControl::start(EventHandler* handler, const char* failure, const std::function<HRESULT()>& call)
{
    if (running_)
        throw PharNoxException(std::string(failure) + " Acquisition is already running!");
    // Events the start itself raises find their handler.
    events_->relayTo(handler);
    const HRESULT hr = call();
    if (hr < 0) {
        events_->forget(handler);
        throw PharNoxException(failure, hr);
    }
    handler_ = handler;
    running_ = true;
}

void AcquisitionControl::startPull(PullModeHandler* handler)
{
    start(handler, "Failed to start pull mode acquisition!", [&] {
        return Pharnox_StartPullModeWithCallback(handle_, sdkEventCallback, static_cast<EventHandler*>(events_));
    });
}

void AcquisitionControl::startPush(PushModeHandler* handler)
{
    start(handler, "Failed to start push mode acquisition!", [&] {
        return Pharnox_StartPushModeV4(handle_, sdkDataCallback, handler, sdkEventCallback,
                                       static_cast<EventHandler*>(events_));
    });
}

// From the stop on the handler hears no event: the library's later ones
// (an exposure change's) may come when the handler has gone.
void AcquisitionControl::stop()
{
    if (!running_)
        throw PharNoxException("Failed to stop acquisition! Acquisition was not running!");
    events_->forget(handler_);
    const HRESULT hr = Pharnox_Stop(handle_);
    if (hr < 0)
        throw PharNoxException("Failed to stop acquisition!", hr);
    running_ = false;
}

void AcquisitionControl::stopIfRunning()
{
    if (handle_ != nullptr && running_)
        stop();
}

void AcquisitionControl::trigger(uint16_t count)
{
    if (!running_)
        throw PharNoxException("Can't send software trigger without a running acquisition!");
    const HRESULT hr = Pharnox_Trigger(handle_, count);
    if (hr < 0)
        throw PharNoxException("Failed to send software trigger!", hr);
}

void AcquisitionControl::awbOnce(AWBHandler* handler)
{
    const HRESULT hr = Pharnox_AwbOnce(handle_, sdkAwbCallback, handler);
    if (hr < 0)
        throw PharNoxException("Failed to trigger auto white ballance", hr);
}

ScopedPullAcquisition::ScopedPullAcquisition(HPharnox handle, EventRelay& events, PullModeHandler* handler)
    : AcquisitionControl(handle, events)
{
    startPull(handler);
}

ScopedPullAcquisition::~ScopedPullAcquisition()
{
    try {
        stopIfRunning();
    } catch (...) {
        // A failed stop must not leave a destructor.
    }
}

// ---- StreamDelivery -----------------------------------------------------------

StreamDelivery::~StreamDelivery()
{
    try {
        finish();
    } catch (...) {
        // The stream's error has nobody left to go to.
    }
}

namespace {

// The delivery whose callback the calling thread runs (null: none).
thread_local const StreamDelivery* tlsDelivering = nullptr;

}  // namespace

void StreamDelivery::start(FrameCallback callback, uint16_t target, std::function<void(bool)> afterStop)
{
    // The delivery is closed here (the last stream was completed): frames
    // find the new callback and promise once it opens.
    {
        std::lock_guard lock(callbackMutex_);
        callback_ = std::make_shared<const FrameCallback>(std::move(callback));
    }
    std::future<int> stopped;
    {
        std::lock_guard lock(promiseMutex_);
        promise_ = std::promise<int>();
        fulfilled_ = false;
        settled_ = false;
        stopped = promise_.get_future();
        std::lock_guard delivering(deliveringMutex_);
        ++generation_;
        target_ = target;
        delivered_ = 0;
        closed_ = false;
    }
    task_ = std::async(std::launch::async, [this, stopped = std::move(stopped), afterStop = std::move(afterStop)]() mutable {
        int value = 0;
        std::exception_ptr error;
        try {
            value = stopped.get();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // The end is told after the last frame's insert, never beside it.
            std::unique_lock lock(deliveringMutex_);
            awaitDeliveries(lock);
        }
        try {
            if (afterStop)
                afterStop(error != nullptr);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        if (value != kStopped && endListener_) {
            try {
                endListener_(error);
            } catch (...) {
                // The listener's failure is its own; the stream's error stands.
            }
        }
        {
            std::lock_guard lock(promiseMutex_);
            settled_ = true;
        }
        if (error)
            std::rethrow_exception(error);
        return value;
    });
}

void StreamDelivery::complete(std::optional<std::exception_ptr> error, Ending how, std::optional<uint64_t> generation)
{
    std::lock_guard lock(promiseMutex_);
    if (fulfilled_)
        return;
    {
        // Once the stream is over no frame enters the callback: a stream
        // that ended (an error on one thread while another delivers) takes
        // none of the frames still coming.
        std::lock_guard delivering(deliveringMutex_);
        if (generation && *generation != generation_)
            return;
        closed_ = true;
    }
    fulfilled_ = true;
    if (error)
        promise_.set_exception(*error);
    else
        promise_.set_value(how);
}

void StreamDelivery::awaitDeliveries(std::unique_lock<std::mutex>& lock)
{
    deliveringDone_.wait(lock, [this] { return deliveriesDone(); });
}

void StreamDelivery::deliver(const void* data, const PharnoxFrameInfoV4* info)
{
    if (data == nullptr) {
        fail(std::make_exception_ptr(PharNoxException("Data pointer was null during asynchronous acquisition")));
        return;
    }
    if (check_ && !check_(info))
        return;
    // The frame claims its place in the count of the stream open now:
    // frames that arrive after the last one (before the stop takes effect)
    // are not delivered, and a stream that is over takes none (its end
    // waits for the frames already inside the callback).
    uint64_t generation = 0;
    uint16_t target = 0, claimed = 0;
    {
        std::lock_guard lock(deliveringMutex_);
        if (closed_)
            return;
        generation = generation_;
        target = target_;
        claimed = delivered_;
        if (target == kEndless || claimed < target)
            ++delivered_;
        ++delivering_;
    }
    // Counts the frame out when it leaves, whichever way, and wakes the
    // waiters once what they wait for holds: a stop from inside another
    // frame waits for every frame but those stopping. Until then a finish
    // waits for it, so the delivery stays while the frame uses it.
    struct Inside {
        StreamDelivery& self;
        const StreamDelivery* outer = std::exchange(tlsDelivering, &self);
        ~Inside()
        {
            tlsDelivering = outer;
            std::lock_guard lock(self.deliveringMutex_);
            --self.delivering_;
            if (self.deliveriesDone())
                self.deliveringDone_.notify_all();
        }
    } inside{*this};
    if (target != kEndless && claimed >= target) {
        complete(std::nullopt, kEndedByItself, generation);
        return;
    }
    std::shared_ptr<const FrameCallback> callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = callback_;
    }
    try {
        if (callback && *callback)
            (*callback)(data);
    } catch (...) {
        // The consumer cannot go on taking frames: the stream ends with its
        // error, which the stop raises on the host's thread.
        complete(std::current_exception(), kEndedByItself, generation);
        return;
    }
    if (target != kEndless && uint16_t(claimed + 1) >= target)
        complete(std::nullopt, kEndedByItself, generation);
}

bool StreamDelivery::insideCallback() const { return tlsDelivering == this; }

bool StreamDelivery::ended()
{
    if (!task_.valid())
        return false;
    std::lock_guard lock(promiseMutex_);
    return settled_;
}

void StreamDelivery::fail(std::exception_ptr error) { complete(error); }

void StreamDelivery::finish()
{
    complete(std::nullopt, kStopped);
    // A stop from inside the callback does not wait for itself, and the
    // task does not wait for it either. Without a task a frame may still be
    // on its way out, from a stop inside it.
    const uint32_t own = insideCallback() ? 1 : 0;
    {
        std::unique_lock lock(deliveringMutex_);
        stoppingInside_ += own;
        deliveringDone_.notify_all();
        awaitDeliveries(lock);
    }
    std::exception_ptr error;
    if (task_.valid()) {
        std::future<int> task = std::move(task_);
        try {
            task.get();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (own != 0) {
        std::lock_guard lock(deliveringMutex_);
        --stoppingInside_;
    }
    if (error)
        std::rethrow_exception(error);
}

// ---- AsynchronousAcquisitionHandler --------------------------------------------

void AsynchronousAcquisitionHandler::prepareSnap(void* destination, size_t size, int bitsPerPixel)
{
    mode_ = AcquisitionMode::SnapArmed;
    std::lock_guard lock(mutex_);
    ready_ = false;
    snapError_.clear();
    snapDestination_ = destination;
    snapSize_ = size;
    snapBits_ = bitsPerPixel;
}

void AsynchronousAcquisitionHandler::waitForSnap(std::optional<int64_t> timeoutMs)
{
    std::unique_lock lock(mutex_);
    const bool arrived = waitUntil(imageReady_, lock, timeoutMs, [this] { return ready_; });
    snapDestination_ = nullptr;
    mode_ = AcquisitionMode::Idle;
    if (!arrived)
        throw PharNoxException("Timed out while waiting for image");
    if (!snapError_.empty())
        throw PharNoxException(snapError_);
}

void AsynchronousAcquisitionHandler::endSnap(std::string error)
{
    {
        std::lock_guard lock(mutex_);
        if (ready_)
            return;
        snapError_ = std::move(error);
        ready_ = true;
    }
    imageReady_.notify_one();
}

void AsynchronousAcquisitionHandler::abortSnap()
{
    if (mode_ == AcquisitionMode::SnapArmed)
        endSnap(streamEventError(kEventDisconnected));
}

bool AsynchronousAcquisitionHandler::isActive()
{
    const AcquisitionMode mode = mode_.load();
    return mode == AcquisitionMode::SnapArmed || (mode == AcquisitionMode::Streaming && !stream_.ended());
}

void AsynchronousAcquisitionHandler::start_asycnhronous_acquisition(FrameCallback callback, uint16_t count)
{
    if (mode_ != AcquisitionMode::Idle)
        throw PharNoxException("Could not start acquisition, acquisition is already running!");
    stream_.start(std::move(callback), count);
    mode_ = AcquisitionMode::Streaming;
}

AcquisitionMode AsynchronousAcquisitionHandler::stopStreaming()
{
    const AcquisitionMode previous = mode_;
    if (!stream_.hasTask())
        return previous;
    try {
        stream_.finish();
    } catch (...) {
        // Idle again before the stream's error goes on, so that later starts
        // and setters are not refused for good.
        mode_ = AcquisitionMode::Idle;
        throw;
    }
    mode_ = AcquisitionMode::Idle;
    return previous;
}

void AsynchronousAcquisitionHandler::onEvent(uint32_t code)
{
    const char* error = streamEventError(code);
    if (error == nullptr)
        return;
    stream_.fail(std::make_exception_ptr(PharNoxException(error)));
    // A lost camera sends no snap frame: the wait would never end.
    if (code == kEventDisconnected && mode_ == AcquisitionMode::SnapArmed)
        endSnap(error);
}

void AsynchronousAcquisitionHandler::onData(const void* data, const PharnoxFrameInfoV4* info, int)
{
    switch (mode_.load()) {
    case AcquisitionMode::SnapArmed: {
        std::string error;
        {
            std::lock_guard lock(mutex_);
            if (data != nullptr && snapDestination_ != nullptr && info != nullptr) {
                const size_t bytes = size_t(snapBits_ / 8) * info->height * info->width;
                if (bytes == snapSize_)
                    std::memcpy(snapDestination_, data, bytes);
                else
                    error = "Image size does not match the snap buffer!";
            }
        }
        endSnap(error);
        break;
    }
    case AcquisitionMode::Streaming:
        stream_.deliver(data, info);
        break;
    case AcquisitionMode::Idle:
        break;
    }
}

// ---- LatchAWBHandler, AcquisitionPauseGuard ------------------------------------

void LatchAWBHandler::arm()
{
    std::lock_guard lock(mutex_);
    done_ = false;
}

void LatchAWBHandler::onResult(int, int)
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    signalled_.notify_one();
}

bool LatchAWBHandler::waitForResult()
{
    std::unique_lock lock(mutex_);
    return !signalled_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return done_; });
}

AcquisitionPauseGuard::AcquisitionPauseGuard(AcquisitionControl& control, PushModeHandler* handler)
    : control_(control), handler_(handler)
{
    control_.stop();
}

AcquisitionPauseGuard::~AcquisitionPauseGuard() noexcept(false)
{
    if (std::uncaught_exceptions() == 0) {
        control_.startPush(handler_);
        return;
    }
    try {
        control_.startPush(handler_);
    } catch (...) {
        // The scope's own failure is the one that goes on.
    }
}
