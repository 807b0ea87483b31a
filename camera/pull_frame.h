// The records of the pull-mode pool and the still-request queue that the
// camera object keeps: one processed image waiting to be pulled, and one
// pending snap request.
#pragma once

#include <cstdint>

#include "camera/frame_node.h"

namespace pharnox {

struct PullFrame {
    uint8_t* data = nullptr;               // own image buffer, or the still buffer it carries
    FrontBuffer* frontBuffer = nullptr;    // the record holding a raw image, else null
    FrameInfo info{};
    uint8_t pixelFormat = 0;               // of the source frame
    uint8_t origin = 0;                    // 'B' pool record, 'S' still buffer, 'N' still in its FrontBuffer
    uint8_t raw = 0;                       // a raw still
};

struct StillRequest {
    uint64_t context = 0;   // application context, 0 from the exports
    uint32_t count = 0;     // still images wanted
    uint8_t resolution = 0; // still resolution index
    uint8_t raw = 0;        // deliver the raw frame
};

}  // namespace pharnox
