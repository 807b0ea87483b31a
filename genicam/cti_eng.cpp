// The GenTL stream engine: start, event thread, frame hand-off and stop.
#include "genicam/cti_eng.h"

#include <algorithm>
#include <cstring>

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
    for (uint32_t i = 0; i < count; ++i) {
        FrontBuffer& node = nodes[i];
        void* buffer = nullptr;
        if ((err = api_.DSAnnounceBuffer(ds_, node.buffer, node.size, &node, &buffer)) < 0) {
            PHARNOX_TRACE("%s: DSAnnounceBuffer, err = %d, id = %s", kTag, err, id());
            return GcErrToHr(err);
        }
        api_.DSQueueBuffer(ds_, buffer);
        node.tlBuffer = buffer;
        lent_.push_back(&node);
    }
    std::sort(lent_.begin(), lent_.end());
    if ((err = api_.DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) < 0) {
        PHARNOX_TRACE("%s: DSStartAcquisition, err = %d, id = %s", kTag, err, id());
        return GcErrToHr(err);
    }
    return S_OK;
}

FrontBuffer* CtiEng::lentRecord(const EVENT_NEW_BUFFER_DATA& data) const
{
    auto* node = static_cast<FrontBuffer*>(data.pUserPointer);
    if (!std::binary_search(lent_.begin(), lent_.end(), node))
        return nullptr;
    return node->tlBuffer == data.BufferHandle ? node : nullptr;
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
        // The producer's word is checked before a record is touched: only a
        // record lent to it, under the handle it was lent with, is ours.
        FrontBuffer* node = size == sizeof data ? lentRecord(data) : nullptr;
        if (node == nullptr) {
            const uint32_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
            PHARNOX_TRACE("%s: foreign buffer, %p, size = %u, dropped = %u", "loop", data.pUserPointer,
                          unsigned(size), n);
            continue;
        }
        if (incomplete(data.BufferHandle)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            PHARNOX_LOG_VERBOSE("%s: incomplete, %p", "loop", data.pUserPointer);
            api_.DSQueueBuffer(ds_, data.BufferHandle);
            continue;
        }
        if (!host_.onframe(node)) {
            const uint32_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
            PHARNOX_TRACE("%s: refused buffer, %p, dropped = %u", "loop", data.pUserPointer, n);
        }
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
