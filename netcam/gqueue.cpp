// The network command queue: submission, waiting, dequeuing, completion
// and the time-out rule.
#include "netcam/gqueue.h"

#include <algorithm>
#include <chrono>

#include "netcam/wire/gctl.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// The waiter's limit reads the platform clock, which a test may fake; the
// waiter re-reads it at least this often (the manager's pass period).
constexpr uint32_t kWaitSliceMs = 5;

bool lenient()
{
    return (logFlags() & kFlagMinimalOpen) != 0;
}

}  // namespace

// Setting done under the mutex that wait() holds while testing it means a completion can't slip in
// between the waiter's test and its sleep.
void gres_res(GRes& slot, HRESULT result)
{
    if (result < 0)
        PHARNOX_TRACE("%s: result = 0x%08x", "gres_res", unsigned(result));
    std::lock_guard lock(slot.mutex);
    slot.result = result;
    slot.done = true;
    slot.cv.notify_one();
}

GQueue::GQueue(std::mutex& guard) : guard_(guard)
{
    const DllCfgSettings& cfg = dllCfg();
    const uint16_t t = cfg.GvcpTimeout;
    const uint16_t r = cfg.GvcpRetry.load();
    // A configured 0 selects 15 ms, and a retry count below 2 selects 4, so with neither set
    // waitLimit(4, 15) gives 4 * 15 + 15 = 75 ms.
    timeout_.store(t == 0 ? 15 : t);
    retry_.store(r < 2 ? 4 : r);
}

// Waiters of commands still queued end by their own limit.
GQueue::~GQueue() = default;

void GQueue::onnotify(std::span<const uint8_t>) {}

uint16_t GQueue::retryLimit() const
{
    const uint32_t r = retry_.load();
    return uint16_t(lenient() ? 2 * r : r);
}

uint16_t GQueue::commandTimeout(uint32_t extraMs) const
{
    const uint32_t t = extraMs + timeout_.load();
    return uint16_t(lenient() ? 2 * t : t);
}

uint32_t GQueue::waitLimit(uint16_t retries, uint16_t timeoutMs)
{
    return uint32_t(retries) * timeoutMs + 15;
}

size_t GQueue::queued() const
{
    std::lock_guard lock(guard_);
    return queue_.size();
}

std::vector<std::shared_ptr<GCmd>> GQueue::queuedCommands() const
{
    std::lock_guard lock(guard_);
    return {queue_.begin(), queue_.end()};
}

void GQueue::submit(const std::shared_ptr<GCmd>& cmd, bool coalesce)
{
    if (coalesce && isCoalescedPara(cmd->para)) {
        // Only the unbroken run at the back is superseded, which keeps the order relative to other
        // paras: [A, B] plus a new B becomes [A, B], while [B, A] plus B keeps all three. A
        // command with a result slot ends the run, since a waiter depends on its completion.
        while (!queue_.empty() && queue_.back()->result == nullptr && queue_.back()->para == cmd->para)
            queue_.pop_back();
    }
    cmd->seq = ++seq_;
    queue_.push_back(cmd);
}

HRESULT GQueue::wait(GCmd& cmd, uint32_t submitted, uint32_t limitMs)
{
    GRes& slot = *cmd.result;
    std::unique_lock lock(slot.mutex);
    for (;;) {
        // Tested before the limit, so a result that arrives just as time runs out still wins.
        // Positive results are folded into S_OK.
        if (slot.done)
            return slot.result < 0 ? slot.result : S_OK;
        // Unsigned subtraction stays correct when the 32-bit clock wraps. The limit runs from
        // submission, so time spent queued behind other commands counts too.
        const uint32_t elapsed = plat::steadyMs32() - submitted;
        if (elapsed >= limitMs) {
            // The command may still be in flight; with retryon cleared, timeoutRule() gives it up
            // at its next time-out instead of resending.
            cmd.retryon.store(false);
            return RPC_E_TIMEOUT;
        }
        slot.cv.wait_for(lock, std::chrono::milliseconds(std::min(limitMs - elapsed, kWaitSliceMs)));
    }
}

std::shared_ptr<GCmd> GQueue::dequeue(bool coalesce, uint32_t now)
{
    if (current_ != nullptr)
        return nullptr;
    {
        std::lock_guard lock(guard_);
        if (queue_.empty())
            return nullptr;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        // Here the run is at the front and the newest wins: [B1, B2, B3, A] puts B3 in flight and
        // leaves [A]. A command with a waiter is neither skipped nor swallowed.
        if (coalesce && current_->result == nullptr && isCoalescedPara(current_->para)) {
            while (!queue_.empty() && queue_.front()->result == nullptr && queue_.front()->para == current_->para) {
                current_ = std::move(queue_.front());
                queue_.pop_front();
            }
        }
    }
    current_->lastsend = current_->firstsend = now;
    return current_;
}

void GQueue::retire(HRESULT result)
{
    if (current_ != nullptr && current_->result != nullptr)
        gres_res(*current_->result, result);
    current_.reset();
}

void GQueue::res(std::span<const uint8_t> reply, uint32_t now)
{
    if (current_ == nullptr)
        return;
    GReply r;
    if (reply.empty() || !decodeReply(reply, r)) {
        retire(S_OK);
        return;
    }
    // A reply that reports a notify para also refreshes the value cache; it
    // still completes the command that asked.
    if (isNotifyPara(r.para) && reply.size() >= kNotifyMin)
        onnotify(reply);
    GCmd& cmd = *current_;
    PHARNOX_TRACE("%s: seq = 0x%08x, para = 0x%08x, delta = %u, length = %d", "res", r.seq, r.para,
                  now - cmd.firstsend, int(reply.size()));
    HRESULT result = S_OK;
    if (cmd.result != nullptr) {
        // The payload is filled before retire() sets done, so a woken waiter finds it complete.
        // This lock must end before retire(), because gres_res() locks the same non-recursive
        // mutex.
        std::lock_guard lock(cmd.result->mutex);
        if (r.type == kPktReply) {
            // For this type a replylen of 0 discards the data; in the other branch 0 means no cap.
            // Otherwise replylen truncates: 10 bytes with replylen 4 keep the first 4.
            if (cmd.replylen != 0 && !r.data.empty())
                cmd.payload.assign(r.data.begin(), r.data.begin() + std::min<size_t>(r.data.size(), cmd.replylen));
        } else {
            if (!r.data.empty()) {
                const size_t n = cmd.replylen != 0 ? std::min<size_t>(r.data.size(), cmd.replylen) : r.data.size();
                cmd.payload.assign(r.data.begin(), r.data.begin() + n);
            }
            result = r.status;
        }
    }
    retire(result);
}

void GQueue::flush()
{
    std::deque<std::shared_ptr<GCmd>> flushed;
    {
        std::lock_guard lock(guard_);
        // Swapping the queue out lets the waiters be completed without holding guard_. The command
        // in flight is not in queue_ and stays current.
        flushed.swap(queue_);
    }
    for (const auto& cmd : flushed) {
        if (cmd->result != nullptr)
            gres_res(*cmd->result, RPC_E_TIMEOUT);
    }
}

Due GQueue::timeoutRule(uint32_t now, bool camera)
{
    if (current_ == nullptr || now - current_->lastsend < current_->timeout)
        return Due::No;
    GCmd& cmd = *current_;
    const uint32_t delta = now - cmd.firstsend;
    // tries counts expired transmissions: with a limit of 4, the first three time-outs resend and
    // the fourth gives up, four transmissions in all.
    if (cmd.retryon.load() && ++cmd.tries < retryLimit()) {
        if (camera)
            PHARNOX_TRACE("%s: retry = %u, seq = 0x%08x, para = 0x%08x, delta = %u", "timeout", unsigned(cmd.tries),
                          cmd.seq, cmd.para, delta);
        else
            PHARNOX_TRACE("%s: retry = %u, para = 0x%08x, delta = %u", "timeout", unsigned(cmd.tries), cmd.para,
                          delta);
        // Only lastsend restarts; firstsend stays, so delta keeps measuring from the first
        // transmission. The caller does the actual resending.
        cmd.lastsend = now;
        return Due::Resend;
    }
    if (camera)
        PHARNOX_LOG_ERROR("%s: give up, seq = 0x%08x, para = 0x%08x, delta = %u", "timeout", cmd.seq, cmd.para, delta);
    else
        PHARNOX_LOG_ERROR("%s: give up, para = 0x%08x, delta = %u", "timeout", cmd.para, delta);
    // The waiter ends by its own limit.
    current_.reset();
    return Due::GaveUp;
}

}  // namespace pharnox::net
