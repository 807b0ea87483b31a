/*
 * Checks that a posted window message reaches the registered function with its arguments intact,
 * and that posting returns 0 while none is registered. The registration outlives a single call, so
 * the test expects none at the start and removes its own before the local queue it points to is
 * destroyed.
 */
#include "platform/window_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace pharnox::plat {
namespace {

struct Posted {
    uint64_t window;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

int record(void* context, uint64_t window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    static_cast<std::vector<Posted>*>(context)->push_back({window, message, wParam, lParam});
    return 1;
}

TEST(WindowMessage, PostReachesTheRegisteredFunctionOnly)
{
    EXPECT_FALSE(windowMessagesAvailable());
    EXPECT_EQ(postWindowMessage(0x1234, 0x8001, 4, 0), 0);

    std::vector<Posted> queue;
    setWindowMessagePoster(&record, &queue);
    EXPECT_TRUE(windowMessagesAvailable());
    // The high bits of the handle and the negative lParam would expose a narrowing to 32 bits or a
    // lost sign.
    EXPECT_EQ(postWindowMessage(0xFFFF000012345678ull, 0x8001, 4, -1), 1);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].window, 0xFFFF000012345678ull);
    EXPECT_EQ(queue[0].message, 0x8001u);
    EXPECT_EQ(queue[0].wParam, 4u);
    EXPECT_EQ(queue[0].lParam, -1);

    setWindowMessagePoster(nullptr, nullptr);
    EXPECT_FALSE(windowMessagesAvailable());
    EXPECT_EQ(postWindowMessage(1, 2, 3, 4), 0);
    EXPECT_EQ(queue.size(), 1u);
}

}  // namespace
}  // namespace pharnox::plat
