// A seam for tests of races that timing alone rarely shows: the camera
// object reports chosen points of its own to a hook that a test installs,
// and the hook may hold the reporting thread there. Nothing is installed
// outside tests, and a report then costs one atomic load.
#pragma once

namespace pharnox {

enum class SeamPoint {
    PullRetry,   // a waiting pull found no image and is about to retry
    CloseBegun,  // close refuses new calls and is about to stop capture
    GateWoken,   // a worker parked in its pause gate was woken and, the gate's
                 // lock let go, has not yet looked at the gate's state again
    EngineStarted,  // a start has handed the frame records to a transport's
                    // running engine and not yet returned
    LifecycleWait,  // an application thread is about to wait for the
                    // lifecycle lock
    LifecycleTaken,  // an application thread has just taken it, and is
                     // about to look again at the stops left to the stopper
    StopLocked,     // a stop holds the lifecycle lock and is about to end a
                    // running capture
    StartLocked,    // a start that made its capture threads still holds the
                    // lifecycle lock and is about to let it go
};

using SeamHook = void (*)(SeamPoint point);

// Installs hook (null removes it); the previous hook is returned.
SeamHook setTestSeam(SeamHook hook);
void testSeam(SeamPoint point);
// A hook is installed: a point that must first let go of a lock to report
// asks this, so that without a test it keeps its lock.
bool testSeamInstalled();

}  // namespace pharnox
