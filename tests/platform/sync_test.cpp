/*
 * Checks events with automatic and manual reset, waits on several events at once, and thread ids
 * and priorities. In the races between two waiters, the threads report through a second event, so
 * the main thread can wait a long time for the wake that must come and briefly for one that must
 * not. Events and counters live on the test's stack and are used by reference, so threads are
 * joined before the scope ends.
 */
#include "platform/sync.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace pharnox::plat {
namespace {

using Reset = Event::Reset;

// Rounds of the two-waiter race, so both orders (signal handed to a parked
// waiter, signal stored for a late one) occur.
constexpr int kRounds = 20;
// How long to watch for a wake that must not happen.
constexpr uint32_t kQuietMs = 20;
// Bound for a wake that must come; the wait returns as soon as it does, so the full time passes
// only on failure.
constexpr uint32_t kLongMs = 10000;

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters)
{
    for (int round = 0; round < kRounds; ++round) {
        Event ev(Reset::Auto);
        Event woke(Reset::Auto);
        std::atomic<int> wakes{0};
        auto waiter = [&] {
            ASSERT_EQ(ev.wait(kInfinite), WaitResult::Signalled);
            // Counting before woke is set means that the main thread, once released by woke, reads
            // at least 1.
            ++wakes;
            woke.set();
        };
        std::thread a(waiter), b(waiter);

        ev.set();
        ASSERT_EQ(woke.wait(kLongMs), WaitResult::Signalled);
        // The wait before this consumed the first report, so a signal here could only come from
        // the second waiter.
        EXPECT_EQ(woke.wait(kQuietMs), WaitResult::Timeout) << "round " << round;
        EXPECT_EQ(wakes.load(), 1);

        ev.set();  // releases the other one
        a.join();
        b.join();
        EXPECT_EQ(wakes.load(), 2);
        // Two signals went to two waiters, so none may be left over.
        EXPECT_EQ(ev.wait(0), WaitResult::Timeout) << "each signal is consumed once";
    }
}

TEST(Event, ManualResetWakesBothAndStaysSet)
{
    Event ev(Reset::Manual);
    std::atomic<int> wakes{0};
    auto waiter = [&] {
        EXPECT_EQ(ev.wait(kInfinite), WaitResult::Signalled);
        ++wakes;
    };
    std::thread a(waiter), b(waiter);
    // One set is enough for both threads: the event stays set, so a thread that starts waiting
    // late gets through too.
    ev.set();
    a.join();
    b.join();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(ev.wait(0), WaitResult::Signalled);
    EXPECT_EQ(ev.wait(0), WaitResult::Signalled);
    ev.reset();
    EXPECT_EQ(ev.wait(0), WaitResult::Timeout);
}

TEST(Event, WaitTimesOutAndHonoursInitialState)
{
    Event autoSet(Reset::Auto, true);
    EXPECT_EQ(autoSet.wait(0), WaitResult::Signalled);
    // The first wait consumed the initial signal.
    EXPECT_EQ(autoSet.wait(5), WaitResult::Timeout);

    Event manual(Reset::Manual);
    EXPECT_EQ(manual.wait(5), WaitResult::Timeout);
    manual.set();
    manual.set();
    EXPECT_EQ(manual.wait(5), WaitResult::Signalled);
}

TEST(WaitAny, ReturnsIndexOfSignalledEventOrTimesOut)
{
    struct Case {
        const char* name;
        bool setFirst;
        bool setSecond;
        Reset secondKind;
        int expected;
        bool secondStillSet;
    };
    const Case cases[] = {
        {"none set", false, false, Reset::Auto, kWaitTimeout, false},
        {"second (auto) set, consumed", false, true, Reset::Auto, 1, false},
        {"second (manual) set, stays", false, true, Reset::Manual, 1, true},
        {"both set, lowest wins, second untouched", true, true, Reset::Auto, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event first(Reset::Auto, c.setFirst);
        Event second(c.secondKind, c.setSecond);
        EXPECT_EQ(waitAny({&first, &second}, 5), c.expected);
        // A wait of 0 asks whether the event is set but also consumes an automatic one, so it is
        // done once and after waitAny. In the last row, index 0 wins and second is still set,
        // which shows that only the winner is consumed.
        EXPECT_EQ(second.wait(0) == WaitResult::Signalled, c.secondStillSet);
    }
}

TEST(WaitAny, WakesWhenAnotherThreadSets)
{
    Event ready(Reset::Auto);
    Event abort(Reset::Manual);
    // Starts as a value the test does not accept, so a result of 1 must come from the thread; the
    // join makes the plain int readable here.
    int result = kWaitFailed;
    std::thread t([&] { result = waitAny({&ready, &abort}, kInfinite); });
    abort.set();
    t.join();
    EXPECT_EQ(result, 1);
}

// Two pipeline-like threads wait on {ready, abort}: one ready signal releases
// one of them only; the manual abort then releases the other.
TEST(WaitAny, AutoResetSignalReleasesOneOfTwoMultiWaiters)
{
    for (int round = 0; round < kRounds; ++round) {
        Event ready(Reset::Auto);
        Event abort(Reset::Manual);
        Event woke(Reset::Auto);
        std::atomic<int> readyWakes{0}, abortWakes{0};
        auto waiter = [&] {
            const int r = waitAny({&ready, &abort}, kInfinite);
            (r == 0 ? readyWakes : abortWakes)++;
            woke.set();
        };
        std::thread a(waiter), b(waiter);

        ready.set();
        ASSERT_EQ(woke.wait(kLongMs), WaitResult::Signalled);
        EXPECT_EQ(woke.wait(kQuietMs), WaitResult::Timeout) << "round " << round;
        // One waiter has already left, so abort can reach only the other. It stays set, so that
        // thread gets it even if it has not begun to wait.
        abort.set();
        a.join();
        b.join();
        EXPECT_EQ(readyWakes.load(), 1);
        EXPECT_EQ(abortWakes.load(), 1);
        EXPECT_EQ(ready.wait(0), WaitResult::Timeout);
    }
}

TEST(WaitAny, RejectsUnusableLists)
{
    Event e(Reset::Manual, true);
    EXPECT_EQ(waitAny(std::span<Event* const>(), 0), kWaitFailed);
    EXPECT_EQ(waitAny({&e, nullptr}, 0), kWaitFailed);
    // The event is set, so a list that was accepted would return 0 at once; kWaitFailed shows that
    // 65 entries are refused before any wait.
    std::vector<Event*> tooMany(65, &e);
    EXPECT_EQ(waitAny(tooMany, 0), kWaitFailed);
}

TEST(Thread, IdIsTheKernelThreadIdAndDiffersPerThread)
{
    const uint32_t mine = currentThreadId();
    EXPECT_EQ(mine, uint32_t(::syscall(SYS_gettid)));
    EXPECT_EQ(currentThreadId(), mine);
    uint32_t other = 0;
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(other, 0u);
}

TEST(Thread, IdlePriorityIsApplied)
{
    // On Linux the scheduling policy belongs to the thread, so a thread of its own keeps the idle
    // policy away from the tests that follow.
    std::thread([] {
        EXPECT_TRUE(setCurrentThreadPriority(ThreadPriority::Idle));
        EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
        // Raising may be refused without privileges; it must never fail hard.
        setCurrentThreadPriority(ThreadPriority::TimeCritical);
    }).join();
}

TEST(Thread, PriorityOfAnotherThread)
{
    errno = 0;
    // Lowest means a nice value of 10. From a higher one, the thread would have to be raised,
    // which may need privileges.
    if (::getpriority(PRIO_PROCESS, 0) > 10)
        GTEST_SKIP() << "already running below the lowest level";
    Event go(Reset::Manual);
    uint32_t tid = 0;
    Event started(Reset::Manual);
    std::thread t([&] {
        // Stored before started is set, so the main thread reads a finished id after its wait.
        tid = currentThreadId();
        started.set();
        go.wait(kInfinite);
    });
    started.wait(kInfinite);
    EXPECT_TRUE(setThreadPriority(tid, ThreadPriority::Lowest));
    // On Linux getpriority accepts a thread id and gives that thread's nice value. The thread is
    // held by go until here, so the id still belongs to it.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(tid)), 10);
    go.set();
    t.join();
}

}  // namespace
}  // namespace pharnox::plat
