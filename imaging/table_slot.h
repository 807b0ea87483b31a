// A published, immutable table set: the builder makes a complete new set and
// swaps it in; a reader takes the current set once and keeps it alive for as
// long as it works with it, so a rebuild never changes tables in use.
//
// Thread-safe. The lock is held only to copy or swap the pointer; the set a
// swap replaces is released after the lock is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace pharnox {

template <typename T> class TableSlot {
public:
    std::shared_ptr<const T> load() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tables_;
    }

    void store(std::shared_ptr<const T> next)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tables_.swap(next);
        }
        // `next` now holds the previous set; it goes here, outside the lock.
    }

private:
    mutable std::mutex mutex_;  // guards tables_
    std::shared_ptr<const T> tables_;
};

}  // namespace pharnox
