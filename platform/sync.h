// Thread synchronisation and thread services: events (manual and auto reset,
// waitable alone or several at once), thread ids, thread priorities, sleep
// and yield.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace pharnox::plat {

// A time-out of this many milliseconds never ends.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// What waitAny() answers when its time-out ran out, and for a list it cannot
// wait on (empty, a null entry, more than 64 events).
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

enum class WaitResult { Signalled, Timeout };

namespace detail {
struct EventWaiter;
}

// A signal that threads wait for. A manual-reset event stays signalled until
// reset and releases every waiter; an auto-reset event releases exactly one
// waiter (or the next wait) per set and turns itself off doing so.
//
// Thread-safe. No thread may still be waiting when the event is destroyed.
class Event {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset kind, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits until the event is signalled or timeoutMs have passed; 0 only
    // tests (and, for an auto-reset event, consumes) the signal.
    WaitResult wait(uint32_t timeoutMs);
    bool isManualReset() const { return kind_ == Reset::Manual; }

private:
    friend int waitAny(std::span<Event* const> events, uint32_t timeoutMs);

    const Reset kind_;
    std::mutex mutex_;
    // Guarded by mutex_. Lock order: an event's mutex before a waiter's.
    bool signalled_;
    // Each entry: a waiter blocked in waitAny() and the index this event has
    // in its list, in arrival order (an auto-reset signal goes to the oldest).
    std::vector<std::pair<detail::EventWaiter*, int>> waiters_;
};

// Waits until one of the events is signalled: returns the index of the one
// that released the caller (the lowest index when several already are), or
// kWaitTimeout (kWaitFailed for an unusable list). An auto-reset event is
// consumed only by the waiter it releases.
int waitAny(std::span<Event* const> events, uint32_t timeoutMs);
inline int waitAny(std::initializer_list<Event*> events, uint32_t timeoutMs)
{
    return waitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

// The calling thread's system-wide id, as written in log lines.
uint32_t currentThreadId();

// Scheduling priorities of the original platform's thread model.
enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Best effort: raising a priority needs privileges a process may not hold, so
// a refusal only yields false and the thread runs on as it was.
bool setThreadPriority(uint32_t threadId, ThreadPriority priority);
bool setCurrentThreadPriority(ThreadPriority priority);

// Sleeps for ms milliseconds; 0 gives up the rest of the time slice. Under a
// test's fake clock (platform/clock.h) it advances that clock instead.
void sleepMs(uint32_t ms);
void yieldThread();

}  // namespace pharnox::plat
