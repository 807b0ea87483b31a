// Integer, command, switch, enumeration, block and text transfers of one
// feature's register.
#include "genicam/tl_register.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sdk/log.h"

namespace pharnox {
namespace {

// The widths that fit the 8-byte buffers of the integral transfers; decode and encode rely on
// callers having checked this first.
bool integralLength(uint32_t length)
{
    return length == 1 || length == 2 || length == 4 || length == 8;
}

// The register's bytes as an unsigned value: little-endian when the node's
// endianness is 1, else big-endian.
uint64_t decode(const uint8_t* bytes, uint32_t length, uint32_t endianness)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Position of byte i counted from the least significant end. The bytes 12 34 (hex) give
        // 0x3412 little-endian and 0x1234 big-endian.
        const uint32_t shift = endianness == 1 ? i : length - 1 - i;
        v |= static_cast<uint64_t>(bytes[i]) << (8 * shift);
    }
    return v;
}

// The reverse of decode. Bits above the register's width are dropped: 0x12345 in a two-byte
// register is stored as 0x2345.
void encode(uint64_t v, uint8_t* bytes, uint32_t length, uint32_t endianness)
{
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t shift = endianness == 1 ? i : length - 1 - i;
        bytes[i] = static_cast<uint8_t>(v >> (8 * shift));
    }
}

// The first address of a transfer of length bytes at offset into the node's
// register; false when the transfer would reach past 2^64 (and so wrap onto
// low addresses). tag: the operation, for the log line.
bool transferAddress(const TLNode& node, uint64_t offset, uint64_t length, const char* tag, uint64_t* address)
{
    uint64_t last = 0;
    // The test looks at the last byte, not at the one after it, so a transfer may end exactly at
    // the top of the address space: 8 bytes at 0xFFFFFFFFFFFFFFF8 pass, 9 do not. A zero length
    // skips the second sum, where length - 1 would underflow. After false, *address must not be
    // used, as it may be unset or wrapped.
    const bool wraps = node.addressWraps || __builtin_add_overflow(node.address, offset, address) ||
                       (length != 0 && __builtin_add_overflow(*address, length - 1, &last));
    if (wraps)
        PHARNOX_TRACE("%s: %s, address past 2^64, offset = 0x%llx, length = %llu", tag, node.name.c_str(),
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
    return !wraps;
}

// Calls the port; an empty one is a caller's mistake answered, not thrown.
HRESULT transfer(const TLPort& port, uint64_t address, void* data, size_t* length)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (!port)
        return E_UNEXPECTED;
    return port(address, data, length);
}

// The node a by-name operation works on, or the result it answers instead.
// notimplTag: the tag of the "notimpl" line of a missing feature (null: none).
struct Lookup {
    // Null exactly when hr is a failure, so callers test the pointer and pass hr on.
    const TLNode* node = nullptr;
    HRESULT hr = S_OK;
};

// Shared first step of the by-name operations. A null map gives E_UNEXPECTED; a missing feature
// and one without a register both give E_NOTIMPL, and the log tells those two apart.
Lookup lookup(const TLXml* xml, std::string_view name, const char* tag, bool logMissing)
{
    if (!xml)
        return {nullptr, E_UNEXPECTED};
    const TLNode* node = xml->findNode(name);
    if (!node) {
        if (logMissing)
            PHARNOX_TRACE("%s: notimpl, %.*s", tag, static_cast<int>(name.size()), name.data());
        return {nullptr, E_NOTIMPL};
    }
    // Logged whatever logMissing says: the camera describes the feature, but there is no address
    // to use.
    if (!node->hasRegister) {
        PHARNOX_TRACE("%s: %s, no register", tag, node->name.c_str());
        return {nullptr, E_NOTIMPL};
    }
    return {node, S_OK};
}

// Reads a register of 1, 2, 4 or 8 bytes and converts it to T. *value is assigned in the last step
// alone, so each failure leaves the caller's variable as it was.
template <typename T>
HRESULT readIntegral(const TLPort& port, const TLXml* xml, std::string_view name, T* value, uint64_t offset)
{
    const Lookup l = lookup(xml, name, "TLReadIntegral", false);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    // Only integral registers fit the buffer; a text register may be
    // kilobytes long and is never read as a number.
    if (!integralLength(node.length))
        return E_INVALIDARG;
    uint64_t address = 0;
    if (!transferAddress(node, offset, node.length, "TLReadIntegral", &address))
        return E_INVALIDARG;
    uint8_t bytes[8] = {};
    size_t length = node.length;
    const HRESULT hr = transfer(port, address, bytes, &length);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: %s, hr = 0x%08x", "TLReadIntegral", node.name.c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    // A partial transfer would leave zeros in the buffer that decode into a plausible but wrong
    // number, so it counts as a failure.
    if (length != node.length) {
        PHARNOX_TRACE("%s: %s, outlen = %u, length = %u", "TLReadIntegral", node.name.c_str(),
                      static_cast<unsigned>(length), node.length);
        return kHrMoreData;
    }
    *value = static_cast<T>(decode(bytes, node.length, node.endianness));
    return S_OK;
}

}  // namespace

// The form without an offset, for features with a single register. A value wider than T is cut to
// T's low bits: 0x1FF read as uint8_t gives 0xFF.
template <typename T>
HRESULT TLReadIntegral(const TLPort& port, const TLXml* xml, std::string_view name, T* value)
{
    return readIntegral(port, xml, name, value, 0);
}

// The form for indexed registers, such as one per I/O line or flash zone; offset is in bytes and
// is added to the feature's address.
HRESULT TLReadIntegral(const TLPort& port, const TLXml* xml, std::string_view name, uint32_t* value,
                       uint64_t offset)
{
    return readIntegral(port, xml, name, value, offset);
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here; a new value type needs its own line.
template HRESULT TLReadIntegral<uint8_t>(const TLPort&, const TLXml*, std::string_view, uint8_t*);
template HRESULT TLReadIntegral<uint16_t>(const TLPort&, const TLXml*, std::string_view, uint16_t*);
template HRESULT TLReadIntegral<uint32_t>(const TLPort&, const TLXml*, std::string_view, uint32_t*);
template HRESULT TLReadIntegral<uint64_t>(const TLPort&, const TLXml*, std::string_view, uint64_t*);

// Writes value to a node the caller has already found. The by-name writes end here, and the
// I/O-control code calls it directly to pass an offset, which is why it checks hasRegister again
// instead of relying on lookup.
template <typename T>
HRESULT WriteIntegral(const TLPort& port, const TLNode& node, T value, uint64_t offset)
{
    if (!node.hasRegister) {
        PHARNOX_TRACE("%s: %s, no register", "WriteIntegral", node.name.c_str());
        return E_NOTIMPL;
    }
    if (!integralLength(node.length))
        return E_INVALIDARG;
    uint64_t address = 0;
    if (!transferAddress(node, offset, node.length, "WriteIntegral", &address))
        return E_INVALIDARG;
    // A signed value is sign-extended to 64 bits, an unsigned one
    // zero-extended; the register takes the low bytes.
    uint64_t wide;
    // The difference shows when the register is wider than T: int32_t -1 fills an 8-byte register
    // with FF bytes, while uint32_t 0xFFFFFFFF leaves the upper four bytes zero.
    if constexpr (std::is_signed_v<T>)
        wide = static_cast<uint64_t>(static_cast<int64_t>(value));
    else
        wide = static_cast<uint64_t>(value);
    // Left uninitialized on purpose: encode fills the first node.length bytes, and just those are
    // sent.
    uint8_t bytes[8];
    encode(wide, bytes, node.length, node.endianness);
    const auto addr = static_cast<unsigned long long>(address);
    const auto val = static_cast<unsigned long long>(wide);
    size_t length = node.length;
    const HRESULT hr = transfer(port, address, bytes, &length);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: %s, hr = 0x%08x, val = %llu, addr = 0x%llx", "WriteIntegral", node.name.c_str(),
                      static_cast<unsigned>(hr), val, addr);
        return hr;
    }
    // The port may succeed and still report another byte count; the write is reported as done only
    // when the count matches the register's width.
    if (length == node.length) {
        PHARNOX_TRACE("%s: %s, ok, val = %llu, addr = 0x%llx", "WriteIntegral", node.name.c_str(), val, addr);
        return S_OK;
    }
    PHARNOX_TRACE("%s: %s, outlen = %u, inlen = %u, val = %llu, addr = 0x%llx", "WriteIntegral",
                  node.name.c_str(), static_cast<unsigned>(length), node.length, val, addr);
    // The device may already have taken part of the value at this point.
    return kHrMoreData;
}

template HRESULT WriteIntegral<int32_t>(const TLPort&, const TLNode&, int32_t, uint64_t);
template HRESULT WriteIntegral<uint32_t>(const TLPort&, const TLNode&, uint32_t, uint64_t);
template HRESULT WriteIntegral<uint64_t>(const TLPort&, const TLNode&, uint64_t, uint64_t);
template HRESULT WriteIntegral<uint16_t>(const TLPort&, const TLNode&, uint16_t, uint64_t);
template HRESULT WriteIntegral<uint8_t>(const TLPort&, const TLNode&, uint8_t, uint64_t);

// Finds the feature by name and writes at its own address, offset 0.
template <typename T>
HRESULT TLWriteIntegral(const TLPort& port, const TLXml* xml, std::string_view name, T value)
{
    const Lookup l = lookup(xml, name, "TLWriteIntegral", true);
    if (!l.node)
        return l.hr;
    return WriteIntegral<T>(port, *l.node, value, 0);
}

template HRESULT TLWriteIntegral<int32_t>(const TLPort&, const TLXml*, std::string_view, int32_t);
template HRESULT TLWriteIntegral<uint32_t>(const TLPort&, const TLXml*, std::string_view, uint32_t);
template HRESULT TLWriteIntegral<uint64_t>(const TLPort&, const TLXml*, std::string_view, uint64_t);
template HRESULT TLWriteIntegral<uint16_t>(const TLPort&, const TLXml*, std::string_view, uint16_t);
template HRESULT TLWriteIntegral<uint8_t>(const TLPort&, const TLXml*, std::string_view, uint8_t);

// Triggers a command by writing the command value recorded in its node; the caller supplies no
// value. A feature of another kind is refused before the device is touched.
HRESULT TLWriteCommand(const TLPort& port, const TLXml* xml, std::string_view name)
{
    const Lookup l = lookup(xml, name, "TLWriteCommand", true);
    if (!l.node)
        return l.hr;
    if (l.node->kind != TLNodeKind::Command) {
        PHARNOX_TRACE("%s: invalidarg, %s", "TLWriteCommand", l.node->name.c_str());
        return E_INVALIDARG;
    }
    return WriteIntegral<uint32_t>(port, *l.node, l.node->commandValue);
}

// Writes a switch in the form the feature's kind calls for.
HRESULT TLWriteBool(const TLPort& port, const TLXml* xml, std::string_view name, uint32_t value)
{
    const Lookup l = lookup(xml, name, "TLWriteBool", true);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    // Only the low byte decides: 1 and 0x101 both switch a Boolean on.
    const uint8_t low = static_cast<uint8_t>(value);
    switch (node.kind) {
    case TLNodeKind::Boolean:
        // A Boolean's register takes the node's own on and off values, which need not be 1 and 0.
        return WriteIntegral<uint8_t>(port, node, low ? node.boolean.onValue : node.boolean.offValue);
    case TLNodeKind::Integer:
    case TLNodeKind::Enumeration:
        // For these kinds the low byte itself is written, not reduced to 0 or 1: a value of 5
        // writes 5.
        return WriteIntegral<int32_t>(port, node, low);
    default:
        PHARNOX_TRACE("%s: bad type, %s", "TLWriteBool", node.name.c_str());
        return E_INVALIDARG;
    }
}

// Translates an entry's name to its number and writes that.
HRESULT TLWriteEnum(const TLPort& port, const TLXml* xml, std::string_view name, std::string_view entry)
{
    const Lookup l = lookup(xml, name, "TLWriteEnum", true);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    if (node.kind != TLNodeKind::Enumeration) {
        PHARNOX_TRACE("%s: invalidarg, %s", "TLWriteEnum", node.name.c_str());
        return E_INVALIDARG;
    }
    // The match is exact, case included, and the first entry with the name wins.
    for (const TLEnumEntry& e : node.enumeration.entries)
        if (e.name == entry)
            return WriteIntegral<uint32_t>(port, node, e.value);
    PHARNOX_TRACE("%s: invalidarg, %s, %.*s", "TLWriteEnum", node.name.c_str(), static_cast<int>(entry.size()),
                  entry.data());
    return E_INVALIDARG;
}

// Reads a block starting offset bytes into the feature's register. The result is the number of
// bytes read, so callers must test with FAILED and not compare with S_OK. The register's own
// length is not consulted: the feature marks where a window starts, and the caller bounds the
// size.
HRESULT TLReadData(const TLPort& port, const TLXml* xml, std::string_view name, void* data, size_t length,
                   uint64_t offset)
{
    const Lookup l = lookup(xml, name, "TLReadData", false);
    if (!l.node)
        return l.hr;
    // The count is answered in the result, so it must fit a positive one.
    if (length > static_cast<size_t>(INT32_MAX))
        return E_INVALIDARG;
    const TLNode& node = *l.node;
    uint64_t address = 0;
    if (!transferAddress(node, offset, length, "TLReadData", &address))
        return E_INVALIDARG;
    size_t done = length;
    const HRESULT hr = transfer(port, address, data, &done);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: %s, hr = 0x%08x", "TLReadData", node.name.c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    // Fewer bytes than asked for are a valid answer and show in the result; a count above the
    // buffer's size cannot be true and is an error.
    if (done > length) {
        PHARNOX_TRACE("%s: %s, outlen = %zu, length = %zu, addr = 0x%llx", "TLReadData", node.name.c_str(), done,
                      length, static_cast<unsigned long long>(address));
        return kHrMoreData;
    }
    return static_cast<HRESULT>(done);
}

// Writes a block as it stands, without byte-order conversion. Unlike TLReadData, it answers S_OK
// rather than a count, and a short transfer is a failure.
HRESULT TLWriteData(const TLPort& port, const TLXml* xml, std::string_view name, const void* data,
                    size_t length, uint64_t offset)
{
    const Lookup l = lookup(xml, name, "TLWriteData", false);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    uint64_t address = 0;
    if (!transferAddress(node, offset, length, "TLWriteData", &address))
        return E_INVALIDARG;
    const auto addr = static_cast<unsigned long long>(address);
    size_t done = length;
    // The port's buffer parameter is not const; a write port only reads it.
    const HRESULT hr = transfer(port, address, const_cast<void*>(data), &done);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: %s, hr = 0x%08x, length = %u, addr = 0x%llx", "TLWriteData", node.name.c_str(),
                      static_cast<unsigned>(hr), static_cast<unsigned>(length), addr);
        return hr;
    }
    if (done == length) {
        PHARNOX_TRACE("%s: %s, ok, length = %u, addr = 0x%llx", "TLWriteData", node.name.c_str(),
                      static_cast<unsigned>(length), addr);
        return S_OK;
    }
    PHARNOX_TRACE("%s: %s, outlen = %u, length = %u, addr = 0x%llx", "TLWriteData", node.name.c_str(),
                  static_cast<unsigned>(done), static_cast<unsigned>(length), addr);
    return kHrMoreData;
}

// Reads the whole text register and cuts it at the first zero byte. Failures before the transfer
// leave *text unchanged; failures of the transfer itself clear it.
HRESULT TLReadString(const TLPort& port, const TLXml* xml, std::string_view name, std::string* text)
{
    const Lookup l = lookup(xml, name, "TLReadString", false);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    uint64_t address = 0;
    if (!transferAddress(node, 0, node.length, "TLReadString", &address))
        return E_INVALIDARG;
    // The string doubles as the transfer buffer, so it must have the register's full size before
    // the port writes into it.
    text->assign(node.length, '\0');
    size_t length = node.length;
    const HRESULT hr = transfer(port, address, text->data(), &length);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: addr = 0x%llx, hr = 0x%08x", "TLReadString",
                      static_cast<unsigned long long>(address), static_cast<unsigned>(hr));
        text->clear();
        return hr;
    }
    if (length > node.length) {
        PHARNOX_TRACE("%s: %s, outlen = %zu, length = %u", "TLReadString", node.name.c_str(), length, node.length);
        text->clear();
        return kHrMoreData;
    }
    // First drop the bytes the port did not deliver, then everything from the first zero on: a
    // 16-byte register holding "abc" and 13 zeros gives "abc". Text that fills the register has no
    // zero of its own; strlen then stops at the one c_str() adds.
    text->resize(length);
    text->resize(std::strlen(text->c_str()));
    return S_OK;
}

// Writes the one text feature this library sets, DeviceUserID, whose name is fixed here.
HRESULT TLWriteString(const TLPort& port, const TLXml* xml, const char* value)
{
    const Lookup l = lookup(xml, "DeviceUserID", "TLWriteString", true);
    if (!l.node)
        return l.hr;
    const TLNode& node = *l.node;
    if (node.kind != TLNodeKind::String) {
        PHARNOX_TRACE("%s: invalidarg, %s", "TLWriteString", node.name.c_str());
        return E_INVALIDARG;
    }
    // Null is treated as empty text, so either one clears the register to zeros.
    const std::string_view text = value ? value : "";
    // Text that does not fit is refused rather than cut short.
    if (text.size() > node.length) {
        PHARNOX_TRACE("%s: too long, %s", "TLWriteString", node.name.c_str());
        return E_INVALIDARG;
    }
    uint64_t address = 0;
    if (!transferAddress(node, 0, node.length, "TLWriteString", &address))
        return E_INVALIDARG;
    // A value as long as the register fills it without a terminating zero.
    std::string bytes(node.length, '\0');
    // The rest stays zero and the whole register is sent, so no tail of a longer earlier text
    // survives: "ab" written over "camera" reads back as "ab".
    std::memcpy(bytes.data(), text.data(), text.size());
    size_t length = node.length;
    const HRESULT hr = transfer(port, address, bytes.data(), &length);
    if (FAILED(hr)) {
        PHARNOX_TRACE("%s: %s, hr = 0x%08x", "TLWriteString", node.name.c_str(), static_cast<unsigned>(hr));
        return E_INVALIDARG;
    }
    // The count is compared with the register's length, not the text's, because the padding is
    // part of the transfer.
    if (length == node.length)
        return S_OK;
    PHARNOX_TRACE("%s: %s, outlen = %u", "TLWriteString", node.name.c_str(), static_cast<unsigned>(length));
    return kHrMoreData;
}

}  // namespace pharnox
