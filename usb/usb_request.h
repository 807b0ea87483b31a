// Vendor control requests of the USB cameras and accessories: the request
// record, the codes the transport sends, and the register records that the
// register lists and bulk writes carry.
#pragma once

#include <bit>
#include <cstdint>

namespace pharnox {

// One vendor request on the default pipe; the data stage is passed apart.
struct UsbRequest {
    uint8_t in = 0;        // 1: device to host, 0: host to device
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// Request codes used by the register layer and the open and close sequences.
enum UsbRequestCode : uint8_t {
    kReqLegacyInit = 0x01,
    kReqReadReg = 0x0A,
    kReqWriteReg = 0x0B,
    kReqReadFpga = 0x0C,
    kReqAccessoryCmd = 0x0D,
    kReqCheckSelf = 0x16,
    kReqLegacyFini = 0x17,
    kReqHwBulk = 0x22,
    kReqSensorReg = 0x26,
    kReqTemperature = 0x28,
    kReqFlush = 0x2A,
    kReqDeviceReset = 0x30,
    kReqNewOpen = 0x87,
    kReqNewClose = 0x88,
    kReqRegBulk = 0xDA,
};

// The register that, in a register list, means "pause for value ms".
inline constexpr uint16_t kRegPause = 0xFFFF;

// A register write of a register list or a bulk register write: 4 bytes on
// the wire, little-endian.
struct RegPair {
    uint16_t reg;
    uint16_t value;
};
static_assert(sizeof(RegPair) == 4);

// A record of a hardware bulk write: 6 bytes on the wire, little-endian.
// Target 0x02BA an FPGA register, 0x0120 the sensor, 0xFFFF a device-side
// pause of value ms.
struct HwBulkRecord {
    uint16_t target;
    uint16_t reg;
    uint16_t value;
};
static_assert(sizeof(HwBulkRecord) == 6);

// The records go to the device as they lie in memory.
static_assert(std::endian::native == std::endian::little, "register records are sent in memory order");

// Bulk writes go out in chunks no larger than these.
inline constexpr uint32_t kRegBulkChunk = 4096;
inline constexpr uint32_t kHwBulkChunk = 4092;   // 682 whole records

}  // namespace pharnox
