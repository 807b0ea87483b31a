// The worker synchronisation helpers: the pause and stop gate, the use
// counter a closing party drains, and joining a thread from itself.
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "camera/use_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace pharnox {
namespace {

TEST(PauseGate, PausedWorkerParksUntilResumedAndEndsWhenStopped)
{
    CPause gate;
    std::atomic<uint64_t> loops{0};
    std::thread worker([&] {
        while (gate.pass())
            loops.fetch_add(1);
    });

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
    gate.Stop();  // wakes the parked worker, which then ends
    worker.join();
    EXPECT_EQ(gate.state(), CPause::kStopped);
    EXPECT_FALSE(gate.pass());
}

// A flush parks the grab thread, then waits for the pipeline thread, which
// is in a still grab that parks the grab thread too: the second pause must
// find the worker parked at once (it cannot park twice), and its resume must
// not let the worker go under the flush that still holds it.
TEST(PauseGate, PausesNestAndTheLastResumeLetsTheWorkerGo)
{
    CPause gate;
    std::atomic<uint64_t> loops{0};
    std::thread worker([&] {
        while (gate.pass())
            loops.fetch_add(1);
    });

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
        worker.join();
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
    gate.Stop();
    worker.join();
    gate.Reset();
    gate.Pause();
    gate.Resume();
    EXPECT_EQ(gate.state(), CPause::kRunning);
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
