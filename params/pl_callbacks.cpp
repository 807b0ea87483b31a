// PlBase: the callables each new pipeline gets, through which it posts
// events, applies exposure results, completes one-shot balance requests,
// reports finished calibrations and hands colour settings to a camera's own
// image processor. Each holds only the PlBase pointer.
#include <mutex>
#include <utility>

#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

// Builds the callables for one pipeline. They capture self as a bare pointer, so the PlBase must
// outlive every pipeline holding them. Sinks, notifiers and cam_ are looked up at each call, so a
// later change takes effect without building the set again.
PlCallbacks PlBase::makePlCallbacks()
{
    PlCallbacks c;
    PlBase* self = this;
    c.event = [self](uint32_t code) {
        PHARNOX_TRACE("%s: 0x%x", "EventProc", code);
        if (self->eventSink_)
            self->eventSink_(code);
    };
    // The AE result: the pipeline's new time with this gain, each going the
    // way the camera takes it.
    c.exposure = [self](uint16_t gain) { self->ExpoBoth(gain); };
    // Answers a one-shot request. Callback and context are taken out and cleared together under
    // the lock, so one request is answered at most once. The call itself comes after the lock is
    // released: the callback may then place a new request without blocking on the same mutex.
    // Event 2 is posted even if no request was pending.
    c.wbTempTint = [self](int32_t temp, int32_t tint) {
        PlTempTintCallback fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(self->oneShotMutex_);
            fn = std::exchange(self->awbOnceCallback_, nullptr);
            ctx = std::exchange(self->awbOnceContext_, nullptr);
        }
        if (fn != nullptr)
            fn(temp, tint, ctx);
        if (self->eventSink_)
            self->eventSink_(2);
    };
    // Same exchange under the lock as for temperature and tint, with its own callback pair and
    // event 6.
    c.wbGains = [self](const int32_t* gains) {
        PlWbGainCallback fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(self->oneShotMutex_);
            fn = std::exchange(self->awbInitCallback_, nullptr);
            ctx = std::exchange(self->awbInitContext_, nullptr);
        }
        if (fn != nullptr)
            fn(gains, ctx);
        if (self->eventSink_)
            self->eventSink_(6);
    };
    // Same one-shot exchange, but no event follows; only the registered callback learns of the
    // result.
    c.blackBalance = [self](const uint16_t* levels) {
        PlBlackLevelCallback fn;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(self->oneShotMutex_);
            fn = std::exchange(self->abbOnceCallback_, nullptr);
            ctx = std::exchange(self->abbOnceContext_, nullptr);
        }
        if (fn != nullptr)
            fn(levels, ctx);
    };
    c.ffcProgress = [self] {
        if (self->ffcNotifier_)
            self->ffcNotifier_();
    };
    c.dfcProgress = [self] {
        if (self->dfcNotifier_)
            self->dfcNotifier_();
    };
    c.fpncProgress = [self] {
        if (self->fpncNotifier_)
            self->fpncNotifier_();
    };
    // The matrix reaches the camera only while its image processor is in use, the global switch is
    // on and ispRectAllowed_ is set. All are tested at each call, so a change counts from the next
    // matrix on.
    c.ispMatrix = [self](const double* matrix) {
        if (self->cam_ != nullptr && self->ispInUse() && dllCfg().IspMatrix && self->ispRectAllowed_ != 0)
            self->cam_->bIspSetMatrix(matrix);
    };
    c.ispWbGains = [self](const int32_t* gains) {
        if (self->cam_ != nullptr && self->ispInUse() && dllCfg().IspWB && self->ispRectAllowed_ != 0)
            self->cam_->bIspSetWB(gains);
    };
    // No global switch exists in this test, unlike those for matrix, gains and gamma.
    c.ispBlackLevels = [self](const uint16_t* levels) {
        if (self->cam_ != nullptr && self->ispInUse() && self->ispRectAllowed_ != 0)
            self->cam_->bIspSetBB(levels);
    };
    // Does not depend on ispRectAllowed_, and goes through ApplyIspGamma instead of straight to
    // the camera.
    c.ispLut = [self](const void* lut) {
        if (self->cam_ != nullptr && self->ispInUse() && dllCfg().IspGamma)
            self->ApplyIspGamma(lut);
    };
    // Without a transport the requested time is returned as it came.
    c.realExpoTime = [self](uint32_t us) { return self->cam_ != nullptr ? self->cam_->GetActualExpoTime(us) : us; };
    return c;
}

// Captures the Cam pointer itself, not self: the set stays tied to the transport present now and
// must be rebuilt when cam_ changes. Without one, the returned set has no callable filled in here.
PlIspCallbacks PlBase::makePlIspCallbacks()
{
    PlIspCallbacks c;
    Cam* cam = cam_;
    if (cam == nullptr)
        return c;
    c.setAEMode = [cam](uint8_t v) { return cam->bSetAEMode(v); };
    c.setAETarget = [cam](uint16_t v) { return cam->bSetAETarget(v); };
    c.setAEPolicy = [cam](uint8_t v) { return cam->bSetAEPolicy(v); };
    c.setAETime = [cam](uint32_t lo, uint32_t hi) { return cam->bSetAETime(lo, hi); };
    c.setAEGain = [cam](uint16_t lo, uint16_t hi) { return cam->bSetAEGain(lo, hi); };
    c.setAEThreshold = [cam](uint8_t v) { return cam->bSetAEThreshold(v); };
    // Values outside 1 to 100 become 100: 0 and 101 both send 100, 55 is sent as it is.
    c.setAEPeak = [cam](uint8_t v) { return cam->bSetAEPeak(v >= 1 && v <= 100 ? v : 100); };
    c.setAEDamp = [cam](uint16_t t, uint16_t g) { return cam->bSetAEDamp(t, g); };
    c.setAEOverThreshold = [cam](uint16_t v) { return cam->bSetAEOverThreshold(v); };
    c.setAEOverPolicy = [cam](uint16_t v) { return cam->bSetAEOverPolicy(v); };
    c.setHZ = [cam](uint8_t v) { return cam->bSetHZ(v); };
    return c;
}

}  // namespace pharnox
