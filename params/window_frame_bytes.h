// The byte count of a frame as a device sends it: the read window the
// transport programmed (or the whole frame when the device has no window of
// its own), which the camera object then crops the requested region out of.
#pragma once

#include <algorithm>
#include <cstdint>

#include "camera/frame_node.h"
#include "params/pl_base.h"

namespace pharnox {

// A region the device cannot read exactly (alignment, a minimum window, a
// mode that reads the whole frame, a camera without a window of its own)
// arrives as the larger window, or as the whole frame; counting the region's
// bytes instead would refuse every frame and the stream would never deliver.
inline uint32_t windowFrameBytes(const PlBase& params, const FrontBuffer& node, uint32_t width, uint32_t height)
{
    FrontBuffer sized = node;
    sized.crop = node.windowed;
    std::copy(std::begin(node.window), std::end(node.window), std::begin(sized.roi));
    return params.CalcFrameBytes(sized, width, height);
}

}  // namespace pharnox
