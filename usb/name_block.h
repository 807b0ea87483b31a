// The name block a camera keeps at EEPROM address 0: the 8 characters
// "$NAMEV1$" and the name, NUL-padded to 64 bytes (at most 63 characters).
#pragma once

#include <array>
#include <cstdint>

#include "pharnox.h"

namespace pharnox {

inline constexpr uint32_t kNameBlockSize = 72;
inline constexpr uint32_t kNameBytes = 64;
inline constexpr char kNameBlockTag[] = "$NAMEV1$";

using NameBlock = std::array<uint8_t, kNameBlockSize>;

// False when the name has 64 characters or more.
bool buildNameBlock(const char* name, NameBlock* out);

// The name of a block read back: 0 with the name in out (64 bytes, always
// NUL-terminated), 1 (S_FALSE) for a block without a name, 0x80070017 when
// the tag is not there.
HRESULT parseNameBlock(const NameBlock& block, char out[kNameBytes]);

}  // namespace pharnox
