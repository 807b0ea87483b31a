// CallbackCount: how many of one camera object's own threads are inside the
// application's callbacks right now, something the per-thread marks cannot
// tell another thread. A call made inside a callback that has to wait for
// the camera's capture threads (a pause, a flush, a restart) watches it
// through a ParkWatch: its wait gives up rather than wait for a thread that
// is, or enters, a callback, which may be waiting for the caller. A restart
// also holds back the callbacks of the threads it does not park (the
// callback and event threads) until it has joined them.
//
// Thread-safe. Lock order: CallbackCount's mutex, then a gate's mutex (a
// waiting park is woken under the first); a gate never takes the first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace pharnox {

class CallbackCount {
public:
    // The calling thread, one of the camera's, is about to call the
    // application; parked: it is a thread a park waits for (grab, pipeline,
    // a transport's receive thread), else a callback or event thread. Such a
    // thread waits while a restart holds callbacks back, and answers false
    // (the call is not made) when capture stops meanwhile. Every true is
    // followed by one leave() of the same kind.
    bool enter(bool parked);
    void leave(bool parked);
    // Threads inside a callback now: those a park waits for, or all.
    int inside(bool parkedOnly) const;

    // Holds back the callbacks of threads a park does not wait for; false,
    // and nothing held back, when any thread is inside a callback already.
    bool holdBack();
    // Lets them go on.
    void letGo();
    // Capture stops: threads held back give their callbacks up.
    void captureStops();
    // Park waits watching this count now (tests).
    int waits() const;

private:
    friend class ParkWatch;
    mutable std::mutex mutex_;  // guards holding_, stopping_ and wakes_
    std::condition_variable heldBack_;
    bool holding_ = false;
    bool stopping_ = false;
    std::vector<const std::function<void()>*> wakes_;  // the waiting parks'
    std::atomic<int> parkedInside_{0}, otherInside_{0};
};

// What a park made inside a callback watches besides the threads it waits
// for: it gives up once more of the camera's threads are inside the
// application's callbacks than the calling thread itself (allowance), and
// remembers that it did.
class ParkWatch {
public:
    ParkWatch(CallbackCount& count, bool parkedOnly, int allowance)
        : count_(count), parkedOnly_(parkedOnly), allowance_(allowance)
    {
    }
    ParkWatch(const ParkWatch&) = delete;
    ParkWatch& operator=(const ParkWatch&) = delete;

    // Looks at the count: true from the first time a watched thread was
    // seen inside a callback (the waits call it under their own locks).
    bool check() const;
    // Whether a check has said so.
    bool gaveUp() const { return gaveUp_.load(); }

    // For as long as it lives, wake runs (under the count's lock) each time
    // a thread of the camera's enters a callback, so that a wait on watch's
    // behalf looks again. Made before the waiter takes its own lock, and
    // gone after it has let go. A null watch registers nothing.
    class Waiting {
    public:
        Waiting(const ParkWatch* watch, std::function<void()> wake);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        const ParkWatch* watch_;
        std::function<void()> wake_;
    };

private:
    CallbackCount& count_;
    const bool parkedOnly_;
    const int allowance_;
    mutable std::atomic<bool> gaveUp_{false};
};

}  // namespace pharnox
