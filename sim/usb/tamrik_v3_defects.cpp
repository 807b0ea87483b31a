// The simulated factory defect record and its hot pixels.
#include "sim/usb/tamrik_v3_defects.h"

#include <bzlib.h>

namespace pharnox::sim {

namespace {

struct Size {
    uint32_t width, height;
};
// The order matters: the record stores no sizes, so a list belongs to a resolution by its position
// alone.
constexpr Size kResolutions[kTamrikV3Resolutions] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Low half first, which makes the four bytes little-endian: 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Packs the first neighbour's offsets into the low bytes and the second's into the high bytes. The
// casts to uint8_t stop a negative offset from spreading its sign into the other byte: dx0 = -2
// and dx1 = 2 give p1 = 0x02FE.
StoredDefect pixel(uint32_t x, uint32_t y, int8_t dx0 = 0, int8_t dy0 = 0, int8_t dx1 = 0, int8_t dy1 = 0,
                   uint8_t kind = 0)
{
    return {uint16_t(x), uint16_t(y), uint16_t(uint8_t(dx0) | uint8_t(dx1) << 8), 0,
            uint32_t(uint8_t(dy0)) | uint32_t(uint8_t(dy1)) << 8, kind};
}

// The record around a defect body: u32 length, '2', u32 body length, the
// bzip2 body, the serial number in 32 bytes.
std::vector<uint8_t> packRecord(std::vector<uint8_t>& body, const std::string& serial)
{
    // bzip2 can enlarge data it cannot compress; the extra hundredth and 600 bytes leave room for
    // that.
    std::vector<char> packed(body.size() + body.size() / 100 + 600);
    unsigned int packedLength = unsigned(packed.size());
    // packedLength goes in as the buffer's capacity and comes back as the compressed size. On
    // failure the caller gets an empty record.
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, reinterpret_cast<char*>(body.data()),
                                 unsigned(body.size()), 9, 0, 0) != BZ_OK)
        return {};
    std::vector<uint8_t> record;
    // The length counts its own 4 bytes, the '2' and the 4-byte body length, so it is also the
    // offset of the serial number. A 100-byte packed body gives 109.
    put32(record, 9 + packedLength);
    record.push_back('2');
    put32(record, uint32_t(body.size()));
    record.insert(record.end(), packed.begin(), packed.begin() + packedLength);
    std::vector<uint8_t> sn(32, 0);
    // At most 31 characters are copied, so the field always ends in a zero byte.
    std::copy(serial.begin(), serial.begin() + std::min<size_t>(serial.size(), 31), sn.begin());
    record.insert(record.end(), sn.begin(), sn.end());
    return record;
}

}  // namespace

// Both the record and the rendered pixels take their defects from here, which keeps them in
// agreement. Positions scale with the size: at 5440 x 3648, y0 is 2280 and the row run covers
// columns 2700 to 2740 of row 2320.
std::vector<StoredDefect> tamrikV3Defects(uint32_t w, uint32_t h)
{
    bool known = false;
    for (const Size& s : kResolutions)
        known = known || (s.width == w && s.height == h);
    if (!known)
        return {};
    // All inside the ramp (lower half, above the counter band), away from
    // each other by more than the repairs reach.
    const uint32_t y0 = h * 5 / 8;
    return {
        pixel(w / 4, y0),                        // neighbours chosen by the camera
        pixel(w / 2 + 1, y0 + 1),
        pixel(w * 3 / 4, h * 11 / 16),
        pixel(w / 3, h * 9 / 16, -2, 0, 2, 0, 2),  // two listed neighbours
        {uint16_t(w / 2 - 20), uint16_t(w / 2 + 20), uint16_t(y0 + 40), 0, 0, 6},             // row run
        {uint16_t(h * 9 / 16), uint16_t(h * 9 / 16 + 30), uint16_t(w / 3 + 40), 0, 0, 7},  // column run
    };
}

// Writes one list per resolution, with counts ahead of the entries. In version '4' the runs leave
// the pixel list and follow it under their own count, which is written even when it is zero.
std::vector<uint8_t> tamrikV3DefectRecord(char bodyVersion, const std::string& serial)
{
    std::vector<uint8_t> body{uint8_t(bodyVersion)};
    put16(body, kTamrikV3Resolutions);
    for (const Size& s : kResolutions) {
        const std::vector<StoredDefect> defects = tamrikV3Defects(s.width, s.height);
        std::vector<const StoredDefect*> entries, runs;
        // The pointers refer into defects, which lives until the end of this resolution's pass.
        for (const StoredDefect& d : defects)
            (bodyVersion == '4' && d.kind >= 6 ? runs : entries).push_back(&d);
        put32(body, 0);  // no version-2 groups
        put32(body, uint32_t(entries.size()));
        for (const StoredDefect* d : entries) {
            put16(body, d->x);
            put16(body, d->y);
            put16(body, d->p1);
            put16(body, d->p2);
            put32(body, d->p3);
            body.push_back(d->kind);
        }
        if (bodyVersion == '4') {
            put32(body, uint32_t(runs.size()));
            for (const StoredDefect* d : runs) {
                // A run stores its fixed row or column first, then its two ends.
                put16(body, d->p1);
                put16(body, d->x);
                put16(body, d->y);
                // Kinds 6 and 7 become 0 for a row and 1 for a column.
                body.push_back(uint8_t(d->kind - 6));
            }
        }
    }
    return packRecord(body, serial);
}

std::vector<uint8_t> cleanDefectRecord(uint16_t lists, const std::string& serial)
{
    std::vector<uint8_t> body{uint8_t('2')};
    put16(body, lists);
    for (uint16_t i = 0; i < lists; ++i)
        put32(body, 0);  // no groups
    return packRecord(body, serial);
}

// Draws only when the frame has the exact size of a listed resolution; for other sizes the defect
// list is empty.
void renderDefects(const SceneSettings& s, std::span<uint8_t> image)
{
    // Full scale follows the bit depth: 12 bits give 0x0FFF.
    const uint16_t full = uint16_t((1u << s.bitDepth) - 1);
    auto hot = [&](uint32_t x, uint32_t y) {
        if (x >= s.width || y >= s.height)
            return;
        const size_t i = (size_t(y) * s.width + x) * s.bytesPerSample();
        // A buffer shorter than the frame loses the pixels beyond its end instead of being
        // overrun.
        if (i + s.bytesPerSample() > image.size())
            return;
        image[i] = uint8_t(full);
        if (s.wideSamples)
            image[i + 1] = uint8_t(full >> 8);
    };
    for (const StoredDefect& d : tamrikV3Defects(s.width, s.height)) {
        if (d.kind == 6) {
            // Both ends of a run belong to it, here and for columns.
            for (uint32_t x = d.x; x <= d.y; ++x)
                hot(x, d.p1);
        } else if (d.kind == 7) {
            for (uint32_t y = d.x; y <= d.y; ++y)
                hot(d.p1, y);
        } else {
            hot(d.x, d.y);
        }
    }
}

}  // namespace pharnox::sim
