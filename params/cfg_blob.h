// The text form of byte strings in the configuration store: "x" followed by
// two lowercase hexadecimal digits per byte, high nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pharnox {

// "x" for no bytes (also for a null pointer).
std::string encodeBlob(const void* data, std::size_t size);

// Accepts the "x" form and, for text of even length, bare hexadecimal digits
// of either case. Text of odd length without the leading "x", or with any
// character that is not a hexadecimal digit, gives no bytes.
std::vector<uint8_t> decodeBlob(std::string_view text);

}  // namespace pharnox
