// BaseImpl: the pipeline thread. It takes queued frame records, serves
// still requests from the live stream, applies the frame-rate limit, runs
// the image pipeline into the output buffer and hands the image over: to
// the application's data callback in push mode, to the pull pool with
// event 4 in pull mode. Also the raw-output and raw-frame-callback paths.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "camera/base_impl.h"
#include "camera/events.h"
#include "camera/image_header.h"
#include "camera/pull_format.h"
#include "imaging/pixel_format.h"
#include "params/frame_path_stages.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/image_measures.h"
#include "pipeline/pixel_conversions.h"
#include "pipeline/pl_pipe.h"
#include "platform/aligned_buffer.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// One thread owns the loop: each round it passes the pause gate, takes at most one still request,
// then one frame, and sleeps only when no frame was found. A frame goes through handleFrame, which
// applies the rate check and finds an output buffer, then DeliverFrame, which unpacks, crops,
// renders and hands over. Each frame node must end up either back on the free queue or attached to
// a pool or still record, and the bool from DeliverFrame tells the caller which duty is left to
// it. Application code can stop the gate during a callback, so the gate's state is read again
// after such calls.
uint64_t microsSince(std::chrono::steady_clock::time_point t0)
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Lowers an odd size by one.
uint32_t evenDown(uint32_t v)
{
    // 501 becomes 500, while 500 and 0 stay as they are.
    return (v & 1) != 0 ? v - 1 : v;
}

}  // namespace

// Takes the larger of the upright and the quarter-turned layout, since row padding can make them
// differ. If rows are padded to 4 bytes, a 5x2 image at 24 bits takes 16 * 2 = 32 bytes upright
// but 8 * 5 = 40 turned. The products are formed in 64 bits and held at UINT32_MAX instead of
// wrapping.
uint32_t BaseImpl::OutputBufferSize() const
{
    const uint32_t bits = outFormatBits(params_->outputFormat_);
    const uint64_t w = cam()->binnedWidth();
    const uint64_t h = cam()->binnedHeight();
    const uint64_t bytes = std::max(paddedRowBytes(w, bits) * h, paddedRowBytes(h, bits) * w);
    return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}

void BaseImpl::thread_pipeline()
{
    static constexpr char kTag[] = "thread_pipeline";
    PHARNOX_TRACE("%s: %p, <--", kTag, static_cast<void*>(this));
    // Lives until the function returns, so it also covers the closing callbacks after the loop.
    const ThreadIdScope published(pipelineThreadId_);
    ApplyThreadPriority(params_->threadPriority_);
    PullFrame out{};
    StillRequest still{};
    // True while a still request is being answered from live frames; remaining is how many it is
    // still owed. Both outlast a round of the loop, and handleFrame updates them by reference.
    bool fromStream = false;
    uint32_t remaining = 0;

    while (grabState_.load() >= 0) {
        // Blocks here while the gate is paused. A stop leaves the loop with grabState_ untouched,
        // so a plain stop with a state of 0 or more sends no closing callback.
        if (!pipelineGate_.pass())
            break;
        bool needsGrab = false;
        // The next request is taken only once the one in progress has had all its frames or has
        // been put back.
        if (!fromStream) {
            StillRequest request{};
            bool have = false;
            {
                std::lock_guard<std::mutex> lock(stillMutex_);
                if (stillPending_ != 0 && !stillRequests_.empty()) {
                    request = stillRequests_.front();
                    stillRequests_.pop_front();
                    have = true;
                }
                // Derived from the queue under the same lock as the pop, so the flag and the queue
                // agree. A request with a count of 0 is popped and dropped.
                stillPending_ = stillRequests_.empty() ? 0 : 1;
            }
            if (have && request.count != 0) {
                still = request;
                if (stillFromStream(request, params_->resolution_)) {
                    fromStream = true;
                    remaining = request.count;
                } else {
                    needsGrab = true;
                }
            }
        }

        FrontBuffer* node = nullptr;
        // Both cases empty the ready queue unprocessed. While paused_ is set, node stays null and
        // the round ends in the wait below.
        if (paused_.load() != 0 || needsGrab) {
            while (FrontBuffer* n = PopReady())
                PushFree(n);
            // A still at another resolution, or with other processing, needs
            // reads of its own at that resolution.
            if (needsGrab) {
                still_grab(still);
                continue;
            }
        } else {
            // Live frames in real-time mode come from PopLatest; trigger mode uses PopReady
            // whatever realTime_ says. DeliverFrame picks keepAll by the same two conditions, so
            // the input and output sides must change together.
            node = (params_->realTime_.load() != 0 && !triggerMode()) ? PopLatest() : PopReady();
        }

        // Goes round again without waiting, so queued frames are worked off before the thread
        // sleeps.
        if (node != nullptr) {
            handleFrame(node, out, fromStream, remaining, still.raw != 0);
            continue;
        }

        // The stream ran dry in the middle of a request. What is left goes back to the front,
        // ahead of newer requests: of 3 stills with 1 delivered, a request for 2 is queued. The
        // next round tests again whether the stream can serve it, as the resolution may have
        // changed.
        if (fromStream && remaining != 0) {
            still.count = remaining;
            std::lock_guard<std::mutex> lock(stillMutex_);
            stillRequests_.push_front(still);
            stillPending_ = 1;
        }
        fromStream = false;
        plat::waitAny({&readyEvent(), abortEvent_.get()}, 1000);
    }

    // Read once, so the test and the choice of event see the same value. The empty delivery comes
    // before the event.
    const int32_t state = grabState_.load();
    if (state < 0) {
        if (const AppCall counted(*this); counted.entered())
            appCallbacks()->deliver(nullptr, nullptr, nullptr, 0);
        EvtCallback(state == -2 ? kEvtDisconnected : kEvtError);
    }
    PHARNOX_TRACE("%s: %p, -->", kTag, static_cast<void*>(this));
}

// Takes over the node: on return it is freed or belongs to a record. The out argument serves push
// mode only; pull mode draws its own record from the pool.
void BaseImpl::handleFrame(FrontBuffer* node, PullFrame& out, bool& fromStream, uint32_t& remaining, bool rawStill)
{
    // Counts one still as served, and the last clears fromStream so that the loop can take the
    // next request. It must run after DeliverFrame, which still needs the old value.
    auto stillDone = [&] {
        if (fromStream && --remaining == 0)
            fromStream = false;
    };
    if (fromStream) {
        // Set before the paths split, because DeliverFrame copies node->info into the outgoing
        // record.
        node->info.flag |= kFrameInfoStill;
        if (rawStill) {
            DeliverRawStill(node);
            stillDone();
            return;
        }
    }
    const bool raw = rawOutput();
    const bool bypass = fromStream || triggerMode();
    const uint32_t now = plat::steadyMs32();
    if (!pullMode()) {
        bool passed;
        {
            // Check and CountOut share one hold of the lock, so no other holder can change the
            // rate state between admitting a frame and counting it.
            auto lock = CFrameRate::lock();
            passed = Check(bypass, now);
            if (passed)
                CountOut(now);
        }
        if (!passed) {
            // A frame over the limit still reaches the raw-frame callback. RawFrameOnly leaves the
            // node with its caller, hence the PushFree.
            RawFrameOnly(node);
            PushFree(node);
            return;
        }
        uint8_t* buffer = nullptr;
        if (!raw) {
            // Allocated at the first processed frame and used again for later ones.
            if (pushBuffer_ == nullptr) {
                const uint32_t bytes = OutputBufferSize();
                // Zeroed for the samples the pipeline leaves unwritten; a
                // frame-sized block is fresh pages, zero without a touch.
                pushBuffer_ = plat::alignedAllocZeroed(bytes);
                if (pushBuffer_ == nullptr) {
                    PHARNOX_TRACE("%s: %d", "GrabError", -1);
                    // The negative state ends the loop, and thread_pipeline then reports
                    // kEvtError.
                    grabState_ = -1;
                    stopThread();
                    PushFree(node);
                    return;
                }
            }
            buffer = static_cast<uint8_t*>(pushBuffer_);
        }
        const bool still = fromStream;
        const bool handed = DeliverFrame(node, out, buffer, still);
        stillDone();
        // With raw output, a successful DeliverFrame has already disposed of the node; freeing it
        // here too would queue it twice.
        if (!raw || !handed)
            PushFree(node);
        return;
    }

    bool passed;
    {
        // Unlike push mode, the check and the count are separate: pop_backbuffer may wait, which
        // must not happen under the rate lock, and a frame that gets no record is not counted.
        auto lock = CFrameRate::lock();
        passed = Check(bypass, now);
    }
    if (!passed) {
        RawFrameOnly(node);
        PushFree(node);
        return;
    }
    PullFrame record;
    if (!pop_backbuffer(&record, !fromStream)) {
        // The gate stopped while waiting for a pool record (the run is
        // ending and the frame is dropped with the front queue), or a snap
        // request came in: the live image is dropped and the loop serves it.
        PushFree(node);
        readyEvent().set();
        return;
    }
    {
        auto lock = CFrameRate::lock();
        CountOut(now);
    }
    const bool handed = DeliverFrame(node, record, record.data, fromStream);
    stillDone();
    if (!handed) {
        // Its stop has emptied the pool this record came from.
        plat::alignedFree(record.data);
        PushFree(node);
    } else if (!raw) {
        // A raw node now travels with the record as its frontBuffer, so only processed frames give
        // theirs back here.
        PushFree(node);
    }
}

// Unpacks the frame in place and cuts the ROI out of the read window; the
// image's width and height, and the rectangle (null without crop).
void BaseImpl::unpackAndCrop(FrontBuffer* node, uint32_t& width, uint32_t& height, uint32_t rect[4], bool& cropped)
{
    const uint32_t bw = cam()->binnedWidth();
    const uint32_t bh = cam()->binnedHeight();
    const uint8_t format = node->pixelFormat;
    auto unpack = [&](uint32_t w, uint32_t h) { prepareRawFrame(node, w, h); };
    cropped = node->crop != 0;
    if (!cropped) {
        width = bw;
        height = bh;
        unpack(width, height);
        return;
    }
    uint32_t* win = node->window;
    // An all-zero window stands for the full binned frame, and is written back to the node as
    // such.
    if (win[0] == 0 && win[1] == 0 && win[2] == 0 && win[3] == 0) {
        win[2] = bw;
        win[3] = bh;
    }
    const uint32_t* roi = node->roi;
    // Rectangles are left, top, right, bottom. The ROI must lie inside the window, as these
    // differences and the offsets below are unsigned.
    width = roi[2] - roi[0];
    height = roi[3] - roi[1];
    const uint32_t winW = win[2] - win[0];
    const uint32_t winH = win[3] - win[1];
    // Unpacked at the window's size, because that is how the rows lie until CropToRoi has run.
    unpack(winW, winH);
    if (!std::equal(roi, roi + 4, win)) {
        const int bpp = format < kPixelFormatCount ? FormatPixelBytes[format] : 1;
        // The offsets count from the window, not the sensor: a window starting at 96 and an ROI at
        // 100 give 4.
        CropToRoi(node->data, int(winW), int(winH), int(width), int(height), int(roi[0] - win[0]),
                  int(roi[1] - win[1]), bpp, node->trailer);
    }
    std::copy(roi, roi + 4, rect);
    // Mirrors the reported rectangle only; node->roi is unchanged. With bh = 1000, rows 100 to 300
    // become 700 to 900. The old top is saved because rect[1] is overwritten first.
    if (params_->upsideDown_ != 0) {
        const uint32_t top = rect[1];
        rect[1] = bh - rect[3];
        rect[3] = bh - top;
    }
}

bool BaseImpl::rotatedQuarter() const
{
    // A quarter turn changes only with capture stopped, so the settings say
    // what every frame of a run was rendered with.
    const uint32_t flags = params_->hasPipeline() ? params_->imageFlags() : 0;
    return (flags & (kPlRotate90 | kPlRotate270)) != 0;
}

// PreProcessRaw gets the size before binning; the caller gets it after. A width of 1003 with
// factor 2 gives 501, then 500. The rectangle stays in unbinned coordinates.
void BaseImpl::prepareFrame(FrontBuffer* node, uint32_t& width, uint32_t& height, uint32_t rect[4], bool& cropped,
                            bool handedOutRaw)
{
    unpackAndCrop(node, width, height, rect, cropped);
    params_->PreProcessRaw(node, width, height, handedOutRaw);
    const uint32_t binFactor = node->binFactor;
    if (binFactor > 1) {
        width = evenDown(width / binFactor);
        height = evenDown(height / binFactor);
    }
}

// Returns false only when the gate has stopped, and the node is then still the caller's. On true,
// a raw node has been freed or stored in out.frontBuffer, while a processed frame's node stays
// with the caller.
bool BaseImpl::DeliverFrame(FrontBuffer* node, PullFrame& out, uint8_t* buffer, bool still)
{
    const bool raw = rawOutput();
    // Raw output's second form also runs the pipeline for its statistics,
    // which reads the samples at the sensor's depth: they are aligned after it.
    const bool measured = raw && cfg() != nullptr && cfg()->switches().rawneg != 0;
    uint32_t width = 0, height = 0, rectBuf[4] = {};
    bool cropped = false;
    prepareFrame(node, width, height, rectBuf, cropped, raw && !measured);
    const uint32_t* rect = cropped ? rectBuf : nullptr;

    const uint8_t format = node->pixelFormat;
    const uint32_t binFactor = node->binFactor;
    BITMAPINFOHEADER header{};
    if (raw) {
        header = rawImageHeader(format, width, height, rect != nullptr ? rect[0] : 0, rect != nullptr ? rect[1] : 0);
        if (measured) {
            // Runs with no destination, for the measurements alone.
            DoPipeLine(node->data, &node->info, format, nullptr, nullptr, rect, binFactor, still);
            params_->AlignRawSamples(node, width, height);
        }
    } else {
        header = processedImageHeader(width, height, outFormatBits(params_->outputFormat_));
        // The local shared_ptr keeps this set of callbacks alive through the call, even if another
        // is installed meanwhile. The callback runs before the pipeline and so sees its input
        // samples.
        if (const std::shared_ptr<const AppCallbacks> cb = appCallbacks(); cb->rawFrame != nullptr) {
            if (const AppCall counted(*this); counted.entered())
                cb->rawFrame(node->data, &node->info, format, cb->rawFrameContext);
            if (pipelineGate_.state() == CPause::kStopped)
                return false;
        }
        params_->LevelRangeFromFrame(*node, rect);
        DoPipeLine(node->data, &node->info, format, buffer, nullptr, rect, binFactor, still);
    }
    // Capture stopped meanwhile (a callback inside the pipeline among
    // others: process, demosaic, histogram, a white or black balance once):
    // the pipeline ran no further stage, and nothing of the frame goes out.
    if (pipelineGate_.state() == CPause::kStopped)
        return false;
    // Only a processed image is turned; raw samples lie as the sensor sent them.
    if (!raw && rotatedQuarter())
        turnQuarter(header);
    // The sizes come from the header after any quarter turn, so they describe the image handed out
    // and not the frame read.
    out.info = node->info;
    out.info.width = uint32_t(header.biWidth);
    out.info.height = uint32_t(header.biHeight);

    if (pushCallbackSet()) {
        if (pipelineGate_.state() == CPause::kRunning)
            DoCallback(node, out, buffer, header, still);
        // Only after the callback, which was given node->data itself.
        if (raw)
            PushFree(node);
        return true;
    }
    if (raw)
        out.frontBuffer = node;
    // Stills have a list of their own, so push_backbuffer cannot drop them. The event is sent
    // after poolMutex_ is released.
    if (still) {
        {
            std::lock_guard<std::mutex> lock(poolMutex_);
            stillFrames_.push_back(out);
        }
        if (pipelineGate_.state() == CPause::kRunning)
            EvtCallback(kEvtStillImage);
        return true;
    }
    out.pixelFormat = format;
    const bool keepAll = params_->realTime_.load() == 0 || triggerMode();
    push_backbuffer(out, !keepAll);
    bool syncWaiter = false;
    {
        // The image is already in the pool when the waiter is woken. A waiting trigger call takes
        // the place of the event: one frame causes either the notify or kEvtImage.
        std::lock_guard<std::mutex> lock(triggerMutex);
        if (triggerPending >= 1) {
            triggerPending = 0;
            syncWaiter = true;
        }
    }
    if (syncWaiter)
        triggerCond.notify_all();
    else if (pipelineGate_.state() == CPause::kRunning)
        EvtCallback(kEvtImage);
    return true;
}

void BaseImpl::DoCallback(FrontBuffer* node, PullFrame& out, uint8_t* buffer, const BITMAPINFOHEADER& header,
                          bool still)
{
    const auto t0 = std::chrono::steady_clock::now();
    // Raw output passes no buffer, so the image is the node's own data.
    const void* image = buffer != nullptr ? buffer : node->data;
    if (const AppCall counted(*this); counted.entered())
        appCallbacks()->deliver(image, &out.info, &header, still ? 1 : 0);
    ++callbackCount_;
    if (logWanted(kVerboseMask)) {
        const uint32_t us = uint32_t(microsSince(t0));
        if ((out.info.flag & kFrameInfoSeq) != 0)
            LogPrintf("%s: cnt = %u, us = %u, seq = %u, ts = %llu", "DoCallback", callbackCount_, us, out.info.seq,
                      (unsigned long long)out.info.ts);
        else
            LogPrintf("%s: cnt = %u, us = %u", "DoCallback", callbackCount_, us);
    }
}

// One read covers all four pointers, so they come from the same state. DoPipeLine passes the
// result to AppCall, as the pipeline can enter application code only through what is installed.
bool BaseImpl::pipelineCallsApplication() const
{
    return params_->image().read([](const PlImageState& s) {
        return s.processCallback != nullptr || s.demosaicCallback != nullptr || s.histogramCallback != nullptr ||
               s.histogramCallbackV2 != nullptr;
    });
}

void BaseImpl::DoPipeLine(uint8_t* data, FrameInfo* info, uint8_t format, uint8_t* dst, uint8_t* dst2,
                          const uint32_t* rect, uint32_t binFactor, bool still)
{
    const auto t0 = std::chrono::steady_clock::now();
    const AppCall counted(*this, pipelineCallsApplication());
    // An unknown format counts as 8 bits and takes the 8-bit path.
    const uint8_t depth = format < kPixelFormatCount ? FormatBitDepth[format] : 8;
    if (depth <= 8) {
        // A deeper format runs only on a model whose maxBitDepth exceeds 8; otherwise no stage
        // runs and dst is left as it was.
        params_->RunPipeLine(data, dst, rect, binFactor, still, info);
    } else if (modelEntry() != nullptr && modelEntry()->priv.maxBitDepth > 8) {
        // Held for the whole call, so the pipeline object cannot be destroyed under it.
        const std::shared_ptr<PlPipe16> pipe = params_->pipe16();
        const FramePathStages<uint16_t>& stages = framePathStages16();
        const auto process = modelFlag(kFlagMono) ? stages.processMono : stages.processRaw;
        if (pipe != nullptr && process != nullptr)
            process(pipe.get(), dst, data, dst2, info, rect, binFactor, still);
    }
    ++pipelineCount_;
    if (logWanted(kVerboseMask)) {
        const uint32_t us = uint32_t(microsSince(t0));
        pipelineMicros_ += us;
        if (pipelineCount_ <= 100) {
            LogPrintf("%s: cnt = %u, us = %u", "DoPipeLine", pipelineCount_, us);
        } else if (pipelineCount_ % 100 == 0) {
            LogPrintf("%s: cnt = %u, us = %u", "DoPipeLine", pipelineCount_, pipelineMicros_ / 100);
            pipelineMicros_ = 0;
        }
    }
}

// Leaves the rectangle in the member rawRect_, because rect points at it after this method
// returns. The next call overwrites it.
void BaseImpl::PrepareRawOutput(FrontBuffer* node, BITMAPINFOHEADER& header, const uint32_t*& rect,
                                bool handedOutRaw)
{
    uint32_t width = 0, height = 0;
    bool cropped = false;
    prepareFrame(node, width, height, rawRect_, cropped, handedOutRaw);
    rect = cropped ? rawRect_ : nullptr;
    header = rawImageHeader(node->pixelFormat, width, height, rect != nullptr ? rect[0] : 0,
                            rect != nullptr ? rect[1] : 0);
    // Callers hand out node->info itself, so the final size must be written there.
    node->info.width = width;
    node->info.height = height;
}

// Takes over the node. With a push callback, or with neither mode set, it is freed at the end; in
// pull mode it goes into the still record and the early return skips PushFree.
void BaseImpl::DeliverRawStill(FrontBuffer* node)
{
    BITMAPINFOHEADER header{};
    const uint32_t* rect = nullptr;
    PrepareRawOutput(node, header, rect, true);
    const bool running = pipelineGate_.state() == CPause::kRunning;
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    if (cb->pushSet()) {
        if (const AppCall counted(*this); running && counted.entered())
            cb->deliver(node->data, &node->info, &header, 1);
    } else if (cb->pullMode()) {
        PushStillFrame(nullptr, node, node->info, node->pixelFormat, 'N', 1);
        if (running)
            EvtCallback(kEvtStillImage);
        return;
    }
    PushFree(node);
}

void BaseImpl::RawFrameOnly(FrontBuffer* node)
{
    const std::shared_ptr<const AppCallbacks> cb = appCallbacks();
    // Tested first, so that without a callback no time goes into unpacking a frame about to be
    // dropped.
    if (cb->rawFrame == nullptr)
        return;
    BITMAPINFOHEADER header{};
    const uint32_t* rect = nullptr;
    // Aligned in raw output only: in processed output the raw-frame callback
    // sees the samples the pipeline reads.
    PrepareRawOutput(node, header, rect, rawOutput());
    if (const AppCall counted(*this); counted.entered())
        cb->rawFrame(node->data, &node->info, node->pixelFormat, cb->rawFrameContext);
}

}  // namespace pharnox
