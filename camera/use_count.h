// CUseCount: counts the callers inside a guarded section so that a closing
// party can refuse new ones and wait for those inside to leave.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pharnox {

class CUseCount {
public:
    // False (the caller must not go on) once Drain has begun.
    bool Enter();
    void Leave();
    // Refuses new callers and waits until the ones inside have left.
    void Drain();
    // Open again for callers (at a successful start).
    void Reset();

    int32_t count() const { return count_.load(std::memory_order_acquire); }
    bool closing() const { return closing_.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<int32_t> count_{0};
    std::atomic<uint8_t> closing_{0};
    std::mutex mutex_;  // pairs with cond_; no data of its own
    std::condition_variable cond_;
};

// Enter/Leave as a scope.
class UseCountScope {
public:
    explicit UseCountScope(CUseCount& count) : count_(count), entered_(count.Enter()) {}
    ~UseCountScope()
    {
        if (entered_)
            count_.Leave();
    }
    UseCountScope(const UseCountScope&) = delete;
    UseCountScope& operator=(const UseCountScope&) = delete;
    bool entered() const { return entered_; }

private:
    CUseCount& count_;
    const bool entered_;
};

}  // namespace pharnox
