// The GenTL stream engine: start, event thread, frame hand-off and stop.
#include "genicam/cti_eng.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "camera/base_impl.h"
#include "genicam/cti_mngr.h"
#include "params/frame_log.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

constexpr uint64_t kEventWaitMs = 20;
constexpr uint32_t kCameraGone = 0x81;
constexpr size_t kStreamIdBytes = 256;

}  // namespace

bool CtiEngHost::onframe(FrontBuffer* node)
{
    const uint32_t n = received_.fetch_add(1, std::memory_order_relaxed) + 1;
    const EngineCallbacks& cb = callbacks();
    if (cb.get_front(node) != node) {
        PHARNOX_TRACE("%s: refused, %u", "onframe", n);
        return false;
    }
    if (logWanted(kVerboseMask))
        logFrameLine("onframe", n, node->info);
    OnRawFrame(node);
    cb.OnFrame(node, true);
    return true;
}

const char* CtiEng::id() const
{
    return cam_ ? cam_->id().c_str() : "";
}

CtiEng::CtiEng(std::shared_ptr<CtiCam> cam, CtiEngHost& host, FrontBuffer* nodes, uint32_t count)
    : api_(host.api()), host_(host), cam_(std::move(cam))
{
    PHARNOX_TRACE("%s: id = %s", "CtiEng", id());
    status_ = start(nodes, count);
}

void CtiEng::run()
{
    if (status_ < 0 || thread_)
        return;
    thread_ = std::make_shared<std::thread>([this] {
        try {
            loop();
        } catch (...) {
            PHARNOX_LOG_ERROR("%s: exception", "loop");
        }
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

void CtiEng::loop()
{
    PHARNOX_TRACE("%s: <--", "loop");
    while (pause_.pass()) {
        if (const int32_t priority = priority_.exchange(-1); priority >= 0)
            BaseImpl::ApplyThreadPriority(priority);
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const int32_t err = api_.EventGetData(event_, &data, &size, kEventWaitMs);
        if (err == GC_ERR_TIMEOUT)
            continue;
        if (err != 0) {
            PHARNOX_TRACE("%s: EventGetData, err = %d, id = %s", "loop", err, id());
            host_.bEvtCallback(kCameraGone, 0, nullptr);
            break;
        }
        onEvent(data, size);
    }
    PHARNOX_TRACE("%s: -->", "loop");
}

void CtiEng::StopThread()
{
    if (!thread_ || !thread_->joinable() || thread_->get_id() == std::this_thread::get_id())
        return;
    pause_.Stop();
    thread_->join();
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
    if (ds_ != nullptr) {
        api_.DSStopAcquisition(ds_, ACQ_STOP_FLAGS_KILL);
        if (event_ != nullptr)
            api_.GCUnregisterEvent(ds_, EVENT_NEW_BUFFER);
        api_.DSClose(ds_);
    }
}

}  // namespace pharnox
