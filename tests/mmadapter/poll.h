// Polling for a condition that another thread brings about, with a bound
// so that a test fails rather than hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace mmadapter_test {

// Polls until `done` holds; false after `seconds`.
template <class F>
bool eventually(F done, int seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits as eventually() does for a call that never returns when the code
// under test is at fault: then the test fails and the program ends here, as
// the fixture's teardown would wait for the same stuck threads.
template <class F>
void returnsOrEnd(F returned, const char* what, int seconds = 30)
{
    if (eventually(returned, seconds))
        return;
    ADD_FAILURE() << what << " has not returned after " << seconds << " s";
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace mmadapter_test
