// BaseImpl: still images. snap queues a request for the pipeline thread;
// requests the live stream cannot serve come to still_grab, which parks the
// grab thread, switches the transport to the still resolution, grabs the
// images into still buffers and hands them over (DeliverStill), and always
// restores the live resolution afterwards (end_to_still_grab).
#include <algorithm>
#include <array>
#include <cstring>

#include "camera/base_impl.h"
#include "camera/events.h"
#include "camera/cam.h"
#include "camera/image_header.h"
#include "camera/pull_format.h"
#include "camera/still_image.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "pipeline/image_measures.h"
#include "platform/aligned_buffer.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagReapplyRoi = 3;
constexpr unsigned kFlagFrameMemory = 25;
constexpr uint32_t kLiveResolution = 0xFFFFFFFFu;
constexpr uint32_t kCurrentStillResolution = 0xEEEEEEEEu;

}  // namespace

uint64_t stillBufferBytes(uint32_t width, uint32_t height, uint32_t bits)
{
    const uint64_t w = width, h = height;
    return std::max({paddedRowBytes(w, bits) * h, paddedRowBytes(h, bits) * w, 8 * w * h});
}

HRESULT BaseImpl::snap(uint32_t resolution, uint32_t count, uint8_t raw, uint64_t context)
{
    static constexpr char kTag[] = "snap";
    PHARNOX_TRACE("%s: resolution = 0x%08x, num = %u, raw = %hhu", kTag, resolution, count, raw);
    if (count == 0)
        return E_INVALIDARG;
    if (started_ == 0 || params_ == nullptr || cam() == nullptr)
        return E_UNEXPECTED;
    if (triggerMode()) {
        PHARNOX_LOG_ERROR("%s: cannot snap in trigger mode", kTag);
        return E_UNEXPECTED;
    }
    const uint32_t live = liveResolution();
    const uint32_t stills = modelEntry() != nullptr ? modelEntry()->v2.still : 0;
    if (resolution == kLiveResolution)
        resolution = live;
    else if (resolution == kCurrentStillResolution)
        resolution = stills > 0 ? stillResolution_ : live;
    if (resolution != live) {
        if (stills == 0)
            return E_NOTIMPL;
        if (resolution >= stills || resolution >= PHARNOX_MAX_RESOLUTIONS)
            return E_INVALIDARG;
    }
    StillRequest request;
    request.context = context;
    request.count = count;
    request.resolution = uint8_t(resolution);
    request.raw = raw;
    // A transport without reads of its own for stills would end capture in
    // the attempt: the request is refused instead.
    if (!stillFromStream(request, live) && !grabsStills()) {
        PHARNOX_LOG_ERROR("%s: notimpl, no still grab, raw = %hhu", kTag, raw);
        return E_NOTIMPL;
    }
    {
        std::lock_guard<std::mutex> lock(stillMutex_);
        stillRequests_.push_back(request);
        stillPending_ = 1;
    }
    // The pipeline thread may wait for a free live record or a frame.
    poolCond_.notify_all();
    readyEvent().set();
    return S_OK;
}

bool BaseImpl::stillWantsIsp(const StillRequest& request) const
{
    if (request.raw == 0 || !modelFlag(kFlagIsp))
        return true;
    IspItemList items{};
    cam()->GetIspList(&items);
    return (items.count & 0x7FFF) == 0;
}

bool BaseImpl::stillFromStream(const StillRequest& request, uint8_t live) const
{
    if (request.resolution != live)
        return false;
    // Without an image processor in the camera its setting changes nothing
    // the device sends: the live frames are what any still at their
    // resolution would be, raw output or not.
    return !modelFlag(kFlagIsp) || stillWantsIsp(request) == params_->ispInUse();
}

uint8_t* BaseImpl::takeStillBuffer(uint64_t bytes, uint64_t clearBytes)
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    // Forget the buffers that are gone (freed by a stop or a pool reset):
    // only queued ones and the ones waiting in the still queue are alive.
    for (auto it = stillBufferBytes_.begin(); it != stillBufferBytes_.end();) {
        void* p = it->first;
        const bool queued = std::find(stillBuffers_.begin(), stillBuffers_.end(), p) != stillBuffers_.end();
        const bool waiting = std::any_of(stillFrames_.begin(), stillFrames_.end(),
                                         [p](const PullFrame& f) { return f.origin == 'S' && f.data == p; });
        it = queued || waiting ? std::next(it) : stillBufferBytes_.erase(it);
    }
    if (!stillBuffers_.empty()) {
        void* p = stillBuffers_.front();
        stillBuffers_.pop_front();
        const auto known = stillBufferBytes_.find(p);
        if (known != stillBufferBytes_.end() && known->second >= bytes) {
            std::memset(p, 0, size_t(std::min(clearBytes, bytes)));
            return static_cast<uint8_t*>(p);
        }
        // Made for a smaller still resolution: a new one takes its place.
        if (known != stillBufferBytes_.end())
            stillBufferBytes_.erase(known);
        plat::alignedFree(p);
    }
    if (bytes > SIZE_MAX)
        return nullptr;
    // Fresh pages for a frame-sized buffer: zero without a touch.
    void* p = plat::alignedAllocZeroed(size_t(bytes));
    if (p == nullptr)
        return nullptr;
    stillBufferBytes_[p] = bytes;
    return static_cast<uint8_t*>(p);
}

void BaseImpl::still_grab(const StillRequest& request)
{
    static constexpr char kTag[] = "still_grab";
    PHARNOX_TRACE("%s: size = %hhu, num = %u", kTag, request.resolution, request.count);
    if (params_ == nullptr || cam() == nullptr || modelEntry() == nullptr ||
        request.resolution >= PHARNOX_MAX_RESOLUTIONS)
        return;

    StillFrameResult result;
    result.pixelFormat = params_->pixelFormat_;
    const uint32_t width = modelEntry()->v2.res[request.resolution].width;
    const uint32_t height = modelEntry()->v2.res[request.resolution].height;
    const bool rawStill = rawOutput() || request.raw != 0;
    const uint32_t outBits = outFormatBits(params_->outputFormat_);
    const BITMAPINFOHEADER header = rawStill ? rawImageHeader(params_->pixelFormat_, width, height, 0, 0)
                                             : processedImageHeader(width, height, outBits);

    if (interrupt_grab(1) == 0)
        return;

    const uint8_t oldRes = params_->resolution_;
    {
        const std::lock_guard<std::mutex> hold(stillHoldMutex_);
        stillHeldResolution_ = oldRes;
    }
    const bool liveState = params_->ispInUse();
    bool endPending = true;
    const bool isp = stillWantsIsp(request);
    const bool flush = isp != liveState && oldRes == request.resolution;

    if (request.count != 0) {
        PHARNOX_TRACE("%s: res = %hhu, isp = %s, enter", kTag, request.resolution, isp ? "true" : "false");
        PrepareStillResolution(request.resolution, 1, request.raw);
        const uint64_t bytes = stillBufferBytes(width, height, outBits);
        // Only a processed image of four samples a pixel leaves bytes
        // unwritten (the fourth sample); every other grab writes all the
        // bytes a pull reads.
        const uint64_t clear = !rawStill && (outBits == 32 || outBits == 64) ? header.biSizeImage : 0;
        for (uint32_t i = 0; i < request.count && grabGate_.state() != CPause::kStopped; ++i) {
            uint8_t* buffer = takeStillBuffer(bytes, clear);
            if (buffer == nullptr) {
                PHARNOX_LOG_ERROR("%s: out of memory, %llu", kTag, (unsigned long long)bytes);
                break;
            }
            result = StillFrameResult{};
            result.pixelFormat = params_->pixelFormat_;
            const AppCall pipelineCalls(*this, pipelineCallsApplication());
            if (rawStill)
                GrabStillFrame(&result, nullptr, buffer, isp ? 1 : 0, 0, abortEvent_.get(), request.resolution);
            else
                GrabStillFrame(&result, buffer, nullptr, isp ? 1 : 0, int32_t(outBits), abortEvent_.get(),
                               request.resolution);
            if (request.count == 1) {
                endPending = false;
                end_to_still_grab(oldRes, flush);
            }
            bool queued = false;
            if (result.result < 1) {
                PHARNOX_LOG_ERROR("%s: ret = %d", kTag, result.result);
                if (result.result < 0) {
                    PHARNOX_TRACE("%s: %d", "GrabError", result.result);
                    grabState_ = result.result;
                    stopThread();
                }
            } else {
                PHARNOX_TRACE("%s: ret = %d", kTag, result.result);
                DeliverStill(header, buffer, rawStill ? buffer : nullptr, nullptr, result.pixelFormat, result.info,
                             request.raw, request.context);
                const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
                queued = !cb->pushSet() && cb->anyEvent();
            }
            // A buffer that did not go to the still queue is free again at
            // once, also after a failed grab.
            if (!queued)
                PushStillBuffer(buffer);
        }
    }
    if (endPending)
        end_to_still_grab(oldRes, flush);
}

void BaseImpl::end_to_still_grab(uint8_t oldRes, bool flush)
{
    static constexpr char kTag[] = "end_to_still_grab";
    PHARNOX_TRACE("%s: oldRes = %hhu, ddrflush = %d", kTag, oldRes, flush ? 1 : 0);
    PrepareStillResolution(oldRes, 0, 0);
    if (modelFlag(kFlagReapplyRoi))
        reapplyLiveRoi();
    {
        const std::lock_guard<std::mutex> hold(stillHoldMutex_);
        stillHeldResolution_ = -1;
    }
    lastReadTime_ = 0;
    lastFrameTime_ = 0;
    interrupt_grab(0);
    if (flush && modelFlag(kFlagFrameMemory)) {
        PHARNOX_TRACE("%s: ddrflush", kTag);
        PlBase::sequence(params_, [&] { return cam()->bFlush(); });
    }
}

uint8_t BaseImpl::liveResolution() const
{
    // Read under the hold's lock: the grab sets the hold before it moves the
    // transport and clears it only after moving it back.
    const std::lock_guard<std::mutex> hold(stillHoldMutex_);
    return stillHeldResolution_ >= 0 ? uint8_t(stillHeldResolution_) : uint8_t(params_->resolution_);
}

void BaseImpl::DeliverStill(const BITMAPINFOHEADER& header, uint8_t* buffer, uint8_t* rawBuffer, uint8_t* second,
                            uint8_t format, const FrameInfo& info, uint8_t raw, uint64_t context)
{
    (void)second;
    (void)context;  // only an extended data callback, which no export sets, takes it
    BITMAPINFOHEADER h = header;
    // Only a processed still is turned; raw samples lie as the sensor sent them.
    if (rawBuffer == nullptr && rotatedQuarter())
        turnQuarter(h);
    // Pushed or pulled, the still's information states the size of the image
    // it comes with; the rest stays as the transport reported it.
    FrameInfo sized = info;
    sized.width = uint32_t(h.biWidth);
    sized.height = uint32_t(h.biHeight);
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->pushSet()) {
        if (const AppCall counted(*this); counted.entered())
            cb->deliver(buffer, &sized, &h, 1);
    } else if (cb->anyEvent()) {
        PushStillFrame(buffer, nullptr, sized, format, 'S', raw);
        EvtCallback(kEvtStillImage);
    }
}

}  // namespace pharnox
