// Frame reading: one frame as a run of overlapped block reads on the IN
// pipe, several in flight so the pipe never idles, each completed block
// checked against the plan and copied into place, with recovery from short
// blocks, time-outs and pipe errors.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "usb/cusb.h"

namespace pharnox {

namespace {

constexpr char kGrabTag[] = "UsbGrabFrame";
// Lines of the error report, so a log tells which step failed.
constexpr int kLineIssue = 3537;
constexpr int kLineTimeout = 3580;
constexpr int kLineCompletion = 3612;

// Slots in flight in the order their reads were issued.
class IssueOrder {
public:
    void push(uint32_t slot) { slots_[(head_ + size_++) % kMaxBlockSlots] = uint8_t(slot); }
    uint32_t front() const { return slots_[head_]; }
    void pop()
    {
        head_ = (head_ + 1) % kMaxBlockSlots;
        --size_;
    }
    uint32_t size() const { return size_; }

private:
    std::array<uint8_t, kMaxBlockSlots> slots_{};
    uint32_t head_ = 0;
    uint32_t size_ = 0;
};

}  // namespace

void CUsb::logGrabError(uint32_t error, int line, uint32_t frameSize, uint32_t timeoutMs, uint32_t blockNum)
{
    PHARNOX_LOG_ERROR("%s: errno = %u, line = %d, blocksize = %u, framesize = %u, timeout = %u, blocknum = %u",
                      kGrabTag, error, line, blockSize_, frameSize, timeoutMs, blockNum);
}

// A failed read, at issue or at completion. Returns 0 to drain the reads
// still out, or the final result (negative) when the read must end.
int CUsb::onPipeError(uint32_t error, int line, uint32_t frameSize, uint32_t timeoutMs, uint32_t blockNum)
{
    logGrabError(error, line, frameSize, timeoutMs, blockNum);
    if (error == plat::kErrorOperationAborted)
        return kGrabNone;
    if (IsDeviceGone(error)) {
        AbortPipe();
        return kGrabDeviceGone;
    }
    // The budget is refilled by every good block; used up, the pipe is
    // taken as broken.
    if (--retryBudget_ <= 0) {
        AbortPipe();
        return kGrabFailed;
    }
    AbortPipe();
    plat::sleepMs(20);
    if (ResetPipe() && (error == plat::kErrorBadCommand || error == plat::kErrorGenFailure)) {
        AbortPipe();
        return kGrabDeviceGone;
    }
    plat::sleepMs(50);
    if (IsDeviceGone(error)) {
        AbortPipe();
        return kGrabDeviceGone;
    }
    return kGrabNone;
}

int CUsb::UsbGrabFrame(uint8_t* frame, plat::Event* wake, uint32_t frameSize, uint32_t timeoutMs)
{
    if (usb_ == nullptr || slotCount_ == 0 || blockSize_ == 0 || frame == nullptr || !slots_[0].event)
        return kGrabFailed;
    // Reads an earlier call could not end must be gone before slots are reused.
    if (!settleSlots(kDrainLimitMs))
        return kGrabFailed;

    int result = kGrabFrame;
    int retries = 0;
    const int maxRetries = entry_ != nullptr ? entry_->priv.usbReadCount : 0;
    bool noPacketMode = false;
    if (noPacketTimeout_ != 0 && triggerMode_ == 0) {
        timeoutMs = std::min(timeoutMs, uint32_t(noPacketTimeout_));
        noPacketMode = true;
    }

    BlockPlan plan;
    plan.frame = frame;
    plan.blockSize = blockSize_;
    plan.frameSize = frameSize;
    plan.blockNum = frameSize / blockSize_ + 1;
    plan.lastLength = frameSize % blockSize_;
    PHARNOX_LOG_VERBOSE("%s: blocksize = %u, framesize = %u, timeout = %u, blocknum = %u, lastbytes = %u", kGrabTag,
                        blockSize_, frameSize, timeoutMs, plan.blockNum, plan.lastLength);

    const uint32_t slowMs = dllCfg().SlowUsbGrab;
    IssueOrder order;
    uint32_t issued = 0;
    enum class Next { Read, Drain, End } next = Next::Read;

    while (next == Next::Read) {
        if (plan.completed.load() >= plan.blockNum) {
            next = Next::End;
            break;
        }

        uint32_t issueError = 0;
        for (uint32_t s = 0; s < slotCount_ && issued < plan.blockNum; ++s) {
            BlockSlot& slot = slots_[s];
            if (slot.submitted)
                continue;
            slot.overlapped.prepare(slot.event.get());
            if (slowMs != 0xFFFFFFFFu)
                plat::sleepMs(slowMs);
            const uint32_t error = usb_->readPipe(inPipe(), slot.buffer.data(), blockSize_, &slot.overlapped);
            if (error != 0 && error != plat::kErrorIoPending) {
                issueError = error;
                break;
            }
            slot.submitted = true;
            order.push(s);
            ++issued;
        }
        if (issueError != 0) {
            result = onPipeError(issueError, kLineIssue, frameSize, timeoutMs, plan.blockNum);
            next = result == kGrabNone ? Next::Drain : Next::End;
            break;
        }
        if (order.size() == 0) {
            // Nothing is out and nothing more may be issued, yet the frame is
            // not whole: never report it as a frame.
            result = kGrabFailed;
            next = Next::End;
            break;
        }

        const uint32_t s = order.front();
        BlockSlot& slot = slots_[s];
        int signalled;
        if (wake != nullptr)
            signalled = plat::waitAny({wake, slot.event.get()}, timeoutMs);
        else
            signalled = plat::waitAny({slot.event.get()}, timeoutMs) == 0 ? 1 : plat::kWaitTimeout;

        if (signalled == plat::kWaitTimeout) {
            logGrabError(plat::kErrorSemTimeout, kLineTimeout, frameSize, timeoutMs, plan.blockNum);
            result = noPacketMode ? kGrabNoPacket : kGrabNone;
            AbortPipe();
            plat::sleepMs(20);
            ResetPipe();
            next = result == kGrabNoPacket ? Next::End : Next::Drain;
        } else if (signalled == 0) {
            next = Next::Drain;
        } else if (signalled == 1) {
            uint32_t got = 0;
            const uint32_t error = slot.overlapped.result(&got, false);
            slot.submitted = false;
            order.pop();
            if (error != 0) {
                result = onPipeError(error, kLineCompletion, frameSize, timeoutMs, plan.blockNum);
                next = result == kGrabNone ? Next::Drain : Next::End;
                break;
            }
            retryBudget_ = int32_t(slotCount_) + 1;
            if (got != 0)
                ++packetCount_;
            slot.transferred = got;
            if (OnGrabPacket(plan, s))
                continue;
            ++badBlockCount_;
            if (retries < maxRetries) {
                ++retries;
                ++retryCount_;
                PHARNOX_LOG_ERROR("%s: retry = %d", kGrabTag, retries);
                // The device has ended that frame; the reads still out carry
                // the next one, whose first block they now are.
                plan.completed.store(0);
                issued = order.size();
                continue;
            }
            PHARNOX_LOG_ERROR("%s: retry give up, %d >= %d", kGrabTag, retries, maxRetries);
            next = Next::Drain;
        } else {
            result = kGrabFailed;
            AbortPipe();
            next = Next::End;
        }
    }

    if (next == Next::Drain) {
        result = kGrabNone;
        bool aborted = false;
        for (;;) {
            std::vector<plat::Event*> events;
            std::vector<uint32_t> owners;
            if (wake != nullptr) {
                events.push_back(wake);
                owners.push_back(kMaxBlockSlots);
            }
            for (uint32_t s = 0; s < slotCount_; ++s) {
                if (slots_[s].submitted) {
                    events.push_back(slots_[s].event.get());
                    owners.push_back(s);
                }
            }
            if (owners.empty() || (wake != nullptr && owners.size() == 1))
                return kGrabNone;
            if (timeoutMs > kDrainLimitMs && !aborted) {
                AbortPipe();
                aborted = true;
            }
            const int signalled = plat::waitAny(events, timeoutMs);
            if (signalled < 0) {
                result = kGrabFailed;
                AbortPipe();
                break;
            }
            if (owners[size_t(signalled)] == kMaxBlockSlots)
                break;
            slots_[owners[size_t(signalled)]].submitted = false;
        }
    }

    // End: wait for what is still out.
    // Event waits run on the real clock, so their deadline does too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    for (uint32_t s = 0; s < slotCount_; ++s) {
        BlockSlot& slot = slots_[s];
        if (!slot.submitted)
            continue;
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (!slot.overlapped.completed() && left > 0)
            slot.event->wait(uint32_t(left));
        if (!slot.overlapped.completed())
            return kGrabFailed;
        slot.submitted = false;
    }
    return result;
}

bool CUsb::OnGrabPacket(BlockPlan& plan, uint32_t slot)
{
    const uint32_t done = plan.completed.load();
    const uint32_t expected = done + 1 == plan.blockNum ? plan.lastLength : plan.blockSize;
    const uint32_t got = slots_[slot].transferred;
    if (got != expected) {
        PHARNOX_LOG_ERROR("%s: bad, read = %u, length = %u, return = %u", "OnGrabPacket", done + 1, expected, got);
        return false;
    }
    std::memcpy(plan.frame + size_t(done) * plan.blockSize, slots_[slot].buffer.data(), expected);
    plan.completed.fetch_add(1);
    PHARNOX_LOG_VERBOSE("%s: ok, read = %u, length = %u, return = %u", "OnGrabPacket", done + 1, expected, got);
    return true;
}

HRESULT CUsb::AbortPipe()
{
    PHARNOX_TRACE("%s", "AbortPipe");
    if (usb_ == nullptr)
        return E_UNEXPECTED;
    const uint32_t error = usb_->abortPipe(inPipe());
    return error != 0 ? plat::hresultFromWin32(error) : 0;
}

bool CUsb::ResetPipe()
{
    PHARNOX_LOG_ERROR("%s", "ResetPipe");
    if (usb_ == nullptr)
        return false;
    const uint32_t error = usb_->resetPipe(inPipe());
    if (error == 0)
        return false;
    PHARNOX_LOG_ERROR("%s: errno = %u", "ResetPipe", error);
    return error == plat::kErrorBadCommand || error == plat::kErrorGenFailure;
}

bool CUsb::IsDeviceGone(uint32_t)
{
    // Only the kernel-driver path could report a device gone by itself, and
    // it does not exist here: the flag is all there is.
    return deviceGone_ != 0;
}

}  // namespace pharnox
