// The camera object's callables that a transport with its own receive engine
// (network, PCIe, GenTL) keeps after its open: how many free frame records
// are left, take a free record to fill, hand a record back filled or not,
// and run a hand-over. Each holds a pointer to the camera object and is
// called on the engine's receive threads.
#pragma once

#include <functional>

namespace pharnox {

struct FrontBuffer;

struct EngineCallbacks {
    std::function<int()> BackCount;
    // Takes the given free record (or the first free one for null) prepared
    // for the next frame; null when none is free.
    std::function<FrontBuffer*(FrontBuffer*)> get_front;
    // ok: the record holds a frame to queue; else it goes back unfilled.
    std::function<void(FrontBuffer*, bool)> OnFrame;
    // The record's buffer stays lent to a device that cannot be made to
    // give it back (a stop left the engine's thread inside the driver): the
    // front queue never frees it, and the transport frees it with
    // plat::alignedFree once the device is done with it. Called by a stop,
    // not on the receive threads.
    std::function<void(FrontBuffer*)> KeepBuffer;
    // Runs fn as one hand-over of the transport's own thread to the camera
    // object: a frame with everything its processing raises, or an event.
    // Meanwhile the thread counts as the camera object's: an application
    // callback on it may stop capture (the stop's teardown then runs on
    // another thread, as this one cannot join itself or free the engine it
    // runs in) but not close the camera, and a close waits for it to leave.
    // False, fn not run, once a close has begun.
    std::function<bool(const std::function<void()>&)> HandOver;

    // HandOver, or fn run at once when none is installed.
    bool handOver(const std::function<void()>& fn) const
    {
        if (!HandOver) {
            fn();
            return true;
        }
        return HandOver(fn);
    }
};

}  // namespace pharnox
