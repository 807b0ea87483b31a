// Writes a one-file zip archive byte by byte, so a test can state every
// header field it wants wrong.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pharnox::test {

// Builds the archive in memory as local header, payload, central directory and end record. The
// payload is made first, since both headers carry its size, and overrides change only what the
// headers declare, never the payload or its compressed size.
struct ZipFile {
    std::string name = "camera.xml";
    std::string data;
    uint16_t method = 8;   // 0 stored, 8 deflated
    uint16_t flags = 0;
    std::optional<uint32_t> crc = std::nullopt;                // default: the data's
    std::optional<uint32_t> uncompressedSize = std::nullopt;   // default: the data's
};

inline std::string deflateRaw(const std::string& data)
{
    // Negative window bits give a raw deflate stream without zlib header or trailer, the form a
    // zip entry holds.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single Z_FINISH call complete the stream; total_out then
    // trims the slack.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::vector<uint8_t> buildZip(const ZipFile& f)
{
    // Any method but 8 keeps the data as it is, so method 99 labels plain bytes with 99.
    const std::string payload = f.method == 8 ? deflateRaw(f.data) : f.data;
    const uint32_t crc = f.crc.value_or(
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size()))));
    const uint32_t uncompressed = f.uncompressedSize.value_or(static_cast<uint32_t>(f.data.size()));
    std::vector<uint8_t> out;
    // Zip fields are little-endian: 0x04034b50 goes out as 50 4b 03 04.
    auto u16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto bytes = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
    // Shared by the local and central headers, so an override appears in both and they agree.
    auto common = [&] {
        u16(20);   // version needed
        u16(f.flags);
        u16(f.method);
        u16(0);        // time
        u16(0x5821);   // date
        u32(crc);
        u32(static_cast<uint32_t>(payload.size()));
        u32(uncompressed);
        u16(static_cast<uint32_t>(f.name.size()));
        u16(0);   // extra field
    };
    u32(0x04034b50);
    common();
    bytes(f.name);
    bytes(payload);
    const auto directory = static_cast<uint32_t>(out.size());
    u32(0x02014b50);
    u16(20);   // version made by
    common();
    u16(0);   // comment
    u16(0);   // disk
    u16(0);   // internal attributes
    u32(0);   // external attributes
    u32(0);   // local header offset
    bytes(f.name);
    // Taken before the end record is appended, so it covers the central directory alone.
    const auto directorySize = static_cast<uint32_t>(out.size()) - directory;
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(directorySize);
    u32(directory);
    u16(0);
    return out;
}

}  // namespace pharnox::test
