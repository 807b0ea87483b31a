// Waiting helpers of the GenTL tests: the manager's start-up and its
// polling passes, observed without sleeping on a guess.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "genicam/cti_mngr.h"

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
inline bool waitPasses(uint32_t n)
{
    return waitUntil([n] {
        const CtiMngr* m = ctiManager();
        return m != nullptr && m->ready() && !m->modules().empty() && m->modules()[0]->generation() >= n;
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
