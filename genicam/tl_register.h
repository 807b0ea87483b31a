// Register access by feature name: find the feature's node in a node map,
// then move its register through a port, in the register's byte order.
//
// Every by-name operation answers E_UNEXPECTED for a null map and E_NOTIMPL
// for a feature the map does not hold or whose value lives in something the
// map does not evaluate. The operations keep no state and take no locks;
// serialising a device's register traffic is the port's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "genicam/tl_node.h"
#include "genicam/tl_port.h"
#include "genicam/tl_xml.h"

namespace pharnox {

// Reads the feature's register (1, 2, 4 or 8 bytes) zero-extended and cut
// to T: uint8_t, uint16_t, uint32_t or uint64_t. No kind check is made.
// A transfer of another length than the register's is 0x800700EA and leaves
// *value untouched.
template <typename T>
HRESULT TLReadIntegral(const TLPort& port, const TLXml* xml, std::string_view name, T* value);
// The 32-bit read at the feature's address plus offset (register arrays).
HRESULT TLReadIntegral(const TLPort& port, const TLXml* xml, std::string_view name, uint32_t* value,
                       uint64_t offset);

// Writes value into the node's register at its address plus offset. T is
// int32_t (sign-extended to 64 bits first), uint32_t, uint64_t, uint16_t or
// uint8_t; the register's length decides how many low bytes are sent.
template <typename T>
HRESULT WriteIntegral(const TLPort& port, const TLNode& node, T value, uint64_t offset = 0);

// WriteIntegral by name (offset 0).
template <typename T>
HRESULT TLWriteIntegral(const TLPort& port, const TLXml* xml, std::string_view name, T value);

// Executes a Command feature: writes its command value.
HRESULT TLWriteCommand(const TLPort& port, const TLXml* xml, std::string_view name);
// Sets a switch: a Boolean gets its on or off value (by the low byte of
// value), an Integer or Enumeration the low byte itself.
HRESULT TLWriteBool(const TLPort& port, const TLXml* xml, std::string_view name, uint32_t value);
// Selects an Enumeration entry by its exact (case-sensitive) name.
HRESULT TLWriteEnum(const TLPort& port, const TLXml* xml, std::string_view name, std::string_view entry);

// Raw blocks at the feature's address plus offset; the caller bounds them
// (the register's own length is not consulted). TLReadData answers the byte
// count read (never more than length) or a failure.
HRESULT TLReadData(const TLPort& port, const TLXml* xml, std::string_view name, void* data, size_t length,
                   uint64_t offset = 0);
HRESULT TLWriteData(const TLPort& port, const TLXml* xml, std::string_view name, const void* data,
                    size_t length, uint64_t offset = 0);

// The register as text: at most the register's length, cut at the first
// zero byte. Any failure leaves *text empty.
HRESULT TLReadString(const TLPort& port, const TLXml* xml, std::string_view name, std::string* text);
// Writes the camera's "DeviceUserID" (null counts as empty), zero-padded to
// the register's length; longer values are refused before any transfer, and
// a port failure is reported as E_INVALIDARG.
HRESULT TLWriteString(const TLPort& port, const TLXml* xml, const char* value);

}  // namespace pharnox
