// Devices named by camera id, without the application holding them open:
// disabling and enabling ("replug") their USB device nodes, describing the
// chain of nodes above a camera, the busy state, and the user-set name and
// serial number read or written by id. Device nodes come from the platform's
// device tree (platform/device_tree.h); other transports are reached
// through their hooks (api/transport_factories.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pharnox.h"
#include "platform/device_tree.h"

namespace pharnox {

// The longest stack line with its NUL: name, provider, manufacturer and
// hardware id of up to 255 bytes each, version up to 127, an 8-digit date
// and the brackets and separators.
inline constexpr size_t kStackLineBytes = 1162;
// The caller's buffers of the name and serial-number reads.
inline constexpr size_t kNameBufferBytes = 64;
inline constexpr size_t kSerialBufferBytes = 32;

// A configuration-manager result as an HRESULT.
HRESULT CmErrToHresult(uint32_t result);

// The device nodes of a USB id: for a device path the one node whose vendor,
// product and instance equal the path's; for a legacy id "<index>-<pid>"
// every node of an accepted vendor with that product id. E_INVALIDARG when
// the id is neither or no node matched.
HRESULT GetDevInst(const char* camId, std::vector<plat::DevNode>& nodes);

// One line for each ancestor of node, nearest first, up to the first whose
// hardware id begins with "ACPI".
void DumpDevStack(plat::DevNode node, std::vector<std::string>& lines);

// Disables and enables node, reopens camId with ";updatefw" and asks the
// device to reset; E_POINTER when the reopen fails.
HRESULT UsbReplug(plat::DevNode node, const char* camId);

// The bodies of the exports. Counts are the nodes that succeeded; when none
// did, the first node's failure.
HRESULT ReplugById(const char* camId);
HRESULT UsbEnable(const char* camId, int32_t enable);
HRESULT IsBusyById(const char* camId);
// Copies the lines into lines[0], lines[1], ... up to the first null entry;
// each buffer must hold kStackLineBytes.
void DumpStackById(const char* camId, char** lines);
HRESULT PutNameById(const char* camId, const char* name);
// name holds kNameBufferBytes, sn kSerialBufferBytes; the copy never goes beyond.
HRESULT GetNameById(const char* camId, char* name);
HRESULT GetSnById(const char* camId, char* sn);

}  // namespace pharnox
