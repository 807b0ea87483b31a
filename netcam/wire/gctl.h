// The control datagrams of the network cameras: header, commands and
// queries by their parameter's layout, open and close, replies, events,
// notifications, acknowledgements, keep-alive, the manager-level MAC and IP
// payloads and the IP configuration record, and the cutting of query replies.
// Pure functions on byte spans, no sockets. Integers little-endian; the
// addresses inside the MAC/IP payloads are in network order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pharnox::net {

// Type letters of the control path.
inline constexpr uint8_t kPktDiscovery = 'B';
inline constexpr uint8_t kPktCommand = 'P';
inline constexpr uint8_t kPktQuery = 'G';
inline constexpr uint8_t kPktOpen = 'O';
inline constexpr uint8_t kPktClose = 'C';
inline constexpr uint8_t kPktReply = 'R';
inline constexpr uint8_t kPktStatusReply = 'r';
inline constexpr uint8_t kPktEvent = 'E';
inline constexpr uint8_t kPktNotify = 'N';
inline constexpr uint8_t kPktAck = 'A';

// Parameters the control layer itself gives meaning to.
inline constexpr uint32_t kParaMacWrite = 0;
inline constexpr uint32_t kParaIpConfig = 1;
inline constexpr uint32_t kParaText = 2;   // also 58, 59
inline constexpr uint32_t kParaBlock = 4;
inline constexpr uint32_t kParaData = 5;
inline constexpr uint32_t kParaKeepAlive = 62;
inline constexpr uint32_t kParaCmdSeq = 82;
inline constexpr uint32_t kParaTrigger = 0x2029;
inline constexpr uint32_t kParaBlockQuery = 0x4004;   // family
inline constexpr uint32_t kParaBlockWrite = 0x4005;   // family
inline constexpr uint32_t kParaLongWrite = 0x4008;    // also 0x4011
inline constexpr uint32_t kParaLongQuery = 0x4009;
inline constexpr uint32_t kParaSizedQuery = 0x4010;
inline constexpr uint32_t kParaOpen = 0x10000000;
inline constexpr uint32_t kParaClose = 0x10000001;
inline constexpr uint32_t kParaLocal = 0x20000000;    // and above: never sent
inline constexpr uint32_t kParaFlush = 0x20000001;
inline constexpr uint32_t kParaSetTimeout = 0x20000002;
inline constexpr uint32_t kParaSetRetry = 0x20000003;
inline constexpr uint32_t kParaSetLost = 0x20000004;
inline constexpr uint32_t kParaEngine = 0x40000000;   // and above: engine options

// Command payload limits by layout.
inline constexpr size_t kTextPayloadMax = 255;
inline constexpr size_t kLongPayloadMax = 1280;
inline constexpr size_t kChunkMax = 1024;

// Whether para belongs to the family of base: equal outside bits 16..23.
constexpr bool inFamily(uint32_t para, uint32_t base)
{
    return (para & ~0x00FF0000u) == base;
}
constexpr bool isTextPara(uint32_t para)
{
    return para == 2 || para == 58 || para == 59;
}
// The paras whose changed value the camera reports by notification.
bool isNotifyPara(uint32_t para);
// The paras whose unwaited commands a later one of the same para supersedes.
bool isCoalescedPara(uint32_t para);

// Serial-number order of 32-bit sequence numbers: a comes after b within
// half the number space, so the order survives the wrap.
constexpr bool seqAfter(uint32_t a, uint32_t b)
{
    return int32_t(a - b) > 0;
}

struct GHdr {
    uint8_t sid = 0;
    uint8_t type = 0;
};

// False for anything shorter than 4 bytes or not beginning with "QJ".
bool decodeHdr(std::span<const uint8_t> d, GHdr& out);

// A command ('P') or query ('G') as the queue holds it.
struct GCtlFields {
    uint8_t type = kPktCommand;
    uint8_t sid = 0;
    uint32_t seq = 0;
    uint32_t para = 0;
    int32_t vals[4] = {};
    std::span<const uint8_t> payload;
};

// The datagram of a command or query, unpadded, by the layout of its para;
// open and close requests as their 4-byte forms. A payload longer than its
// layout holds is cut to fit.
std::vector<uint8_t> encodeCtl(const GCtlFields& c);

// Manager-level command: sid 0, 'P', seq, para, payload from offset 12.
std::vector<uint8_t> encodeMngrCmd(uint32_t seq, uint32_t para, std::span<const uint8_t> payload);

using Mac = std::array<uint8_t, 6>;

// GIpConfig: address mode and three addresses (host order).
struct GIpConfig {
    uint8_t mode = 0;
    uint32_t addr1 = 0;
    uint32_t addr2 = 0;
    uint32_t addr3 = 0;
};
inline constexpr size_t kIpConfigSize = 49;
std::array<uint8_t, kIpConfigSize> encodeIpConfig(const GIpConfig& c);
// False when shorter than the record.
bool decodeIpConfig(std::span<const uint8_t> d, GIpConfig& out);

// The 12-byte MAC write and the 15-byte IP configuration payloads.
std::array<uint8_t, 12> macWritePayload(const Mac& newMac, const Mac& current);
std::array<uint8_t, 15> ipConfigPayload(const GIpConfig& c, const Mac& current);

// A reply 'R' (at least 12 bytes) or 'r' (at least 16 bytes).
struct GReply {
    uint8_t type = 0;
    uint32_t seq = 0;
    uint32_t para = 0;
    int32_t status = 0;   // 'r' only
    std::span<const uint8_t> data;
};
bool decodeReply(std::span<const uint8_t> d, GReply& out);

// An event 'E' (at least 12 bytes).
struct GEvent {
    uint32_t seq = 0;
    uint32_t code = 0;
    std::span<const uint8_t> payload;
};
bool decodeEvent(std::span<const uint8_t> d, GEvent& out);

// A notification 'N' (at least 28 bytes).
struct GNotify {
    uint32_t seq = 0;
    uint32_t para = 0;
    int32_t value = 0;
};
inline constexpr size_t kNotifyMin = 28;
bool decodeNotify(std::span<const uint8_t> d, GNotify& out);

// The acknowledgement of an 'E' or 'N' of at least 12 bytes: its first 12
// bytes with the type 'A'.
std::array<uint8_t, 12> eventAck(std::span<const uint8_t> d);

// Keep-alive: sid, 'P', seq 0, para 62.
std::array<uint8_t, 12> keepAlive(uint8_t sid);

// The result byte of an open answer (0 when the answer has none).
uint8_t openResult(std::span<const uint8_t> d);
inline constexpr uint8_t kOpenBusy = 'B';

// Cuts a query's reply data for the caller by para; false (output untouched)
// when the data size is not the one the para's layout requires. vals0 is the
// query's first value (the capacity for 0x4010).
bool cutReply(uint32_t para, int32_t vals0, std::span<const uint8_t> data, std::vector<uint8_t>& out);

}  // namespace pharnox::net
