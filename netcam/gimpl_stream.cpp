// The network camera's stream slots: engine start and stop, records coming
// back, the grab interruption, and the frame callable that takes the
// engines' frames into the camera object's queue.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/frame_node.h"
#include "netcam/frame_trailer.h"
#include "netcam/gimpl.h"
#include "params/frame_log.h"
#include "params/pl_base.h"
#include "params/window_frame_bytes.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox::net {

namespace {

uint64_t word64(const FrontBuffer& node, uint32_t length, uint32_t at)
{
    uint64_t v = 0;
    if (node.trailer >= at + 8)
        std::memcpy(&v, node.data + length - node.trailer + at, sizeof v);
    return v;
}

void logFrame(const FrontBuffer& node, uint32_t length)
{
    const FrameInfo& i = node.info;
    if ((i.flag & kFrameInfoGps) != 0) {
        char start[48], end[48];
        frameUtcText(i.utcstart, start);
        frameUtcText(i.utcend, end);
        LogPrintf("%s: len = %u, seq = %u, ts = %llu, utcstart = %s, utcend = %s, longitude = %.6f, latitude = %.6f, "
                  "altitude = %.3f, satellite = %hu",
                  "onframe", length, i.seq, (unsigned long long)i.ts, start, end, i.longitude / 1e6,
                  i.latitude / 1e6, i.altitude / 1e3, i.satellite);
    } else if ((i.flag & kFrameInfoLum) != 0) {
        LogPrintf("%s: len = %u, seq = %u, ts = %llu, fv = %llu, lum = %u", "onframe", length, i.seq,
                  (unsigned long long)i.ts, (unsigned long long)i.fv, i.lum);
    } else if ((i.flag & (kFrameInfoSeq | kFrameInfoTimestamp)) != 0) {
        if (logWanted(kLogGigeDetail))
            LogPrintf("%s: len = %u, seq = %u, ts = %llu, debug = %llu, %llu, %llu", "onframe", length, i.seq,
                      (unsigned long long)i.ts, (unsigned long long)word64(node, length, 24),
                      (unsigned long long)word64(node, length, 32), (unsigned long long)word64(node, length, 40));
        else
            LogPrintf("%s: len = %u, seq = %u, ts = %llu", "onframe", length, i.seq, (unsigned long long)i.ts);
    } else {
        LogPrintf("%s: len = %u", "onframe", length);
    }
}

}  // namespace

HRESULT GImpl::bEng(FrontBuffer** buffers, uint32_t count)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (count == 0)
        return gcam_->stop();
    // A camera sharing its model record may list fewer resolutions than the
    // record: it cannot stream at the ones it lacks.
    const GResolution* r = resolution();
    if (r == nullptr || params_ == nullptr) {
        PHARNOX_LOG_ERROR("%s: bad, res = %u", "bEng", unsigned(currentResolution()));
        return E_INVALIDARG;
    }
    EngStart s;
    s.resolution = currentResolution();
    s.width = binnedWidth();
    s.height = binnedHeight();
    s.format = params_->pixelFormat_;
    s.waitPercent = uint32_t(waitPercent());
    s.roi = currentRoi();
    s.roiList = roiList();
    s.fbnum = count;
    if (buffers != nullptr)
        s.buffers.assign(buffers, buffers + count);
    EngHost host;
    host.callbacks = callbacks_;
    // What a frame's processing raises may reach the application on the
    // receive thread.
    host.frame = [this](FrontBuffer* node, uint32_t length, int claim) {
        callbacks_.handOver([&] { onFrameFromEngine(node, length, claim); });
    };
    // The camera sends the window of the start packet (the whole frame when
    // it has no window of its own); the pipeline crops the region out of it.
    host.imageBytes = [this](const FrontBuffer* node) {
        return windowFrameBytes(*params_, *node, binnedWidth(), binnedHeight());
    };
    std::weak_ptr<GCam> weak = gcam_;
    host.event = [weak](uint32_t code) {
        if (auto cam = weak.lock())
            cam->notify(code, 0, nullptr);
    };
    const HRESULT hr = gcam_->start(s, std::move(host));
    if (FAILED(hr))
        return hr;
    if (dllCfg().PktfldrvRealtime)
        setpara(kOptRealTime, params_->realTime_.load() != 0 && triggerMode_ == 0 ? 1 : 0);
    setpara(kOptPriority, params_->threadPriority_);
    return hr;
}

HRESULT GImpl::cycle(FrontBuffer** buffers, uint32_t count)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    return gcam_->cycle(buffers, count);
}

bool GImpl::bInterruptGrab(bool enter, const ParkWatch* watch)
{
    return gcam_ != nullptr && gcam_->interrupt_grab(enter, watch);
}

void GImpl::onFrameFromEngine(FrontBuffer* node, uint32_t length, int claim)
{
    if (node == nullptr)
        return;
    if (claim != 0) {
        // Filled in place while it sat on the free list: take exactly it.
        if (!callbacks_.get_front || callbacks_.get_front(node) != node) {
            // A record goes back to the driver only once it is on the free
            // list again, and while the driver serves the camera it leaves
            // that list only here: a record the driver reports while it is
            // not there was never given back and is in use (queued, in the
            // pipeline or waiting to be pulled). It goes back when its user
            // frees it; handing it back now would let the driver write into
            // a frame being read and later get the record twice.
            const uint32_t n = refusedClaims_.fetch_add(1, std::memory_order_acq_rel) + 1;
            PHARNOX_LOG_ERROR("%s: not free, fno = %u, ptr = %p, kptr = %p, refused = %u", "onframe", node->fno,
                              static_cast<void*>(node), reinterpret_cast<void*>(uintptr_t(node->driverCookie)), n);
            return;
        }
        uint32_t trailer = 0;
        const uint32_t expected = windowFrameBytes(*params_, *node, binnedWidth(), binnedHeight());
        const uint32_t received = length;
        length = fix_extrabytes(expected, received, &trailer);
        if (length == 0)
            PHARNOX_LOG_ERROR("%s: bad length, frame = %u, extrabytes = %d, recv = %u", "fix_extrabytes", node->fno,
                              desc_ != nullptr ? int(desc_->body.extrabytes) : 0, received);
        node->trailer = trailer;
    }
    if (length == 0) {
        if (callbacks_.OnFrame)
            callbacks_.OnFrame(node, false);
        return;
    }
    onframe(node, length);
}

void GImpl::onframe(FrontBuffer* node, uint32_t length)
{
    if (node->trailer != 0 && desc_ != nullptr)
        ParseTrailer(node->info, desc_->body.frameinfo, node->data, length, node->trailer, desc_->body.tsclock);
    if (logWanted(kVerboseMask))
        logFrame(*node, length);
    if (params_ != nullptr)
        params_->OnRawFrame(node);
    if (callbacks_.OnFrame)
        callbacks_.OnFrame(node, true);
}

}  // namespace pharnox::net
