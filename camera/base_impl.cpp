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
    deleteAfController();
    JoinThread(grabThread_);
    JoinThread(pipelineThread_);
    JoinThread(callbackThread_);
    JoinThread(eventThread_);
    fini_frontbuffer();
    // A raw frame prepared outside a run (a still) may have left it.
    plat::alignedFree(unpackBuffer_);
}

thread_local const BaseImpl* BaseImpl::tlsWorkerOwner_ = nullptr;

BaseImpl::WorkerScope::WorkerScope(BaseImpl* owner) : owner_(owner), entered_(owner->calls_.Enter())
{
    tlsWorkerOwner_ = owner;
}

BaseImpl::WorkerScope::~WorkerScope()
{
    tlsWorkerOwner_ = nullptr;
    // Last touch of the object: a close waiting for this thread (one that
    // a stop from its own callback let go) may free it right after.
    if (entered_)
        owner_->calls_.Leave();
}

BaseImpl::LifecycleLock::LifecycleLock(BaseImpl& owner, bool forClose) : owner_(owner)
{
    if (owner.holdsLifecycle())
        return;
    if (!forClose && owner.onWorkerThread()) {
        if (!owner.lifecycleMutex_.try_lock())
            return;
    } else {
        owner.lifecycleMutex_.lock();
    }
    if (!forClose && owner.closing()) {
        owner.lifecycleMutex_.unlock();
        return;
    }
    owner.lifecycleHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    owns_ = true;
}

void BaseImpl::LifecycleLock::unlock()
{
    if (!owns_)
        return;
    owns_ = false;
    owner_.lifecycleHolder_.store(std::thread::id(), std::memory_order_relaxed);
    owner_.lifecycleMutex_.unlock();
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
    if (onWorkerThread() || holdsLifecycle()) {
        // The capture thread (or the start or stop that runs this callback)
        // would return into the freed object.
        PHARNOX_LOG_ERROR("%s: refused, called from a callback", kTag);
        return;
    }
    // From here on new calls on the handle are refused; the ones inside are
    // woken by the stop and counted out below.
    calls_.Close();
    testSeam(SeamPoint::CloseBegun);
    if (isAccessory()) {
        const LifecycleLock lock(*this, true);
        closeAccessoryDevice();
    } else {
        stop(1);
    }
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
    rawFrameCallback_ = fn;
    rawFrameContext_ = ctx;
}

HRESULT BaseImpl::GetHistogramV2(HistogramCallbackV2 fn, void* ctx)
{
    if (params_ != nullptr) {
        params_->histogramV2Callback_ = fn;
        params_->histogramV2Context_ = ctx;
    }
    auto apply = [&](auto* pipe) {
        pipe->histogramCallbackV2 = fn;
        pipe->histogramContextV2 = ctx;
        if (ctx != nullptr && pipe->HistogramV2Limiter)
            pipe->HistogramV2Limiter->Reset();
    };
    if (params_ != nullptr && params_->pipe8() != nullptr)
        apply(params_->pipe8());
    else if (params_ != nullptr && params_->pipe16() != nullptr)
        apply(params_->pipe16());
    return S_OK;
}

HRESULT BaseImpl::put_Demosaic(DemosaicCallback fn, void* ctx)
{
    if (params_ != nullptr) {
        params_->demosaicCallback_ = fn;
        params_->demosaicContext_ = ctx;
    }
    auto apply = [&](auto* pipe) {
        pipe->demosaic.demosaicCallback = fn;
        pipe->demosaic.demosaicContext = ctx;
    };
    if (params_ != nullptr && params_->pipe8() != nullptr)
        apply(params_->pipe8());
    else if (params_ != nullptr && params_->pipe16() != nullptr)
        apply(params_->pipe16());
    return S_OK;
}

HRESULT BaseImpl::put_Process(ProcessCallback fn, void* ctx)
{
    if (params_ != nullptr) {
        params_->processCallback_ = fn;
        params_->processContext_ = ctx;
    }
    auto apply = [&](auto* pipe) {
        pipe->demosaic.processCallback = fn;
        pipe->demosaic.processContext = ctx;
    };
    if (params_ != nullptr && params_->pipe8() != nullptr)
        apply(params_->pipe8());
    else if (params_ != nullptr && params_->pipe16() != nullptr)
        apply(params_->pipe16());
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
