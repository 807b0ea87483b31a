// The software trigger of a simulated GenICam camera (behind the GenTL
// producer or a PCIe card): what the "SoftwareTrigger" command releases with
// the "BurstCounter" register set before it, and what drops it. Not
// thread-safe: the camera's own lock guards it.
#pragma once

#include <cstdint>

#include "sim/gentl/gentl_docs.h"

namespace pharnox::sim {

class SoftTrigger {
public:
    // The count that releases frames until a trigger of 0, a trigger-mode
    // write or the camera's acquisition start or stop.
    static constexpr uint32_t kEndless = 0xFFFF;

    // A "SoftwareTrigger" command with this burst count: that many frames
    // more, frames without end, or (0) none of those still pending.
    void fire(uint32_t burst)
    {
        if (burst == 0) {
            drop();
        } else if (burst == kEndless) {
            endless_ = true;
        } else {
            pending_ += burst;
        }
    }
    // Drops every frame still to be released: the camera's acquisition
    // start and stop and each trigger-mode write do, so that a trigger left
    // over never releases a frame later. The host's stream start and stop
    // leave the camera's triggers as they are.
    void drop()
    {
        pending_ = 0;
        endless_ = false;
    }
    // Whether a trigger releases a frame now; the frame is taken from the
    // count.
    bool take()
    {
        if (endless_)
            return true;
        if (pending_ == 0)
            return false;
        --pending_;
        return true;
    }
    bool ready() const { return endless_ || pending_ != 0; }

    // A camera register was written; reg reads one (the burst count).
    template <typename ReadRegister>
    void written(uint64_t address, ReadRegister reg)
    {
        if (address == kCamSoftwareTrigger)
            fire(reg(kCamBurstCounter));
        else if (address == kCamTriggerMode || address == kCamAcquisitionStart || address == kCamAcquisitionStop)
            drop();
    }

private:
    uint64_t pending_ = 0;
    bool endless_ = false;
};

}  // namespace pharnox::sim
