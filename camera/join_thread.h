// Thread holders of the camera object and the transports' engines, and
// JoinThread, which ends a holder's thread safely from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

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

}  // namespace pharnox
