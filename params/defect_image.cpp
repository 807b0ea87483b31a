// Parsing the factory defect record, and the per-resolution defect lists.
#include "params/defect_image.h"

#include <algorithm>
#include <cstring>
#include <boost/endian/conversion.hpp>

#include "params/bz_codec.h"
#include "params/serial_number.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Decodes the factory defect record into lists of defect pixels and makes shifted copies of them
// on request. OnReadDefect clears the old lists, picks up the serial number and reserved area
// behind the block, and passes the block to OnReadDefectV2. That unpacks the body and feeds it to
// ParseDefectList, whose returned byte count tells where the next list starts. AdjustDefectList
// copies from the parsed lists, so it has to follow a successful read; its copies last until the
// next DefectClear.
constexpr uint32_t kMaxV2Entries = 0xFFFFF;
constexpr uint32_t kMaxV3Entries = 0xFFFFF;
// This limit is exclusive while the two maxima above are inclusive; all three allow up to 1048575
// entries.
constexpr uint32_t kV4EntryLimit = 0x100000;
constexpr uint32_t kV3EntrySize = 13;
constexpr uint32_t kV4EntrySize = 7;
constexpr uint32_t kSnFieldSize = 32;
// Counted from the end of the block: the 32-byte serial number field plus the 16-byte descriptor.
constexpr uint32_t kDescriptorEnd = 48;
constexpr uint8_t kV4KindBase = 6;

}  // namespace

DefectMap::DefectMap(const DefectGeometry& geometry, Hooks hooks) : geometry_(geometry), hooks_(std::move(hooks)) {}

// With bin/skip modes, resolution 0 has one list and each later one has two, bin before skip:
// resolution 2 maps to 3 for bin and 4 for skip.
uint32_t DefectMap::listIndex(uint32_t resolution, bool skip) const
{
    if (geometry_.binSkip && resolution > 0)
        return skip ? 2 * resolution : 2 * resolution - 1;
    return resolution;
}

bool DefectMap::OnReadDefect(const uint8_t* image, uint32_t eepromlength)
{
    PHARNOX_TRACE("%s: eepromlength = %u", "OnReadDefect", eepromlength);
    // Clearing first means that each failing exit below leaves no lists from an earlier record.
    DefectClear();
    // The block length is checked against what was read before anything of
    // the block is looked at.
    if (!image || eepromlength < 9)
        return false;
    const uint32_t length = boost::endian::load_little_u32(image);
    // The 9 bytes are the length field, the version byte and the unpacked length. Requiring them
    // here keeps the later length - 9 from wrapping.
    if (length < 9 || image[4] != '2' || length > eepromlength)
        return false;

    // A record that ends before the serial number field is complete is still valid; it just yields
    // no serial number or reserved area. The sum is 64-bit because length comes from the device.
    if (!geometry_.ownEngine && uint64_t(eepromlength) >= uint64_t(length) + kSnFieldSize) {
        const char* sn = reinterpret_cast<const char*>(image + length);
        snLength_ = ValidateSn(sn);
        if (snLength_ > 0) {
            std::memcpy(sn_.data(), sn, static_cast<std::size_t>(snLength_));
            // sn_ holds 32 characters, so the terminator needs a length of at most 31 from
            // ValidateSn.
            sn_[static_cast<std::size_t>(snLength_)] = '\0';
            PHARNOX_TRACE("%s: sn = %s", "OnReadDefect", sn_.data());
        }
        // The descriptor counts only when all 16 of its bytes were read: for a block of 100 bytes
        // the record must have at least 148.
        const uint8_t* descriptor =
            uint64_t(eepromlength) >= uint64_t(length) + kDescriptorEnd ? image + length + kSnFieldSize : nullptr;
        if (descriptor && std::memcmp(descriptor, "EEPROM", 6) == 0 && descriptor[14] == 0 && descriptor[15] == 0) {
            const uint32_t reservedLength = boost::endian::load_little_u32(descriptor + 6);
            const uint32_t reservedAddress = boost::endian::load_little_u32(descriptor + 10);
            PHARNOX_TRACE("%s: reserved eeprom, len = %u, addr = %u", "OnReadDefect", reservedLength, reservedAddress);
            // This runs before the defect body is parsed, so the hook may be called for a record
            // that is then refused.
            if (reservedLength && hooks_.reservedEeprom)
                hooks_.reservedEeprom(reservedLength, reservedAddress);
        }
    }

    if (!OnReadDefectV2(image + 4, length, eepromlength)) {
        // Some lists may have been filled before the damage was met, so they are dropped. The
        // cleared hook runs a second time here.
        DefectClear();
        return false;
    }
    if ((logFlags() & kLogDefectDetail) && logWanted(kVerboseMask))
        logLists();
    return true;
}

bool DefectMap::OnReadDefectV2(const uint8_t* version, uint32_t length, uint32_t eepromlength)
{
    PHARNOX_TRACE("%s: bytelength = %u, eepromlength = %u", "OnReadDefectV2", length, eepromlength);
    if (!version || length < 9 || length > eepromlength)
        return false;
    const uint32_t unpacked = boost::endian::load_little_u32(version + 1);
    // Bounds the memory that a damaged length field can ask for: a record of 1000 bytes may unpack
    // to at most 32000.
    if (uint64_t(unpacked) > 32 * uint64_t(eepromlength)) {
        PHARNOX_TRACE("%s: bad, orglength = %u, eepromlength = %u", "OnReadDefectV2", unpacked, eepromlength);
        return false;
    }
    // The stream starts behind the version byte and the 4-byte unpacked length. length also counts
    // the 4 bytes in front of version, hence 9 and not 5.
    const auto body = bzDecompress(version + 5, length - 9, unpacked);
    if (!body) {
        PHARNOX_TRACE("%s: decompress failed", "OnReadDefectV2");
        return false;
    }
    // bzDecompress has already refused a stream that unpacks to more, so this catches one that
    // gives less.
    if (body->size() != unpacked) {
        PHARNOX_TRACE("%s: bad, bzlength = %u, orglength = %u", "OnReadDefectV2", static_cast<uint32_t>(body->size()),
                      unpacked);
        return false;
    }

    uint32_t used = 0;
    if (unpacked > 0) {
        const char bodyVersion = static_cast<char>((*body)[0]);
        if (bodyVersion < '2' || bodyVersion > '4') {
            PHARNOX_TRACE("%s: bad ver, %c", "OnReadDefectV2", bodyVersion);
            return false;
        }
        // A body too short to hold the list count is accepted and fills no list.
        if (unpacked >= 3) {
            const uint16_t lists = boost::endian::load_little_u16(body->data() + 1);
            // The count must equal the model's because a list is tied to its mode by position
            // alone. The slot limit keeps lists_[i] in range.
            if (lists != geometry_.listCount || lists > kDefectListSlots) {
                PHARNOX_TRACE("%s: bad number, %hu, %u", "OnReadDefectV2", lists, geometry_.listCount);
                return false;
            }
            used = 3;
            for (uint16_t i = 0; i < lists; ++i) {
                DefectList& list = lists_[i];
                const int32_t consumed = ParseDefectList(list, body->data() + used, unpacked - used, bodyVersion);
                if (consumed < 0)
                    return false;
                used += static_cast<uint32_t>(consumed);
                list.index = i;
                list.modeIndex = geometry_.binSkip ? static_cast<uint16_t>(i == 0 ? 0 : (i - 1) / 2) : i;
            }
        }
    }
    // Bytes left over behind the last list are not an error; they show only as the difference
    // between these two numbers.
    PHARNOX_TRACE("%s: ok, ret = %d, orglength = %u", "OnReadDefectV2", static_cast<int32_t>(used), unpacked);
    return true;
}

// Reads up to three parts in sequence into one vector: grouped coordinates in each version,
// 13-byte entries from version '3' on, and 7-byte entries in version '4'. The list is changed only
// after the last check, so a failure leaves it as it was.
int32_t DefectMap::ParseDefectList(DefectList& list, const uint8_t* bytes, uint32_t available, char version)
{
    uint32_t pos = 0;
    // pos never passes available, so the subtraction cannot wrap, and 64-bit needs cannot overflow
    // for large counts.
    auto have = [&](uint64_t need) { return uint64_t(available) - pos >= need; };

    if (!have(4))
        return -1;
    const int32_t n = static_cast<int32_t>(boost::endian::load_little_u32(bytes));
    pos += 4;
    if (n < 0 || uint32_t(n) > kMaxV2Entries) {
        PHARNOX_TRACE("%s: bad defect, %d", "ParseDefectList", n);
        return -1;
    }
    // Each entry takes two bytes of the body at least, so a count the body
    // cannot hold is refused before anything is allocated for it.
    if (!have(2 * uint64_t(n)))
        return -1;
    std::vector<DefectEntry> entries(static_cast<std::size_t>(n));

    int32_t count = 0;
    while (count < n) {
        if (!have(4)) {
            PHARNOX_TRACE("%s: bad defect, %hu, %d", "ParseDefectList", static_cast<uint16_t>(count), n);
            return -1;
        }
        // A group is a 4-byte head, with the high parts hx and hy and the entry count k, followed
        // by k low bytes for y and then k for x.
        const uint8_t hx = bytes[pos];
        const uint8_t hy = bytes[pos + 1];
        const uint16_t k = boost::endian::load_little_u16(bytes + pos + 2);
        pos += 4;
        // entries was sized for n, so a group that overshoots would write past its end. A group
        // with k = 0 is accepted and still uses up its 4 bytes, so the loop cannot run forever.
        if (count + k > n) {
            PHARNOX_TRACE("%s: bad defect, overflow", "ParseDefectList");
            return -1;
        }
        if (!have(2 * uint64_t(k)))
            return -1;
        const uint8_t* ylow = bytes + pos;
        const uint8_t* xlow = ylow + k;
        for (uint16_t j = 0; j < k; ++j) {
            // 255 per high step, computed in 16 bits: the factory tool's
            // encoding, kept as stored.
            DefectEntry& e = entries[static_cast<std::size_t>(count + j)];
            // For hy = 2 and a low byte of 10 this gives 2 * 255 + 10 = 520, where a step of 256
            // would give 522.
            e.y = static_cast<int16_t>(static_cast<uint16_t>(hy * 255 + ylow[j]));
            e.x = static_cast<int16_t>(static_cast<uint16_t>(hx * 255 + xlow[j]));
        }
        pos += 2 * uint32_t(k);
        count += k;
    }

    if (version == '3' || version == '4') {
        if (!have(4))
            return -1;
        const uint32_t m = boost::endian::load_little_u32(bytes + pos);
        pos += 4;
        if (m > kMaxV3Entries) {
            PHARNOX_TRACE("%s: bad defect, v3size = %u", "ParseDefectList", m);
            return -1;
        }
        if (!have(uint64_t(m) * kV3EntrySize))
            return -1;
        entries.reserve(entries.size() + m);
        for (uint32_t j = 0; j < m; ++j, pos += kV3EntrySize) {
            const uint8_t* p = bytes + pos;
            DefectEntry e;
            e.x = static_cast<int16_t>(boost::endian::load_little_u16(p));
            e.y = static_cast<int16_t>(boost::endian::load_little_u16(p + 2));
            e.p1 = boost::endian::load_little_u16(p + 4);
            e.p2 = boost::endian::load_little_u16(p + 6);
            e.p3 = boost::endian::load_little_u32(p + 8);
            e.kind = p[12];
            entries.push_back(e);
        }
    }
    if (version == '4') {
        if (!have(4))
            return -1;
        const uint32_t q = boost::endian::load_little_u32(bytes + pos);
        pos += 4;
        if (q >= kV4EntryLimit) {
            PHARNOX_TRACE("%s: bad defect, v4size = %u", "ParseDefectList", q);
            return -1;
        }
        if (!have(uint64_t(q) * kV4EntrySize))
            return -1;
        entries.reserve(entries.size() + q);
        for (uint32_t j = 0; j < q; ++j, pos += kV4EntrySize) {
            const uint8_t* p = bytes + pos;
            DefectEntry e;
            e.p1 = boost::endian::load_little_u16(p);
            e.x = static_cast<int16_t>(boost::endian::load_little_u16(p + 2));
            e.y = static_cast<int16_t>(boost::endian::load_little_u16(p + 4));
            // Stored kinds are moved up by 6, so a stored 1 becomes kind 7.
            e.kind = static_cast<uint8_t>(p[6] + kV4KindBase);
            entries.push_back(e);
        }
    }

    // The count covers the entries of all parts, not just n, and is taken before the move empties
    // the vector.
    list.count = static_cast<int32_t>(entries.size());
    list.entries = std::move(entries);
    return static_cast<int32_t>(pos);
}

void DefectMap::DefectClear()
{
    PHARNOX_TRACE("%s", "DefectClear");
    mapRead_ = false;
    lists_ = {};
    adjusted_ = {};
    // The hook comes last, so a callback that looks at the map finds it already empty.
    if (hooks_.cleared)
        hooks_.cleared();
}

void DefectMap::AdjustDefectList(uint32_t resolution, std::span<const uint16_t> ispItems, bool skip)
{
    const uint32_t i = listIndex(resolution, skip);
    // A valid copy is kept as it is: calls with other offsets have no effect until DefectClear
    // resets it.
    if (i >= kDefectListSlots || resolution >= kMaxResolutions || adjusted_[i].valid)
        return;

    // The item count tells the layout: one pair for all, a pair per list, or a pair per
    // resolution. With 5 lists and 3 preview resolutions, 10 items put list 3's pair at item 6,
    // and 6 items put resolution 2's pair at item 4.
    const std::size_t c = ispItems.size();
    std::size_t first = 0;
    if (c == 2)
        first = 0;
    else if (c == 2 * std::size_t(geometry_.listCount))
        first = 2 * std::size_t(i);
    else if (c == 2 * std::size_t(geometry_.previewCount))
        first = 2 * std::size_t(resolution);
    else
        return;
    // Stops an index beyond the supplied pairs, and an empty item list, which matches above when
    // one of the counts is 0.
    if (first + 1 >= c)
        return;
    // The items are signed offsets: the processor may move the image either way.
    const int dx = static_cast<int16_t>(ispItems[first]);
    const int dy = static_cast<int16_t>(ispItems[first + 1]);
    // Without a shift no copy is made and valid stays 0, so a later call with real offsets can
    // still build one.
    if (dx == 0 && dy == 0)
        return;

    const DefectGeometry::Size size = geometry_.resolutions[resolution];
    // The last column, capped at 32767 because coordinates are stored as int16_t. An unknown width
    // of 0 moves each x to 0.
    const int maxX = size.width ? static_cast<int>(std::min<uint32_t>(size.width - 1, 0x7FFF)) : 0;
    const int maxY = size.height ? static_cast<int>(std::min<uint32_t>(size.height - 1, 0x7FFF)) : 0;
    DefectList copy = lists_[i];
    copy.valid = 1;
    for (DefectEntry& e : copy.entries) {
        // The sum is an int, so it cannot overflow before the clamp: x = 100 with dx = -120 gives
        // -20 and becomes 0. Pixels pushed outside stay on the border, so the count remains right.
        e.x = static_cast<int16_t>(std::clamp(e.x + dx, 0, maxX));
        e.y = static_cast<int16_t>(std::clamp(e.y + dy, 0, maxY));
    }
    adjusted_[i] = std::move(copy);
}

void DefectMap::logLists() const
{
    for (uint32_t i = 0; i < geometry_.listCount && i < kDefectListSlots; ++i) {
        const DefectList& list = lists_[i];
        if (list.count <= 0)
            continue;
        if (geometry_.binSkip && i > 0) {
            // Reverses listIndex: lists 1 and 2 belong to resolution 1, lists 3 and 4 to
            // resolution 2. The cap keeps the lookup inside the table.
            const uint32_t r = std::min<uint32_t>((i - 1) / 2 + 1, kMaxResolutions - 1);
            LogPrintf("%s: defect, %d, %u x %u, %s", "OnReadDefect", list.count, geometry_.resolutions[r].width,
                      geometry_.resolutions[r].height, "Bin");
        } else {
            const uint32_t r = std::min<uint32_t>(i, kMaxResolutions - 1);
            LogPrintf("%s: defect, %d, %u x %u", "OnReadDefect", list.count, geometry_.resolutions[r].width,
                      geometry_.resolutions[r].height);
        }
        for (const DefectEntry& e : list.entries)
            LogPrintf("%s: xy = %hd, %hd", "OnReadDefect", e.x, e.y);
    }
}

}  // namespace pharnox
