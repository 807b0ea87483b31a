// Builds programming images for the tests of the device programming
// engine: a header, the section table, the sections and the CRC-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pharnox::testing {

// CRC-16 with the reflected polynomial 0x8408, written out bit by bit.
inline uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) != 0 ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

// A programming image: 64-byte header with the section table after it,
// sections in the order added, the CRC at the end.
struct ImageBuilder {
    std::string signature = "G5M-";
    uint32_t expectedIdentity = 0x0F8101CF;
    uint32_t identityMask = 0xFFFFFFFF;
    uint16_t componentA = 0, componentB = 0;
    std::vector<uint32_t> frameCounts;  // per component, from 1
    std::vector<uint8_t> keyA, keyB;    // sections 6 and 7 when not empty
    uint8_t frameSection = 8;

    std::vector<uint8_t> build() const
    {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sections;
        std::vector<uint8_t> counts((22 * frameCounts.size() + 7) / 8);
        uint32_t total = 0;
        for (size_t c = 0; c < frameCounts.size(); ++c) {
            for (int b = 0; b < 22; ++b)
                if ((frameCounts[c] >> b & 1) != 0)
                    counts[(22 * c + b) / 8] |= uint8_t(1 << ((22 * c + b) % 8));
            total += frameCounts[c];
        }
        sections.emplace_back(5, counts);
        std::vector<uint8_t> frames(size_t(total) * 16);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = uint8_t(i / 16 + i % 16);
        sections.emplace_back(frameSection, frames);
        if (!keyA.empty())
            sections.emplace_back(6, keyA);
        if (!keyB.empty())
            sections.emplace_back(7, keyB);

        constexpr size_t h = 64;
        std::vector<uint8_t> image(h + 9 * sections.size());
        std::memcpy(image.data(), signature.data(), 4);
        image[24] = h;
        put32(image, 37, expectedIdentity);
        put32(image, 41, identityMask);
        image[53] = uint8_t(componentA);
        image[55] = uint8_t(frameCounts.size());
        image[57] = uint8_t(componentB);
        image[h - 1] = uint8_t(sections.size());
        for (size_t i = 0; i < sections.size(); ++i) {
            image[h + 9 * i] = sections[i].first;
            put32(image, h + 9 * i + 1, uint32_t(image.size()));
            image.insert(image.end(), sections[i].second.begin(), sections[i].second.end());
        }
        image.resize(image.size() + 2);
        put32(image, 25, uint32_t(image.size()));
        const uint16_t crc = crc16(image.data(), image.size() - 2);
        image[image.size() - 2] = uint8_t(crc);
        image[image.size() - 1] = uint8_t(crc >> 8);
        return image;
    }
};

}  // namespace pharnox::testing
