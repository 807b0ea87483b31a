// bzip2 compression for building test images, straight from the library so
// that a mistake in the code under test cannot hide in both sides.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace pharnox::test {

inline std::vector<uint8_t> bz2(const void* data, std::size_t size)
{
    std::vector<char> out(size + size / 100 + 700);
    unsigned int length = static_cast<unsigned int>(out.size());
    char dummy = 0;
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &length, size ? (char*)data : &dummy,
                                            static_cast<unsigned int>(size), 9, 0, 0);
    if (rc != BZ_OK)
        return {};
    return std::vector<uint8_t>(out.begin(), out.begin() + length);
}

inline std::vector<uint8_t> bz2(std::string_view text)
{
    return bz2(text.data(), text.size());
}

inline void appendU16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

inline void appendU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace pharnox::test
