// CUseCount: entering, leaving and draining the guarded section.
#include "camera/use_count.h"

namespace pharnox {

bool CUseCount::Enter()
{
    if (closing_.load(std::memory_order_acquire) != 0)
        return false;
    count_.fetch_add(1, std::memory_order_acq_rel);
    // Drain may have begun between the test and the increment; it might then
    // already be waiting for this caller.
    if (closing_.load(std::memory_order_acquire) != 0) {
        Leave();
        return false;
    }
    return true;
}

void CUseCount::Leave()
{
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1 && closing_.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        cond_.notify_all();
    }
}

void CUseCount::Drain()
{
    closing_.store(1, std::memory_order_release);
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return count_.load(std::memory_order_acquire) == 0; });
}

void CUseCount::Reset()
{
    count_.store(0, std::memory_order_release);
    closing_.store(0, std::memory_order_release);
}

}  // namespace pharnox
