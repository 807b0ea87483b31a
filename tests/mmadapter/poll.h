// Polling for a condition that another thread brings about, with a bound
// so that a test fails rather than hangs.
#pragma once

#include <chrono>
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

}  // namespace mmadapter_test
