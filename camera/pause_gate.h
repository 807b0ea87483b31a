// CPause: the pause and stop gate of one worker thread. A controlling
// thread pauses the gate and waits until the worker has parked in it,
// resumes it, or stops it for good; the worker passes the gate once per loop.
//
// Thread-safe: controllers on any threads (their pauses nest) and the gated
// worker(s).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "camera/callback_count.h"

namespace pharnox {

class CPause {
public:
    enum State : uint32_t { kRunning = 0, kPaused = 1, kStopped = 2 };

    // Running, no worker counted; wakes nobody.
    void Reset();
    // Asks the worker to park. A stopped gate stays stopped: its worker has
    // ended or is ending and will never park. Pauses nest: a second party
    // (a still grab on the pipeline thread while a flush holds the grab
    // thread) finds the worker parked by the first and waits for nothing;
    // the worker goes on only at the last party's Resume.
    void Pause();
    // Waits until a worker has parked in the pause in force, or the gate is
    // stopped (never longer than that: a stopped gate returns at once). With
    // a watch, also until the watch gives up; false then, unless the worker
    // parked or the gate stopped first. The pause stays in force either way.
    bool WaitPaused(const ParkWatch* watch = nullptr);
    // Ends one party's pause; at the last, lets the parked worker go on and
    // waits until it has left the gate (at once when no worker has parked).
    void Resume();
    // Stops the gate for good and wakes everyone waiting on it.
    void Stop();

    // Worker side, once per loop: parks while paused; false once the gate is
    // stopped (the worker then ends).
    bool pass();

    State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }

private:
    // Waits on wake_ until done() holds (under the lock).
    template <typename Done>
    void waitWoken(std::unique_lock<std::mutex>& lock, Done done);

    std::mutex mutex_;  // guards depth_, parked_, resumed_ and the changes of state_
    int32_t depth_ = 0;    // parties whose pause is in effect
    uint64_t generation_ = 0;  // pauses begun, so a worker still inside sees a new one
    int32_t parked_ = 0;   // workers that entered the gate since the pause in force began
    int32_t resumed_ = 0;  // workers that left it since then
    std::atomic<uint32_t> state_{kRunning};  // read without the lock on the fast path
    std::condition_variable wake_;
    std::condition_variable resumedCond_;
    std::condition_variable parkedCond_;
};

}  // namespace pharnox
