// The camera object's callables that a transport with its own receive engine
// (network, PCIe, GenTL) keeps after its open: how many free frame records
// are left, take a free record to fill, and hand a record back filled or not.
// Each holds a pointer to the camera object and is called on the engine's
// receive threads.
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
};

}  // namespace pharnox
