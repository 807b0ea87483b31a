// The command queue that every control exchange with a network camera goes
// through: the command and its completion slot, submission with coalescing
// of superseded settings, the waiter's limit, dequeuing, completion from a
// reply, and the time-out and retry rule. Two owners: each camera (session
// commands) and the manager (broadcast commands addressed by MAC).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pharnox.h"

namespace pharnox::net {

// A waiter's completion slot.
struct GRes {
    std::mutex mutex;
    std::condition_variable cv;
    HRESULT result = 0;   // guarded by mutex
    bool done = false;    // guarded by mutex
};

// Completes a waiter.
void gres_res(GRes& slot, HRESULT result);

// One command or query, shared by the queue, the manager thread that sends
// it and the thread that waits for it. Written at submission; afterwards
// only the manager thread touches it, except retryon (cleared by a waiter
// that gave up) and payload (reply data, written under the slot's mutex).
struct GCmd {
    uint32_t para = 0;
    int32_t vals[4] = {};
    uint8_t type = 0;
    uint8_t sid = 0;
    std::atomic<bool> retryon{false};
    uint16_t timeout = 0;     // ms between transmissions
    uint16_t tries = 0;
    uint16_t sendcount = 1;   // copies per transmission
    uint16_t replylen = 0xFFFF;
    uint32_t lastsend = 0;
    uint32_t firstsend = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> payload;
    std::shared_ptr<GRes> result;
};

// What the time-out rule decided for the command in flight.
enum class Due { No, Resend, GaveUp };

// The queue has no lock of its own: the owner's mutex (given at
// construction) guards queue_ and seq_. current_ belongs to the manager
// thread. Submitters run on any thread.
class GQueue {
public:
    explicit GQueue(std::mutex& guard);
    virtual ~GQueue();
    GQueue(const GQueue&) = delete;
    GQueue& operator=(const GQueue&) = delete;

    // Given a notification, or a reply of a notify para; nothing here.
    virtual void onnotify(std::span<const uint8_t> datagram);

    uint16_t timeout() const { return timeout_.load(); }
    uint16_t retry() const { return retry_.load(); }
    // R: retry, doubled by the lenient bit.
    uint16_t retryLimit() const;
    // T: extra + timeout ms, doubled by the lenient bit.
    uint16_t commandTimeout(uint32_t extraMs) const;
    // W = R * T + 15 ms.
    static uint32_t waitLimit(uint16_t retries, uint16_t timeoutMs);

    // Commands waiting (not the one in flight); tests.
    size_t queued() const;
    std::vector<std::shared_ptr<GCmd>> queuedCommands() const;
    const std::shared_ptr<GCmd>& current() const { return current_; }

protected:
    // Under the owner's mutex: supersedes unwaited commands of a coalesced
    // para at the back (when asked), gives the next seq, appends.
    void submit(const std::shared_ptr<GCmd>& cmd, bool coalesce);
    // Waits until the command completes or limitMs (platform clock) passed
    // since submitted: the result when negative, else 0; RPC_E_TIMEOUT when
    // expired, after which the command is no longer retransmitted.
    static HRESULT wait(GCmd& cmd, uint32_t submitted, uint32_t limitMs);

    // Manager thread. Pops the next command into current_ when idle
    // (coalescing unwaited ones of a coalesced para) and stamps its send
    // times; returns it, or null when busy or empty.
    std::shared_ptr<GCmd> dequeue(bool coalesce, uint32_t now);
    // Completes the command in flight from a reply (empty: none).
    void res(std::span<const uint8_t> reply, uint32_t now);
    // Completes every queued waiter with RPC_E_TIMEOUT and empties the queue.
    void flush();
    // The time-out rule for the command in flight.
    Due timeoutRule(uint32_t now, bool camera);
    // Completes the command in flight (when it has a slot) and retires it.
    void retire(HRESULT result);

    std::mutex& guard_;
    std::deque<std::shared_ptr<GCmd>> queue_;   // guarded by guard_
    uint32_t seq_ = 0;                          // guarded by guard_
    std::shared_ptr<GCmd> current_;             // manager thread
    std::atomic<uint16_t> timeout_;
    std::atomic<uint16_t> retry_;
};

}  // namespace pharnox::net
