// Buffer-to-buffer bzip2, with the sizes checked against what its 32-bit
// length arguments can carry.
#include "params/bz_codec.h"

#include <bzlib.h>

#include <limits>

namespace pharnox {

namespace {

// Wraps the bzip2 library's one-shot buffer calls so that size_t lengths are range-checked before
// they are narrowed to unsigned int, and a library error becomes nullopt instead of a partial
// buffer.
constexpr std::size_t kMaxBzLength = std::numeric_limits<unsigned int>::max();

}  // namespace

std::optional<std::vector<uint8_t>> bzCompress(const void* data, std::size_t size, std::size_t capacity,
                                               int blockSize100k, int workFactor)
{
    if ((!data && size) || size > kMaxBzLength || capacity > kMaxBzLength)
        return std::nullopt;
    // At least one byte is allocated so that data() is a real pointer even for a capacity of 0.
    // outLength still tells the library the true capacity.
    std::vector<uint8_t> out(capacity ? capacity : 1);
    unsigned int outLength = static_cast<unsigned int>(capacity);
    char empty = 0;
    // Empty input may come with a null pointer, which the library refuses, so a local byte
    // supplies the address while the length stays 0.
    char* source = size ? static_cast<char*>(const_cast<void*>(data)) : &empty;
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLength, source,
                                            static_cast<unsigned int>(size), blockSize100k, 0, workFactor);
    if (rc != BZ_OK)
        return std::nullopt;
    out.resize(outLength);
    return out;
}

std::optional<std::vector<uint8_t>> bzDecompress(const void* data, std::size_t size, std::size_t capacity)
{
    if (!data || size == 0 || size > kMaxBzLength || capacity > kMaxBzLength)
        return std::nullopt;
    std::vector<uint8_t> out(capacity ? capacity : 1);
    unsigned int outLength = static_cast<unsigned int>(capacity);
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outLength,
                                              static_cast<char*>(const_cast<void*>(data)),
                                              static_cast<unsigned int>(size), 0, 0);
    if (rc != BZ_OK)
        return std::nullopt;
    // The library has replaced outLength with the number of bytes produced, so this only shrinks
    // the buffer.
    out.resize(outLength);
    return out;
}

}  // namespace pharnox
