// Waiting helpers of the GenTL tests: the manager's start-up and its
// polling passes, observed without sleeping on a guess.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "genicam/cti_mngr.h"
#include "platform/clock.h"

namespace pharnox::test {

// Polls pred (every millisecond of real time) for up to limit.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool waitReady()
{
    return waitUntil([] { return ctiManager() != nullptr && ctiManager()->ready(); });
}

// Until module 0 has completed at least n passes.
//
// Under a test's fake clock the manager's wait between two passes (3 s in
// sleeps of 16 ms) moves the clock by its own sleeps, each of which gives
// up the processor: on a busy machine each costs a time slice, and a wait
// 188 of them, seconds of real time for every pass. Each poll therefore
// moves the clock on by a third of that wait, so that a pass costs a few
// polls. A third, not the whole: a poll that finds the pass not yet counted
// may still move the clock just after the manager counted it, finished it
// and began its next wait, and that one move must not end the wait alone
// and start a pass the caller did not ask for.
inline bool waitPasses(uint32_t n)
{
    constexpr int64_t kClockStepMs = 1000;
    return waitUntil([n] {
        const CtiMngr* m = ctiManager();
        if (m != nullptr && m->ready() && !m->modules().empty() && m->modules()[0]->generation() >= n)
            return true;
        if (plat::FakeClock* clock = plat::activeFakeClock())
            clock->advance(kClockStepMs);
        return false;
    });
}

// Threads of this process, as the kernel lists them: a test that left a
// thread inside a producer waits for it to end, as a thread still ending
// while the process exits would have its memory reported as leaked.
inline size_t processThreads()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Drops the manager when the test ends, so that the next start is a first.
struct CtiReset {
    ~CtiReset() { resetCtiForTest(); }
};

}  // namespace pharnox::test
