// BaseImpl: the capture life cycle. start and its start sequence, stop and
// its thread-joining half, pause, flush, the two interrupt operations that
// park the grab and pipeline threads, and the small decisions the worker
// threads share (pull or push mode, raw output, trigger mode).
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "camera/base_impl.h"
#include "camera/test_seam.h"
#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "platform/aligned_buffer.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/cpu_policy.h"
#include "sdk/log.h"
#include "sdk/process_facts.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagFrameMemory = 25;
constexpr unsigned kFlagUnpack16 = 33;
constexpr unsigned kFlagUnpack8 = 32;
constexpr unsigned kFlagLevelStats = 20;

const char* yesNo(bool on)
{
    return on ? "true" : "false";
}

}  // namespace

// ---- Shared decisions -----------------------------------------------------------

void BaseImpl::changeAppCallbacks(const std::function<void(AppCallbacks&)>& change)
{
    std::lock_guard<std::mutex> lock(appCallbacksMutex_);
    auto next = std::make_shared<AppCallbacks>(*appCallbacks_);
    change(*next);
    appCallbacks_ = std::move(next);
}

bool BaseImpl::rawOutput() const
{
    return (cfg() != nullptr && cfg()->switches().raw != 0) || Raw2 != 0;
}

bool BaseImpl::triggerMode() const
{
    return cam() != nullptr && cam()->GetOpenFlag() != 0;
}

HRESULT BaseImpl::CheckWrongThread() const
{
    if (!started() || !callingThread().own())
        return 0;
    PHARNOX_LOG_ERROR("%s: wrong thread", "CheckWrongThread");
    return RPC_E_WRONG_THREAD;
}

HRESULT BaseImpl::restartAround(const std::function<void(bool running)>& apply)
{
    const bool running = started();
    if (running) {
        const CaptureParked parked(*this);
        if (parked.refused())
            return kBusy;
        stopStep();
    }
    const uint32_t modeSetUps = params_ != nullptr ? params_->modeSetUps() : 0;
    // The change's device writes (a trigger-mode switch, a mode change)
    // against the setters' sequences; the capture threads are joined here.
    PlBase::sequence(params_, [&] { apply(running); });
    if (!running)
        return S_OK;
    // A new pixel format (an option's or a preset's) set the device's mode
    // up again, and some models program their whole frame there: the grab
    // would wait for frames of the region while the device sends the whole
    // sensor. The region goes to the device before the first frame of the
    // new run, as a start sends it.
    if (params_->modeSetUps() != modeSetUps && regionToWrite())
        cam()->setRoiChanged();
    const HRESULT hr = startStep(0);
    if (hr < 0) {
        // Half-made threads and buffers go, and the object is stopped: the
        // caller learns of the failure and may start again. Inside a
        // callback the threads just made may be in one already: the
        // stopper joins them, once this call lets go of the lock.
        PHARNOX_LOG_ERROR("%s: failed, hr = 0x%08x", "restart", uint32_t(hr));
        if (inAnyCallback()) {
            stopThread();
            leavePendingStop();
        } else {
            stopLocked(0);
        }
        return hr;
    }
    return S_OK;
}

void BaseImpl::ApplyThreadPriority(int32_t priority)
{
    ApplyThreadPriority(priority, plat::currentThreadId());
}

void BaseImpl::ApplyThreadPriority(int32_t priority, uint32_t threadId)
{
    static constexpr plat::ThreadPriority kLevels[] = {plat::ThreadPriority::Normal,
                                                       plat::ThreadPriority::AboveNormal,
                                                       plat::ThreadPriority::Highest,
                                                       plat::ThreadPriority::TimeCritical};
    if (priority >= 0 && priority <= 3 && threadId != 0)
        plat::setThreadPriority(threadId, kLevels[priority]);
}

void BaseImpl::applyWorkerPriority()
{
    // A thread whose id is not published yet applies the value itself when
    // its body begins.
    const int32_t priority = params_ != nullptr ? params_->threadPriority_ : 0;
    if (workerThread(grabThread_))
        ApplyThreadPriority(priority, grabThreadId_.load());
    if (workerThread(pipelineThread_))
        ApplyThreadPriority(priority, pipelineThreadId_.load());
}

// ---- start ------------------------------------------------------------------------

HRESULT BaseImpl::start(const StartArgs& a)
{
    static constexpr char kTag[] = "start";
    PHARNOX_TRACE("%s", kTag);
    if (isAccessory())
        return S_FALSE;
    if (callingThread().stoppedHere) {
        // A callback that stopped this camera: its stop is still being
        // completed (the stopper joins the thread that runs it, which a new
        // capture would run beside). One answer, whichever thread runs the
        // callback.
        PHARNOX_LOG_ERROR("%s: wrong thread, stopped from its own callback", kTag);
        return RPC_E_WRONG_THREAD;
    }
    const LifecycleLock lock = lockLifecycle(For::Capture);
    if (!lock.owns_lock())
        return lifecycleRefused(kTag);
    if (started_ != 0) {
        PHARNOX_LOG_ERROR("%s: already start, unexpected", kTag);
        return E_UNEXPECTED;
    }
    if (cam() == nullptr || params_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT open = cam()->openStatus();
    if (open < 0 && open != E_UNEXPECTED) {
        PHARNOX_LOG_ERROR("%s: hropen = 0x%08x", kTag, uint32_t(open));
        return open;
    }
    if (!params_->checkepf(params_->pixelFormat_, params_->resolution_)) {
        if (cfg() != nullptr && cfg()->switches().god != 0) {
            params_->EpfPixelFormat(params_->resolution_);
        } else {
            const uint8_t f = params_->pixelFormat_;
            PHARNOX_LOG_ERROR("%s: checkepf failed, pixelformat = %s, res = %hhu", kTag,
                              f < kPixelFormatCount ? PixelFormatNames[f] : "?", params_->resolution_.load());
            return E_NOTIMPL;
        }
    }

    beginRun();

    // The callbacks of this start replace the earlier ones as one record.
    changeAppCallbacks([&](AppCallbacks& cb) {
        cb.frameEx = a.frameCallbackEx;
        cb.buffer = a.bufferCallback;
        cb.userData = a.userData;
        cb.pushV1 = a.pushCallbackV1;
        cb.pushV2 = a.pushCallbackV2;
        cb.pushV4 = a.pushCallbackV4;
        cb.awbOnce = nullptr;
        cb.awbInit = nullptr;
        cb.awbInitContext = nullptr;
        cb.awbOnceContext = nullptr;
        // Each start names its own event receiver. One left over from an
        // earlier start would be called with a context the application may
        // have freed since, and would turn a push start into pull mode.
        if (a.eventCallback != nullptr || a.eventCallbackEx != nullptr) {
            cb.eventEx = a.eventCallbackEx;
            cb.event = a.eventCallback;
            cb.eventContext = a.eventContext;
            cb.hwnd = 0;
            cb.message = 0;
        } else if (a.hwnd != 0) {
            cb.eventEx = nullptr;
            cb.event = &BaseImpl::HWND_CALLBACK;
            cb.eventContext = this;
            cb.hwnd = a.hwnd;
            cb.message = a.message;
        } else {
            cb.eventEx = nullptr;
            cb.event = nullptr;
            cb.eventContext = nullptr;
            cb.hwnd = 0;
            cb.message = 0;
        }
        if (cb.pullMode()) {
            cb.expo = nullptr;
            cb.expoContext = nullptr;
            cb.chrome = nullptr;
            cb.chromeContext = nullptr;
        }
    });
    params_->image().update([](PlImageState& s) { s.ShowAuxRect = 0; });

    const HRESULT hr = startRun();
    testSeam(SeamPoint::StartLocked);
    return hr;
}

void BaseImpl::beginRun()
{
    CFrameRate::Reset();
    grabOk_ = grabRetry_ = grabErr_ = 0;
    lastSequence_ = 0xFFFFFFFFu;
    started_ = 1;
    clearReceivedFrames();
}

HRESULT BaseImpl::startRun()
{
    static constexpr char kTag[] = "start";
    const HRESULT hr = startStep(1);
    if (hr < 0) {
        stopLocked(0);
        PHARNOX_LOG_ERROR("%s: failed, hr = 0x%08x", kTag, uint32_t(hr));
    } else {
        init_backbuffer();
        PHARNOX_TRACE("%s: ok, hr = 0x%08x", kTag, uint32_t(hr));
    }
    return hr;
}

HRESULT BaseImpl::restartStopped()
{
    beginRun();
    return startRun();
}

// ---- startStep --------------------------------------------------------------------

HRESULT BaseImpl::startStep(uint8_t startCamera)
{
    static constexpr char kTag[] = "startStep";
    PHARNOX_TRACE("%s: startcamera = %s", kTag, startCamera != 0 ? "1" : "0");
    lifecycleChangesCapture();
    Cam* c = cam();
    {
        std::lock_guard<std::mutex> lock(stillMutex_);
        stillRequests_.clear();
        stillPending_ = 0;
    }
    triggerCredit_ = 0;
    lastReadTime_ = 0;
    lastFrameTime_ = 0;
    pipelineMicros_ = pipelineCount_ = callbackCount_ = 0;
    frontOverflow_ = 0;
    backOverflow_ = 0;
    pullImageOk_ = 0;

    // A transport whose engine holds records while it assembles frames asks
    // for that many more.
    init_frontbuffer(params_->resolution_, params_->pixelFormat_, c->GetExtraBytes());

    {
        uint32_t w = c->binnedWidth();
        uint32_t h = c->binnedHeight();
        size_t bytes = 0;
        if (modelFlag(kFlagUnpack16))
            bytes = size_t(2) * w * h;
        else if (modelFlag(kFlagUnpack8))
            bytes = size_t(w) * h;
        if (unpackBuffer_ != nullptr) {
            plat::alignedFree(unpackBuffer_);
            unpackBuffer_ = nullptr;
        }
        if (bytes != 0)
            unpackBuffer_ = plat::alignedAlloc(bytes);
        unpackBytes_ = unpackBuffer_ != nullptr ? bytes : 0;
    }

    freeEvent().set();
    readyEvent().reset();
    if (triggerEvent_)
        triggerEvent_->reset();
    if (callbackEvent_)
        callbackEvent_->reset();
    abortEvent_->reset();
    {
        std::lock_guard<std::mutex> lock(triggerMutex);
        triggerPending = 0;
    }

    const bool ownEngine = (modelFlags() & kOwnEngineMask) != 0;
    bool roiWritten = false;
    {
        // The device's set-up, serialised with the setters that change it.
        const PlBase::SettingsLock settings = params_->lockSettings();
        if (startCamera != 0) {
            cpu_policy_hold(true, uint32_t(modelFlags()), cfg() != nullptr ? cfg()->switches().cpulatency : 0);
            LazyOpen();
            if (c->openStatus() < 0) {
                PHARNOX_LOG_ERROR("%s: hropen = 0x%08x", kTag, uint32_t(c->openStatus()));
                return c->openStatus();
            }
            HRESULT hr = StartStream(params_->resolution_, c->openStatus());
            if (hr < 0) {
                PHARNOX_LOG_ERROR("%s: startcamera = 0x%08x", kTag, uint32_t(hr));
                return hr;
            }
            SetDdrRealtime();
            params_->InitPipeLineStep2();
            if (regionToWrite()) {
                c->takeRoiChanged();
                writeRoi();
            }
            hr = c->bReapplyExpo();
            if (hr < 0) {
                PHARNOX_LOG_ERROR("%s: firstpush = 0x%08x", kTag, uint32_t(hr));
                return hr;
            }
            hr = startDevice();
            if (hr < 0)
                return hr;
        }
        // A region changed while stopped (or by a restart) goes to the device now.
        roiWritten = c->takeRoiChanged();
        if (roiWritten)
            writeRoi();
    }
    const bool applyPrecise = (modelFlags() & kFrameGrabberMask) != 0 || (roiWritten && startCamera == 0);

    grabRunning_ = 1;
    eventRunning_ = 1;
    grabState_ = 1;
    deviceLost_ = false;

    try {
        // Both gates open before any worker runs: a grab thread that fails at
        // once stops them both, and a reset after that would leave a gate
        // open with no worker behind it (a pause or flush would wait for ever).
        if (!ownEngine)
            grabGate_.Reset();
        pipelineGate_.Reset();
        setFrameStop(0);
        if (!ownEngine)
            setWorkerThread(grabThread_, std::make_shared<std::thread>(
                                             [this] { runWorker("thread_grab", &BaseImpl::thread_grab); }));
        const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
        if (cb->anyData() || cb->anyEvent())
            setWorkerThread(pipelineThread_, std::make_shared<std::thread>([this] {
                                runWorker("thread_pipeline", &BaseImpl::thread_pipeline);
                            }));
        if (startCallbackThread() == E_OUTOFMEMORY || startEventThread() == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        // No thread could be made: end the ones that run; start undoes the rest.
        PHARNOX_LOG_ERROR("%s: thread, %s", kTag, e.what());
        return E_OUTOFMEMORY;
    }

    engineBuffers_.resize(uint32_t(std::max(count(), 0)));
    for (size_t i = 0; i < engineBuffers_.size(); ++i)
        engineBuffers_[i] = &slots()[i];
    // The engine runs from inside bEng, and its first frames may come back
    // from the pipeline before it returns: handed to the transport, as the
    // engine cycles them, or the engine would lose them for the run. (A
    // transport that takes free records itself ignores them.)
    if (ownEngine)
        setTransportFed(true);
    HRESULT hr = c->bEng(engineBuffers_.data(), uint32_t(engineBuffers_.size()));
    if (ownEngine) {
        testSeam(SeamPoint::EngineStarted);
        setTransportFed(hr == 1);
        if (hr >= 0)
            PHARNOX_TRACE("%s: cycl = %s", kTag, yesNo(hr == 1));
    }
    if (hr >= 0 && applyPrecise)
        params_->ApplyPrecise();
    PHARNOX_TRACE("%s: hr = 0x%08x", kTag, uint32_t(hr));
    if (hr < 0)
        return hr;
    useCount_.Reset();
    return 0;
}

void BaseImpl::writeRoi()
{
    const PlBase::SettingsLock settings = params_->lockSettings();
    Cam* c = cam();
    std::vector<CamRect>& list = c->roiList();
    if (!list.empty())
        c->bWriteRoiN(list.data(), uint32_t(list.size()), c->currentRoi());
    else
        c->bWriteRoi(c->currentRoi());
}

bool BaseImpl::regionToWrite()
{
    if ((modelFlags() & kOwnEngineMask) != 0)
        return false;
    // The region changes only under the lifecycle lock, which the callers hold.
    Cam* c = cam();
    return !c->roiList().empty() || !(c->currentRoi() == CamRect{});
}

void BaseImpl::runWorker(const char* tag, void (BaseImpl::*body)())
{
    const WorkerScope scope(this);
    if (!scope.entered())
        return;
    try {
        (this->*body)();
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: exception, %s", tag, e.what());
        grabState_ = -1;
        stopThread();
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", tag);
        grabState_ = -1;
        stopThread();
    }
}

// ---- stop ------------------------------------------------------------------------------

HRESULT BaseImpl::lifecycleRefused(const char* tag)
{
    if (closing()) {
        PHARNOX_TRACE("%s: unexpected, closing", tag);
        return E_UNEXPECTED;
    }
    if (params_ != nullptr && params_->holdsRebuildGate()) {
        PHARNOX_LOG_ERROR("%s: wrong thread, inside the rebuild gate", tag);
        return RPC_E_WRONG_THREAD;
    }
    PHARNOX_TRACE("%s: busy, a start or stop is under way", tag);
    return kBusy;
}

HRESULT BaseImpl::stop(uint8_t closeFlag)
{
    const CallingThread thread = callingThread();
    // A callback of this object's that stops it may not start it again.
    if (closeFlag == 0 && (thread.own() || thread.inCallback))
        tlsThread_.stopped = this;
    // Inside any callback, and inside the rebuild gate (which comes after
    // the lifecycle lock), the stop joins nothing.
    if (closeFlag == 0 && (inAnyCallback() || (params_ != nullptr && params_->holdsRebuildGate())))
        return stopElsewhere();
    // close (closeFlag 1) runs on an application thread and must stop even
    // though it has begun refusing other calls. A stop from outside every
    // callback returns once no callback of this object runs any more: it
    // waits for the stopper, then joins the threads itself.
    const LifecycleLock lock(*this, closeFlag != 0 ? For::Close : For::Capture);
    if (lock.owns_lock())
        return stopLocked(closeFlag);
    if (holdsLifecycle()) {
        // A call of this thread's that holds the lock (its deferred calls
        // run only once the lock has gone): capture ends now, and the
        // holder completes the stop as it lets go.
        stopThread();
        leavePendingStop();
        PHARNOX_TRACE("%s: pending, a start or stop is under way", "stop");
        return S_OK;
    }
    // close has begun: its own stop ends capture.
    PHARNOX_TRACE("%s: sfalse, a stop is under way", "stop");
    return S_FALSE;
}

HRESULT BaseImpl::stopElsewhere()
{
    // Capture ends now: no image reaches the application any more.
    if (started())
        stopThread();
    if (closing()) {
        // The close under way stops the rest.
        PHARNOX_TRACE("%s: sfalse, a stop is under way", "stop");
        return S_OK;
    }
    // The holder of the lifecycle lock (a start under way among them)
    // completes it as it lets go, through the stopper when it is inside a
    // callback itself.
    if (leavePendingStop()) {
        PHARNOX_TRACE("%s: pending, a start or stop is under way", "stop");
        return S_OK;
    }
    if (!started())
        return S_OK;
    leaveToStopper();
    PHARNOX_TRACE("%s: pending, completed off the callback's thread", "stop");
    return S_OK;
}

void BaseImpl::leaveToStopper()
{
    std::lock_guard<std::mutex> lock(stopperMutex_);
    if (stopperPending_) {
        // Once more, after the calls its stop deferred.
        stopperAgain_ = true;
        return;
    }
    // The last one has cleared its flag: at most its return is left.
    if (stopper_.joinable())
        stopper_.join();
    try {
        stopper_ = std::thread([this] { runStopper(); });
    } catch (const std::system_error& e) {
        // Capture has ended all the same; the application's next stop or
        // close completes it.
        PHARNOX_LOG_ERROR("%s: no thread for the stop, %s", "stop", e.what());
        return;
    }
    stopperPending_ = true;
}

void BaseImpl::runStopper()
{
    for (;;) {
        try {
            const LifecycleLock lock = lockLifecycle();
            if (lock.owns_lock())
                stopLocked(0);
        } catch (...) {
            PHARNOX_LOG_ERROR("%s: exception", "stop");
        }
        // The calls the stop deferred have run (as the lock went): a stop
        // from a callback left to this thread meanwhile (one of those calls
        // may have started capture again) is completed too.
        std::lock_guard<std::mutex> lock(stopperMutex_);
        if (std::exchange(stopperAgain_, false))
            continue;
        stopperPending_ = false;
        stopperCond_.notify_all();
        return;
    }
}

bool BaseImpl::stopsLeft()
{
    std::lock_guard<std::mutex> lock(stopperMutex_);
    return stopperPending_ && stopper_.get_id() != std::this_thread::get_id();
}

void BaseImpl::awaitStopsLeft()
{
    std::unique_lock<std::mutex> lock(stopperMutex_);
    if (stopper_.get_id() == std::this_thread::get_id())
        return;
    stopperCond_.wait(lock, [this] { return !stopperPending_; });
}

void BaseImpl::joinCaptureThread(ThreadHolder thread, const char* name)
{
    if (!thread)
        return;
    PHARNOX_LOG_VERBOSE("%s: begin to join %s thread", "stopStep", name);
    if (thread->get_id() == std::this_thread::get_id()) {
        // A stop or restart on a capture thread goes elsewhere before it
        // gets here; should one come, the thread ends its loop on its own.
        PHARNOX_LOG_ERROR("%s: %s thread, on itself", "stopStep", name);
        thread->detach();
        return;
    }
    thread->join();
    PHARNOX_LOG_VERBOSE("%s: finish to join %s thread", "stopStep", name);
}

void BaseImpl::joinStopper()
{
    std::thread stopper;
    {
        std::unique_lock<std::mutex> lock(stopperMutex_);
        stopperCond_.wait(lock, [this] { return !stopperPending_; });
        stopper = std::move(stopper_);
    }
    if (stopper.joinable())
        stopper.join();
}

HRESULT BaseImpl::stopLocked(uint8_t closeFlag)
{
    static constexpr char kTag[] = "stop";
    PHARNOX_TRACE("%s: <--", kTag);
    if (!isAccessory() && started_ != 0 && cam() != nullptr && params_ != nullptr) {
        lifecycleChangesCapture();
        testSeam(SeamPoint::StopLocked);
        if (closeFlag == 0)
            parkAfController();
        stopStep();
        cpu_policy_hold(false, uint32_t(modelFlags()), cfg() != nullptr ? cfg()->switches().cpulatency : 0);
        // The device's settings saved and its stream stopped, serialised with
        // the setters that change them (the capture threads are joined).
        const PlBase::SettingsLock settings = params_->lockSettings();
        saveSettingsToCfg();

        PHARNOX_TRACE("%s", "Fini");
        params_->withPipe([](auto* pipe) { PL_Stop(pipe); });
        // An EEPROM-backed store is written through the camera's own
        // EEPROM access, so its save reaches the device as well.
        if (dumpAtStop_ != 0 && cfg() != nullptr && cfg()->source() != 0)
            dumpCfg();

        PHARNOX_TRACE("%s: StopStream", kTag);
        StopStream();
        stopDevice();
        // A pause ends with the capture it paused, so that the next start
        // streams. Where the transport paused the device's stream, the
        // device would keep the pause across the stream's stop (and a
        // close): it is resumed there too.
        if (paused_.exchange(0) != 0)
            cam()->bPause(0);
        {
            std::lock_guard<std::mutex> lock(poolMutex_);
            PHARNOX_TRACE("%s: still front buffer, %u", kTag, uint32_t(stillBuffers_.size()));
            for (void* b : stillBuffers_)
                plat::alignedFree(b);
            PHARNOX_TRACE("%s: free back buffer, %u", kTag, uint32_t(freeFrames_.size()));
            PHARNOX_TRACE("%s: used back buffer, %u", kTag, uint32_t(readyFrames_.size()));
            PHARNOX_TRACE("%s: still back buffer, %u", kTag, uint32_t(stillFrames_.size()));
            for (auto* queue : {&freeFrames_, &readyFrames_, &stillFrames_}) {
                for (PullFrame& f : *queue) {
                    if (f.origin == 'B' || f.origin == 'S')
                        plat::alignedFree(f.data);
                }
                queue->clear();
            }
            stillBuffers_.clear();
        }
        {
            std::lock_guard<std::mutex> lock(stillMutex_);
            stillRequests_.clear();
            stillPending_ = 0;
        }
        started_ = 0;
        // Frame-sized buffers went back to the system as they were freed;
        // what the run's smaller allocations leave in the heap goes too, so
        // that start/stop cycles do not add to the process's memory.
        plat::releaseFreeHeapMemory();
    }
    PHARNOX_TRACE("%s: -->", kTag);
    return S_OK;
}

void BaseImpl::stopStep()
{
    static constexpr char kTag[] = "stopStep";
    PHARNOX_TRACE("%s: <--", kTag);
    lifecycleChangesCapture();
    Cam* c = cam();
    if (c != nullptr)
        c->bEng(nullptr, 0);
    engineBuffers_.clear();
    stopThread();

    joinCaptureThread(takeWorkerThread(grabThread_), "grab");
    joinCaptureThread(takeWorkerThread(pipelineThread_), "pipeline");
    joinCallbackThread();
    joinEventThread();

    if (pullMode())
        useCount_.Drain();
    reset_backbuffer();
    releaseRunBuffers();

    if (logWanted(kTraceMask)) {
        if (modelFlag(kFlagLevelStats)) {
            int32_t line = 0;
            IoControl(0, 13, 0, &line);
            if (line >= 0 && modelEntry() != nullptr && uint32_t(line) < modelEntry()->v2.iolines) {
                int32_t v = 0;
                IoControl(uint32_t(line), 67, 0, &v);
                IoControl(uint32_t(line), 69, 0, &v);
                IoControl(uint32_t(line), 71, 0, &v);
            }
        }
        LogPrintf("%s: evt image = %u, pull image ok = %u, evt still = %u, pull still ok = %u, pipeline = %u, "
                  "callback = %u, front(grab) overflow = %u, back(pipeline) overflow = %u",
                  kTag, imageEvents_, pullImageOk_, stillEvents_, pullStillOk_, pipelineCount_, callbackCount_,
                  frontOverflow(), backOverflow_);
        logTransportCounters();
    }
    PHARNOX_TRACE("%s: -->", kTag);
}

void BaseImpl::releaseRunBuffers()
{
    fini_frontbuffer();
    plat::alignedFree(unpackBuffer_);
    unpackBuffer_ = nullptr;
    unpackBytes_ = 0;
    // The output size may differ at the next run (format, size, binning).
    plat::alignedFree(pushBuffer_);
    pushBuffer_ = nullptr;
}

void BaseImpl::logTransportCounters()
{
    static constexpr char kTag[] = "stopStep";
    if (usb_ != nullptr) {
        LogPrintf("%s: grab ok = %u, retry = %u, err = %u, sequencegap = %u, directretry = %u, badpacket = %u", kTag,
                  grabOk_, grabRetry_, grabErr_, sequenceGap_, usbRetryCount(), usbBadPacketCount());
    } else if ((modelFlags() & kNetworkMask) != 0 && cam() != nullptr) {
        struct {
            uint64_t received, forwardLost, backwardLost;
            uint32_t total, discard, ack;
        } stat{};
        if (cam()->QueryByName("stat", &stat, int32_t(sizeof stat)) >= 0)
            LogPrintf("%s: eth recv = %llu, backwardlost = %llu, forwardlost = %llu, total = %u, discard = %u, "
                      "ack = %u",
                      kTag, (unsigned long long)stat.received, (unsigned long long)stat.backwardLost,
                      (unsigned long long)stat.forwardLost, stat.total, stat.discard, stat.ack);
    }
}

void BaseImpl::stopThread()
{
    PHARNOX_TRACE("%s", "stopThread");
    eventRunning_ = 0;
    grabRunning_ = 0;
    busy_ = 0;
    pipelineGate_.Stop();
    grabGate_.Stop();
    // Callbacks a restart holds back are given up: their threads end.
    callbacksInside_.captureStops();
    // A frame in the pipeline is abandoned: nothing of it would go out, and
    // a stop from a callback inside the pipeline returns to a frame whose
    // run has ended.
    setFrameStop(1);
    triggerCredit_ = 0;
    freeEvent().set();
    readyEvent().set();
    if (triggerEvent_)
        triggerEvent_->set();
    {
        std::lock_guard<std::mutex> lock(triggerMutex);
        triggerPending = -1;
    }
    triggerCond.notify_all();
    {
        // Taken so that a waiter that has just tested the gate is inside its wait.
        std::lock_guard<std::mutex> lock(poolMutex_);
    }
    poolCond_.notify_all();
    if (callbackEvent_)
        callbackEvent_->set();
    abortEvent_->set();
}

// ---- interrupts, pause, flush -----------------------------------------------------

uint8_t BaseImpl::interrupt_grab(uint8_t enter)
{
    static constexpr char kTag[] = "interrupt_grab";
    if (enter != 0)
        return parkGrab(nullptr) == Park::Ignored ? 0 : 1;
    if ((modelFlags() & kOwnEngineMask) != 0)
        return cam() != nullptr && cam()->bInterruptGrab(false, nullptr) ? 1 : 0;
    const ThreadHolder grab = workerThread(grabThread_);
    if (grab && grab->get_id() == std::this_thread::get_id()) {
        PHARNOX_TRACE("%s: ignore, wrong thread", kTag);
        return 0;
    }
    PHARNOX_TRACE("%s: leave", kTag);
    grabGate_.Resume();
    return 1;
}

BaseImpl::Park BaseImpl::parkGrab(const ParkWatch* watch)
{
    static constexpr char kTag[] = "interrupt_grab";
    // Parking waits for the grab thread, which may be inside a callback.
    lifecycleChangesCapture();
    if ((modelFlags() & kOwnEngineMask) != 0) {
        if (cam() != nullptr && cam()->bInterruptGrab(true, watch))
            return Park::Done;
        return watch != nullptr && watch->gaveUp() ? Park::GaveUp : Park::Ignored;
    }
    const ThreadHolder grab = workerThread(grabThread_);
    if (grab && grab->get_id() == std::this_thread::get_id()) {
        PHARNOX_TRACE("%s: ignore, wrong thread", kTag);
        return Park::Ignored;
    }
    PHARNOX_TRACE("%s: <--, enter", kTag);
    grabGate_.Pause();
    abortEvent_->set();
    freeEvent().set();
    if (triggerMode() && triggerEvent_)
        triggerEvent_->set();
    // Without a grab thread nobody would ever park.
    const bool parked = !grab || grabGate_.WaitPaused(watch);
    abortEvent_->reset();
    if (!parked) {
        // The grab thread is inside the application, which may wait for
        // the caller: it goes on.
        grabGate_.Resume();
        PHARNOX_TRACE("%s: -->, gave up, the grab thread is in a callback", kTag);
        return Park::GaveUp;
    }
    PHARNOX_TRACE("%s: -->, enter", kTag);
    return Park::Done;
}

void BaseImpl::interrupt_pipeline(uint8_t enter)
{
    static constexpr char kTag[] = "interrupt_pipeline";
    if (enter != 0) {
        parkPipeline(nullptr);
        return;
    }
    const ThreadHolder pipeline = workerThread(pipelineThread_);
    if (pipeline && pipeline->get_id() == std::this_thread::get_id()) {
        PHARNOX_TRACE("%s: ignore, wrong thread", kTag);
        return;
    }
    PHARNOX_TRACE("%s: leave", kTag);
    // A stop meanwhile keeps its request to abandon the frame.
    if (pipelineGate_.state() != CPause::kStopped)
        setFrameStop(0);
    pipelineGate_.Resume();
}

BaseImpl::Park BaseImpl::parkPipeline(const ParkWatch* watch)
{
    static constexpr char kTag[] = "interrupt_pipeline";
    const ThreadHolder pipeline = workerThread(pipelineThread_);
    if (pipeline && pipeline->get_id() == std::this_thread::get_id()) {
        PHARNOX_TRACE("%s: ignore, wrong thread", kTag);
        return Park::Ignored;
    }
    PHARNOX_TRACE("%s: <--, enter", kTag);
    // Parking waits for a callback on the pipeline thread to return.
    lifecycleChangesCapture();
    pipelineGate_.Pause();
    readyEvent().set();
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
    }
    poolCond_.notify_all();
    setFrameStop(1);
    if (pipeline && !pipelineGate_.WaitPaused(watch)) {
        // The pipeline thread is inside the application, which may wait
        // for the caller: it goes on with its frame.
        interrupt_pipeline(0);
        PHARNOX_TRACE("%s: -->, gave up, the pipeline thread is in a callback", kTag);
        return Park::GaveUp;
    }
    PHARNOX_TRACE("%s: -->, enter", kTag);
    return Park::Done;
}

BaseImpl::ParkFromCallback::ParkFromCallback(BaseImpl& owner)
    : watch_(owner.callbacksInside_, true,
             tlsThread_.owner == &owner && tlsThread_.parkable && tlsThread_.appCalls != 0 ? 1 : 0),
      active_(inAnyCallback())
{
}

BaseImpl::CaptureParked::CaptureParked(BaseImpl& owner) : owner_(owner)
{
    if (!inAnyCallback())
        return;
    // Every one of the camera's threads counts: none of them is this one,
    // as a restart refuses to run on them.
    const ParkWatch watch(owner.callbacksInside_, false, 0);
    if (owner.parkGrab(&watch) == Park::GaveUp) {
        refused_ = true;
    } else if (owner.parkPipeline(&watch) == Park::GaveUp) {
        owner.interrupt_grab(0);
        refused_ = true;
    } else if (!owner.callbacksInside_.holdBack()) {
        // The callback or event thread is inside one.
        owner.interrupt_pipeline(0);
        owner.interrupt_grab(0);
        refused_ = true;
    } else {
        parked_ = true;
    }
    if (refused_)
        PHARNOX_TRACE("%s: busy, a capture thread is in a callback", "restart");
}

BaseImpl::CaptureParked::~CaptureParked()
{
    if (!parked_)
        return;
    // Joined by now, unless the restart ended first.
    if (owner_.pipelineGate_.state() != CPause::kStopped) {
        owner_.interrupt_pipeline(0);
        owner_.interrupt_grab(0);
    }
    owner_.callbacksInside_.letGo();
}

void BaseImpl::setFrameStop(uint8_t on)
{
    // Only the pipelines' short lock: a stop sets it from any thread, under
    // whatever that thread holds.
    if (params_ != nullptr)
        pharnox::withPipe(params_->pipes(), [on](auto* pipe) { pipe->workers.StopRequest = on; });
}

HRESULT BaseImpl::pause(uint8_t flag)
{
    static constexpr char kTag[] = "pause";
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused(kTag);
    if (started_ == 0) {
        PHARNOX_TRACE("%s: unexpected, %d", kTag, int(flag));
        return E_UNEXPECTED;
    }
    const uint8_t now = paused_.load();
    if (!((flag == 1 && now == 0) || (flag == 0 && now == 1))) {
        PHARNOX_TRACE("%s: sfalse, %d", kTag, int(flag));
        return S_FALSE;
    }
    PHARNOX_TRACE("%s: %d", kTag, int(flag));
    int32_t idle = 0;
    if (!busy_.compare_exchange_strong(idle, 1))
        return kBusy;
    if (flag != 0 && parkGrab(ParkFromCallback(*this).watch()) == Park::GaveUp) {
        busy_ = 0;
        return kBusy;
    }
    paused_ = flag;
    lastReadTime_ = 0;
    lastFrameTime_ = 0;
    PlBase::sequence(params_, [&] { return cam()->bPause(flag); });
    if (flag != 0)
        interrupt_grab(0);
    busy_ = 0;
    return S_OK;
}

HRESULT BaseImpl::Flush()
{
    return flush(3);
}

HRESULT BaseImpl::flush(uint32_t flags)
{
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused("flush");
    return flushLocked(flags);
}

HRESULT BaseImpl::flushLocked(uint32_t flags)
{
    static constexpr char kTag[] = "flush";
    if (started_ == 0)
        return 0;
    PHARNOX_LOG_VERBOSE("%s: %d", kTag, int(flags));
    uint32_t front = 0, back = 0;
    if (pullMode()) {
        int32_t idle = 0;
        if (!busy_.compare_exchange_strong(idle, 1))
            return kBusy;
        const ParkFromCallback fromCallback(*this);
        if (parkGrab(fromCallback.watch()) == Park::GaveUp) {
            busy_ = 0;
            return kBusy;
        }
        if (parkPipeline(fromCallback.watch()) == Park::GaveUp) {
            interrupt_grab(0);
            busy_ = 0;
            return kBusy;
        }
        if ((flags & 2) != 0) {
            while (FrontBuffer* node = PopReady()) {
                PushFree(node);
                ++front;
            }
        }
        if ((flags & 1) != 0 && modelFlag(kFlagFrameMemory)) {
            PHARNOX_TRACE("%s: ddrflush", kTag);
            PlBase::sequence(params_, [&] { return cam()->bFlush(); });
        }
        if ((flags & 2) != 0) {
            std::lock_guard<std::mutex> lock(poolMutex_);
            while (!readyFrames_.empty()) {
                PullFrame f = readyFrames_.front();
                readyFrames_.pop_front();
                if (f.frontBuffer != nullptr) {
                    PushFree(f.frontBuffer);
                    f.frontBuffer = nullptr;
                }
                freeFrames_.push_back(f);
                ++back;
            }
        }
        interrupt_pipeline(0);
        interrupt_grab(0);
        busy_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
    }
    poolCond_.notify_one();
    PHARNOX_LOG_VERBOSE("%s: front = %u, back = %u", kTag, front, back);
    return HRESULT(front + back);
}

HRESULT BaseImpl::SetDdrRealtime()
{
    if (!modelFlag(kFlagFrameMemory))
        return E_NOTIMPL;
    const PlBase::SettingsLock settings = params_->lockSettings();
    const int32_t rt = params_->realTime_.load();
    const bool realtime = params_->ddrDepth_ == 1 || (!triggerMode() && (rt == 1 || rt == -1));
    PHARNOX_TRACE("%s: %d", "SetDdrRealtime", realtime ? 1 : 0);
    cam()->setRealTimeFlag(realtime ? 1 : 0);
    return cam()->bSetRealTime(realtime ? 1 : 0);
}

}  // namespace pharnox
