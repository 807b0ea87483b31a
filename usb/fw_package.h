// The firmware package file: a 16-byte MD5 digest, then a scrambled body
// whose first 1024 bytes hold the header text (models, hardware range,
// image versions, offsets and lengths, write flags) and whose rest holds the
// sensor, FPGA and firmware images.
//
// The digest and the keystream guard against a damaged file, not against a
// crafted one: anyone can build a package this reader accepts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pharnox {

inline constexpr size_t kFwDigestBytes = 16;
inline constexpr size_t kFwHeaderBytes = 1024;
// Larger files are refused unread: no camera takes images this large (a USB
// camera addresses at most 16 MiB per image), and three of them fit.
inline constexpr uint64_t kFwPackageMaxBytes = 64ull << 20;

// Transforms count body bytes in place (byte i of the body XOR a keystream
// byte that depends only on i) and returns count; applying it twice restores
// the input, so the same call scrambles a package being written.
size_t fwUnscramble(uint8_t* body, size_t count);

// One image inside the package: the bytes at body offset 1024 + offset.
struct FwImage {
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: the package carries no such image
};

class FwPackage {
public:
    // Reads and parses a package file; false for any failure (the file is
    // missing, too short or too large, the digest differs, the header does
    // not parse). Every field is reset first.
    bool read(const std::filesystem::path& path);
    // The same on a whole file already in memory (digest included).
    bool parse(std::span<const uint8_t> file);

    // The unscrambled image bytes; empty when the package has none.
    std::span<const uint8_t> image(const FwImage& which) const;

    std::vector<uint8_t> body;  // unscrambled, everything after the digest
    std::vector<std::string> models;
    uint32_t hwMinMajor = 0, hwMinMinor = 0, hwMaxMajor = 0, hwMaxMinor = 0;
    std::array<uint32_t, 4> firmwareVersion{};
    FwImage firmware;
    uint32_t fpgaMajor = 0, fpgaMinor = 0;
    FwImage fpga;
    FwImage sensor;
    bool mpfspi = false;
    bool gige = false;
    bool iic = false;
    bool spi = false;

private:
    void reset();
    bool parseHeader();
};

}  // namespace pharnox
