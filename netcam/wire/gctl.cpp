// Encoding and decoding of the network cameras' control datagrams.
#include "netcam/wire/gctl.h"

#include <algorithm>
#include <cstring>

namespace pharnox::net {

namespace {

uint32_t rd32(const uint8_t* p)
{
    // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
    // reach the sign bit. Reading bytewise also needs no alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void wr32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Network order, for the addresses inside the MAC/IP payloads.
void wrBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::vector<uint8_t> header(uint8_t sid, uint8_t type, size_t length)
{
    // The zero fill matters: the fixed-size layouts send their unused tail as it stands here. The
    // length must be at least 4 for the header.
    std::vector<uint8_t> d(length, 0);
    d[0] = 'Q';
    d[1] = 'J';
    d[2] = sid;
    d[3] = type;
    return d;
}

void copyPayload(std::vector<uint8_t>& d, size_t at, std::span<const uint8_t> payload, size_t max)
{
    // The caller must have sized d to hold at + max bytes. An empty span may have a null pointer,
    // which memcpy must not be given, hence the test for 0.
    const size_t n = std::min(payload.size(), max);
    if (n != 0)
        std::memcpy(d.data() + at, payload.data(), n);
}

}  // namespace

bool isNotifyPara(uint32_t para)
{
    switch (para) {
    case 34: case 4131: case 4132: case 4133: case 4148: case 4127:
        return true;
    default:
        return false;
    }
}

bool isCoalescedPara(uint32_t para)
{
    static constexpr uint32_t kList[] = {
        9,  10, 11, 12, 15, 0x1010, 0x1011, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 0x101C,
        0x101D, 0x101E, 32, 33, 38, 43, 44, 45, 46, 47, 48, 49, 50, 53, 54, 55, 56, 60,
        63, 67, 71, 72, 81, 83, 85, 86, 88, 89, 90, 91, 93, 94, 95, 96,
    };
    static_assert(std::size(kList) == 52);
    return std::find(std::begin(kList), std::end(kList), para) != std::end(kList);
}

bool decodeHdr(std::span<const uint8_t> d, GHdr& out)
{
    // The size is tested first so that the four header bytes can be read. On false, out is left as
    // it was.
    if (d.size() < 4 || d[0] != 'Q' || d[1] != 'J')
        return false;
    out.sid = d[2];
    out.type = d[3];
    return true;
}

std::vector<uint8_t> encodeCtl(const GCtlFields& c)
{
    // Open and close are told by their para, whatever the type says, and carry neither sequence
    // number, values nor payload.
    if (c.para == kParaOpen)
        return header(c.sid, kPktOpen, 4);
    if (c.para == kParaClose)
        return header(c.sid, kPktClose, 4);

    std::vector<uint8_t> d;
    // This replaces d with a new datagram, so it has to run before any value or payload is
    // written.
    auto prefix = [&](uint8_t type, size_t length) {
        d = header(c.sid, type, length);
        wr32(&d[4], c.seq);
        wr32(&d[8], c.para);
    };
    const bool text = isTextPara(c.para);
    // This layout applies to commands. A query for the same para without payload falls through to
    // the 28-byte form below.
    if (c.type == kPktCommand && (text || c.para == kParaLongWrite || c.para == 0x4011)) {
        prefix(kPktCommand, 1300);
        wr32(&d[12], uint32_t(c.vals[0]));
        wr32(&d[16], uint32_t(c.vals[1]));
        if (text) {
            // The length byte and the copy use the same limit, so they agree after a cut: a
            // 300-byte text sends the length 255 and its first 255 bytes.
            d[20] = uint8_t(std::min(c.payload.size(), kTextPayloadMax));
            copyPayload(d, 21, c.payload, kTextPayloadMax);
        } else {
            copyPayload(d, 20, c.payload, kLongPayloadMax);
        }
        return d;
    }
    if (c.para == kParaData) {
        // The size is 16 bytes of prefix and value plus a full 1024-byte chunk, even when the
        // payload is shorter. The type is set to a command regardless of c.type.
        prefix(kPktCommand, 1040);
        wr32(&d[12], uint32_t(c.vals[0]));
        copyPayload(d, 16, c.payload, kChunkMax);
        return d;
    }
    // Bits 16 to 23 may hold anything, so 0x00034005 matches as well. The prefix writes the whole
    // para, so those bits reach the camera.
    if (inFamily(c.para, kParaBlockWrite)) {
        prefix(kPktCommand, 1044);
        wr32(&d[12], uint32_t(c.vals[0]));
        wr32(&d[16], uint32_t(c.vals[1]));
        copyPayload(d, 20, c.payload, kChunkMax);
        return d;
    }
    if (c.payload.empty()) {
        // Without payload the four values fill bytes 12 to 27, which gives 28 bytes.
        prefix(c.type, 28);
        for (int i = 0; i < 4; ++i)
            wr32(&d[12 + 4 * i], uint32_t(c.vals[i]));
        return d;
    }
    const size_t n = std::min(c.payload.size(), kChunkMax);
    // A nonzero second value selects the form with two one-byte values before the payload. With
    // values 2 and 5 and 100 bytes of payload, the datagram is 114 bytes long. Values above 255
    // keep their low byte.
    if (c.vals[1] != 0) {
        prefix(c.type, 14 + n);
        d[12] = uint8_t(c.vals[0]);
        d[13] = uint8_t(c.vals[1]);
        copyPayload(d, 14, c.payload, n);
    } else {
        prefix(c.type, 12 + n);
        copyPayload(d, 12, c.payload, n);
    }
    return d;
}

std::vector<uint8_t> encodeMngrCmd(uint32_t seq, uint32_t para, std::span<const uint8_t> payload)
{
    // The payload is not cut here; the datagram grows with it, so a 12-byte MAC payload makes 24
    // bytes.
    std::vector<uint8_t> d = header(0, kPktCommand, 12 + payload.size());
    wr32(&d[4], seq);
    wr32(&d[8], para);
    copyPayload(d, 12, payload, payload.size());
    return d;
}

std::array<uint8_t, kIpConfigSize> encodeIpConfig(const GIpConfig& c)
{
    std::array<uint8_t, kIpConfigSize> d{};
    d[0] = c.mode;
    // The addresses lie 16 bytes apart, at 1, 17 and 33, and each uses the first 4 bytes of its
    // slot. The rest stays zero, and 1 + 3 * 16 gives the 49-byte record.
    wr32(&d[1], c.addr1);
    wr32(&d[17], c.addr2);
    wr32(&d[33], c.addr3);
    return d;
}

bool decodeIpConfig(std::span<const uint8_t> d, GIpConfig& out)
{
    if (d.size() < kIpConfigSize)
        return false;
    out.mode = d[0];
    out.addr1 = rd32(&d[1]);
    out.addr2 = rd32(&d[17]);
    out.addr3 = rd32(&d[33]);
    return true;
}

std::array<uint8_t, 12> macWritePayload(const Mac& newMac, const Mac& current)
{
    std::array<uint8_t, 12> p{};
    std::copy(newMac.begin(), newMac.end(), p.begin());
    std::copy(current.begin(), current.end(), p.begin() + 6);
    return p;
}

std::array<uint8_t, 15> ipConfigPayload(const GIpConfig& c, const Mac& current)
{
    // The second address of the configuration is not transmitted.
    std::array<uint8_t, 15> p{};
    // The layout is 4 bytes of address, 6 of MAC, 4 of address and 1 of mode, 15 in all.
    wrBe32(&p[0], c.addr1);
    std::copy(current.begin(), current.end(), p.begin() + 4);
    wrBe32(&p[10], c.addr3);
    p[14] = c.mode;
    return p;
}

bool decodeReply(std::span<const uint8_t> d, GReply& out)
{
    GHdr h;
    if (!decodeHdr(d, h))
        return false;
    if (h.type == kPktReply && d.size() >= 12) {
        // The data span points into d and is not a copy, so the received bytes must outlive the
        // reply. The same holds for the status reply below and for events.
        out = {h.type, rd32(&d[4]), rd32(&d[8]), 0, d.subspan(12)};
        return true;
    }
    if (h.type == kPktStatusReply && d.size() >= 16) {
        out = {h.type, rd32(&d[4]), rd32(&d[8]), int32_t(rd32(&d[12])), d.subspan(16)};
        return true;
    }
    return false;
}

bool decodeEvent(std::span<const uint8_t> d, GEvent& out)
{
    GHdr h;
    if (!decodeHdr(d, h) || h.type != kPktEvent || d.size() < 12)
        return false;
    out = {rd32(&d[4]), rd32(&d[8]), d.subspan(12)};
    return true;
}

bool decodeNotify(std::span<const uint8_t> d, GNotify& out)
{
    GHdr h;
    if (!decodeHdr(d, h) || h.type != kPktNotify || d.size() < kNotifyMin)
        return false;
    // Bytes 16 to 27 are required by the minimum length but not read.
    out = {rd32(&d[4]), rd32(&d[8]), int32_t(rd32(&d[12]))};
    return true;
}

std::array<uint8_t, 12> eventAck(std::span<const uint8_t> d)
{
    std::array<uint8_t, 12> a{};
    // Copying the first 12 bytes echoes the sid and the sequence number, which ties the
    // acknowledgement to its datagram. A shorter input leaves zeros behind it.
    std::copy_n(d.begin(), std::min<size_t>(d.size(), 12), a.begin());
    a[3] = kPktAck;
    return a;
}

std::array<uint8_t, 12> keepAlive(uint8_t sid)
{
    std::array<uint8_t, 12> k{'Q', 'J', sid, kPktCommand};
    wr32(&k[8], kParaKeepAlive);
    return k;
}

uint8_t openResult(std::span<const uint8_t> d)
{
    return d.size() > 4 ? d[4] : 0;
}

bool cutReply(uint32_t para, int32_t vals0, std::span<const uint8_t> data, std::vector<uint8_t>& out)
{
    auto need = [&](size_t size) { return data.size() == size; };
    if (isTextPara(para)) {
        if (!need(1288))
            return false;
        // The length byte is read as signed. A 5 copies bytes 9 to 13, while 0 and 128 to 255 copy
        // nothing and still return true, so out keeps what it held before.
        const int n = int8_t(data[8]);
        if (n >= 1)
            out.assign(data.begin() + 9, data.begin() + 9 + n);
        return true;
    }
    if (para == kParaBlock) {
        if (!need(1028))
            return false;
        out.assign(data.begin() + 4, data.end());
        return true;
    }
    if (para == kParaLongQuery) {
        if (!need(1288))
            return false;
        out.assign(data.begin() + 8, data.end());
        return true;
    }
    if (para == kParaSizedQuery) {
        if (!need(1288))
            return false;
        const uint32_t n = rd32(&data[0]);
        // The order of the tests matters: vals0 is known to be positive before it is cast, and n
        // <= vals0 keeps n below 2^31, so n + 8 cannot wrap. At most 1280 bytes are copied.
        if (n >= 1 && vals0 > 0 && n <= uint32_t(vals0) && n + 8 <= 1288)
            out.assign(data.begin() + 8, data.begin() + 8 + n);
        return true;
    }
    if (inFamily(para, kParaBlockQuery)) {
        if (!need(1032))
            return false;
        out.assign(data.begin() + 8, data.end());
        return true;
    }
    // The remaining paras have no required size, so their data is passed on whole, even when
    // empty.
    out.assign(data.begin(), data.end());
    return true;
}

}  // namespace pharnox::net
