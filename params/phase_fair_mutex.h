// PhaseFairMutex: a shared mutex on which neither side starves the other.
// An exclusive holder that waits bars new shared holders, so it waits only
// for those already inside; shared holders held back by it go in when its
// turn ends, before any exclusive holder that queued meanwhile, so each
// waits for one exclusive turn at most. (glibc's std::shared_mutex lets
// shared holders in ahead of a waiting exclusive one: two that take turns
// holding it keep it from the exclusive one for as long as they keep on.)
//
// Thread-safe. Not recursive: a thread that holds it, in either mode, must
// not ask for it again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pharnox {

class PhaseFairMutex {
public:
    PhaseFairMutex();
    ~PhaseFairMutex();
    PhaseFairMutex(const PhaseFairMutex&) = delete;
    PhaseFairMutex& operator=(const PhaseFairMutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    std::mutex mutex_;  // guards the counts below; held for no longer than it takes to change them
    std::condition_variable sharedGo_;
    std::condition_variable exclusiveGo_;
    uint32_t shared_ = 0;            // shared holders inside
    uint32_t sharedWaiting_ = 0;     // shared holders held back
    uint32_t sharedAdmitted_ = 0;    // of those, the ones an ended exclusive turn let go and not yet in
    uint32_t exclusiveWaiting_ = 0;  // exclusive holders held back
    bool exclusive_ = false;         // an exclusive holder is inside
    uint64_t turnsEnded_ = 0;        // exclusive turns ended so far
    // The address ThreadSanitizer knows this lock by: not the object's, which
    // is the inner mutex's.
    char tsanKey_ = 0;
};

}  // namespace pharnox
