// Events on a mutex and condition variables, and the thread services.
//
// waitAny() parks one EventWaiter on every event of its list. set() hands an
// auto-reset signal straight to the oldest waiter that is still waiting, and
// leaves the event signalled only when there is none, so a signal is consumed
// exactly once however many threads wait on it, alone or among other events.
#include "platform/sync.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/clock.h"

namespace pharnox::plat {

namespace detail {

// One call of waitAny(). Lives on the waiting thread's stack; it removes
// itself from every event before it returns.
struct EventWaiter {
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex: true until a signal was handed over or the wait ended.
    bool waiting = true;
    // Guarded by mutex: index of the event that released the waiter, or -1.
    int released = -1;
};

}  // namespace detail

using detail::EventWaiter;

namespace {

constexpr std::size_t kMaxWaitObjects = 64;

// Hands a signal to w when it is still waiting. Caller holds the event's mutex.
bool release(EventWaiter& w, int index)
{
    std::lock_guard lock(w.mutex);
    if (!w.waiting)
        return false;
    w.waiting = false;
    w.released = index;
    w.wake.notify_one();
    return true;
}

}  // namespace

Event::Event(Reset kind, bool initiallySet) : kind_(kind), signalled_(initiallySet) {}

Event::~Event()
{
    assert(waiters_.empty() && "event destroyed while a thread waits on it");
}

void Event::set()
{
    std::lock_guard lock(mutex_);
    if (kind_ == Reset::Manual) {
        signalled_ = true;
        for (auto& [waiter, index] : waiters_)
            release(*waiter, index);
        waiters_.clear();
        return;
    }
    while (!waiters_.empty()) {
        const auto [waiter, index] = waiters_.front();
        waiters_.erase(waiters_.begin());
        if (release(*waiter, index))
            return;
    }
    signalled_ = true;
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

WaitResult Event::wait(uint32_t timeoutMs)
{
    Event* self = this;
    return waitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0 ? WaitResult::Signalled : WaitResult::Timeout;
}

int waitAny(std::span<Event* const> events, uint32_t timeoutMs)
{
    const bool valid = !events.empty() && events.size() <= kMaxWaitObjects &&
                       std::none_of(events.begin(), events.end(), [](Event* e) { return e == nullptr; });
    if (!valid)
        return kWaitFailed;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    EventWaiter w;
    std::size_t registered = 0;

    // Check the events in order, taking the first signalled one; park on each
    // that is not. An earlier event may release us while we go on, so look at
    // our own state before consuming a later signal.
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event& e = *events[i];
        std::lock_guard eventLock(e.mutex_);
        std::lock_guard waiterLock(w.mutex);
        if (!w.waiting)
            break;
        if (e.signalled_) {
            if (e.kind_ == Event::Reset::Auto)
                e.signalled_ = false;
            w.waiting = false;
            w.released = int(i);
            break;
        }
        e.waiters_.emplace_back(&w, int(i));
        registered = i + 1;
    }

    int result;
    {
        std::unique_lock lock(w.mutex);
        if (timeoutMs == kInfinite)
            w.wake.wait(lock, [&] { return !w.waiting; });
        else
            w.wake.wait_until(lock, deadline, [&] { return !w.waiting; });
        // From here on no event hands us a signal: set() skips us and passes
        // it to the next waiter or keeps it.
        w.waiting = false;
        result = w.released;
    }

    for (std::size_t i = 0; i < registered; ++i) {
        Event& e = *events[i];
        std::lock_guard eventLock(e.mutex_);
        std::erase_if(e.waiters_, [&](const auto& entry) { return entry.first == &w; });
    }
    return result >= 0 ? result : kWaitTimeout;
}

uint32_t currentThreadId()
{
    thread_local const uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}

bool setThreadPriority(uint32_t threadId, ThreadPriority priority)
{
    const pid_t tid = pid_t(threadId);
    sched_param param{};
    if (priority == ThreadPriority::Idle)
        return ::sched_setscheduler(tid, SCHED_IDLE, &param) == 0;

    // Leave the idle class first; nice values mean nothing inside it.
    if (::sched_getscheduler(tid) == SCHED_IDLE && ::sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
        return false;
    int nice = 0;
    switch (priority) {
    case ThreadPriority::Lowest: nice = 10; break;
    case ThreadPriority::BelowNormal: nice = 5; break;
    case ThreadPriority::Normal: nice = 0; break;
    case ThreadPriority::AboveNormal: nice = -5; break;
    case ThreadPriority::Highest: nice = -10; break;
    case ThreadPriority::TimeCritical: nice = -20; break;
    case ThreadPriority::Idle: break;
    }
    // A lower nice value than the thread has needs CAP_SYS_NICE or a generous
    // RLIMIT_NICE; without them the call fails and the thread keeps its value.
    return ::setpriority(PRIO_PROCESS, id_t(tid), nice) == 0;
}

bool setCurrentThreadPriority(ThreadPriority priority)
{
    return setThreadPriority(currentThreadId(), priority);
}

void sleepMs(uint32_t ms)
{
    if (FakeClock* fake = activeFakeClock()) {
        fake->sleep(ms);
        yieldThread();
        return;
    }
    if (ms == 0)
        yieldThread();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yieldThread()
{
    ::sched_yield();
}

}  // namespace pharnox::plat
