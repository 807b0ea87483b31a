// BaseImpl: construction and destruction, interface look-up, close, and the
// small operations with bodies of their own.
#include "camera/base_impl.h"

#include "camera/lens_controller.h"
#include "camera/test_seam.h"

#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "platform/aligned_buffer.h"
#include "sdk/log.h"

namespace pharnox {

BaseImpl::BaseImpl(const ModelEntry* model, Implcfg* cfg) : FrontBufferImpl(model, cfg), cfgOwner_(cfg)
{
    useCallbackThread_ = (modelFlags() & kNetworkMask) != 0 ? 1 : 0;
    abortEvent_ = std::make_unique<plat::Event>(plat::Event::Reset::Manual, false);
    PHARNOX_TRACE("%s", "BaseImpl");
    if (!modelFlag(kFlagTriggerSoftware) && !modelFlag(kFlagTriggerExternal))
        triggerEvent_ = std::make_unique<plat::Event>(plat::Event::Reset::Auto, false);
}

BaseImpl::~BaseImpl()
{
    PHARNOX_TRACE("%s", "~BaseImpl");
    abortEvent_.reset();
    triggerEvent_.reset();
    callbackEvent_.reset();
    // Joins nothing: stop has joined every worker before close gets here.
    joinStopper();
    deleteAfController();
    JoinThread(grabThread_);
    JoinThread(pipelineThread_);
    JoinThread(callbackThread_);
    JoinThread(eventThread_);
    // A raw frame prepared outside a run (a still) may have left the unpack
    // buffer.
    releaseRunBuffers();
    // A still handed to a data callback that stopped capture comes back
    // after that stop has freed the others.
    for (void* b : stillBuffers_)
        plat::alignedFree(b);
}

thread_local BaseImpl::ThreadMark BaseImpl::tlsThread_;

BaseImpl::WorkerScope::WorkerScope(BaseImpl* owner, ThreadKind kind, bool parkable)
    : owner_(owner), entered_(owner->calls_.Enter()), previous_(tlsThread_)
{
    if (previous_.owner != owner) {
        tlsThread_.owner = owner;
        tlsThread_.kind = kind;
        tlsThread_.parkable = parkable;
        tlsThread_.appCalls = 0;
        tlsThread_.stopped = nullptr;
    }
}

BaseImpl::WorkerScope::~WorkerScope()
{
    tlsThread_.owner = previous_.owner;
    tlsThread_.kind = previous_.kind;
    tlsThread_.parkable = previous_.parkable;
    tlsThread_.appCalls = previous_.appCalls;
    tlsThread_.stopped = previous_.stopped;
    // Last touch of the object: a close waiting for this thread may free
    // it right after.
    if (entered_)
        owner_->calls_.Leave();
}

BaseImpl::AppCall::AppCall(BaseImpl& owner, bool calls)
{
    if (!calls || tlsThread_.owner != &owner)
        return;
    if (tlsThread_.appCalls != 0) {
        ++tlsThread_.appCalls;
        nested_ = true;
        return;
    }
    entered_ = owner.callbacksInside_.enter(tlsThread_.parkable);
    if (!entered_)
        return;
    tlsThread_.appCalls = 1;
    counted_ = &owner;
}

BaseImpl::AppCall::~AppCall()
{
    if (nested_) {
        --tlsThread_.appCalls;
    } else if (counted_ != nullptr) {
        tlsThread_.appCalls = 0;
        counted_->callbacksInside_.leave(tlsThread_.parkable);
    }
}

void BaseImpl::deferToApplication(std::function<void()> call)
{
    const ThreadKind raisedOn = callingThread().kind;
    deferApplicationCall([this, raisedOn, call = std::move(call)] {
        if (raisedOn == ThreadKind::Application || callingThread().kind == raisedOn) {
            inCallback(call);
            return;
        }
        const WorkerScope scope(this, raisedOn);
        if (scope.entered())
            inCallback(call);
    });
}

BaseImpl::LifecycleLock::LifecycleLock(BaseImpl& owner, For purpose) : owner_(owner)
{
    if (owner.holdsLifecycle())
        return;
    const bool forClose = purpose == For::Close;
    if (!forClose && owner.params_ != nullptr && owner.params_->holdsRebuildGate())
        return;
    if (!forClose && owner.callingThread().own()) {
        if (!owner.lifecycleMutex_.try_lock())
            return;
        // A stop under way on the stopper ends this capture (and may be
        // waiting to join this very thread): as for a callback below.
        if (owner.stopsLeft()) {
            owner.releaseLifecycleMutex();
            return;
        }
    } else if (purpose == For::Call && inAnyCallback()) {
        if (!takeInCallback())
            return;
    } else {
        // The stops left to the stopper end first (one may be left to it
        // while this thread waits for the lock: look again once it has it).
        for (;;) {
            owner.awaitStopsLeft();
            testSeam(SeamPoint::LifecycleWait);
            owner.lifecycleMutex_.lock();
            testSeam(SeamPoint::LifecycleTaken);
            if (!owner.stopsLeft())
                break;
            owner.releaseLifecycleMutex();
        }
    }
    if (!forClose && owner.closing()) {
        owner.releaseLifecycleMutex();
        return;
    }
    owner.lifecycleHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(owner.lifecycleStateMutex_);
        owner.lifecycleHeld_ = true;
    }
    owns_ = true;
    hold_.emplace();
    // A start, and a stop that leaves no callback running, change capture
    // from the moment they hold the lock.
    if (purpose == For::Capture || forClose)
        owner.lifecycleChangesCapture();
}

bool BaseImpl::LifecycleLock::takeInCallback()
{
    BaseImpl& o = owner_;
    for (;;) {
        uint64_t turn = 0;
        {
            const std::lock_guard<std::mutex> lock(o.lifecycleStateMutex_);
            turn = o.lifecycleTurn_;
        }
        // With a stop under way on the stopper, a call has nothing left to
        // act on, and a stop is the stopper's to complete: it may be joining
        // the very thread that asks.
        if (o.stopsLeft())
            return false;
        if (o.lifecycleMutex_.try_lock()) {
            if (o.stopsLeft()) {
                o.releaseLifecycleMutex();
                return false;
            }
            return true;
        }
        std::unique_lock<std::mutex> lock(o.lifecycleStateMutex_);
        if (o.lifecycleHeld_ && o.lifecycleChanging_)
            return false;
        // Until the holder lets go, or begins to change capture.
        o.lifecycleTurned_.wait(lock, [&] { return o.lifecycleTurn_ != turn; });
    }
}

void BaseImpl::LifecycleLock::unlock()
{
    if (!owns_)
        return;
    owns_ = false;
    // A stop asked for while this lock was held is completed before it goes.
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(owner_.lifecycleStateMutex_);
            if (!owner_.stopPending_) {
                owner_.lifecycleHeld_ = false;
                owner_.lifecycleChanging_ = false;
                break;
            }
            owner_.stopPending_ = false;
        }
        if (inAnyCallback()) {
            // Joining the capture threads here could wait for a thread
            // inside a callback: the stopper does, once this lock goes.
            owner_.leaveToStopper();
            continue;
        }
        owner_.stopLocked(0);
    }
    owner_.lifecycleHolder_.store(std::thread::id(), std::memory_order_relaxed);
    owner_.releaseLifecycleMutex();
    // What the call raised for the application goes out now, unless this
    // thread still holds another lock that defers it.
    hold_.reset();
}

void BaseImpl::releaseLifecycleMutex()
{
    lifecycleMutex_.unlock();
    {
        const std::lock_guard<std::mutex> lock(lifecycleStateMutex_);
        ++lifecycleTurn_;
    }
    lifecycleTurned_.notify_all();
}

void BaseImpl::lifecycleChangesCapture()
{
    if (!holdsLifecycle())
        return;
    {
        const std::lock_guard<std::mutex> lock(lifecycleStateMutex_);
        if (lifecycleChanging_)
            return;
        lifecycleChanging_ = true;
        ++lifecycleTurn_;
    }
    lifecycleTurned_.notify_all();
}

bool BaseImpl::leavePendingStop()
{
    const std::lock_guard<std::mutex> lock(lifecycleStateMutex_);
    if (!lifecycleHeld_)
        return false;
    stopPending_ = true;
    return true;
}

uint64_t BaseImpl::modelFlags() const
{
    return modelEntry() != nullptr ? modelEntry()->v2.flags : 0;
}

HRESULT BaseImpl::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (iid == IID_ICam || iid == IID_IUnknown)
        *out = static_cast<ICam*>(this);
    else if (iid == IID_IStillImage)
        *out = static_cast<IStillImage*>(this);
    else if (iid == IID_ISerialNumber)
        *out = static_cast<ISerialNumber*>(this);
    else if (iid == IID_IInternal)
        *out = static_cast<IInternal*>(this);
    else if (iid == IID_IPreset)
        *out = static_cast<IPreset*>(this);
    else if (iid == IID_IVersion)
        *out = static_cast<IVersion*>(this);
    else if (iid == IID_IST4)
        *out = static_cast<IST4*>(this);
    else if (iid == IID_IUpdate)
        *out = static_cast<IUpdate*>(this);
    else
        return E_NOINTERFACE;
    return S_OK;
}

void BaseImpl::releaseDevice()
{
    if (cam() != nullptr)
        cam()->bClose();
}

void BaseImpl::close()
{
    static constexpr char kTag[] = "close";
    PHARNOX_TRACE("%s: <--", kTag);
    const CallingThread thread = callingThread();
    if (thread.own() || thread.inCallback || holdsLifecycle()) {
        // The capture thread (or the call that raised this callback) would
        // return into the freed object; a close waits for that call first.
        PHARNOX_LOG_ERROR("%s: refused, called from a callback", kTag);
        return;
    }
    // From here on new calls on the handle are refused; the ones inside are
    // woken by the stop and counted out below.
    calls_.Close();
    testSeam(SeamPoint::CloseBegun);
    if (isAccessory()) {
        const LifecycleLock lock(*this, For::Close);
        closeAccessoryDevice();
    } else {
        stop(1);
        // A stop asked for on a transport's thread has ended (close's own
        // stop waited for it, and took back a pause); its thread goes before
        // the object does.
        joinStopper();
    }
    // A pipe read waits for the abort event, which only the stop of a
    // running capture sets: on a camera that is not capturing the drain
    // below would wait for that reader for ever. Nothing resets the event
    // again, so a call that is just about to read returns at once too.
    abortEvent_->set();
    calls_.Drain();
    // The lens controller's worker reaches the device: it ends first. The
    // controller itself goes once the transport is closed: a network camera
    // hands it lens events until then.
    if (af_ != nullptr)
        af_->stop();
    releaseDevice();
    deleteAfController();
    PHARNOX_TRACE("%s: -->", kTag);
    delete this;
}

HRESULT BaseImpl::get_MaxSpeed()
{
    return modelEntry() != nullptr ? HRESULT(modelEntry()->v2.maxspeed) : 0;
}

HRESULT BaseImpl::get_ResolutionNumber()
{
    return modelEntry() != nullptr ? HRESULT(modelEntry()->v2.preview) : 0;
}

HRESULT BaseImpl::get_StillResolutionNumber()
{
    return modelEntry() != nullptr ? HRESULT(modelEntry()->v2.still) : 0;
}

HRESULT BaseImpl::get_RealTime(int32_t* value)
{
    if (value == nullptr)
        return E_POINTER;
    *value = params_ != nullptr ? params_->realTime_.load() : 0;
    return S_OK;
}

const ModelV2* BaseImpl::query_Model()
{
    return modelEntry() != nullptr ? &modelEntry()->v2 : nullptr;
}

HRESULT BaseImpl::get_ModelFlags(uint64_t* flags)
{
    if (flags == nullptr)
        return E_POINTER;
    *flags = modelFlags();
    return S_OK;
}

void BaseImpl::put_FrameCallback(RawFrameCallback fn, void* ctx)
{
    changeAppCallbacks([&](AppCallbacks& cb) {
        cb.rawFrame = fn;
        cb.rawFrameContext = ctx;
    });
}

HRESULT BaseImpl::GetHistogramV2(HistogramCallbackV2 fn, void* ctx)
{
    if (params_ == nullptr)
        return S_OK;
    params_->image().update([&](PlImageState& s) {
        s.histogramCallbackV2 = fn;
        s.histogramContextV2 = ctx;
    });
    if (ctx != nullptr) {
        params_->withPipe([](auto* pipe) {
            if (pipe->HistogramV2Limiter)
                pipe->HistogramV2Limiter->Reset();
        });
    }
    return S_OK;
}

HRESULT BaseImpl::put_Demosaic(DemosaicCallback fn, void* ctx)
{
    if (params_ != nullptr) {
        params_->image().update([&](PlImageState& s) {
            s.demosaicCallback = fn;
            s.demosaicContext = ctx;
        });
    }
    return S_OK;
}

HRESULT BaseImpl::put_Process(ProcessCallback fn, void* ctx)
{
    if (params_ != nullptr) {
        params_->image().update([&](PlImageState& s) {
            s.processCallback = fn;
            s.processContext = ctx;
        });
    }
    return S_OK;
}

HRESULT BaseImpl::PullImagePtr(void*, int32_t, FrameInfo*)
{
    return 0;
}

HRESULT BaseImpl::PutImagePtr(void*)
{
    return 0;
}

void BaseImpl::PrepareStillResolution(uint8_t, uint8_t, uint8_t) {}

void BaseImpl::GrabStillFrame(StillFrameResult* result, void*, void*, uint8_t, int32_t, plat::Event*, uint8_t)
{
    if (result != nullptr) {
        result->result = -1;
        result->pixelFormat = kNoPixelFormat;
    }
}

}  // namespace pharnox
