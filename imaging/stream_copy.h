// Copies of whole images too large for the caches: the destination is
// written with streaming stores, which skip reading its lines first and leave
// the caches to the data still being worked on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// Below this many bytes a copy stays an ordinary memcpy: the destination
// then fits the caches, and whoever reads it next finds it there.
inline constexpr std::size_t kStreamCopyMinBytes = std::size_t(8) << 20;

// Dispatch point: copies `bytes` bytes from src to dst (the two do not
// overlap), with the AVX2 streaming form for large copies where the
// processor has it and vector code is allowed (simdAllowedByLogFlags), else
// memcpy. Same bytes either way.
void copyImageBytes(uint8_t* dst, const uint8_t* src, std::size_t bytes);

namespace opt_avx2 {
// Streams whole 32-byte destination blocks from the first 32-byte boundary of
// dst on and fences the stores; returns how many bytes it copied from the
// start, the caller copies the rest. The head before the boundary is copied
// here too.
std::size_t streamCopy(uint8_t* dst, const uint8_t* src, std::size_t bytes);
}  // namespace opt_avx2

}  // namespace pharnox
