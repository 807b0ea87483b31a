// The GenTL stream engine: start, event thread, frame hand-off and stop.
#include "genicam/cti_eng.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "camera/base_impl.h"
#include "genicam/cti_mngr.h"
#include "params/frame_log.h"
#include "platform/aligned_buffer.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

constexpr uint64_t kEventWaitMs = 20;
// Room beyond one event wait for a thread that is busy or not scheduled at
// once before a stop takes its wait for one the producer does not end.
constexpr uint64_t kStopMarginMs = 500;
constexpr uint32_t kCameraGone = 0x81;
constexpr size_t kStreamIdBytes = 256;

}  // namespace

bool CtiEngHost::onframe(FrontBuffer* node)
{
    const uint32_t n = received_.fetch_add(1, std::memory_order_relaxed) + 1;
    const EngineCallbacks& cb = callbacks();
    bool taken = false;
    cb.handOver([&] {
        if (cb.get_front(node) != node)
            return;
        taken = true;
        if (logWanted(kVerboseMask))
            logFrameLine("onframe", n, node->info);
        OnRawFrame(node);
        cb.OnFrame(node, true);
    });
    if (!taken)
        PHARNOX_TRACE("%s: refused, %u", "onframe", n);
    return taken;
}

const char* CtiEng::id() const
{
    return cam_ ? cam_->id().c_str() : "";
}

CtiEng::CtiEng(std::shared_ptr<CtiCam> cam, CtiEngHost& host, FrontBuffer* nodes, uint32_t count)
    : api_(host.api()), host_(host), cam_(std::move(cam)),
      module_(cam_ ? cam_->module().shared_from_this() : nullptr)
{
    PHARNOX_TRACE("%s: id = %s", "CtiEng", id());
    status_ = start(nodes, count);
}

void CtiEng::run()
{
    if (status_ < 0 || thread_)
        return;
    startThread([this] {
        try {
            loop();
        } catch (...) {
            PHARNOX_LOG_ERROR("%s: exception", "loop");
        }
        finish();
    });
}

HRESULT CtiEng::start(FrontBuffer* nodes, uint32_t count)
{
    static constexpr char kTag[] = "CtiEng";
    void* dev = host_.deviceHandle();
    char streamId[kStreamIdBytes] = {};
    size_t size = sizeof streamId;
    int32_t err = api_.DevGetDataStreamID(dev, 0, streamId, &size);
    if (err < 0) {
        PHARNOX_TRACE("%s: DevGetDataStreamID, err = %d, id = %s", kTag, err, id());
        return GcErrToHr(err);
    }
    if ((err = api_.DevOpenDataStream(dev, producerText(streamId, sizeof streamId, size).c_str(), &ds_)) < 0) {
        ds_ = nullptr;
        PHARNOX_TRACE("%s: DevOpenDataStream, err = %d, id = %s", kTag, err, id());
        return GcErrToHr(err);
    }
    if ((err = api_.GCRegisterEvent(ds_, EVENT_NEW_BUFFER, &event_)) < 0) {
        event_ = nullptr;
        PHARNOX_TRACE("%s: GCRegisterEvent, err = %d, id = %s", kTag, err, id());
        return GcErrToHr(err);
    }
    if (cam_ && cam_->module().vendor().matrox && count > 0) {
        uint64_t payload = 0;
        size = sizeof payload;
        INFO_DATATYPE type = INFO_DATATYPE_UINT64;
        err = api_.DSGetInfo(ds_, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
        if (err < 0 || payload > nodes[0].size) {
            PHARNOX_TRACE("%s: DSGetInfo, err = %d, id = %s, ibuf = %lld, buffer = %lld", kTag, err, id(),
                          (long long)nodes[0].size, (long long)payload);
            // The producer would write past the records' buffers.
            return err < 0 ? GcErrToHr(err) : E_INVALIDARG;
        }
    }
    // A buffer the producer does not hold queued would leave a stream that
    // only times out: each failure fails the start. The buffers lent so far
    // go back when the data stream closes.
    for (uint32_t i = 0; i < count; ++i) {
        FrontBuffer& node = nodes[i];
        void* buffer = nullptr;
        if ((err = api_.DSAnnounceBuffer(ds_, node.buffer, node.size, &node, &buffer)) < 0) {
            PHARNOX_TRACE("%s: DSAnnounceBuffer, err = %d, id = %s", kTag, err, id());
            return GcErrToHr(err);
        }
        if (buffer == nullptr) {
            PHARNOX_TRACE("%s: DSAnnounceBuffer, no handle, id = %s", kTag, id());
            return E_FAIL;
        }
        if ((err = api_.DSQueueBuffer(ds_, buffer)) < 0) {
            PHARNOX_TRACE("%s: DSQueueBuffer, err = %d, id = %s", kTag, err, id());
            return GcErrToHr(err);
        }
        node.tlBuffer = buffer;
        lent_.push_back({buffer, &node, node.buffer});
    }
    std::sort(lent_.begin(), lent_.end(),
              [](const Lent& a, const Lent& b) { return std::less<>()(a.handle, b.handle); });
    if ((err = api_.DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) < 0) {
        PHARNOX_TRACE("%s: DSStartAcquisition, err = %d, id = %s", kTag, err, id());
        return GcErrToHr(err);
    }
    return S_OK;
}

const CtiEng::Lent* CtiEng::lent(void* handle) const
{
    const auto it = std::lower_bound(lent_.begin(), lent_.end(), handle,
                                     [](const Lent& l, void* h) { return std::less<>()(l.handle, h); });
    return it != lent_.end() && it->handle == handle ? &*it : nullptr;
}

bool CtiEng::incomplete(void* buffer) const
{
    if (api_.DSGetBufferInfo == nullptr)
        return false;
    bool8_t flag = 0;
    size_t size = sizeof flag;
    INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
    return api_.DSGetBufferInfo(ds_, buffer, BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &size) >= 0 && flag != 0;
}

void CtiEng::requeue(void* handle)
{
    dropped_.fetch_add(1, std::memory_order_relaxed);
    const int32_t err = api_.DSQueueBuffer(ds_, handle);
    if (err < 0)
        PHARNOX_TRACE("%s: DSQueueBuffer, err = %d, id = %s", "loop", err, id());
}

void CtiEng::onEvent(const EVENT_NEW_BUFFER_DATA& data, size_t size)
{
    // The producer's word is checked before a record is touched: only a
    // buffer lent to it is ours, and only under the record it was lent with.
    const Lent* l = lent(data.BufferHandle);
    if (l == nullptr) {
        const uint32_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
        PHARNOX_TRACE("%s: foreign buffer, %p, private = %p, size = %u, dropped = %u", "loop", data.BufferHandle,
                      data.pUserPointer, unsigned(size), n);
        return;
    }
    // Ours, but described otherwise than it was lent: not delivered, and
    // back to the producer, so that the stream keeps every buffer.
    if (size != sizeof data || data.pUserPointer != l->node) {
        PHARNOX_TRACE("%s: mismatched buffer, %p, private = %p, size = %u, requeued", "loop", data.BufferHandle,
                      data.pUserPointer, unsigned(size));
        requeue(l->handle);
        return;
    }
    if (incomplete(l->handle)) {
        PHARNOX_LOG_VERBOSE("%s: incomplete, %p", "loop", data.pUserPointer);
        requeue(l->handle);
        return;
    }
    if (!host_.onframe(l->node)) {
        const uint32_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
        PHARNOX_TRACE("%s: refused buffer, %p, dropped = %u", "loop", data.pUserPointer, n);
    }
}

bool CtiEng::enterProducer()
{
    std::lock_guard lock(stateMutex_);
    if (pause_.state() == CPause::kStopped)
        return false;
    inProducer_ = true;
    return true;
}

bool CtiEng::leaveProducer()
{
    {
        std::lock_guard lock(stateMutex_);
        inProducer_ = false;
        // Back from a producer that held it past a stop: the camera object
        // may be gone.
        if (leftBehind_)
            return false;
    }
    // A stop deciding whether to leave the thread behind looks again.
    endCond_.notify_all();
    return true;
}

void CtiEng::loop()
{
    PHARNOX_TRACE("%s: <--", "loop");
    while (pause_.pass()) {
        if (const int32_t priority = priority_.exchange(-1); priority >= 0)
            BaseImpl::ApplyThreadPriority(priority);
        if (!enterProducer())
            break;
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const int32_t err = api_.EventGetData(event_, &data, &size, kEventWaitMs);
        if (!leaveProducer())
            break;
        if (err == GC_ERR_TIMEOUT)
            continue;
        // A wait ended by the stop (its EventKill, or the producer ending
        // its waits as the stream stops) is no lost camera.
        if (err == GC_ERR_ABORT && pause_.state() == CPause::kStopped)
            break;
        if (err != 0) {
            PHARNOX_TRACE("%s: EventGetData, err = %d, id = %s", "loop", err, id());
            // No lock of ours is held: the application may stop capture
            // from this event, and a stop elsewhere waits only for its
            // callback to return.
            host_.callbacks().handOver([this] { host_.bEvtCallback(kCameraGone, 0, nullptr); });
            break;
        }
        onEvent(data, size);
    }
    PHARNOX_TRACE("%s: -->", "loop");
}

bool CtiEng::StopThread()
{
    if (!thread_ || !thread_->joinable())
        return true;
    pause_.Stop();
    // Never joined from the thread itself (a stop made from within one of
    // its hand-overs is finished on another thread): it leaves its loop
    // once back.
    if (onOwnThread())
        return true;
    const auto begin = std::chrono::steady_clock::now();
    const auto killAt = begin + std::chrono::milliseconds(kEventWaitMs + kStopMarginMs);
    const auto leaveAt = begin + std::chrono::milliseconds(kCtiThreadWaitMs);
    std::unique_lock lock(stateMutex_);
    bool killed = false;
    // A thread in the camera object or the application (a hand-over) is
    // waited for as any capture thread is; only one still inside the
    // producer's wait is ended with EventKill, and left behind at the end.
    for (;;) {
        if (ended_)
            break;
        if (!inProducer_) {
            endCond_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!killed && now >= killAt) {
            killed = true;
            if (api_.EventKill != nullptr) {
                // A producer that does not end its wait at the time-out.
                lock.unlock();
                const int32_t err = api_.EventKill(event_);
                PHARNOX_TRACE("%s: EventKill, err = %d, id = %s", "StopThread", err, id());
                lock.lock();
            }
            continue;
        }
        if (now >= leaveAt) {
            leaveBehind(lock);
            return false;
        }
        endCond_.wait_until(lock, killed ? leaveAt : killAt);
    }
    lock.unlock();
    thread_->join();
    return true;
}

void CtiEng::leaveBehind(std::unique_lock<std::mutex>& lock)
{
    leftBehind_ = true;
    // The thread keeps what it may still touch until it is back.
    self_ = shared_from_this();
    // The producer may still fill them.
    const EngineCallbacks& cb = host_.callbacks();
    for (const Lent& l : lent_) {
        if (cb.KeepBuffer) {
            cb.KeepBuffer(l.node);
            kept_.push_back(l.memory);
        }
    }
    lock.unlock();
    thread_->detach();
    PHARNOX_LOG_ERROR("%s: the event thread has not come back from the producer for %lld ms, left behind "
                      "with its stream, id = %s",
                      "StopThread", (long long)kCtiThreadWaitMs, id());
}

bool CtiEng::leftInProducer() const
{
    std::lock_guard lock(stateMutex_);
    return leftBehind_ && !ended_;
}

bool CtiEng::atThreadEnd(std::function<void()> fn)
{
    std::lock_guard lock(stateMutex_);
    if (!leftBehind_ || atEndTaken_)
        return false;
    atEnd_ = std::move(fn);
    return true;
}

void CtiEng::finish()
{
    bool leftBehind;
    {
        std::lock_guard lock(stateMutex_);
        leftBehind = leftBehind_;
    }
    if (leftBehind) {
        PHARNOX_TRACE("%s: back from the producer, closing the stream left behind, id = %s", "loop", id());
        closeStream();
        // From here the owner closes its device itself.
        std::function<void()> atEnd;
        {
            std::lock_guard lock(stateMutex_);
            atEndTaken_ = true;
            atEnd = std::move(atEnd_);
        }
        if (atEnd)
            atEnd();
    }
    std::shared_ptr<CtiEng> self;
    {
        std::lock_guard lock(stateMutex_);
        ended_ = true;
        self = std::move(self_);
    }
    endCond_.notify_all();
    // The thread's last touch of the engine: left behind, it may hold the
    // last reference, and the engine goes here.
}

void CtiEng::closeStream()
{
    if (ds_ == nullptr || streamClosed_)
        return;
    streamClosed_ = true;
    api_.DSStopAcquisition(ds_, ACQ_STOP_FLAGS_KILL);
    if (event_ != nullptr)
        api_.GCUnregisterEvent(ds_, EVENT_NEW_BUFFER);
    api_.DSClose(ds_);
}

void CtiEng::SetPriority(int32_t priority)
{
    if (thread_ && priority >= 0)
        priority_.store(priority);
}

CtiEng::~CtiEng()
{
    PHARNOX_TRACE("%s: id = %s", "~CtiEng", id());
    if (thread_) {
        pause_.Stop();
        JoinThread(thread_);
    }
    closeStream();
    for (uint8_t* memory : kept_)
        plat::alignedFree(memory);
}

}  // namespace pharnox
