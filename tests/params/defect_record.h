// Builds factory defect records byte by byte for the parser tests, with
// switches that spoil one field at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bz_test_util.h"
#include "params/defect_image.h"

namespace pharnox::test {

// Collects lists, entries and overrides through chained setters, and assembles nothing until
// body() or bytes() is called, so the setters for whole fields may come in any order. body() lays
// out the version character, a 16-bit list count and the lists; bytes() compresses that, puts the
// nine-byte header in front and appends the serial field and descriptor. An override changes the
// stored field but not the data around it, which keeps each fault isolated. Two empty version-2
// lists make a body of 1 + 2 + 4 + 4 = 11 bytes.
class DefectRecord {
public:
    explicit DefectRecord(char bodyVersion) : version_(bodyVersion) {}

    // Starts the next list.
    DefectRecord& list()
    {
        lists_.emplace_back();
        return *this;
    }
    // A version-2 group of the current list: {low y, low x} per entry.
    DefectRecord& group(uint8_t hx, uint8_t hy, std::initializer_list<std::pair<uint8_t, uint8_t>> yx)
    {
        // Needs a list() call before it, since back() has no element to return on an empty vector.
        List& l = lists_.back();
        l.groups.push_back(hx);
        l.groups.push_back(hy);
        appendU16(l.groups, static_cast<uint32_t>(yx.size()));
        // The low bytes are stored by column, first every y and then every x: {{0, 0}, {5, 7}}
        // becomes 0 5 0 7.
        for (const auto& [y, x] : yx)
            l.groups.push_back(y);
        for (const auto& [y, x] : yx)
            l.groups.push_back(x);
        // n is the total over the list's groups, so it grows with each call.
        l.n += static_cast<uint32_t>(yx.size());
        return *this;
    }
    // A list given as its bytes.
    DefectRecord& rawList(std::vector<uint8_t> bytes)
    {
        lists_.emplace_back();
        lists_.back().raw = std::move(bytes);
        lists_.back().isRaw = true;
        return *this;
    }
    // The list has to exist already, or at() throws. The entry is written only if the body version
    // is '3' or '4'.
    DefectRecord& v3Entry(std::size_t list, DefectEntry e)
    {
        lists_.at(list).v3.push_back(e);
        return *this;
    }
    DefectRecord& v4Entry(std::size_t list, DefectEntry e)  // e.kind as stored, before the +6
    {
        lists_.at(list).v4.push_back(e);
        return *this;
    }
    DefectRecord& serial(const std::string& sn)
    {
        serial_ = sn;
        hasSerial_ = true;
        return *this;
    }
    // Takes effect only together with serial(), because bytes() writes both inside the same
    // condition.
    DefectRecord& descriptor(uint32_t length, uint32_t address)
    {
        descriptor_.assign({'E', 'E', 'P', 'R', 'O', 'M'});
        appendU32(descriptor_, length);
        appendU32(descriptor_, address);
        descriptor_.push_back(0);
        descriptor_.push_back(0);
        return *this;
    }
    DefectRecord& blockLength(uint32_t l)
    {
        blockLength_ = l;
        return *this;
    }
    DefectRecord& recordVersion(char v)
    {
        recordVersion_ = v;
        return *this;
    }
    DefectRecord& unpackedLength(uint32_t u)
    {
        unpacked_ = u;
        return *this;
    }
    // Shifts the computed length, so the fault stays off by exactly one whatever the body's size;
    // unpackedLength() takes precedence over it.
    DefectRecord& unpackedDelta(int d)
    {
        unpackedDelta_ = d;
        return *this;
    }
    DefectRecord& corruptStream()
    {
        corrupt_ = true;
        return *this;
    }
    DefectRecord& bodyOverride(std::vector<uint8_t> body)
    {
        bodyOverride_ = std::move(body);
        hasBodyOverride_ = true;
        return *this;
    }

    std::vector<uint8_t> body() const
    {
        if (hasBodyOverride_)
            return bodyOverride_;
        std::vector<uint8_t> b;
        b.push_back(static_cast<uint8_t>(version_));
        appendU16(b, static_cast<uint32_t>(lists_.size()));
        for (const List& l : lists_) {
            if (l.isRaw) {
                // Raw bytes replace the whole list, so its count and the version's later counts
                // have to be among them.
                b.insert(b.end(), l.raw.begin(), l.raw.end());
                continue;
            }
            appendU32(b, l.n);
            b.insert(b.end(), l.groups.begin(), l.groups.end());
            if (version_ == '3' || version_ == '4') {
                appendU32(b, static_cast<uint32_t>(l.v3.size()));
                // 13 bytes per entry: four 16-bit fields, one 32-bit field and the kind.
                for (const DefectEntry& e : l.v3) {
                    appendU16(b, uint16_t(e.x));
                    appendU16(b, uint16_t(e.y));
                    appendU16(b, e.p1);
                    appendU16(b, e.p2);
                    appendU32(b, e.p3);
                    b.push_back(e.kind);
                }
            }
            if (version_ == '4') {
                appendU32(b, static_cast<uint32_t>(l.v4.size()));
                // 7 bytes per entry, with p1 ahead of the coordinates, unlike version 3. p2 and p3
                // are not stored.
                for (const DefectEntry& e : l.v4) {
                    appendU16(b, e.p1);
                    appendU16(b, uint16_t(e.x));
                    appendU16(b, uint16_t(e.y));
                    b.push_back(e.kind);
                }
            }
        }
        return b;
    }

    std::vector<uint8_t> bytes() const
    {
        const std::vector<uint8_t> b = body();
        std::vector<uint8_t> stream = bz2(b.data(), b.size());
        // Damages a byte of the compressed data but keeps the size, so the header lengths still
        // match.
        if (corrupt_)
            stream[stream.size() / 2] ^= 0x55;
        // L covers the nine header bytes (4 + 1 + 4) and the stream, but not the serial field
        // behind it: a 40-byte stream gives 49. An override of 0 means none was set.
        const uint32_t l = blockLength_ ? blockLength_ : static_cast<uint32_t>(9 + stream.size());
        const uint32_t u = unpacked_ ? unpacked_ : static_cast<uint32_t>(int(b.size()) + unpackedDelta_);
        std::vector<uint8_t> out;
        appendU32(out, l);
        out.push_back(static_cast<uint8_t>(recordVersion_));
        appendU32(out, u);
        out.insert(out.end(), stream.begin(), stream.end());
        if (hasSerial_) {
            // The serial field has a fixed 32 bytes: shorter text is padded with zeros, longer
            // text is cut.
            std::vector<uint8_t> field(32, 0);
            for (std::size_t i = 0; i < serial_.size() && i < 32; ++i)
                field[i] = static_cast<uint8_t>(serial_[i]);
            out.insert(out.end(), field.begin(), field.end());
            out.insert(out.end(), descriptor_.begin(), descriptor_.end());
        }
        return out;
    }

private:
    struct List {
        uint32_t n = 0;
        std::vector<uint8_t> groups;
        std::vector<DefectEntry> v3;
        std::vector<DefectEntry> v4;
        bool isRaw = false;
        std::vector<uint8_t> raw;
    };

    char version_;
    char recordVersion_ = '2';
    std::vector<List> lists_;
    std::string serial_;
    bool hasSerial_ = false;
    std::vector<uint8_t> descriptor_;
    uint32_t blockLength_ = 0;
    uint32_t unpacked_ = 0;
    int unpackedDelta_ = 0;
    bool corrupt_ = false;
    std::vector<uint8_t> bodyOverride_;
    bool hasBodyOverride_ = false;
};

}  // namespace pharnox::test
