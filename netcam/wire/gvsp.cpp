/*
 * Builds the host's stream requests as little-endian byte buffers and parses the header of
 * incoming data datagrams. Each encoder writes the same four-byte prefix of magic, sid and packet
 * type, then its own fields at fixed offsets. Only the start packet varies in length and can be
 * refused, which shows as an empty vector. Nothing is kept between calls, so sending, ordering and
 * retrying are up to the caller.
 */
#include "netcam/wire/gvsp.h"

#include <cstring>
#include <boost/endian/conversion.hpp>

namespace pharnox::net {

namespace {

// Keeps the low 16 bits only; higher bits are dropped without notice.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void header(uint8_t* p, uint8_t sid, uint8_t type)
{
    p[0] = 'Q';
    p[1] = 'J';
    p[2] = sid;
    p[3] = type;
}

}  // namespace

// The thresholds must be tested from the largest down, as the first match wins. The codes do not
// follow size order: 9000 gives 5, 8192 gives 0 and 1500 gives 1.
uint8_t mtuCode(uint32_t dsize)
{
    if (dsize >= 8832)
        return 5;
    if (dsize >= 8800)
        return 3;
    if (dsize >= 8000)
        return 0;
    if (dsize >= 6400)
        return 4;
    if (dsize >= 4000)
        return 2;
    if (dsize >= 3968)
        return 6;
    return 1;
}

std::vector<uint8_t> encodeStart(const StartFields& f)
{
    // Two extra rectangles and three ports give 18 + 16 + 6 = 40 bytes.
    const size_t length = kStartPacketBase + 8 * f.extra.size() + 2 * f.ports.size();
    // The count is one byte, and the packet must fit the buffer it is kept in.
    if (f.extra.size() > 255 || length > kStartPacketMax)
        return {};
    std::vector<uint8_t> p(length, 0);
    header(p.data(), f.sid, kPktStart);
    p[4] = f.resolution;
    p[5] = f.wide ? 1 : 0;
    p[6] = f.mtu;
    p[7] = f.format;
    put16(&p[8], uint32_t(f.roi.left));
    put16(&p[10], uint32_t(f.roi.top));
    // The main rectangle goes out as left, top, width, height, while the extra ones below keep
    // their right and bottom edges.
    put16(&p[12], uint32_t(f.roi.right - f.roi.left));
    put16(&p[14], uint32_t(f.roi.bottom - f.roi.top));
    p[17] = uint8_t(f.extra.size());
    uint8_t* at = &p[kStartPacketBase];
    for (const CamRect& r : f.extra) {
        put16(at, uint32_t(r.left));
        put16(at + 2, uint32_t(r.top));
        put16(at + 4, uint32_t(r.right));
        put16(at + 6, uint32_t(r.bottom));
        at += 8;
    }
    for (uint16_t port : f.ports) {
        put16(at, port);
        at += 2;
    }
    return p;
}

std::array<uint8_t, kAckBytes> encodeAck(uint8_t sid, uint32_t ackfno)
{
    std::array<uint8_t, kAckBytes> a{};
    header(a.data(), sid, kPktFrameAck);
    put32(&a[4], ackfno);
    return a;
}

std::array<uint8_t, kLostSingleBytes> encodeLost(uint8_t sid, uint32_t fno, uint32_t first, uint32_t last)
{
    std::array<uint8_t, kLostSingleBytes> a{};
    header(a.data(), sid, kPktLost);
    put32(&a[4], fno);
    put32(&a[8], first);
    put32(&a[12], last);
    return a;
}

std::array<uint8_t, kLostRangeBytes> encodeLostRange(uint8_t sid, uint32_t fno, std::span<const LostRun> runs)
{
    std::array<uint8_t, kLostRangeBytes> a;
    // Unused pairs must read as all ones, since zeros would look like a run. Two runs fill bytes 8
    // to 23 and leave 24 to 71 at 0xFF.
    a.fill(0xFF);
    header(a.data(), sid, kPktLost);
    put32(&a[4], fno);
    // Runs past the eighth are left out, so a caller with more has to split them over several
    // requests.
    for (size_t i = 0; i < runs.size() && i < kLostRuns; ++i) {
        put32(&a[8 + 8 * i], runs[i].first);
        put32(&a[12 + 8 * i], runs[i].last);
    }
    return a;
}

bool decodeDataHeader(std::span<const uint8_t> d, DataHeader& out)
{
    // The size test comes first, as it guards the magic bytes and the last number, which ends at
    // byte 15. On false, out is untouched.
    if (d.size() < 16 || d[0] != 'Q' || d[1] != 'J')
        return false;
    out.fno = boost::endian::load_little_u32(&d[4]);
    out.pno = boost::endian::load_little_u32(&d[8]);
    out.tot = boost::endian::load_little_u32(&d[12]);
    return true;
}

}  // namespace pharnox::net
