// Where a GenICam document's text comes from besides a register range: a
// zip archive held in memory, or a file. Both refuse texts above
// kMaxXmlBytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pharnox {

// The text of the first file of a zip archive. False (text cleared) for an
// archive that does not open, an encrypted or empty first file, a method
// other than stored or deflated, a declared size above kMaxXmlBytes, or data
// that does not match the declared size or CRC.
bool unzip(std::span<const uint8_t> zip, std::string& text);

// A whole regular file; empty when it does not open, is empty, is larger than
// kMaxXmlBytes or reads short.
std::string readfile(const std::string& path);

}  // namespace pharnox
