// The window of frame numbers a network stream accepts: forged numbers far
// from the camera's own are refused, while the camera's wrap, its restart
// after a flush and a real jump are followed.
#include <gtest/gtest.h>

#include "netcam/frame_window.h"

namespace pharnox::net {
namespace {

using V = FrameWindow::Verdict;

TEST(FrameWindow, NumbersAroundTheNewestAreTakenOthersRefused)
{
    FrameWindow w;
    EXPECT_EQ(w.check(0, true, 1), V::Accept);   // an idle camera's report changes nothing
    EXPECT_FALSE(w.established());
    EXPECT_EQ(w.check(100, true, 1), V::Accept);
    EXPECT_EQ(w.newest(), 100u);
    struct Case {
        uint32_t fno;
        V verdict;
    };
    const Case cases[] = {
        {101, V::Accept},                                 // the next frame
        {100 + FrameWindow::kAhead, V::Accept},           // the edge ahead
        {101 + FrameWindow::kAhead + 5000, V::Refuse},    // far ahead
        {0x7FFFFFFF, V::Refuse},
        {1000, V::Accept},                                // behind: the engine counts it
        {0xFFFF0000u, V::Refuse},                         // far behind across the wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.check(c.fno, false, 2), c.verdict) << c.fno;
    // The newest moved to the edge of the window, not to the refused ones.
    EXPECT_EQ(w.newest(), 100 + FrameWindow::kAhead);
}

TEST(FrameWindow, ReportsAfterAStallMoveTheWindowStepByStep)
{
    // A host that stalled reads the camera's reports in order: each lies
    // within the window of the one before, however far the last one is.
    FrameWindow w;
    EXPECT_EQ(w.check(10, true, 1), V::Accept);
    uint32_t r = 10;
    for (int i = 0; i < 50; ++i) {
        r += FrameWindow::kAhead / 2;
        EXPECT_EQ(w.check(r, true, 1), V::Accept) << r;
    }
    EXPECT_EQ(w.check(r + 1, true, 1), V::Accept);   // the 'D' that follows
}

TEST(FrameWindow, WrapAndRestartAfterAFlushAreRestarts)
{
    FrameWindow w;
    EXPECT_EQ(w.check(0xFFFFFFF0u, true, 1), V::Accept);
    EXPECT_EQ(w.check(0xFFFFFFFFu, false, 1), V::Accept);
    EXPECT_EQ(w.check(3, false, 1), V::Restart);   // crossed the wrap
    EXPECT_EQ(w.check(4, false, 1), V::Accept);

    FrameWindow f;
    EXPECT_EQ(f.check(50000, true, 1), V::Accept);
    EXPECT_EQ(f.check(1, true, 1), V::Refuse);   // no flush: a forged restart
    f.flushed();
    EXPECT_EQ(f.check(1, true, 1), V::Restart);
    EXPECT_EQ(f.check(2, false, 1), V::Accept);
    EXPECT_EQ(f.check(50001, false, 1), V::Refuse);
}

TEST(FrameWindow, OnlyASecondOfNothingButOutsideNumbersTakesAJump)
{
    FrameWindow w;
    EXPECT_EQ(w.check(100, true, 0), V::Accept);
    const uint32_t far = 900000;
    EXPECT_EQ(w.check(far, true, 10), V::Refuse);
    // A number inside the window meanwhile (the genuine camera) starts the
    // second again.
    EXPECT_EQ(w.check(far, true, 10 + FrameWindow::kResyncTicks - 1), V::Refuse);
    EXPECT_EQ(w.check(101, false, 10 + FrameWindow::kResyncTicks), V::Accept);
    EXPECT_EQ(w.check(far, true, 20 + FrameWindow::kResyncTicks), V::Refuse);
    // Data never moves the reference, only a report does.
    EXPECT_EQ(w.check(far, false, 30 + 3 * FrameWindow::kResyncTicks), V::Refuse);
    EXPECT_EQ(w.check(far, true, 30 + 3 * FrameWindow::kResyncTicks), V::Restart);
    EXPECT_EQ(w.newest(), far);
    EXPECT_EQ(w.check(far + 1, false, 40 + 3 * FrameWindow::kResyncTicks), V::Accept);
}

}  // namespace
}  // namespace pharnox::net
