// What the USB accessories (LED light source, firmware updater, filter
// wheel, auto-focuser) speak on the control pipe, shared by the device
// classes and the simulated peers: accessory commands (vendor request 0x0D,
// command code in the index field, argument in the value field, both keyed
// like register writes), the 4-byte accessory register read (vendor IN
// request 0x0C, register in the index field) and the codes each device
// knows.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox::usb::wire {

// The status byte of a valid accessory register reply.
inline constexpr uint8_t kAccessoryStatusOk = 8;
inline constexpr uint32_t kAccessoryReplyBytes = 4;

// An accessory register reply: the 16-bit value big-endian in bytes 0 and 1,
// the status byte in byte 2, byte 3 unused.
using AccessoryReply = std::array<uint8_t, kAccessoryReplyBytes>;

constexpr AccessoryReply encodeAccessoryReply(uint16_t value, uint8_t status = kAccessoryStatusOk)
{
    return {uint8_t(value >> 8), uint8_t(value), status, 0};
}
constexpr uint16_t accessoryReplyValue(const AccessoryReply& r) { return uint16_t(r[0] << 8 | r[1]); }

// Chip ids and version words read at open.
namespace led {
inline constexpr uint16_t kChipIdRegister = 0xFFFF;  // accessory register read
inline constexpr uint16_t kChipId = 0x326A;
inline constexpr uint16_t kVersionRegister = 0xFEFF;
}  // namespace led
namespace updater {
inline constexpr uint16_t kChipIdRegister = 0xFF00;  // keyed register read
inline constexpr uint16_t kChipId = 0x331B;
inline constexpr uint16_t kVersionRegister = 0xFE00;
}  // namespace updater

namespace wheel {
enum Command : uint16_t {
    kReset = 1,       // argument 1; sent twice in a row
    kMove = 2,        // slot index
    kDirection = 3,   // 0 or 1, before the move
    kSlotCount = 4,   // low 16 bits of the count
    kInit = 6,        // kInitArgument, at open
};
inline constexpr uint16_t kInitArgument = 0x105;
inline constexpr uint16_t kStatusRegister = 1;
// Bytes 0 and 1 of the status reply while the wheel turns.
inline constexpr uint8_t kTurning = 0xFF;
}  // namespace wheel

namespace focuser {
enum Command : uint16_t {
    kRun = 2,            // 1 start the prepared move, 0 stop
    kSteps = 3,          // length of the next move
    kDirection = 4,      // 1 toward lower positions (unless reversed)
    kInit5 = 5,          // kInit5Argument, at open
    kMotion = 6,         // motion flag, before every start
    kSpeed = 7,          // kSpeedArgument, before every start
    kMaximum = 8,        // maximum position
    kInit9 = 9,          // kInit9Argument, at open
    kReverse = 0x10,     // reverse flag
    kSetCounter = 0xFF00,  // the device's step counter
    kInitFF01 = 0xFF01,    // 0, at open
};
inline constexpr uint16_t kInit5Argument = 0x50;
inline constexpr uint16_t kInit9Argument = 0x14;
inline constexpr uint16_t kSpeedArgument = 100;
enum Register : uint16_t {
    kThermistorPresent = 0,
    kPosition = 1,
    kBusy = 2,
    kDigitalTemperature = 9,  // 11-bit two's complement in bits 15..5, 1/8 degree
    kThermistorDivider = 16,  // 12-bit divider reading
};
}  // namespace focuser

}  // namespace pharnox::usb::wire
