// The control datagram codec against hand-written bytes: the layouts by
// para, replies, events, notifications, acknowledgements, keep-alive, the
// MAC and IP payloads, and the cutting of query replies.
#include <gtest/gtest.h>

#include <vector>

#include "netcam/wire/gctl.h"

namespace pharnox::net {
namespace {

using Bytes = std::vector<uint8_t>;

// The low byte goes first whatever the host order, so 0x80070057 becomes 57 00 07 80. Signed
// values come in through a uint32_t cast, which is why -1 is written as 0xFFFFFFFF in the tables.
Bytes le(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Builds the 12 bytes that numbered datagrams share: two magic letters, sid, type, then seq at
// offset 4 and para at offset 8. prefix(9, 'P', 5, 12) gives 'Q' 'J' 9 'P' 05 00 00 00 0C 00 00
// 00.
Bytes prefix(uint8_t sid, uint8_t type, uint32_t seq, uint32_t para)
{
    return cat({{'Q', 'J', sid, type}, le(seq), le(para)});
}

TEST(GCtlCodec, CommandLayoutsByPara)
{
    const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes text = {'a', 'b', 'c'};
    // type is what goes into the fields, while head holds the letter expected on the wire. The two
    // differ for the 0x4005 family, where a 'G' leaves as 'P'.
    struct Case {
        const char* what;
        uint8_t type;
        uint32_t para;
        int32_t vals[4];
        Bytes payload;
        size_t length;
        Bytes head;         // expected first bytes
        size_t dataAt;      // where the payload starts
    };
    // Each length is the prefix plus what its para adds: four values give 12 + 16 = 28, para 5
    // gives 12 + 4 + 1024 = 1040, the 0x4005 family 12 + 8 + 1024 = 1044. The text para puts a
    // count byte at offset 20, so its data starts at 21. For 0x3000 the size follows the payload:
    // 12 + 2 + 10 = 24 with index and count bytes, 12 + 10 = 22 when vals[1] is zero.
    const Case cases[] = {
        {"four values", 'P', 12, {7, -1, 3, 4}, {}, 28,
         cat({prefix(9, 'P', 5, 12), le(7), le(0xFFFFFFFF), le(3), le(4)}), 28},
        {"query keeps its letter", 'G', 12, {1, 0, 0, 0}, {}, 28, cat({prefix(9, 'G', 5, 12), le(1)}), 28},
        {"para 5", 'P', 5, {0x11, 0x22, 0, 0}, ten, 1040, cat({prefix(9, 'P', 5, 5), le(0x11)}), 16},
        {"0x4005 family", 'G', 0x4005 | 0x00030000, {1, 2, 0, 0}, ten, 1044,
         cat({prefix(9, 'P', 5, 0x00034005), le(1), le(2)}), 20},
        {"text para", 'P', 2, {1, 2, 0, 0}, text, 1300, cat({prefix(9, 'P', 5, 2), le(1), le(2), {3}}), 21},
        {"long write", 'P', 0x4008, {0, 0, 0, 0}, ten, 1300, prefix(9, 'P', 5, 0x4008), 20},
        {"index and count", 'P', 0x3000, {1, 3, 0, 0}, ten, 24, cat({prefix(9, 'P', 5, 0x3000), {1, 3}}), 14},
        {"payload, vals[1] zero", 'P', 0x3000, {1, 0, 0, 0}, ten, 22, prefix(9, 'P', 5, 0x3000), 12},
    };
    for (const Case& c : cases) {
        GCtlFields f;
        f.type = c.type;
        f.sid = 9;
        f.seq = 5;
        f.para = c.para;
        std::copy(std::begin(c.vals), std::end(c.vals), f.vals);
        f.payload = c.payload;
        const Bytes d = encodeCtl(f);
        ASSERT_EQ(d.size(), c.length) << c.what;
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), d.begin())) << c.what;
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), d.begin() + c.dataAt)) << c.what;
        // Fixed-size layouts must be zero behind the payload, so a short payload can't carry
        // leftover bytes along. Where the payload ends the datagram, the loop has nothing to
        // check.
        for (size_t i = c.dataAt + c.payload.size(); i < d.size(); ++i)
            ASSERT_EQ(d[i], 0) << c.what << " at " << i;
    }
}

TEST(GCtlCodec, OversizedPayloadIsCutToItsLayout)
{
    const Bytes big(2000, 0xAB);
    GCtlFields f;
    f.para = 2;
    f.payload = big;
    const Bytes text = encodeCtl(f);
    EXPECT_EQ(text.size(), 1300u);
    // The text length is a single byte, so 255 is the most it can state. The 2000 bytes are cut to
    // match: the last copied byte is at 21 + 254 and padding starts right after it.
    EXPECT_EQ(text[20], 255);
    EXPECT_EQ(text[21 + 254], 0xAB);
    EXPECT_EQ(text[21 + 255], 0);
    // With vals left at their defaults, this para takes the layout without index and count bytes,
    // so the data follows the prefix directly and is cut at 1024 bytes.
    f.para = 0x3000;
    EXPECT_EQ(encodeCtl(f).size(), 12u + 1024u);
}

TEST(GCtlCodec, OpenCloseKeepAliveAndAck)
{
    GCtlFields f;
    f.sid = 7;
    // For open and close, para only selects the letter. The datagram is 4 bytes long and carries
    // neither seq nor para.
    f.para = kParaOpen;
    EXPECT_EQ(encodeCtl(f), (Bytes{'Q', 'J', 7, 'O'}));
    f.para = kParaClose;
    EXPECT_EQ(encodeCtl(f), (Bytes{'Q', 'J', 7, 'C'}));

    const auto k = keepAlive(7);
    EXPECT_EQ(Bytes(k.begin(), k.end()), prefix(7, 'P', 0, 62));

    // The acknowledgement repeats sid, seq and code from the event, changes 'E' to 'A' and drops
    // the payload, leaving 12 bytes.
    const Bytes evt = cat({prefix(7, 'E', 3, 0x21), {9, 9}});
    const auto a = eventAck(evt);
    EXPECT_EQ(Bytes(a.begin(), a.end()), prefix(7, 'A', 3, 0x21));

    // A fifth byte carries the result and its absence means 0. 'B' maps to kOpenBusy, while 7 is
    // handed back as it is.
    EXPECT_EQ(openResult(Bytes{'Q', 'J', 7, 'O'}), 0);
    EXPECT_EQ(openResult(Bytes{'Q', 'J', 7, 'O', 'B'}), kOpenBusy);
    EXPECT_EQ(openResult(Bytes{'Q', 'J', 7, 'O', 7}), 7);
}

TEST(GCtlCodec, RepliesEventsAndNotifications)
{
    GReply r;
    EXPECT_TRUE(decodeReply(prefix(1, 'R', 4, 12), r));
    EXPECT_EQ(r.seq, 4u);
    EXPECT_EQ(r.para, 12u);
    EXPECT_TRUE(r.data.empty());
    // The full 12 bytes were accepted above with empty data, so cutting one byte off tests the
    // exact lower limit for 'R'.
    const Bytes full = prefix(1, 'R', 4, 12);
    EXPECT_FALSE(decodeReply(std::span<const uint8_t>(full.data(), 11), r));

    // A 16-byte 'r': the status and no data.
    ASSERT_TRUE(decodeReply(cat({prefix(1, 'r', 4, 12), le(0x80070057)}), r));
    EXPECT_EQ(r.type, 'r');
    EXPECT_EQ(uint32_t(r.status), 0x80070057u);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(decodeReply(prefix(1, 'r', 4, 12), r));   // 12 bytes: too short for 'r'

    // The first has a full 12-byte header and fails on its second letter alone; the other has the
    // letters swapped and is also short.
    for (const Bytes& foreign : {Bytes{'Q', 'K', 1, 'R', 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{'J', 'Q', 1, 'E'}}) {
        GHdr h;
        EXPECT_FALSE(decodeHdr(foreign, h));
        EXPECT_FALSE(decodeReply(foreign, r));
    }

    GEvent e;
    ASSERT_TRUE(decodeEvent(cat({prefix(1, 'E', 9, 0x81), {1, 2}}), e));
    EXPECT_EQ(e.seq, 9u);
    EXPECT_EQ(e.code, 0x81u);
    EXPECT_EQ(e.payload.size(), 2u);

    GNotify n;
    // 12 bytes of prefix, 4 of value and 12 more make 28. The last check in this test drops one
    // byte, so a notification of 27 is refused even though its value is complete.
    const Bytes notify = cat({prefix(1, 'N', 2, 4131), le(uint32_t(-5)), Bytes(12, 0)});
    ASSERT_TRUE(decodeNotify(notify, n));
    EXPECT_EQ(n.para, 4131u);
    EXPECT_EQ(n.value, -5);
    EXPECT_FALSE(decodeNotify(Bytes(notify.begin(), notify.end() - 1), n));
}

TEST(GCtlCodec, ManagerPayloadsCarryAddressesInNetworkOrder)
{
    const Mac fresh = {1, 2, 3, 4, 5, 6};
    const Mac current = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    // The new address comes first and the current one second. Swapping them would still give 12
    // bytes, so only the contents can show the mistake.
    const auto mac = macWritePayload(fresh, current);
    EXPECT_EQ(Bytes(mac.begin(), mac.end()), (Bytes{1, 2, 3, 4, 5, 6, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));

    GIpConfig c;
    c.mode = 2;
    c.addr1 = 0xC0A80105;   // 192.168.1.5
    c.addr2 = 0xFFFFFF00;
    c.addr3 = 0xC0A80101;
    // The 15 bytes are addr1, the current MAC, addr3 and the mode. addr2 is not sent here, though
    // the record below does keep it.
    const auto ip = ipConfigPayload(c, current);
    EXPECT_EQ(Bytes(ip.begin(), ip.end()),
              (Bytes{192, 168, 1, 5, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 192, 168, 1, 1, 2}));

    const Bytes cmd = encodeMngrCmd(3, 1, ip);
    EXPECT_EQ(cmd.size(), 27u);
    EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 12), prefix(0, 'P', 3, 1));

    // The record: mode, then three 16-byte slots with the address first.
    const auto rec = encodeIpConfig(c);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(Bytes(rec.begin() + 1, rec.begin() + 5), le(0xC0A80105));
    EXPECT_EQ(Bytes(rec.begin() + 33, rec.begin() + 37), le(0xC0A80101));
    GIpConfig back;
    ASSERT_TRUE(decodeIpConfig(rec, back));
    EXPECT_EQ(back.addr2, c.addr2);
    EXPECT_FALSE(decodeIpConfig(std::span<const uint8_t>(rec.data(), 48), back));
}

TEST(GCtlCodec, QueryRepliesAreCutByPara)
{
    // 1288 is 8 + 1280. For the text para the byte at offset 8 is the length and the text starts
    // at 9; the zero at offset 10 lies inside the 3 bytes and must survive the cut.
    Bytes text(1288, 0);
    text[8] = 3;
    text[9] = 'x';
    text[11] = 'z';
    // The first four bytes give the length, 5, and the data starts at offset 8.
    Bytes sized(1288, 0);
    sized[0] = 5;
    sized[8] = 0x55;
    Bytes negative(1288, 0);
    negative[8] = 0x80;   // -128: nothing to hand out
    struct Case {
        uint32_t para;
        int32_t vals0;
        Bytes data;
        bool sizeOk;
        size_t outSize;   // SIZE_MAX: output untouched
    };
    const size_t kKeep = SIZE_MAX;
    // The accepted sizes are an exact header plus data: 4 + 1024 for para 4, 8 + 1280 for 0x4009,
    // 8 + 1024 for the 0x4004 family. For 0x4010, vals0 is the room the caller has: 5 bytes fit in
    // 8 but not in 4, where the size is still fine yet nothing is written. Para 12 passes all 16
    // bytes through.
    const Case cases[] = {
        {2, 0, text, true, 3},         {58, 0, Bytes(1287, 0), false, kKeep},
        {59, 0, negative, true, kKeep}, {4, 0, Bytes(1028, 0), true, 1024},
        {4, 0, Bytes(1000, 0), false, kKeep}, {0x4009, 0, Bytes(1288, 0), true, 1280},
        {0x4010, 8, sized, true, 5},   {0x4010, 4, sized, true, kKeep},
        {0x4004, 0, Bytes(1032, 0), true, 1024}, {0x00024004, 0, Bytes(1032, 0), true, 1024},
        {0x00024004, 0, Bytes(1028, 0), false, kKeep}, {12, 0, Bytes(16, 1), true, 16},
    };
    for (const Case& c : cases) {
        // No case expects two bytes of output, so finding 7, 7 afterwards means that cutReply left
        // the vector alone. The return value speaks only for the reply size, not for whether out
        // was filled.
        Bytes out = {7, 7};
        EXPECT_EQ(cutReply(c.para, c.vals0, c.data, out), c.sizeOk) << std::hex << c.para;
        if (c.outSize == kKeep)
            EXPECT_EQ(out, (Bytes{7, 7})) << std::hex << c.para;
        else
            EXPECT_EQ(out.size(), c.outSize) << std::hex << c.para;
    }
    Bytes out;
    cutReply(2, 0, text, out);
    EXPECT_EQ(out, (Bytes{'x', 0, 'z'}));
    cutReply(0x4010, 8, sized, out);
    EXPECT_EQ(out[0], 0x55);
}

TEST(GCtlCodec, SequenceOrderSurvivesTheWrap)
{
    EXPECT_TRUE(seqAfter(1, 0));
    EXPECT_FALSE(seqAfter(5, 5));
    EXPECT_FALSE(seqAfter(4, 5));
    // Modulo 2^32 the distance from 0xFFFFFFFE to 2 is 4, a small step forward, although a plain
    // comparison would call 2 the older number.
    EXPECT_TRUE(seqAfter(2, 0xFFFFFFFE));
    EXPECT_TRUE(isCoalescedPara(0x101E));
    EXPECT_FALSE(isCoalescedPara(34));
    EXPECT_TRUE(isNotifyPara(4127));
    // Bits 16 to 23 may vary inside a family, as the 0x00FF here shows. Bit 24 in the next line
    // takes the value out of it.
    EXPECT_TRUE(inFamily(0x00FF4005, kParaBlockWrite));
    EXPECT_FALSE(inFamily(0x01004005, kParaBlockWrite));
}

}  // namespace
}  // namespace pharnox::net
