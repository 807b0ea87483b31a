// BaseImpl: event delivery. Every event the camera object, the pipeline, the
// parameter object or the transport raises passes through EvtCallback, which
// calls the application on the raising thread or queues the code for the
// callback thread; the pipeline's notifications and the transport's event
// sink are bound here.
#include "camera/events.h"

#include <array>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "camera/hw_event_message.h"
#include "camera/lens_controller.h"
#include "params/pl_base.h"
#include "platform/window_message.h"
#include "sdk/log.h"

namespace pharnox {

void BaseImpl::EvtCallback(uint32_t code, uint32_t length, const void* payload)
{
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

    std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->eventEx == nullptr && callbackThreadOn_.load(std::memory_order_acquire) != 0) {
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            events_.push_back(code);
        }
        callbackEvent_->set();
        return;
    }
    if (cb->eventEx == nullptr && cb->event == nullptr)
        return;
    if (!appCallsHeld()) {
        inCallback([&] { deliverEvent(*cb, code, length, payload); });
        return;
    }
    // Raised inside a call that holds one of this camera's locks: it goes
    // out once the call has let go of them, with a copy of the payload,
    // which is valid only during this call.
    std::vector<uint8_t> copy;
    if (payload != nullptr && length != 0) {
        const auto* bytes = static_cast<const uint8_t*>(payload);
        copy.assign(bytes, bytes + length);
    }
    deferToApplication([this, cb = std::move(cb), code, copy = std::move(copy)] {
        deliverEvent(*cb, code, uint32_t(copy.size()), copy.empty() ? nullptr : copy.data());
    });
}

void BaseImpl::deliverEvent(const AppCallbacks& cb, uint32_t code, uint32_t length, const void* payload)
{
    if (cb.eventEx != nullptr)
        cb.eventEx(code, payload, length, cb.eventContext);
    else if (cb.event != nullptr)
        cb.event(code, cb.eventContext);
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
// Each runs the application's callback at once, or, raised inside a call
// that holds one of this camera's locks, once that call has let go of them.

void BaseImpl::ExpoChanged()
{
    EvtCallback(kEvtExposure);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->expo != nullptr)
        callApplication([cb] { cb->expo(cb->expoContext); });
}

void BaseImpl::TempTintChanged(int32_t temp, int32_t tint)
{
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->awbOnce != nullptr)
        callApplication([cb, temp, tint] { cb->awbOnce(temp, tint, cb->awbOnceContext); });
}

void BaseImpl::WbGainChanged(const int32_t gain[3])
{
    EvtCallback(kEvtWbGain);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->awbInit != nullptr)
        callApplication([cb, g = std::array<int32_t, 3>{gain[0], gain[1], gain[2]}] {
            cb->awbInit(g.data(), cb->awbInitContext);
        });
}

void BaseImpl::ChromeChanged()
{
    EvtCallback(kEvtChrome);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->chrome != nullptr)
        callApplication([cb] { cb->chrome(cb->chromeContext); });
}

void BaseImpl::BlackChanged(const uint16_t level[3])
{
    EvtCallback(kEvtBlack);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->abbOnce != nullptr)
        callApplication([cb, l = std::array<uint16_t, 3>{level[0], level[1], level[2]}] {
            cb->abbOnce(l.data(), cb->abbOnceContext);
        });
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
