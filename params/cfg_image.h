// The configuration image a camera keeps in its own EEPROM: "CFBZ", the
// 32-bit compressed length C, the 32-bit text length T (little-endian), then
// C bytes of bzip2 stream of the store's INI text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pharnox {

inline constexpr uint32_t kCfgImageHeaderSize = 12;
// Both lengths must stay below this for a reader to take the image.
inline constexpr uint32_t kCfgImageLengthLimit = 65536;

struct CfgImageHeader {
    uint32_t compressedLength = 0;  // C
    uint32_t textLength = 0;        // T
};

// The complete image of the INI text; empty when compression fails.
std::vector<uint8_t> PackCfgImage(std::string_view iniText);

// The header's lengths, or nullopt when the magic does not match. header
// must hold kCfgImageHeaderSize bytes.
std::optional<CfgImageHeader> parseCfgImageHeader(const uint8_t* header);

// Lengths a reader accepts: 0 < C < 65536 and 0 < T < 65536.
bool cfgImageLengthsValid(const CfgImageHeader& header);

// The INI text of a body of header.compressedLength bytes; empty when the
// stream is damaged or does not unpack to exactly header.textLength bytes.
std::string unpackCfgImageBody(const uint8_t* body, const CfgImageHeader& header);

// The image address a store location stands for, read the same way for
// reading and writing: C notation ("0x" or "0X" hexadecimal, a leading 0
// octal, else decimal), leading white space and a sign allowed, reading up to
// the first character that does not belong; 0 when empty or without digits.
uint32_t parseEepromAddress(std::string_view location);

}  // namespace pharnox
