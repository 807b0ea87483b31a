// The device memories the configuration store and the factory records need:
// the EEPROM, read and written at a byte address, its size, and the defect
// table. The camera transport implements it; tests use a fake.
#pragma once

#include <cstdint>
#include <vector>

namespace pharnox {

class EepromPort {
public:
    virtual ~EepromPort() = default;

    // Reads length bytes at address into buffer. Returns the number of bytes
    // read (non-negative) or a negative HRESULT. A negative address is a raw
    // device address (bit 31 cleared); how non-negative addresses map onto the
    // device is the implementer's (the USB camera object offsets them by 192).
    virtual int32_t readEeprom(int32_t address, uint8_t* buffer, uint32_t length) = 0;

    // Writes length bytes at address. Returns the transport's result: the
    // number of bytes written or a negative HRESULT.
    virtual int32_t writeEeprom(int32_t address, const uint8_t* data, uint32_t length) = 0;

    // Bytes addressable from non-negative address 0, or a negative HRESULT when
    // the device cannot tell.
    virtual int32_t eepromSize() = 0;

    // Reads the device's factory defect table into block and returns its
    // length L (block then holds L bytes); 0 when there is none.
    virtual uint32_t readDefect(std::vector<uint8_t>& block) = 0;
};

}  // namespace pharnox
