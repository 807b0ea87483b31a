// CPause: pausing, resuming and stopping a worker's gate.
#include "camera/pause_gate.h"

#include "camera/test_seam.h"

namespace pharnox {

void CPause::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    depth_ = 0;
    parked_ = 0;
    resumed_ = 0;
    state_.store(kRunning, std::memory_order_release);
}

void CPause::Pause()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == kStopped)
        return;
    // Already paused by another party: the worker parked (or parks) for
    // both, and its count must not start again under it.
    if (depth_++ > 0)
        return;
    parked_ = 0;
    resumed_ = 0;
    ++generation_;
    state_.store(kPaused, std::memory_order_release);
    // A worker still inside the gate from the last pause counts itself
    // parked again for this one; a Resume still waiting for it to leave
    // ends, as the worker now stays.
    wake_.notify_all();
    resumedCond_.notify_all();
}

bool CPause::WaitPaused(const ParkWatch* watch)
{
    // Registered before the gate's lock is taken, and gone after it is let go.
    const ParkWatch::Waiting waiting(watch, [this] {
        const std::lock_guard<std::mutex> lock(mutex_);
        parkedCond_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [this] { return parked_ >= 1 || state_.load(std::memory_order_relaxed) != kPaused; };
    parkedCond_.wait(lock, [&] { return done() || (watch != nullptr && watch->check()); });
    return done();
}

void CPause::Resume()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == kStopped)
        return;
    if (depth_ > 0 && --depth_ > 0)
        return;  // another party still holds the worker
    state_.store(kRunning, std::memory_order_release);
    wake_.notify_all();
    if (parked_ == 0)
        return;
    resumedCond_.wait(lock, [this] {
        return resumed_ >= 1 || state_.load(std::memory_order_relaxed) != kRunning;
    });
}

void CPause::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    depth_ = 0;
    state_.store(kStopped, std::memory_order_release);
    wake_.notify_all();
    resumedCond_.notify_all();
    parkedCond_.notify_all();
}

template <typename Done>
void CPause::waitWoken(std::unique_lock<std::mutex>& lock, Done done)
{
    while (!done()) {
        wake_.wait(lock);
        if (testSeamInstalled()) {
            // A woken worker takes the lock back only after whoever woke it
            // let go; another party may take it first. A test widens that
            // gap here.
            lock.unlock();
            testSeam(SeamPoint::GateWoken);
            lock.lock();
        }
    }
}

bool CPause::pass()
{
    uint32_t s = state_.load(std::memory_order_acquire);
    if (s == kRunning)
        return true;
    if (s == kStopped)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_.load(std::memory_order_relaxed) == kPaused) {
        // Every party that paused may be waiting for this.
        uint64_t seen = generation_;
        if (++parked_ == 1)
            parkedCond_.notify_all();
        for (;;) {
            waitWoken(lock, [&] { return state_.load(std::memory_order_relaxed) != kPaused || generation_ != seen; });
            if (state_.load(std::memory_order_relaxed) != kPaused)
                break;
            seen = generation_;  // paused again before this worker left
            if (++parked_ == 1)
                parkedCond_.notify_all();
        }
        if (++resumed_ == 1)
            resumedCond_.notify_one();
    }
    return state_.load(std::memory_order_relaxed) != kStopped;
}

}  // namespace pharnox
