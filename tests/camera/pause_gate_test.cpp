// The worker synchronisation helpers: the pause and stop gate, the use
// counter a closing party drains, joining a thread from itself, and the
// count of a camera's threads inside callbacks that a park watches.
#include "camera/callback_count.h"
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "camera/test_seam.h"
#include "camera/use_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace pharnox {
namespace {

// A worker that passes its gate in a loop and counts its turns; the gate is
// stopped and the worker joined at the latest when this goes.
struct GatedWorker {
    CPause gate;
    std::atomic<uint64_t> loops{0};
    std::thread thread{[this] {
        while (gate.pass())
            loops.fetch_add(1);
    }};

    ~GatedWorker() { end(); }
    void end()
    {
        gate.Stop();
        if (thread.joinable())
            thread.join();
    }
};

TEST(PauseGate, PausedWorkerParksUntilResumedAndEndsWhenStopped)
{
    GatedWorker w;
    CPause& gate = w.gate;
    std::atomic<uint64_t>& loops = w.loops;

    for (int round = 0; round < 3; ++round) {
        gate.Pause();
        gate.WaitPaused();
        // The worker is inside the gate now and cannot loop until resumed.
        const uint64_t parkedAt = loops.load();
        EXPECT_EQ(gate.state(), CPause::kPaused);
        EXPECT_EQ(loops.load(), parkedAt);
        gate.Resume();  // returns once the worker has left the gate
        EXPECT_EQ(gate.state(), CPause::kRunning);
    }
    gate.Pause();
    gate.WaitPaused();
    w.end();  // the stop wakes the parked worker, which then ends
    EXPECT_EQ(gate.state(), CPause::kStopped);
    EXPECT_FALSE(gate.pass());
}

// A flush parks the grab thread, then waits for the pipeline thread, which
// is in a still grab that parks the grab thread too: the second pause must
// find the worker parked at once (it cannot park twice), and its resume must
// not let the worker go under the flush that still holds it.
TEST(PauseGate, PausesNestAndTheLastResumeLetsTheWorkerGo)
{
    GatedWorker w;
    CPause& gate = w.gate;
    std::atomic<uint64_t>& loops = w.loops;

    gate.Pause();  // the flush
    gate.WaitPaused();
    const uint64_t parkedAt = loops.load();
    auto inner = std::async(std::launch::async, [&] {  // the still grab, on another thread
        gate.Pause();
        gate.WaitPaused();
        gate.Resume();
    });
    if (inner.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the second pause waited";
        gate.Stop();  // releases both waits, so the test ends
        return;
    }
    EXPECT_EQ(gate.state(), CPause::kPaused);
    EXPECT_EQ(loops.load(), parkedAt);
    gate.Resume();  // returns once the worker has left the gate
    EXPECT_EQ(gate.state(), CPause::kRunning);

    // A restart's Reset forgets pauses that were never ended.
    gate.Pause();
    gate.Pause();
    gate.WaitPaused();
    w.end();
    gate.Reset();
    gate.Pause();
    gate.Resume();
    EXPECT_EQ(gate.state(), CPause::kRunning);
}

// Holds the worker that a resume woke, once, outside the gate's lock until
// the test lets it go.
struct HeldWake {
    const CPause* gate = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

    static HeldWake* current;
    static void hook(SeamPoint point)
    {
        HeldWake& s = *current;
        // Only the wake of the resume (the state reads running), not a
        // spurious one under the pause.
        if (point != SeamPoint::GateWoken || s.gate->state() != CPause::kRunning)
            return;
        std::unique_lock lock(s.mutex);
        if (s.held)
            return;
        s.held = true;
        s.changed.notify_all();
        s.changed.wait_for(lock, std::chrono::seconds(60), [&] { return s.released; });
    }
};
HeldWake* HeldWake::current = nullptr;

// A pause ends and the next begins at once (a still grab right after a
// flush): the resume has woken the worker and waits for it to leave, but the
// new pause takes the gate before the worker looks at the state again. The
// worker must count itself parked for the new pause and stay, and the resume
// must end as the worker now stays; a worker that only went back to sleep
// would leave the new pause waiting for it to park and the resume waiting
// for it to leave, both for good.
TEST(PauseGate, PauseBegunBeforeTheWokenWorkerLeftKeepsItParkedAndEndsTheResume)
{
    GatedWorker w;
    CPause& gate = w.gate;
    gate.Pause();
    gate.WaitPaused();
    const uint64_t parkedAt = w.loops.load();

    HeldWake held;
    held.gate = &gate;
    HeldWake::current = &held;
    setTestSeam(&HeldWake::hook);
    auto resume = std::async(std::launch::async, [&] { gate.Resume(); });
    bool wasHeld;
    {
        std::unique_lock lock(held.mutex);
        wasHeld = held.changed.wait_for(lock, std::chrono::seconds(60), [&] { return held.held; });
    }
    EXPECT_TRUE(wasHeld) << "the resume woke no worker";
    gate.Pause();
    {
        std::lock_guard lock(held.mutex);
        held.released = true;
    }
    held.changed.notify_all();
    auto parked = std::async(std::launch::async, [&] { gate.WaitPaused(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const bool resumed = resume.wait_until(until) == std::future_status::ready;
    const bool parkedAgain = parked.wait_until(until) == std::future_status::ready;
    setTestSeam(nullptr);
    if (!resumed || !parkedAgain) {
        ADD_FAILURE() << (resumed ? "" : "the resume still waits for the worker to leave; ")
                      << (parkedAgain ? "" : "the new pause still waits for the worker to park");
        gate.Stop();  // releases every wait, so the test ends
        return;
    }
    // Still parked; the last resume lets it go.
    EXPECT_EQ(w.loops.load(), parkedAt);
    gate.Resume();
    w.end();
    EXPECT_GT(w.loops.load(), parkedAt);
}

TEST(PauseGate, StoppedGateNeverWaitsForAWorkerThatHasEnded)
{
    CPause gate;
    gate.Stop();
    gate.Pause();       // stays stopped
    gate.WaitPaused();  // returns at once
    gate.Resume();      // nothing parked: returns at once
    EXPECT_EQ(gate.state(), CPause::kStopped);

    gate.Reset();
    EXPECT_TRUE(gate.pass());
    gate.Resume();  // running, nobody parked
    EXPECT_TRUE(gate.pass());
}

TEST(UseCount, DrainWaitsForTheCallerInsideAndRefusesNewOnes)
{
    CUseCount count;
    ASSERT_TRUE(count.Enter());
    EXPECT_EQ(count.count(), 1);
    std::atomic<bool> left{false};
    std::thread closer([&] {
        count.Drain();
        EXPECT_TRUE(left.load());
    });
    while (!count.closing())
        std::this_thread::yield();
    EXPECT_FALSE(count.Enter());
    {
        UseCountScope scope(count);
        EXPECT_FALSE(scope.entered());
    }
    left = true;
    count.Leave();
    closer.join();
    EXPECT_EQ(count.count(), 0);

    count.Reset();
    UseCountScope scope(count);
    EXPECT_TRUE(scope.entered());
}

// A gated worker that, once told, goes into an application callback
// (counted, as a camera's threads are) between two passes of its gate and
// stays there until released; or, once told, holds between two passes.
struct CallbackWorker {
    CPause gate;
    CallbackCount count;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false, held = false, goIn = false, inside = false, release = false;
    std::thread thread{[this] {
        while (gate.pass()) {
            std::unique_lock lock(mutex);
            if (hold) {
                held = true;
                changed.notify_all();
                changed.wait(lock, [this] { return !hold; });
            }
            if (!goIn)
                continue;
            goIn = false;
            lock.unlock();
            ASSERT_TRUE(count.enter(true));
            lock.lock();
            inside = true;
            changed.notify_all();
            changed.wait(lock, [this] { return release; });
            lock.unlock();
            count.leave(true);
            lock.lock();
            inside = false;
            changed.notify_all();
        }
    }};

    ~CallbackWorker()
    {
        {
            std::lock_guard lock(mutex);
            release = true;
            hold = false;
        }
        changed.notify_all();
        gate.Stop();
        thread.join();
    }
    void set(bool CallbackWorker::*flag)
    {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    template <typename Pred> bool waitFor(Pred pred)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), pred);
    }
};

// A pause made inside a callback gives its wait up when the worker is
// inside a callback, or enters one while the pause waits for it (that
// callback may be waiting for the pause's caller): the wait answers false,
// the pause is undone and the worker goes on. Without a watch, or once the
// worker is back, the wait parks it as ever.
TEST(PauseGate, AWatchedWaitGivesUpOnAWorkerInACallback)
{
    for (const bool enteredWhileWaiting : {false, true}) {
        SCOPED_TRACE(enteredWhileWaiting ? "enters while the pause waits" : "inside already");
        CallbackWorker w;
        const ParkWatch watch(w.count, true, 0);
        std::future<bool> parked;
        if (enteredWhileWaiting) {
            // The worker is held outside its gate, so the pause waits for
            // it, and goes in once the wait watches the count.
            w.set(&CallbackWorker::hold);
            ASSERT_TRUE(w.waitFor([&] { return w.held; }));
            w.gate.Pause();
            parked = std::async(std::launch::async, [&] { return w.gate.WaitPaused(&watch); });
            while (w.count.waits() == 0 && parked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
                std::this_thread::yield();
            std::lock_guard lock(w.mutex);
            w.goIn = true;
            w.hold = false;
            w.changed.notify_all();
        } else {
            w.set(&CallbackWorker::goIn);
            ASSERT_TRUE(w.waitFor([&] { return w.inside; }));
            w.gate.Pause();
            parked = std::async(std::launch::async, [&] { return w.gate.WaitPaused(&watch); });
        }
        if (parked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            w.gate.Stop();  // releases the wait, so the test ends
            FAIL() << "the wait never gave up";
        }
        EXPECT_FALSE(parked.get());
        EXPECT_TRUE(watch.gaveUp());
        w.gate.Resume();
        EXPECT_EQ(w.gate.state(), CPause::kRunning);
        ASSERT_TRUE(w.waitFor([&] { return w.inside; }));
        w.set(&CallbackWorker::release);
        ASSERT_TRUE(w.waitFor([&] { return !w.inside; }));
        // Out of its callback again: parked by the next pause, watched or not.
        const ParkWatch next(w.count, true, 0);
        w.gate.Pause();
        EXPECT_TRUE(w.gate.WaitPaused(&next));
        EXPECT_FALSE(next.gaveUp());
        w.gate.Resume();
    }
}

// A restart holds back the callbacks of the threads no park stops: such a
// thread waits to make its call until the restart lets it go, or gives the
// call up once capture stops. Nothing is held back while one is inside.
TEST(CallbackCount, HeldBackCallbacksWaitAndAreGivenUpWhenCaptureStops)
{
    CallbackCount count;
    ASSERT_TRUE(count.holdBack());
    auto made = std::async(std::launch::async, [&] { return count.enter(false); });
    EXPECT_EQ(made.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    count.letGo();
    ASSERT_TRUE(made.get());
    EXPECT_EQ(count.inside(false), 1);
    EXPECT_EQ(count.inside(true), 0);
    EXPECT_FALSE(count.holdBack()) << "held back while a callback runs";
    count.leave(false);

    ASSERT_TRUE(count.holdBack());
    EXPECT_TRUE(count.enter(true)) << "a thread a park stops is never held back";
    count.leave(true);
    auto givenUp = std::async(std::launch::async, [&] { return count.enter(false); });
    count.captureStops();
    EXPECT_FALSE(givenUp.get());
    EXPECT_EQ(count.inside(false), 0);
    count.letGo();
}

TEST(JoinThread, JoinsFromAnotherThreadAndDetachesFromItself)
{
    ThreadHolder empty;
    JoinThread(empty);
    EXPECT_FALSE(empty);

    std::atomic<int> ran{0};
    ThreadHolder other = std::make_shared<std::thread>([&] { ran = 1; });
    JoinThread(other);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(other);

    // The thread reaches its holder and its result only through shared
    // state: once detached it may outlive this scope.
    auto self = std::make_shared<ThreadHolder>();
    auto assigned = std::make_shared<std::promise<void>>();
    auto joined = std::make_shared<std::promise<bool>>();
    std::shared_future<void> ready = assigned->get_future().share();
    std::future<bool> result = joined->get_future();
    *self = std::make_shared<std::thread>([self, ready, joined] {
        ready.wait();
        JoinThread(*self);  // on its own thread: detached, no deadlock
        joined->set_value(*self == nullptr);
    });
    assigned->set_value();
    EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace pharnox
