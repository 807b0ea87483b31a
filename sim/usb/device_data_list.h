// The device-data lists the Sony-sensor boards (VESDORM, PEL) receive in one
// bulk request: decoding, the boards' own tables as the rows they expect,
// and the check of a list against the table it names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/usb/sim_board.h"
#include "usb/wire/vesdorm.h"

namespace pharnox::sim {

// One row of a list: (target, register, value); pairs have target 0.
struct ListEntry {
    uint16_t target, reg, value;
    bool operator==(const ListEntry&) const = default;
};

// Request 0xDA carries (register, value) pairs, the others (target,
// register, value) records, little-endian.
inline std::vector<ListEntry> decodeList(uint8_t request, const uint8_t* data, uint32_t length)
{
    auto le16 = [](const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); };
    std::vector<ListEntry> got;
    if (request == 0xDA) {
        for (uint32_t i = 0; i + 4 <= length; i += 4)
            got.push_back({0, le16(data + i), le16(data + i + 2)});
    } else {
        for (uint32_t i = 0; i + 6 <= length; i += 6)
            got.push_back({le16(data + i), le16(data + i + 2), le16(data + i + 4)});
    }
    return got;
}

// The target a table's rows travel with in a list of request: none in
// pairs, the sensor in records.
inline uint16_t listTarget(uint8_t request)
{
    return request == 0xDA ? 0 : usb::wire::vesdorm::kTargetSensor;
}

// A table's rows as a list of target; its pause rows are device pauses.
template <size_t N>
std::vector<ListEntry> entriesOf(const std::array<usb::wire::vesdorm::Row, N>& rows, uint16_t target)
{
    namespace vd = usb::wire::vesdorm;
    std::vector<ListEntry> out;
    for (const vd::Row& r : rows) {
        if (r.reg == vd::kPauseRow)
            out.push_back({vd::kTargetPause, 0xFFFF, r.value});
        else
            out.push_back({target, r.reg, r.value});
    }
    return out;
}

// How a list compares with a table: named when it begins as the table does
// (its first two rows); then the fault of a wrong size or differing rows,
// empty when it is the table.
struct NamedList {
    bool named = false;
    std::string fault;
};
inline NamedList checkNamedList(const std::vector<ListEntry>& got, const std::vector<ListEntry>& want)
{
    if (got.size() < 2 || want.size() < 2 || got[0] != want[0] || got[1] != want[1])
        return {};
    if (got.size() != want.size())
        return {true, faultText("list from 0x%04x: %u rows, want %u", want[0].reg, unsigned(got.size()),
                                unsigned(want.size()))};
    if (got != want)
        return {true, faultText("list from 0x%04x: rows differ", want[0].reg)};
    return {true, {}};
}
// The first of known tables that got names.
inline NamedList findNamedList(const std::vector<ListEntry>& got, const std::vector<std::vector<ListEntry>>& known)
{
    for (const auto& list : known) {
        if (NamedList c = checkNamedList(got, list); c.named)
            return c;
    }
    return {};
}

}  // namespace pharnox::sim
