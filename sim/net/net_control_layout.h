// How the simulated network camera reads the control datagrams it is sent:
// the form a command's parameter selects (four values, the keep-alive, a
// text, a long block, a flash block, a data payload whole or in chunks), the
// length that form has on the wire once the host has padded it to 30 bytes,
// and the bytes that must be zero. A datagram that breaks its form is
// described by a fault text and is not taken. Written from the datagram
// layouts alone, apart from the library's codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pharnox::sim::net {

// Every control datagram shorter than this is padded with zeros to it.
inline constexpr size_t kMinDatagram = 30;

enum class CtlForm : uint8_t {
    Values,      // four 32-bit values (every query, most commands)
    KeepAlive,   // para 62, sequence 0, nothing after the para
    Text,        // paras 2, 58, 59: two values, a length byte, the text
    LongBlock,   // paras 0x4008, 0x4011: two values and up to 1280 bytes
    FlashBlock,  // para 5: one value and 1024 bytes
    ZoneBlock,   // the 0x4005 family: two values and 1024 bytes
    Data,        // a para that takes data: the payload whole
    DataChunk,   // ... or one chunk of it: index, count, up to 1024 bytes
};

// A command ('P') or query ('G') as the camera reads it.
struct CtlCommand {
    CtlForm form = CtlForm::Values;
    uint32_t seq = 0;
    uint32_t para = 0;
    int32_t vals[4] = {};   // the values the form carries, the rest 0
    uint8_t index = 0;      // DataChunk
    uint8_t count = 0;
    // Text, LongBlock, FlashBlock, ZoneBlock, Data, DataChunk. A payload
    // shorter than the padding still carries the padding's zeros: the
    // datagram does not tell them apart.
    std::span<const uint8_t> payload;
    std::string fault;      // empty when the datagram keeps its form
};

// d: a datagram of type 'P' or 'G' with its magic checked. dataPara: the
// para takes a data payload; chunkCount: the count of this para's chunked
// transfer in progress (0: none).
CtlCommand readCommand(std::span<const uint8_t> d, bool dataPara, uint8_t chunkCount);

// A datagram whose form ends after `used` bytes (open and close requests:
// 4; an acknowledgement of an event or notification: 12; the discovery
// request: 4): its length on the wire and its zeros; empty when it holds.
std::string checkPadded(std::span<const uint8_t> d, size_t used, const char* what);

// A manager-level command on the discovery port: session 0, type 'P', para
// 0 with the 12-byte MAC payload or para 1 with the 15-byte IP payload.
std::string checkManagerCommand(std::span<const uint8_t> d);

// printf-style text of a fault.
std::string faultText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pharnox::sim::net
