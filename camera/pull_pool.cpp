// BaseImpl: the pull-mode pool of PullFrame records. The pipeline thread
// takes a free record, fills it and queues it as ready (or as a still); a
// pull gives it back. The pool is filled once per start and reset at stop.
//
// Lock order: poolMutex_ before the front queue's mutex (a record holding a
// FrontBuffer gives it back under poolMutex_).
#include <chrono>

#include "camera/base_impl.h"
#include "camera/pull_format.h"
#include "params/pl_base.h"
#include "pipeline/pl_types.h"
#include "platform/aligned_buffer.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// pop_backbuffer re-checks its gate at this period even if a stop's wake-up
// reached the condition before the pipeline thread waited on it.
constexpr std::chrono::milliseconds kPoolRecheck{50};

// A record back in the free list keeps only its own buffer.
PullFrame freeRecord(const PullFrame& used)
{
    PullFrame r;
    r.data = used.data;
    r.origin = 'B';
    return r;
}

}  // namespace

uint32_t BaseImpl::BackBufferSize()
{
    const uint32_t bits = outFormatBits(params_ != nullptr ? params_->outputFormat_ : kOutRgb24);
    uint64_t w = 0, h = 0;
    if (cam() != nullptr) {
        // The binned size the frame path delivers at most; its quotients are
        // already even, and an odd size at factor 1 is kept whole so that
        // no image the pipeline writes can be larger than the buffer.
        w = cam()->binnedWidth();
        h = cam()->binnedHeight();
    }
    // Room for the image turned by 90 or 270 degrees as well.
    const uint64_t upright = paddedRowBytes(w, bits) * h;
    const uint64_t turned = paddedRowBytes(h, bits) * w;
    const uint64_t size = upright > turned ? upright : turned;
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

void BaseImpl::init_backbuffer()
{
    if (!pullMode())
        return;
    const bool raw = rawOutput();
    const uint32_t size = raw ? 0 : BackBufferSize();
    const uint32_t num = raw ? uint32_t(count()) : backEnd();
    uint32_t freeCount = 0;
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        backBufferBytes_ = size;
        for (uint32_t i = 0; i < num; ++i) {
            PullFrame r;
            r.origin = 'B';
            if (size != 0) {
                // The pipeline leaves the fourth sample of a 32-bit pixel
                // unwritten: a zeroed block, so that a pulled image never
                // carries what the memory held before. A frame-sized block
                // is fresh pages from the system, zero without a touch: the
                // start does not wait for the memory the pipeline writes.
                r.data = static_cast<uint8_t*>(plat::alignedAllocZeroed(size));
                if (r.data == nullptr) {
                    PHARNOX_TRACE("%s: out of memory, i = %u, size = %u", "init_backbuffer", i, size);
                    break;
                }
            }
            freeFrames_.push_back(r);
        }
        freeCount = uint32_t(freeFrames_.size());
    }
    // The pipeline thread runs already and may be waiting for a record.
    poolCond_.notify_all();
    PHARNOX_TRACE("%s: num = %u, backend = %d, size = %u, free = %u", "init_backbuffer", num, int(backEnd()), size,
                  freeCount);
}

void BaseImpl::reset_backbuffer()
{
    PHARNOX_TRACE("%s", "reset_backbuffer");
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        for (const PullFrame& r : readyFrames_) {
            if (r.frontBuffer != nullptr)
                PushFree(r.frontBuffer);
            freeFrames_.push_back(freeRecord(r));
        }
        readyFrames_.clear();
        for (const PullFrame& r : stillFrames_) {
            if (r.frontBuffer != nullptr)
                PushFree(r.frontBuffer);
            if (r.origin == 'S')
                plat::alignedFree(r.data);
            else if (r.origin == 'B')
                freeFrames_.push_back(freeRecord(r));
        }
        stillFrames_.clear();
        PHARNOX_TRACE("%s: backend = %d, free = %u", "reset_backbuffer", int(backEnd()),
                      uint32_t(freeFrames_.size()));
    }
    poolCond_.notify_one();
}

bool BaseImpl::pop_backbuffer(PullFrame* out, bool yieldToStill)
{
    bool got = false;
    uint32_t before = 0, after = 0;
    std::unique_lock<std::mutex> lock(poolMutex_);
    before = backOverflow_;
    for (;;) {
        lock.unlock();
        const bool running = pipelineGate_.pass();
        // An application that only snaps never frees a live record: its
        // still must not wait behind them.
        bool stillWaits = false;
        if (yieldToStill) {
            std::lock_guard<std::mutex> still(stillMutex_);
            stillWaits = stillPending_ != 0;
        }
        lock.lock();
        if (!running || stillWaits)
            break;
        if (!freeFrames_.empty()) {
            *out = freeFrames_.back();
            freeFrames_.pop_back();
            setBackOverflowLogged(false);
            got = true;
            break;
        }
        // One count per run without a free record.
        if (!backOverflowLogged()) {
            setBackOverflowLogged(true);
            ++backOverflow_;
        }
        poolCond_.wait_for(lock, kPoolRecheck,
                           [&] { return !freeFrames_.empty() || pipelineGate_.state() != CPause::kRunning; });
    }
    after = backOverflow_;
    lock.unlock();
    if (after != before)
        PHARNOX_TRACE("%s: back buffer overflow, %u", "pop_backbuffer", after);
    return got;
}

void BaseImpl::push_backbuffer(const PullFrame& frame, bool dropOlder)
{
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (dropOlder) {
            for (const PullFrame& r : readyFrames_) {
                if (r.frontBuffer != nullptr)
                    PushFree(r.frontBuffer);
                freeFrames_.push_back(freeRecord(r));
                freed = true;
            }
            readyFrames_.clear();
        }
        readyFrames_.push_back(frame);
    }
    if (freed)
        poolCond_.notify_one();
}

void BaseImpl::PushStillFrame(uint8_t* buffer, FrontBuffer* node, const FrameInfo& info, uint8_t format,
                              uint8_t origin, uint8_t raw)
{
    PullFrame r;
    if (node != nullptr && (rawOutput() || raw != 0))
        r.frontBuffer = node;
    else
        r.data = buffer;
    r.info = info;
    r.pixelFormat = format;
    r.origin = origin;
    r.raw = raw;
    std::lock_guard<std::mutex> lock(poolMutex_);
    stillFrames_.push_back(r);
}

void BaseImpl::PushStillBuffer(void* buffer)
{
    if (buffer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(poolMutex_);
    stillBuffers_.push_front(buffer);
}

HRESULT BaseImpl::CheckBits(int32_t& bits)
{
    const uint32_t k = params_ != nullptr ? params_->outputFormat_ : kOutRgb24;
    if (bits == 0) {
        if (k >= OutFormatBits.size()) {
            PHARNOX_TRACE("%s: invalidarg, e = %u", "CheckBits", k);
            return E_INVALIDARG;
        }
        bits = OutFormatBits[k];
        return S_OK;
    }
    switch (bits) {
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64:
        break;
    default:
        PHARNOX_TRACE("%s: invalidarg, bits = %d", "CheckBits", bits);
        return E_INVALIDARG;
    }
    if (!pullBitsAllowed(k, uint32_t(bits))) {
        PHARNOX_TRACE("%s: invalidarg, e = %u, bits = %d", "CheckBits", k, bits);
        return E_INVALIDARG;
    }
    return S_OK;
}

uint32_t BaseImpl::backOverflow()
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    return backOverflow_;
}

}  // namespace pharnox
