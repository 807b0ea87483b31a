// BaseImpl: the callback thread. Network cameras raise events on their
// receive threads; with this thread the application's event callback runs
// on one thread only, in the order the events were raised. EvtCallback
// queues the codes (payloads are not kept) and this loop delivers them until
// the run stops; codes still queued then are dropped.
#include <system_error>
#include <utility>

#include "camera/base_impl.h"
#include "sdk/log.h"

namespace pharnox {

HRESULT BaseImpl::startCallbackThread()
{
    if (useCallbackThread_ == 0 || !appCallbacks()->anyEvent())
        return S_FALSE;
    if (!callbackEvent_)
        callbackEvent_ = std::make_unique<plat::Event>(plat::Event::Reset::Auto, false);
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        events_.clear();
    }
    callbackThreadOn_.store(1, std::memory_order_release);
    try {
        setWorkerThread(callbackThread_, std::make_shared<std::thread>(&BaseImpl::CallbackThread, this));
    } catch (const std::system_error& e) {
        callbackThreadOn_.store(0, std::memory_order_release);
        PHARNOX_LOG_ERROR("%s: thread, %s", "CallbackThread", e.what());
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void BaseImpl::joinCallbackThread()
{
    if (ThreadHolder thread = takeWorkerThread(callbackThread_)) {
        if (callbackEvent_)
            callbackEvent_->set();
        joinCaptureThread(std::move(thread), "callback");
    }
    callbackThreadOn_.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(eventMutex_);
    events_.clear();
}

void BaseImpl::CallbackThread(BaseImpl* self)
{
    // No park waits for this thread: a restart holds its callbacks back.
    const WorkerScope scope(self, ThreadKind::Capture, false);
    if (!scope.entered())
        return;
    try {
        while (self->grabRunning_.load() != 0) {
            std::unique_lock<std::mutex> lock(self->eventMutex_);
            // A code queued after the stop began stays undelivered.
            if (self->grabRunning_.load() == 0)
                break;
            if (self->events_.empty()) {
                lock.unlock();
                self->callbackEvent_->wait(plat::kInfinite);
                continue;
            }
            const uint32_t code = self->events_.front();
            self->events_.pop_front();
            lock.unlock();
            const std::shared_ptr<const AppCallbacks> cb = self->appCallbacks();
            const AppCall counted(*self);
            if (!counted.entered())
                continue;  // the restart holding it back stopped this run
            if (cb->event != nullptr)
                cb->event(code, cb->eventContext);
            else if (cb->eventEx != nullptr)
                cb->eventEx(code, nullptr, 0, cb->eventContext);
        }
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "CallbackThread");
    }
}

}  // namespace pharnox
