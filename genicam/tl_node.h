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
    // evaluate (a formula, a bit field, a register indexed by a selector
    // whose value is not a constant, a register on another port than the
    // device's): it has no register the map could name, and every access
    // answers E_NOTIMPL rather than touching another address.
    bool hasRegister = true;
    // True when the document's address arithmetic passed 2^64: every access
    // answers E_INVALIDARG instead of reaching a wrapped, low address.
    bool addressWraps = false;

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
