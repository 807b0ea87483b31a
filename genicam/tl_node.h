// One feature of a GenICam node map as the library keeps it: the register
// that holds it (address, length, byte order) and the constants its kind
// needs (ranges, command value, enumeration entries, switch values).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pharnox {

// The kinds a feature-name table gives its features; the codes are shared
// with the tables.
enum class TLNodeKind : uint8_t {
    String = 1,
    Integer = 2,
    Float = 3,
    Command = 4,
    Enumeration = 5,
    Boolean = 6,
};

struct TLEnumEntry {
    std::string name;
    uint32_t value = 0;
};

struct TLNode {
    std::string name;
    TLNodeKind kind = TLNodeKind::Integer;
    // 1 for the integral kinds unless the document says "Signed"; recorded
    // only, reads always zero-extend.
    uint8_t unsignedFlag = 0;
    uint32_t endianness = 0;   // 1 little-endian, anything else big-endian
    uint64_t address = 0;
    uint32_t length = 0;       // bytes
    // False when the feature's value lives in something the map does not
    // evaluate (a formula, a bit field): it has no register of its own, and
    // every access answers E_NOTIMPL rather than touching address 0.
    bool hasRegister = true;

    struct IntegerPart {
        uint32_t max = 0, min = 0, def = 0, inc = 0, value = 0;
    } integer;
    struct FloatPart {
        float max = 0, min = 0, def = 0, value = 0;
    } real;
    uint32_t commandValue = 0;
    struct EnumPart {
        uint32_t value = 0;
        uint32_t def = 0;
        std::vector<TLEnumEntry> entries;   // document order
    } enumeration;
    struct BooleanPart {
        uint8_t onValue = 1, offValue = 0, def = 0;
    } boolean;
};

}  // namespace pharnox
