// Packing and reading the preset blob. Every layout, current or older, is
// signature, name field, N records and a CRC-32 over all bytes before it;
// the older layouts differ only in their header and record sizes and in
// where a record's bytes land in the current record, so they are rows of
// one table walked by one converter.
#include "params/preset_blob.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include <boost/crc.hpp>

#include "params/preset_record.h"

namespace pharnox {

using preset_layout::loadLe;
using preset_layout::storeLe;

namespace {

struct Signature {
    uint64_t low;
    uint64_t high;
};

constexpr Signature kCurrentSignature{0x43074C7B9288A062ull, 0x8CEA8A485650C1AEull};
constexpr size_t kRecordBytes = sizeof(PresetRecord);
constexpr size_t kCrcBytes = 4;
constexpr size_t kSignatureBytes = 16;
constexpr size_t kNameOffset = kSignatureBytes;

// Record offsets the conversion and the damping clamp write.
constexpr size_t kExpoTimeDamp = 346;
constexpr size_t kExpoGainDamp = 370;
constexpr size_t kAePolicy = 400;
constexpr size_t kAeThreshold = 408;
constexpr size_t kAeThldTrigger = 412;
constexpr uint16_t kDampMax = 1000;

// Bytes [from, from + length) of an old record go to [to, to + length) of
// the current one.
struct Move {
    uint16_t from;
    uint16_t to;
    uint16_t length;
};

// What an old record lacks, written after the moves: A the AE defaults and
// the device defaults of the first layouts, B the AE defaults alone.
enum class FixedSet : uint8_t { None, A, B };

struct OldLayout {
    Signature signature;
    uint16_t header;  // signature and name field
    uint16_t record;
    std::array<Move, 3> moves;  // unused entries have length 0
    FixedSet fixed;
};

// Inclusive byte ranges as the layouts were specified.
constexpr Move range(uint16_t first, uint16_t last, uint16_t to) { return {first, to, uint16_t(last - first + 1)}; }
constexpr Move same(uint16_t first, uint16_t last) { return range(first, last, first); }

constexpr std::array<OldLayout, 14> kOldLayouts = {{
    {{0x496D5A1046DF005Eull, 0x2D7400DC6E3DDBA8ull}, 80, 376, {same(0, 367), range(368, 370, 448), {}}, FixedSet::A},
    {{0x45E2D235B510FC6Aull, 0x157F39EBE5E5E485ull}, 80, 384, {same(0, 375), range(376, 378, 448), {}}, FixedSet::A},
    {{0x41002CA5F3EA2626ull, 0x577DCA9A3305B488ull}, 80, 392,
     {same(0, 375), range(376, 380, 448), range(384, 387, 456)}, FixedSet::A},
    {{0x4BD8F63FDAA4FF31ull, 0x161409B3DD0A3F80ull}, 80, 400,
     {same(0, 375), range(376, 380, 448), range(384, 395, 456)}, FixedSet::A},
    {{0x47534F0133A78603ull, 0xAFB193B78279FF8Cull}, 80, 400,
     {same(0, 375), range(376, 380, 448), range(382, 395, 454)}, FixedSet::A},
    {{0x4E55D0F37B7DF5C5ull, 0x88B2EE97ADB874BBull}, 80, 416,
     {same(0, 391), range(392, 396, 448), range(398, 411, 454)}, FixedSet::A},
    {{0x4012517AAE84A8CDull, 0x2532A4CAE7801285ull}, 80, 432, {same(0, 399), range(400, 427, 448), {}}, FixedSet::B},
    {{0x4D852D7C958DEC2Aull, 0x5D45C1CB01B7B5B4ull}, 80, 440, {same(0, 407), range(408, 435, 448), {}}, FixedSet::B},
    {{0x4D3863A4FFADEB38ull, 0xCB329D46BD1D1489ull}, 80, 456, {same(0, 423), range(424, 451, 448), {}}, FixedSet::B},
    {{0x4BF4DB59E921124Dull, 0x5601AF45833B7380ull}, 80, 464,
     {same(0, 423), range(424, 451, 448), range(457, 457, 481)}, FixedSet::B},
    {{0x451C291B475E4FBFull, 0xA8AFAD264FBCF38Aull}, 80, 464, {same(0, 463), {}, {}}, FixedSet::None},
    {{0x4B4E1DE1C64206B8ull, 0x4BC035F7D528249Aull}, 80, 472, {same(0, 471), {}, {}}, FixedSet::None},
    {{0x4A6F504CE62EB917ull, 0x5806CD6C22C123B9ull}, 80, 472, {same(0, 471), {}, {}}, FixedSet::None},
    {{0x4E150D57261CEAF3ull, 0xD19C71138B83A1ABull}, 144, 488,
     {same(0, 423), range(424, 466, 448), range(468, 474, 492)}, FixedSet::None},
}};

// Every move reads inside its old record and writes inside a current one,
// and every header holds the signature and a whole name field.
consteval bool layoutsFit()
{
    for (const OldLayout& l : kOldLayouts) {
        if (l.header != 80 && l.header != kPgtHeaderBytes)
            return false;
        for (const Move& m : l.moves) {
            if (size_t(m.from) + m.length > l.record || size_t(m.to) + m.length > kRecordBytes)
                return false;
        }
    }
    return true;
}
static_assert(layoutsFit());

bool signatureIs(const uint8_t* blob, const Signature& s)
{
    return loadLe<uint64_t>(blob) == s.low && loadLe<uint64_t>(blob + 8) == s.high;
}

uint32_t crc32(const uint8_t* data, size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

// The name field of a blob (units code units at kNameOffset), up to its
// first zero unit. The caller has checked that the field lies in the blob.
std::u16string blobName(const uint8_t* blob, size_t units)
{
    std::u16string name;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = loadLe<uint16_t>(blob + kNameOffset + 2 * i);
        if (c == 0)
            break;
        name.push_back(c);
    }
    return name;
}

// Size and CRC of a blob whose header is header bytes and whose records
// are record bytes each: the record count, or -1.
long recordCount(const uint8_t* blob, size_t size, size_t header, size_t record)
{
    if (size < header + kCrcBytes || (size - header - kCrcBytes) % record != 0)
        return -1;
    if (crc32(blob, size - kCrcBytes) != loadLe<uint32_t>(blob + size - kCrcBytes))
        return -1;
    return long((size - header - kCrcBytes) / record);
}

void writeFixed(PresetRecord& r, FixedSet set)
{
    if (set == FixedSet::None)
        return;
    r.bytes[kAePolicy] = 1;
    storeLe<uint32_t>(r.bytes + kAeThreshold, 5);
    storeLe<uint32_t>(r.bytes + kAeThldTrigger, 5);
    if (set == FixedSet::B)
        return;
    r.bytes[preset_layout::kBinning] = 1;
    storeLe<uint32_t>(r.bytes + preset_layout::kAeMaxTime, 350000);
    storeLe<uint32_t>(r.bytes + preset_layout::kAeMaxGain, 500);
}

int readOld(const OldLayout& l, const uint8_t* blob, size_t size, std::u16string_view presetName,
            std::vector<PresetRecord>& table)
{
    // The size is checked before the name is read: a short blob ends
    // before its name field.
    if (size < size_t(l.header) + kCrcBytes)
        return kPgtBadBlob;
    const int match = PgtMatchModel(blobName(blob, (l.header - kNameOffset) / 2), presetName);
    if (match < 0)
        return match;
    const long n = recordCount(blob, size, l.header, l.record);
    if (n < 0)
        return kPgtBadBlob;
    std::vector<PresetRecord> records(size_t(n), PresetRecord{});
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* old = blob + l.header + i * l.record;
        for (const Move& m : l.moves)
            std::memcpy(records[i].bytes + m.to, old + m.from, m.length);
        writeFixed(records[i], l.fixed);
    }
    table.swap(records);
    return kPgtLoaded;
}

// name with a trailing suffix removed when the name is longer than it.
std::u16string_view stripSuffix(std::u16string_view name, std::u16string_view suffix)
{
    if (name.size() > suffix.size() && name.ends_with(suffix))
        name.remove_suffix(suffix.size());
    return name;
}

}  // namespace

int PgtMatchModel(std::u16string_view blobName, std::u16string_view presetName)
{
    if (blobName == presetName)
        return kPgtLoaded;
    blobName = blobName.substr(0, kPgtNameUnits);
    presetName = presetName.substr(0, kPgtNameUnits);
    blobName = stripSuffix(blobName, u"@WBRGB");
    presetName = stripSuffix(presetName, u"@WBRGB");
    if (blobName == presetName)
        return kPgtOtherWbMode;
    for (const std::u16string_view port : {u"(USB2.0)", u"(USB3.0)"}) {
        blobName = stripSuffix(blobName, port);
        presetName = stripSuffix(presetName, port);
    }
    return blobName == presetName ? kPgtOtherUsbPort : kPgtForeignModel;
}

void ResizePresets(std::vector<PresetRecord>& table, size_t n)
{
    table.resize(n, PresetRecord{});
}

std::vector<uint8_t> PgtPack(const std::vector<PresetRecord>& records, std::u16string_view presetName)
{
    std::vector<uint8_t> blob;
    try {
        blob.assign(kPgtHeaderBytes + kRecordBytes * records.size() + kCrcBytes, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    storeLe(blob.data(), kCurrentSignature.low);
    storeLe(blob.data() + 8, kCurrentSignature.high);
    // The last unit of the field stays the terminator.
    const size_t units = std::min(presetName.size(), kPgtNameUnits - 1);
    for (size_t i = 0; i < units; ++i)
        storeLe<uint16_t>(blob.data() + kNameOffset + 2 * i, presetName[i]);
    if (!records.empty())
        std::memcpy(blob.data() + kPgtHeaderBytes, records.data(), kRecordBytes * records.size());
    const size_t crcAt = blob.size() - kCrcBytes;
    storeLe<uint32_t>(blob.data() + crcAt, crc32(blob.data(), crcAt));
    return blob;
}

int PgtParse(const uint8_t* blob, size_t size, std::u16string_view presetName, std::vector<PresetRecord>& table)
{
    if (blob == nullptr || size == 0)
        return kPgtNoBlob;
    // The shortest blob of any layout: an 80-byte header and its CRC.
    if (size < 80 + kCrcBytes)
        return kPgtBadBlob;
    for (const OldLayout& l : kOldLayouts) {
        if (signatureIs(blob, l.signature))
            return readOld(l, blob, size, presetName, table);
    }
    if (!signatureIs(blob, kCurrentSignature) || size < kPgtHeaderBytes + kCrcBytes)
        return kPgtBadBlob;
    const int match = PgtMatchModel(blobName(blob, kPgtNameUnits), presetName);
    if (match < 0)
        return match;
    const long n = recordCount(blob, size, kPgtHeaderBytes, kRecordBytes);
    if (n < 0)
        return kPgtBadBlob;
    std::vector<PresetRecord> records(size_t(n), PresetRecord{});
    for (size_t i = 0; i < records.size(); ++i) {
        PresetRecord& r = records[i];
        std::memcpy(r.bytes, blob + kPgtHeaderBytes + i * kRecordBytes, kRecordBytes);
        // Damping above its range means a record from a broken writer.
        for (const size_t at : {kExpoTimeDamp, kExpoGainDamp}) {
            if (loadLe<uint16_t>(r.bytes + at) > kDampMax)
                storeLe<uint16_t>(r.bytes + at, 0);
        }
    }
    table.swap(records);
    return kPgtLoaded;
}

}  // namespace pharnox
