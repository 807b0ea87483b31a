// Thread holders of the camera object and the transports' engines,
// JoinThread, which ends a holder's thread safely from any thread, and the
// base of an engine whose own thread runs inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace pharnox {

using ThreadHolder = std::shared_ptr<std::thread>;

// Joins the holder's thread, or detaches it when called on that very thread
// (a callback that stops capture from a worker); then empties the holder.
void JoinThread(ThreadHolder& holder);

// Publishes the running thread's OS id in slot for the scope of a thread
// body, so other threads can address it; 0 again when the body returns.
class ThreadIdScope {
public:
    explicit ThreadIdScope(std::atomic<uint32_t>& slot);
    ~ThreadIdScope() { slot_.store(0); }
    ThreadIdScope(const ThreadIdScope&) = delete;
    ThreadIdScope& operator=(const ThreadIdScope&) = delete;

private:
    std::atomic<uint32_t>& slot_;
};

// Base of an engine with one thread of its own that calls out of it (a
// transport's receive engine). A stop made on that thread (from within one
// of its hand-overs) is finished on another thread, which joins it before
// the engine goes, so the thread never frees the engine it runs in; only a
// thread a stop left behind may drop the last reference, as its last step.
class SelfThreaded {
protected:
    SelfThreaded() = default;
    ~SelfThreaded() = default;
    // Starts the thread on body (into thread_). Throws std::system_error
    // when it cannot be created.
    void startThread(std::function<void()> body)
    {
        thread_ = std::make_shared<std::thread>([this, body = std::move(body)] {
            threadId_.store(std::this_thread::get_id());
            body();
        });
        threadId_.store(thread_->get_id());
    }
    // Also once the thread was detached (left behind, or ending).
    bool onOwnThread() const { return threadId_.load() == std::this_thread::get_id(); }

    ThreadHolder thread_;

private:
    std::atomic<std::thread::id> threadId_{};
};

}  // namespace pharnox
