// The on-board frame buffer of the bulk-programmed boards (TAMRIK V5,
// VESDORM V4): the host tells the board how large a frame is, how many it
// may hold (none in real-time mode, which keeps no backlog) and how many
// 16-byte transfer units each frame is sent in.
#pragma once

#include <cstdint>

namespace pharnox::usb::wire {

inline constexpr uint16_t kRegBufferSlots = 0xB600;      // frames held, 0 in real-time mode
inline constexpr uint16_t kRegBufferSlotBytes = 0xB800;  // frame bytes & 0xFFF8
inline constexpr uint16_t kRegBufferSlotBytesHigh = 0xBA00;
inline constexpr uint16_t kRegBufferTotalLow = 0xBC00;   // frame bytes x slots
inline constexpr uint16_t kRegBufferTotalHigh = 0xBE00;
// The transfer: (units mod 64) << 8, then units / 64 in two words.
inline constexpr uint16_t kRegTransferRest = 0x5A00;
inline constexpr uint16_t kRegTransferLow = 0x5C00;
inline constexpr uint16_t kRegTransferHigh = 0x5E00;

inline constexpr uint32_t kBufferBytes = 512000000;

// The buffer's use for a w x h frame: bytes of one slot (the frame and 4096
// more), the slots that fit, and the transfer units.
struct FrameBufferLayout {
    uint32_t frameBytes;
    uint16_t slots;
    uint32_t transferUnits;
};
inline constexpr FrameBufferLayout frameBufferLayout(uint32_t w, uint32_t h, bool highDepth)
{
    const uint32_t c = w * h;
    const uint32_t d = (highDepth ? 2 * c : c) + 4096;
    return {d, uint16_t(kBufferBytes / d - 1), (highDepth ? c / 8 : c / 16) + 4};
}

}  // namespace pharnox::usb::wire
