// One-call bzip2 compression and decompression between byte buffers, as the
// EEPROM images store their bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pharnox {

// Compresses size bytes into at most capacity bytes (block size in units of
// 100 kB, 1..9; work factor 0..250, 0 meaning the library's default of 30).
// nullopt when the output does not fit or the library fails.
std::optional<std::vector<uint8_t>> bzCompress(const void* data, std::size_t size, std::size_t capacity,
                                               int blockSize100k, int workFactor);

// Decompresses a whole stream into at most capacity bytes. nullopt when the
// stream is damaged, truncated, or unpacks to more than capacity bytes.
std::optional<std::vector<uint8_t>> bzDecompress(const void* data, std::size_t size, std::size_t capacity);

}  // namespace pharnox
