// CUseCount: counts the callers inside a guarded section so that a closing
// party can refuse new ones and wait for those inside to leave.
//
// Thread-safe. The count and the closing flag share one atomic word, so a
// caller that leaves last while a drain waits always sees the drain and
// wakes it under the mutex; the drainer cannot return (and free the object
// that holds the count) before that caller is done with the count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pharnox {

class CUseCount {
public:
    // False (the caller must not go on) once Close or Drain has begun.
    bool Enter();
    void Leave();
    // Refuses new callers; those inside go on.
    void Close();
    // Refuses new callers and waits until the ones inside have left.
    void Drain();
    // Open again for callers (at a successful start).
    void Reset();

    int32_t count() const { return int32_t(word_.load(std::memory_order_acquire) & kCountMask); }
    bool closing() const { return (word_.load(std::memory_order_acquire) & kClosing) != 0; }

private:
    static constexpr uint32_t kClosing = 0x80000000u;
    static constexpr uint32_t kCountMask = 0x7FFFFFFFu;

    std::atomic<uint32_t> word_{0};  // callers inside, and kClosing
    std::mutex mutex_;               // pairs with cond_; a last leaver under drain holds it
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
