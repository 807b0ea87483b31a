// The vendor requests of firmware update and device programming, as both
// the library and the simulated devices speak them: the update memory, the
// update flash, the programming chain of a camera's logic device (which
// answers the flash's codes in its own sense), and the boot loader.
#pragma once

#include <cstdint>

namespace pharnox::usb::wire::update {

// The update memory: IN reads and OUT writes at the offset in value.
inline constexpr uint8_t kReqMemoryRead = 0x28;
inline constexpr uint8_t kReqMemoryWrite = 0x29;

// The update flash. On a programming chain: 0x31 shifts an instruction and
// its data in, 0x32 reads the answer back, 0x34 answers the status byte,
// 0x35 enters (index 1) and leaves (index 0) programming mode.
inline constexpr uint8_t kReqUpload = 0x31;    // a block at index x 256
inline constexpr uint8_t kReqReadBack = 0x32;  // a block at index x 256
inline constexpr uint8_t kReqErase = 0x33;     // the sector in index
inline constexpr uint8_t kReqStatus = 0x34;    // busy while not 0
inline constexpr uint8_t kReqMode = 0x35;      // which flash the others reach
inline constexpr uint8_t kReqReboot = 0xFE;

// The boot loader: a camera told 0x83 restarts as its boot loader, which
// takes blocks by 0xA0 and restarts the camera on 0xE0.
inline constexpr uint8_t kReqEnterBootLoader = 0x83;
inline constexpr uint8_t kReqBootLoaderUpload = 0xA0;
inline constexpr uint8_t kReqLeaveBootLoader = 0xE0;

}  // namespace pharnox::usb::wire::update
