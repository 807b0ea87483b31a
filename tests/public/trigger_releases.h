// Shared by the public software-trigger tests: a trigger released exactly
// the frames it asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace pharnox_public {

// n frames, each within dueMs, and then none for quietMs; frame(waitMs)
// answers whether the next frame came within waitMs.
template <typename NextFrame>
::testing::AssertionResult releasesExactly(int n, NextFrame frame, uint32_t dueMs, uint32_t quietMs)
{
    for (int i = 0; i < n; ++i)
        if (!frame(dueMs))
            return ::testing::AssertionFailure() << "frame " << i + 1 << " of " << n << " did not come";
    if (frame(quietMs))
        return ::testing::AssertionFailure() << "a frame more than the " << n << " asked for";
    return ::testing::AssertionSuccess();
}

}  // namespace pharnox_public
