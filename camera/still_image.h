// Sizes and time-outs of still images and synchronous triggers, kept apart
// from the camera object so that their arithmetic can be checked alone.
#pragma once

#include <cstdint>

namespace pharnox {

// Bytes of one still buffer for a w x h still in an output format of bits
// per pixel: either orientation of the padded image, and never less than
// 8 bytes a pixel so that every raw format fits too.
uint64_t stillBufferBytes(uint32_t width, uint32_t height, uint32_t bits);

// The automatic time-out of a synchronous trigger in milliseconds: the
// exposure (microseconds) times factor / 100, rounded, in milliseconds, plus
// addend. A product beyond 32 bits counts as 0; the sum stops at 0xFFFFFFFF
// (wait forever).
uint32_t triggerSyncTimeoutMs(uint32_t exposureUs, uint16_t factor, uint16_t addend);

}  // namespace pharnox
