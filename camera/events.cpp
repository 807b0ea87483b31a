// BaseImpl: event delivery. Every event the camera object, the pipeline, the
// parameter object or the transport raises passes through EvtCallback, which
// calls the application on the raising thread or queues the code for the
// callback thread; the pipeline's notifications and the transport's event
// sink are bound here.
#include "camera/events.h"

#include "camera/base_impl.h"
#include "camera/hw_event_message.h"
#include "camera/lens_controller.h"
#include "params/pl_base.h"
#include "platform/window_message.h"
#include "sdk/log.h"

namespace pharnox {

void BaseImpl::EvtCallback(uint32_t code, uint32_t length, const void* payload)
{
    // An application called under the settings lock could wait for a thread
    // of its own that calls a setter, which waits for the lock: the event
    // goes out once this thread lets go of it.
    if (payload == nullptr && params_ != nullptr &&
        params_->deferWhileHeld([this, code, length] { EvtCallback(code, length, nullptr); }))
        return;
    // A network camera sends its lens's motion reports and focus statistics
    // as events 3 and 4 with a payload; the lens controller takes them, and
    // the application still hears the code.
    if (payload != nullptr && length != 0 && (code == kHwEventMotion || code == kHwEventFocusStat) &&
        af_ != nullptr && (modelFlags() & kNetworkMask) != 0) {
        PHARNOX_TRACE("%s: af, evt = 0x%x, len = %u", "EvtCallback", code, length);
        AF_UpdateEvent(af_, code, payload, length);
    } else if (code == kEvtImage) {
        ++imageEvents_;
        PHARNOX_TRACE("%s: evt = 0x%x(image), cnt = %u", "EvtCallback", code, imageEvents_);
    } else if (code == kEvtStillImage) {
        ++stillEvents_;
        PHARNOX_TRACE("%s: evt = 0x%x(still), cnt = %u", "EvtCallback", code, stillEvents_);
    } else {
        PHARNOX_TRACE("%s: evt = 0x%x, len = %u", "EvtCallback", code, length);
    }

    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->eventEx != nullptr) {
        cb->eventEx(code, payload, length, cb->eventContext);
        return;
    }
    if (callbackThreadOn_.load(std::memory_order_acquire) != 0) {
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            events_.push_back(code);
        }
        callbackEvent_->set();
        return;
    }
    if (cb->event != nullptr)
        cb->event(code, cb->eventContext);
}

void BaseImpl::HWND_CALLBACK(uint32_t code, void* object)
{
    PHARNOX_TRACE("%s: 0x%x", "HWND_CALLBACK", code);
    auto* self = static_cast<BaseImpl*>(object);
    if (self == nullptr || !plat::windowMessagesAvailable())
        return;
    const std::shared_ptr<const AppCallbacks> cb = self->appCallbacks();
    plat::postWindowMessage(cb->hwnd, cb->message, code, 0);
}

void BaseImpl::SetCallbacks()
{
    // An application callback that throws here would leave the pipeline
    // thread in an unknown state: the noexcept bodies end the process instead.
    if (params_ != nullptr) {
        params_->expoNotifier_ = [this]() noexcept { ExpoChanged(); };
        params_->colorNotifier_ = [this]() noexcept { ChromeChanged(); };
        params_->ffcNotifier_ = [this]() noexcept { EvtCallback(kEvtFfc); };
        params_->dfcNotifier_ = [this]() noexcept { EvtCallback(kEvtDfc); };
        params_->fpncNotifier_ = [this]() noexcept { EvtCallback(kEvtFpnc); };
        params_->eventSink_ = [this](uint32_t code) noexcept { EvtCallback(code); };
    }
    if (cam() != nullptr)
        cam()->setEventSink([this](uint32_t code, uint32_t length, const void* payload) noexcept {
            TransportEvent(code, length, payload);
        });
}

void BaseImpl::TransportEvent(uint32_t code, uint32_t length, const void* payload)
{
    if (code == kEvtDisconnected && !deviceLost_.exchange(true)) {
        PHARNOX_TRACE("%s: device lost, pulls end", "TransportEvent");
        // A synchronous trigger waiting for its frame is cancelled too.
        {
            std::lock_guard<std::mutex> lock(triggerMutex);
            if (triggerPending > 0)
                triggerPending = -1;
        }
        triggerCond.notify_all();
    }
    EvtCallback(code, length, payload);
}

// ---- ImplCallback: on the caller's thread (pipeline thread or a worker) ----

void BaseImpl::ExpoChanged()
{
    EvtCallback(kEvtExposure);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->expo != nullptr)
        cb->expo(cb->expoContext);
}

void BaseImpl::TempTintChanged(int32_t temp, int32_t tint)
{
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->awbOnce != nullptr)
        cb->awbOnce(temp, tint, cb->awbOnceContext);
}

void BaseImpl::WbGainChanged(const int32_t gain[3])
{
    EvtCallback(kEvtWbGain);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->awbInit != nullptr)
        cb->awbInit(gain, cb->awbInitContext);
}

void BaseImpl::ChromeChanged()
{
    EvtCallback(kEvtChrome);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->chrome != nullptr)
        cb->chrome(cb->chromeContext);
}

void BaseImpl::BlackChanged(const uint16_t level[3])
{
    EvtCallback(kEvtBlack);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->abbOnce != nullptr)
        cb->abbOnce(level, cb->abbOnceContext);
}

void BaseImpl::FfcDone()
{
    EvtCallback(kEvtFfc);
}

void BaseImpl::DfcDone()
{
    EvtCallback(kEvtDfc);
}

void BaseImpl::FpncDone()
{
    EvtCallback(kEvtFpnc);
}

void OnWbTempTint(int32_t temp, int32_t tint, void* context)
{
    if (context != nullptr)
        static_cast<ImplCallback*>(context)->TempTintChanged(temp, tint);
}

void OnWbGain(const int32_t gain[3], void* context)
{
    if (context != nullptr)
        static_cast<ImplCallback*>(context)->WbGainChanged(gain);
}

void OnBlackBalance(const uint16_t level[3], void* context)
{
    if (context != nullptr)
        static_cast<ImplCallback*>(context)->BlackChanged(level);
}

}  // namespace pharnox
