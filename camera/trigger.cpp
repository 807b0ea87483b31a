// BaseImpl: software triggers. trigger hands out frame credits (or the
// device its trigger count), which the grab thread or a transport's receive
// thread spends one a frame; trigger_sync triggers one frame in pull mode and
// waits until the pipeline thread delivered it, with a time-out of its own
// when the caller gives none.
#include <chrono>
#include <cstdint>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/still_image.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagSingleTrigger = 21;
constexpr uint8_t kTriggerSoftware = 1;
constexpr uint8_t kTriggerExternal = 2;
constexpr uint8_t kTriggerSourceSoftware = 5;
constexpr uint16_t kUnlimited = 0xFFFF;
constexpr int32_t kUnlimitedCredit = 2147483647;
constexpr uint32_t kForever = 0xFFFFFFFFu;

// Software trigger mode, or the external mode with software triggering mixed
// in or software as its source.
bool softwareTriggerable(const Cam* c)
{
    const uint8_t mode = c->GetOpenFlag();
    return mode == kTriggerSoftware ||
           (mode == kTriggerExternal && (c->triggerMix() != 0 || c->triggerSource() == kTriggerSourceSoftware));
}

}  // namespace

uint32_t triggerSyncTimeoutMs(uint32_t exposureUs, uint16_t factor, uint16_t addend)
{
    // The exposure is in microseconds and the wait in milliseconds: the
    // product is scaled by 100 for the percent factor and by 1000 for the unit.
    uint64_t t = (uint64_t(exposureUs) * factor + 50000) / 100000;
    if (t > 0xFFFFFFFFu)
        t = 0;
    t += addend;
    return t > 0xFFFFFFFFu ? kForever : uint32_t(t);
}

HRESULT BaseImpl::waitTriggerSync(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(triggerMutex);
    if (timeoutMs == kForever) {
        triggerCond.wait(lock, [this] { return triggerPending <= 0; });
    } else {
        // Measured on the steady clock so that a test's fake clock moves the
        // deadline; under it the wait looks at the clock every millisecond.
        const int64_t deadline = plat::steadyMs64() + int64_t(timeoutMs);
        while (triggerPending > 0) {
            const int64_t left = deadline - plat::steadyMs64();
            if (left <= 0)
                break;
            const int64_t slice = plat::activeFakeClock() != nullptr ? 1 : left;
            triggerCond.wait_for(lock, std::chrono::milliseconds(slice));
        }
    }
    return triggerPending < 0 ? PHARNOX_E_CANCELLED : S_OK;
}

BaseImpl::TriggerCredit BaseImpl::takeTriggerCredit()
{
    // The constructor makes the trigger event for exactly the cameras whose
    // triggers the library counts.
    if (!triggerEvent_ || !triggerMode())
        return TriggerCredit::NotCounted;
    // Taken only while one is left: a count that went below 0 for a moment
    // and came back would add a credit when trigger stored its count in
    // between.
    int32_t left = triggerCredit_.load();
    while (left > 0 && !triggerCredit_.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0 ? TriggerCredit::Taken : TriggerCredit::NoneLeft;
}

void BaseImpl::returnTriggerCredit(TriggerCredit credit)
{
    if (credit == TriggerCredit::Taken)
        triggerCredit_.fetch_add(1);
}

HRESULT BaseImpl::trigger(uint16_t count)
{
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused("trigger");
    return triggerLocked(count);
}

HRESULT BaseImpl::triggerLocked(uint16_t count)
{
    static constexpr char kTag[] = "trigger";
    PHARNOX_LOG_VERBOSE("%s: %hu", kTag, count);
    if (modelFlag(kFlagSingleTrigger) && count > 1) {
        PHARNOX_TRACE("%s: single trigger, num = %hu", kTag, count);
        return E_INVALIDARG;
    }
    if (started_ == 0 || cam() == nullptr) {
        PHARNOX_LOG_ERROR("%s: unexpected", kTag);
        return E_UNEXPECTED;
    }
    if (!softwareTriggerable(cam())) {
        PHARNOX_LOG_ERROR("%s: must software trigger", kTag);
        return E_UNEXPECTED;
    }
    if (modelFlag(kFlagTriggerSoftware) || modelFlag(kFlagTriggerExternal)) {
        const HRESULT hr = PlBase::sequence(params_, [&] { return cam()->bSoftTrigger(count); });
        if (hr < 0) {
            PHARNOX_TRACE("%s: failed, hr = 0x%08x", kTag, uint32_t(hr));
        } else if (count == 0) {
            {
                std::lock_guard<std::mutex> lock(triggerMutex);
                triggerPending = -1;
            }
            triggerCond.notify_all();
        }
        return hr;
    }
    // While a pause or flush runs the buffered frames simply stay.
    (void)flushLocked(3);
    triggerCredit_ = count == kUnlimited ? kUnlimitedCredit : int32_t(count);
    if (triggerEvent_)
        triggerEvent_->set();
    return S_OK;
}

HRESULT BaseImpl::trigger_sync(uint32_t timeoutMs, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info)
{
    static constexpr char kTag[] = "trigger_sync";
    PHARNOX_LOG_VERBOSE("%s: waitms = %u, bits = %d, rowpitch = %d", kTag, timeoutMs, bits, rowPitch);
    if (buffer == nullptr)
        return E_POINTER;
    // Held up to the trigger; the wait runs without it, so that a stop can
    // cancel the wait.
    LifecycleLock lifecycle = lockLifecycle();
    if (!lifecycle.owns_lock())
        return lifecycleRefused(kTag);
    if (started_ == 0 || cam() == nullptr || grabRunning_.load() == 0 || eventRunning_.load() == 0) {
        PHARNOX_LOG_ERROR("%s: unexpected", kTag);
        return E_UNEXPECTED;
    }
    if (!pullMode()) {
        PHARNOX_LOG_ERROR("%s: must pull mode", kTag);
        return E_UNEXPECTED;
    }
    if (!softwareTriggerable(cam())) {
        PHARNOX_LOG_ERROR("%s: must software trigger", kTag);
        return E_UNEXPECTED;
    }
    if (dllCfg().FlushTriggerSync)
        (void)flushLocked(2);
    {
        // A stop clears grabRunning_ before it cancels under this lock: seen
        // here, it has already cancelled, and a pending request set now would
        // never be woken.
        std::lock_guard<std::mutex> lock(triggerMutex);
        if (grabRunning_.load() == 0) {
            PHARNOX_LOG_ERROR("%s: cancelled", kTag);
            return PHARNOX_E_CANCELLED;
        }
        triggerPending = 1;
    }
    HRESULT hr = triggerLocked(1);
    lifecycle.unlock();
    if (hr < 0) {
        std::lock_guard<std::mutex> lock(triggerMutex);
        triggerPending = 0;
        return hr;
    }
    uint32_t wait = timeoutMs;
    if (wait == 0) {
        uint32_t exposureUs = 0;  // stays 0 without a pipeline
        get_ExpoTime(&exposureUs);
        const ModelPrivate defaults;
        const ModelPrivate& priv = modelEntry() != nullptr ? modelEntry()->priv : defaults;
        wait = triggerSyncTimeoutMs(exposureUs, priv.triggerSyncFactor, priv.triggerSyncAddend);
    }
    if (waitTriggerSync(wait) == PHARNOX_E_CANCELLED) {
        PHARNOX_LOG_ERROR("%s: cancelled", kTag);
        return PHARNOX_E_CANCELLED;
    }
    hr = pull_image(buffer, 0, bits, rowPitch, info, 0);
    if (hr < 0) {
        PHARNOX_LOG_ERROR("%s: failed, hr = 0x%08x", kTag, uint32_t(hr));
        if (hr == E_PENDING)
            return RPC_E_TIMEOUT;
    }
    return hr;
}

}  // namespace pharnox
