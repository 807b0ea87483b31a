// An EEPROM in memory for the store and image tests, with a defect table and
// counters of what was written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "params/eeprom_port.h"
#include "pharnox.h"

namespace pharnox::test {

class FakeEeprom : public EepromPort {
public:
    explicit FakeEeprom(std::size_t size = 4096, uint8_t fill = 0xFF) : memory(size, fill) {}

    // Reads stop at the end of the memory (a short count); addresses past it fail.
    int32_t readEeprom(int32_t address, uint8_t* buffer, uint32_t length) override
    {
        ++reads;
        const std::size_t at = deviceAddress(address);
        if (at >= memory.size())
            return E_INVALIDARG;
        const std::size_t n = std::min<std::size_t>(length, memory.size() - at);
        std::memcpy(buffer, memory.data() + at, n);
        return static_cast<int32_t>(n);
    }

    int32_t writeEeprom(int32_t address, const uint8_t* data, uint32_t length) override
    {
        ++writes;
        const std::size_t at = deviceAddress(address);
        if (at >= memory.size() || length > memory.size() - at)
            return E_INVALIDARG;
        std::memcpy(memory.data() + at, data, length);
        lastWriteAddress = address;
        return static_cast<int32_t>(length);
    }

    int32_t eepromSize() override { return sizeKnown ? static_cast<int32_t>(memory.size()) : E_NOTIMPL; }

    uint32_t readDefect(std::vector<uint8_t>& block) override
    {
        block = defectTable;
        return static_cast<uint32_t>(defectTable.size());
    }

    // Raw addresses (bit 31 set) reach the memory with bit 31 cleared; the
    // others map one to one.
    static std::size_t deviceAddress(int32_t address)
    {
        return address < 0 ? std::size_t(uint32_t(address) & 0x7FFFFFFFu) : std::size_t(address);
    }

    std::vector<uint8_t> memory;
    std::vector<uint8_t> defectTable;
    bool sizeKnown = true;
    int reads = 0;
    int writes = 0;
    int32_t lastWriteAddress = -1;
};

}  // namespace pharnox::test
