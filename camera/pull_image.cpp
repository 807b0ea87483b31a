// BaseImpl: the pull calls. An application thread takes the oldest ready
// image (live or still), copies it into its buffer in the bit depth and row
// pitch it asks for, and gives the record back to the pool; with a wait it
// retries every millisecond until an image is there or the time is up.
//
// Any number of application threads may pull at once; the pipeline thread
// fills the queues meanwhile. useCount_ lets stopStep wait for a pull that is
// copying before the pool is reset; a close waits for every waiting pull to
// leave (calls_) before the object goes.
#include <cstring>

#include "camera/base_impl.h"
#include "camera/pull_format.h"
#include "camera/test_seam.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "pipeline/pl_types.h"
#include "platform/clock.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

const char* pullTag(bool still)
{
    return still ? "pull_stillimage" : "pull_image";
}

}  // namespace

HRESULT BaseImpl::pull_image(void* buffer, int32_t still, int32_t bits, int32_t rowPitch, FrameInfo* info,
                             uint32_t waitMs)
{
    return pullWait(still != 0, waitMs, buffer, bits, rowPitch, info);
}

HRESULT BaseImpl::pull_stillimage(void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs)
{
    return pullWait(true, waitMs, buffer, bits, rowPitch, info);
}

HRESULT BaseImpl::pullWait(bool still, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch,
                           FrameInfo* info)
{
    if (waitMs == 0)
        return pullOnce(still, buffer, bits, rowPitch, info, true);
    const int64_t begin = plat::steadyMs64();
    for (;;) {
        const HRESULT hr = pullOnce(still, buffer, bits, rowPitch, info, false);
        if (hr != E_PENDING)
            return hr;
        if (plat::steadyMs64() - begin >= int64_t(waitMs))
            break;
        testSeam(SeamPoint::PullRetry);
        // The stop inside a close ends the capture, so the next attempt
        // answers E_UNEXPECTED; this only saves the sleep.
        if (closing())
            return E_UNEXPECTED;
        plat::sleepMs(1);
    }
    PHARNOX_TRACE("%s: timeout, %u", pullTag(still), waitMs);
    return RPC_E_TIMEOUT;
}

HRESULT BaseImpl::pullOnce(bool still, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, bool log)
{
    const char* tag = pullTag(still);
    // A device the transport reported gone sends nothing more: waiting for
    // it would only end in a time-out.
    if (grabRunning_.load() == 0 || eventRunning_.load() == 0 || deviceLost_.load()) {
        PHARNOX_LOG_ERROR("%s: unexpected", tag);
        return E_UNEXPECTED;
    }
    std::deque<PullFrame>& queue = still ? stillFrames_ : readyFrames_;
    if (buffer == nullptr)
        return peekbuffer(queue, info, log);

    HRESULT hr = E_UNEXPECTED;
    uint32_t ok = 0;
    {
        UseCountScope use(useCount_);
        if (use.entered()) {
            PullFrame r;
            bool taken = false;
            hr = pullbuffer(queue, &r, &taken, buffer, bits, rowPitch, info, log);
            if (taken) {
                if (r.frontBuffer != nullptr)
                    PushFree(r.frontBuffer);
                bool toPool = false;
                if (still && r.origin == 'S') {
                    PushStillBuffer(r.data);
                } else if (!still || r.origin == 'B') {
                    toPool = true;
                }
                {
                    std::lock_guard<std::mutex> lock(poolMutex_);
                    if (toPool) {
                        PullFrame back;
                        back.data = r.data;
                        back.origin = 'B';
                        freeFrames_.push_back(back);
                    }
                    ok = still ? ++pullStillOk_ : ++pullImageOk_;
                }
                if (toPool)
                    poolCond_.notify_one();
            }
        }
    }

    if (SUCCEEDED(hr)) {
        if (still)
            PHARNOX_LOG_VERBOSE("%s: hr = 0x%08x, ok = %u", tag, unsigned(hr), ok);
        else if (info != nullptr && (info->flag & kFrameInfoSeq) != 0)
            PHARNOX_LOG_VERBOSE("%s: ok = %u, seq = %u, ts = %llu", tag, ok, info->seq,
                                static_cast<unsigned long long>(info->ts));
        else
            PHARNOX_LOG_VERBOSE("%s: ok = %u", tag, ok);
    } else if (log || hr != E_PENDING) {
        PHARNOX_TRACE("%s: failed, 0x%08x", tag, unsigned(hr));
    }
    return hr;
}

HRESULT BaseImpl::peekbuffer(std::deque<PullFrame>& queue, FrameInfo* info, bool log)
{
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (!queue.empty()) {
            if (info != nullptr)
                *info = queue.front().info;
            return S_OK;
        }
    }
    if (log)
        PHARNOX_TRACE("%s: pending", pullTag(&queue == &stillFrames_));
    return E_PENDING;
}

HRESULT BaseImpl::pullbuffer(std::deque<PullFrame>& queue, PullFrame* out, bool* taken, void* buffer, int32_t bits,
                             int32_t rowPitch, FrameInfo* info, bool log)
{
    const bool still = &queue == &stillFrames_;
    const char* tag = pullTag(still);
    const bool rawOut = rawOutput();
    *taken = false;
    if (!still && !rawOut) {
        const HRESULT hr = CheckBits(bits);
        if (FAILED(hr))
            return hr;
    }

    const uint32_t format = params_ != nullptr ? params_->outputFormat_ : kOutRgb24;
    bool rawCopy = false;
    uint64_t pitch = 0, rowBytes = 0;
    const uint8_t* src = nullptr;
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (queue.empty()) {
            if (log)
                PHARNOX_TRACE("%s: pending", tag);
            return E_PENDING;
        }
        const PullFrame& head = queue.front();
        const uint32_t w = head.info.width, h = head.info.height;
        if ((head.data == nullptr && head.frontBuffer == nullptr) || w == 0 || h == 0) {
            // Nothing to copy: the record goes back to the pool.
            *out = head;
            queue.pop_front();
            *taken = true;
            return E_PENDING;
        }
        // Every argument is checked while the image is still queued, so a
        // bad one costs the application nothing but the call.
        rawCopy = rawOut || head.raw != 0;
        if (still && !rawCopy) {
            const HRESULT hr = CheckBits(bits);
            if (FAILED(hr))
                return hr;
        }
        if (rawCopy) {
            const FrontBuffer* node = head.frontBuffer;
            src = node != nullptr ? node->data : head.data;
            // A frame record knows the format of the data it holds; a still
            // taken from the stream carries no format of its own.
            const uint8_t pixelFormat = node != nullptr ? node->pixelFormat : head.pixelFormat;
            const uint32_t bytes = pixelFormat < kPixelFormatCount ? FormatPixelBytes[pixelFormat] : 0;
            rowBytes = uint64_t(bytes) * w;
            if (rowPitch == 0 || rowPitch == -1)
                pitch = rowBytes;
            else if (rowPitch < 0 || uint64_t(rowPitch) < rowBytes) {
                PHARNOX_TRACE("%s: bad, rowpitch = %d", tag, rowPitch);
                return E_INVALIDARG;
            } else
                pitch = uint64_t(rowPitch);
            // A raw image must lie inside the frame record that holds it.
            const bool fits = bytes != 0 && src != nullptr &&
                              (node == nullptr || (src >= node->buffer && uint64_t(src - node->buffer) +
                                                                                  rowBytes * h <= node->size));
            if (!fits) {
                PHARNOX_LOG_ERROR("%s: bad image, %ux%u, format = %u", tag, w, h, unsigned(pixelFormat));
                *out = head;
                queue.pop_front();
                *taken = true;
                return E_UNEXPECTED;
            }
        } else {
            pitch = pullRowPitch(uint32_t(bits), w, rowPitch);
            if (pitch == 0) {
                PHARNOX_TRACE("%s: bad, rowpitch = %d", tag, rowPitch);
                return E_INVALIDARG;
            }
            src = head.data;
            // A pool record holds backBufferBytes_; an image of the current
            // output format that would not fit (the format changed since it
            // was delivered) is not read past its buffer.
            if (head.origin == 'B' && outFormatRowBytes(format, w) * h > backBufferBytes_) {
                PHARNOX_LOG_ERROR("%s: bad image, %ux%u, format = %u", tag, w, h, format);
                *out = head;
                queue.pop_front();
                *taken = true;
                return E_UNEXPECTED;
            }
        }
        *out = head;
        queue.pop_front();
        *taken = true;
    }

    if (info != nullptr)
        *info = out->info;
    auto* dst = static_cast<uint8_t*>(buffer);
    if (rawCopy)
        copyRows(src, rowBytes, rowBytes, out->info.height, dst, pitch);
    else
        convertPullImage(src, format, out->info.width, out->info.height, dst, uint32_t(bits), pitch);
    return S_OK;
}

}  // namespace pharnox
