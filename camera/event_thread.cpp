// BaseImpl: the hardware-event thread. Models with hardware events report
// exposure start and end, trigger readiness, trigger input and focus moves
// as short messages on a device pipe; this thread reads them one by one for
// the whole run and raises the matching camera events. A stop wakes a
// pending read through the abort event and by feeding the pipe.
#include <cstring>
#include <system_error>
#include <utility>

#include "camera/base_impl.h"
#include "camera/events.h"
#include "camera/hw_event_message.h"
#include "camera/lens_controller.h"
#include "params/pl_base.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagFocusEvents = 37;  // device events prompt a focus-position read
constexpr unsigned kFlagHwEvents = 42;     // the model has a hardware-event pipe

// Failed reads are retried at this pace until the run ends.
constexpr uint32_t kRetryMs = 2;

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

HRESULT BaseImpl::startEventThread()
{
    if ((modelFlags() & kOwnEngineMask) != 0 || hwEvent_ == 0 || !modelFlag(kFlagHwEvents))
        return S_FALSE;
    if (modelFlag(kFlagFocusEvents) && params_ != nullptr) {
        StreamInfo info{};
        if (SUCCEEDED(params_->GetStreamInfo(&info)))
            focusPosition_ = uint16_t(info.words[2] & 0xFFFF);
    }
    try {
        setWorkerThread(eventThread_, std::make_shared<std::thread>(&BaseImpl::ThreadEvent, this));
    } catch (const std::system_error& e) {
        PHARNOX_LOG_ERROR("%s: thread, %s", "thread_event", e.what());
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void BaseImpl::joinEventThread()
{
    ThreadHolder thread = takeWorkerThread(eventThread_);
    if (!thread)
        return;
    // A read pending on the pipe returns once the pipe is fed.
    if ((modelFlags() & kOwnEngineMask) == 0 && cam() != nullptr && SUCCEEDED(LazyOpen()))
        cam()->bFeedPipe(kHwEventPipe);
    joinCaptureThread(std::move(thread), "event");
}

void BaseImpl::ThreadEvent(BaseImpl* self)
{
    // No park waits for this thread: a restart holds its callbacks back.
    const WorkerScope scope(self, ThreadKind::Capture, false);
    if (!scope.entered())
        return;
    try {
        self->thread_event();
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "thread_event");
    }
}

void BaseImpl::thread_event()
{
    static constexpr char kTag[] = "thread_event";
    uint8_t message[kHwEventReadBytes];
    while (eventRunning_.load() != 0) {
        // Cleared before each read: a short message never shows the bytes of
        // an earlier, longer one.
        std::memset(message, 0, sizeof(message));
        HRESULT hr = LazyOpen();
        if (SUCCEEDED(hr))
            hr = cam()->bReadPipe(kHwEventPipe, message, sizeof(message), abortEvent_.get());
        if (FAILED(hr)) {
            PHARNOX_TRACE("%s: hr = 0x%08x", kTag, unsigned(hr));
            if (hr == E_INVALIDARG)
                break;
            plat::sleepMs(kRetryMs);
            continue;
        }
        if (hr == 0) {
            // A read that brought no code byte: nothing to deliver.
            plat::sleepMs(kRetryMs);
            continue;
        }
        const uint8_t code = message[0];
        if (code == 255)
            continue;

        // With a lens controller, codes 3 and 4 are its motion reports and
        // focus statistics (whole messages only), not trigger events.
        if (af_ != nullptr && (code == kHwEventMotion || code == kHwEventFocusStat)) {
            if (hwEventMessageUsable(message, hr))
                AF_Update(af_, message, uint32_t(hr));
            continue;
        }

        if (modelFlag(kFlagFocusEvents)) {
            const uint16_t position = cam()->CheckFocusPos(message);
            PHARNOX_TRACE("%s: CheckFocusPos, %hu", kTag, position);
            if (position == focusPosition_)
                continue;
            focusPosition_ = position;
            EvtCallback(kEvtFocusPos);
            continue;
        }

        uint32_t evt = 0;
        switch (code) {
        case kHwExpoStart:
            PHARNOX_TRACE("%s: expo start, %u", kTag, readU32(message + 1));
            evt = kEvtExpoStart;
            break;
        case kHwExpoStop:
            PHARNOX_TRACE("%s: expo stop, %u", kTag, readU32(message + 1));
            evt = kEvtExpoStop;
            break;
        case kHwTriggerAllow:
            PHARNOX_TRACE("%s: trigger allow", kTag);
            evt = kEvtTriggerAllow;
            break;
        case kHwTriggerIn:
            PHARNOX_TRACE("%s: trigger in", kTag);
            evt = kEvtTriggerIn;
            break;
        case kHwDevice238:
            evt = kEvtDevice238;
            break;
        default:
            PHARNOX_TRACE("%s: 0x%hhx", kTag, code);
            continue;
        }
        EvtCallback(evt);
    }
}

}  // namespace pharnox
