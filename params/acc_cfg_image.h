// The small settings image an accessory keeps at EEPROM address 0: "QJ", a
// version byte chosen by the accessory, a u16 little-endian length (1..123),
// then that many bytes of bzip2 stream of a block of at most 128 bytes. The
// whole image never exceeds 128 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace pharnox {

class EepromPort;

inline constexpr uint32_t kAccCfgImageMax = 128;
inline constexpr uint32_t kAccCfgHeaderSize = 5;

struct AccCfg {
    uint8_t version = 0;         // 0 when nothing valid was found
    std::vector<uint8_t> block;  // the unpacked settings block
};

// Never fails: an absent or damaged image reads as version 0, empty block.
AccCfg LoadEEPROMCfg(EepromPort& device);

// Writes the block as an image of at most maxImage bytes (never more than
// 128). A block the image cannot carry is not written; so is nothing when
// compression fails. The write's result is not reported.
void SaveEEPROMCfg(EepromPort& device, uint8_t version, const void* block, uint32_t length, uint32_t maxImage);

}  // namespace pharnox
