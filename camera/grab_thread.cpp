// BaseImpl: the grab thread of transports without their own receive engine.
// It takes free frame records, has the transport read a frame into each and
// queues the filled ones for the pipeline thread; it spends trigger credits,
// counts retries and sequence gaps and raises the no-frame time-out.
#include <cinttypes>

#include "camera/base_impl.h"
#include "camera/events.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {


// Sample limits of the formats the raw-range check watches; 0: not watched.
uint32_t assertRawLimit(uint8_t format)
{
    switch (format) {
    case kFormatRaw10:
        return 1024;
    case kFormatRaw11:
        return 2048;
    case kFormatRaw12:
        return 4096;
    case kFormatRaw14:
        return 16384;
    default:
        return 0;
    }
}

// Logs the first sample of each row at or above the format's limit.
void checkRawRange(const FrontBuffer& node, uint32_t binnedWidth, uint32_t binnedHeight)
{
    // The limit is one past the largest value the bit depth can hold, so a 10-bit sample passes up
    // to 1023 and trips at 1024.
    const uint32_t limit = assertRawLimit(node.pixelFormat);
    if (limit == 0 || node.data == nullptr)
        return;
    uint32_t w = binnedWidth, h = binnedHeight;
    // The window holds left, top, right and bottom edges, so {100, 50, 740, 530} gives rows of 640
    // samples and 480 rows.
    if (node.windowed != 0) {
        w = node.window[2] - node.window[0];
        h = node.window[3] - node.window[1];
    }
    // Samples take two bytes each. The 64-bit product cannot wrap, and a buffer too small for the
    // geometry is skipped rather than read past its end.
    if (uint64_t(w) * h * 2 > node.size)
        return;
    const uint16_t* p = reinterpret_cast<const uint16_t*>(node.data);
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* row = p + size_t(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            if (row[x] >= limit) {
                PHARNOX_TRACE("%s: %hu >= %hu", "AssertRaw", row[x], uint16_t(limit));
                break;
            }
        }
    }
}

}  // namespace

// Each pass takes a trigger credit, then a free record. A filled record goes to the queue; after
// an empty read both record and credit go back. A negative result ends the thread.
void BaseImpl::thread_grab()
{
    static constexpr char kTag[] = "thread_grab";
    PHARNOX_TRACE("%s: %p, <--", kTag, static_cast<void*>(this));
    const ThreadIdScope published(grabThreadId_);
    ApplyThreadPriority(params_->threadPriority_);
    if (!params_->Is2630())
        resetGrabPipe();

    for (;;) {
        // A pause is polled every 2 ms. A closed gate breaks out early, and the check after the
        // loop then ends the thread.
        while (paused_.load() != 0) {
            if (!grabGate_.pass())
                break;
            plat::sleepMs(2);
        }
        if (!grabGate_.pass()) {
            PHARNOX_TRACE("%s: %p, -->", kTag, static_cast<void*>(this));
            return;
        }
        const TriggerCredit credit = takeTriggerCredit();
        if (credit == TriggerCredit::NoneLeft) {
            // No trigger pending: sleep until trigger (or stop) sets the event.
            triggerEvent_->wait(plat::kInfinite);
            continue;
        }
        FrontBuffer* node = TakeFree(nullptr);
        if (node != nullptr) {
            // Rearms the overflow message, so a run of passes without a free record is logged and
            // counted once.
            setOverflowLogged(false);
            const int rc = PriPreviewFrame(node, abortEvent_.get());
            if (rc < 0) {
                GiveBack(node);
                PHARNOX_TRACE("%s: %d", "GrabError", rc);
                // The error code is stored before the stop, and the thread leaves without
                // returning the credit.
                grabState_ = rc;
                stopThread();
                return;
            }
            if (rc > 0) {
                Queue(node, dropOlder());
            } else {
                GiveBack(node);
                returnTriggerCredit(credit);
            }
            continue;
        }
        // No frame was read, so the credit goes back before the wait and the next pass can take it
        // again.
        returnTriggerCredit(credit);
        if (!overflowLogged()) {
            setOverflowLogged(true);
            const uint32_t n = frontOverflow_.fetch_add(1) + 1;
            PHARNOX_TRACE("%s: front buffer overflow, %u", kTag, n);
        }
        freeEvent().wait(plat::kInfinite);
    }
}

int BaseImpl::PriPreviewFrame(FrontBuffer* node, plat::Event* abort)
{
    static constexpr char kTag[] = "PriPreviewFrame";
    PHARNOX_TRACE("%s: <--", kTag);
    // Taken before the read, so the stored times mark when a read began, not when its frame
    // arrived.
    const uint32_t t = plat::steadyMs32();
    params_->InitFrameNode(node);
    const uint32_t w = cam()->binnedWidth();
    const uint32_t h = cam()->binnedHeight();
    int rc = params_->GrabFrame(node, w, h, abort);
    if (rc >= 1) {
        // Only a result of 1 restarts the no-frame timer; higher results still count as good
        // frames and get queued.
        if (rc == 1) {
            params_->OnRawFrame(node);
            lastReadTime_ = t;
            lastFrameTime_ = t;
        }
        if (dllCfg().AssertRaw)
            checkRawRange(*node, w, h);
        if ((node->info.flag & kFrameInfoSeq) != 0) {
            const uint32_t seq = node->info.seq;
            // After 7, a frame numbered 10 gives a gap of 2. Consecutive or repeated numbers leave
            // the previous gap value in place.
            if (lastSequence_ < seq - 1)
                sequenceGap_ = seq - lastSequence_ - 1;
            lastSequence_ = seq;
        }
        ++grabOk_;
        PHARNOX_LOG_VERBOSE("%s: -->, %d, grab ok = %u", kTag, rc, grabOk_);
        return rc;
    }
    // This failure becomes an event and an empty read, so the grab thread retries instead of
    // ending.
    if (rc == -3) {
        EvtCallback(kEvtNoPacketTimeout);
        rc = 0;
    }
    if (rc < 0) {
        ++grabErr_;
        PHARNOX_LOG_ERROR("%s: -->, %d, grab err = %u", kTag, rc, grabErr_);
        return rc;
    }
    lastReadTime_ = t;
    // Zero means the timer has not started; the first empty read starts it.
    if (lastFrameTime_.load() == 0) {
        lastFrameTime_ = t;
    } else if (paused_.load() == 0 && !triggerMode()) {
        uint32_t timeout = noFrameTimeout_;
        // A setting of 1 derives the limit from the longest exposure: 1000000 gives 2000 + 2000 =
        // 4000 ms. A setting of 0 turns the check off.
        if (timeout == 1)
            timeout = (params_->expoMax_ & 0x7FFFFFFFu) / 500 + 2000;
        // The unsigned difference stays right when the 32-bit clock wraps. The timer is not
        // restarted here, so further empty reads raise the event again.
        if (timeout != 0 && timeout < t - lastFrameTime_.load()) {
            PHARNOX_LOG_ERROR("%s: no frame timeout, timeout = %u", kTag, timeout);
            EvtCallback(kEvtNoFrameTimeout);
        }
    }
    ++grabRetry_;
    PHARNOX_TRACE("%s: -->, %d, grab retry = %u", kTag, 0, grabRetry_);
    return 0;
}

}  // namespace pharnox
