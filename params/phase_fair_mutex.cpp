// PhaseFairMutex.
#include "params/phase_fair_mutex.h"

#if defined(__SANITIZE_THREAD__)
#define PHARNOX_TSAN_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PHARNOX_TSAN_MUTEX 1
#endif
#endif

#ifdef PHARNOX_TSAN_MUTEX
#include <sanitizer/tsan_interface.h>
#endif

namespace pharnox {

namespace {

// ThreadSanitizer is told that this is a reader-writer lock, so that it
// orders its holders and checks lock order with it as with any other; the
// mutex and condition variables inside are its own business.
#ifdef PHARNOX_TSAN_MUTEX
constexpr unsigned kTsanShared = __tsan_mutex_read_lock;
void tsanCreate(void* m) { __tsan_mutex_create(m, __tsan_mutex_not_static); }
void tsanDestroy(void* m) { __tsan_mutex_destroy(m, __tsan_mutex_not_static); }
void tsanPreLock(void* m, unsigned flags) { __tsan_mutex_pre_lock(m, flags); }
void tsanPostLock(void* m, unsigned flags) { __tsan_mutex_post_lock(m, flags, 0); }
void tsanPreUnlock(void* m, unsigned flags) { __tsan_mutex_pre_unlock(m, flags); }
void tsanPostUnlock(void* m, unsigned flags) { __tsan_mutex_post_unlock(m, flags); }
#else
constexpr unsigned kTsanShared = 0;
void tsanCreate(void*) {}
void tsanDestroy(void*) {}
void tsanPreLock(void*, unsigned) {}
void tsanPostLock(void*, unsigned) {}
void tsanPreUnlock(void*, unsigned) {}
void tsanPostUnlock(void*, unsigned) {}
#endif

}  // namespace

PhaseFairMutex::PhaseFairMutex()
{
    tsanCreate(&tsanKey_);
}

PhaseFairMutex::~PhaseFairMutex()
{
    tsanDestroy(&tsanKey_);
}

void PhaseFairMutex::lock()
{
    tsanPreLock(&tsanKey_, 0);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++exclusiveWaiting_;
        // Shared holders let go by the last turn go first, however many of
        // them have yet to wake.
        exclusiveGo_.wait(lock, [this] { return !exclusive_ && shared_ == 0 && sharedAdmitted_ == 0; });
        --exclusiveWaiting_;
        exclusive_ = true;
    }
    tsanPostLock(&tsanKey_, 0);
}

void PhaseFairMutex::unlock()
{
    tsanPreUnlock(&tsanKey_, 0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exclusive_ = false;
        ++turnsEnded_;
        sharedAdmitted_ = sharedWaiting_;
        if (sharedWaiting_ > 0)
            sharedGo_.notify_all();
        else
            exclusiveGo_.notify_all();
    }
    tsanPostUnlock(&tsanKey_, 0);
}

void PhaseFairMutex::lock_shared()
{
    tsanPreLock(&tsanKey_, kTsanShared);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (exclusive_ || exclusiveWaiting_ > 0) {
            // Held back until the turn of the exclusive holder inside, or of
            // the one waiting, has ended.
            const uint64_t turn = turnsEnded_;
            ++sharedWaiting_;
            sharedGo_.wait(lock, [&] { return turnsEnded_ != turn && !exclusive_; });
            --sharedWaiting_;
            --sharedAdmitted_;
        }
        ++shared_;
    }
    tsanPostLock(&tsanKey_, kTsanShared);
}

void PhaseFairMutex::unlock_shared()
{
    tsanPreUnlock(&tsanKey_, kTsanShared);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --shared_;
        if (shared_ == 0 && sharedAdmitted_ == 0 && exclusiveWaiting_ > 0)
            exclusiveGo_.notify_all();
    }
    tsanPostUnlock(&tsanKey_, kTsanShared);
}

}  // namespace pharnox
