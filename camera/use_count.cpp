// CUseCount: entering, leaving and draining the guarded section.
#include "camera/use_count.h"

namespace pharnox {

bool CUseCount::Enter()
{
    uint32_t w = word_.load(std::memory_order_acquire);
    do {
        if ((w & kClosing) != 0)
            return false;
    } while (!word_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

void CUseCount::Leave()
{
    uint32_t w = word_.load(std::memory_order_acquire);
    for (;;) {
        if (w == (kClosing | 1)) {
            // The last one out while a drain waits: the decrement and the
            // wake happen under the mutex the drainer waits with, so the
            // drainer returns only after this caller has let go of it.
            std::lock_guard<std::mutex> lock(mutex_);
            word_.fetch_sub(1, std::memory_order_acq_rel);
            cond_.notify_all();
            return;
        }
        if (word_.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

void CUseCount::Close()
{
    word_.fetch_or(kClosing, std::memory_order_acq_rel);
}

void CUseCount::Drain()
{
    Close();
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return count() == 0; });
}

void CUseCount::Reset()
{
    // Only the flag: a caller that is still between a refused test and its
    // way out keeps the count balanced.
    word_.fetch_and(kCountMask, std::memory_order_acq_rel);
}

}  // namespace pharnox
