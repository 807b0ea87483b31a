// The camera descriptor that every network camera sends in its discovery
// reply: the decoded record, and the decoders that read it from the bytes
// after the 4-byte packet header. Pure functions on byte spans, no sockets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pharnox::net {

// One pixel-format entry of a resolution (version 5 and later).
struct GResFmt {
    std::string name;
    std::vector<uint32_t> hmin;
    std::vector<uint32_t> maxfps;
};

struct GResolution {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxframerate = 0;
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    std::vector<uint32_t> hmin;
    std::vector<GResFmt> fmts;
    uint32_t rval1 = 0;
    uint32_t rval2 = 0;
    std::vector<uint32_t> rlist;
    std::vector<uint8_t> rbytes;
};

// One capability: a tunable parameter's id and range.
struct GPara {
    int32_t id = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t def = 0;
};

// One frame-trailer field: id and offset counted back from the frame's end.
struct GFrameField {
    uint16_t id = 0;
    int16_t offset = 0;
};

// Who the camera is; the part decoded for every reply.
struct GDescHead {
    uint8_t ver = 0;
    std::string sid;    // camera key
    std::string sn;
    std::string name;   // user-assigned
    std::string pdate;
    std::array<uint8_t, 6> mac{};
};

// Everything after the header; decoded only for a camera not yet known.
struct GDescBody {
    uint8_t ipmode = 0;
    std::array<uint8_t, 16> addr1{};
    std::array<uint8_t, 16> addr2{};
    std::array<uint8_t, 16> addr3{};
    uint64_t flags = 0;
    uint32_t flags2 = 0;
    float xpixsz = 0;
    float ypixsz = 0;
    uint8_t ioctrol = 0;
    uint8_t bayer = 0;
    uint8_t hdrsel = 0;
    uint8_t defres = 0;
    uint8_t deffmt = 0;
    std::array<uint16_t, 3> mval{};
    std::array<uint8_t, 72> mblock{};
    uint16_t ctlport = 0;
    uint16_t streamport = 0;
    std::vector<uint32_t> flash;
    uint32_t erase = 0;
    uint32_t eepromsz = 0;
    std::string model;
    std::string oem;
    std::string fwver;
    std::string hwver;
    std::string fpgaver;
    std::array<uint16_t, 4> roifactor{};
    std::array<uint16_t, 2> roimin{};
    std::vector<uint16_t> ispoffset;
    uint32_t vminmargin = 0;
    uint32_t sensorclock = 0;
    uint32_t vminmax = 0;
    uint64_t mq = 0;
    uint32_t mw = 0;
    uint32_t extrabytes = 0;
    uint32_t aestep = 0;
    double tsclock = 0;
    std::vector<GFrameField> frameinfo;
    std::vector<GResolution> reslist;
    std::vector<GPara> paras;
    std::vector<uint16_t> multiroi;   // version 2 and later
    std::string extname;              // version 2 and later
    std::vector<uint8_t> fmts;        // version 3 and later
    std::vector<uint8_t> lanes;       // version 4 and later
    std::vector<uint32_t> ext32;      // version 5 and later

    // The capability with this id, or null.
    const GPara* para(int32_t id) const;
};

// A whole decoded descriptor, with what the receiver adds: the sender's
// dotted address and the address slots as text.
struct GDesc {
    GDescHead head;
    GDescBody body;
    uint16_t endmark = 0;   // the last two bytes, first byte low
    std::string ip;         // dotted sender address
    std::string addr2;      // dotted, empty when the slot is zero
    std::string addr3;
};

// The descriptor's last two bytes when it is whole: "QJ".
inline constexpr uint16_t kEndMark = 'Q' | ('J' << 8);

// Decodes the header part; false when the bytes do not hold it.
bool decodeHead(std::span<const uint8_t> bytes, GDescHead& out);
// Decodes the whole descriptor (head, body, end mark). False when any field
// runs past the bytes or past its list, or a text is malformed; the end
// mark itself is read but not judged.
bool decodeDesc(std::span<const uint8_t> bytes, GDesc& out);

// The dotted text of an address slot (IPv4 in network order in its first 4
// bytes), or empty when all 16 bytes are zero.
std::string addrSlotText(const std::array<uint8_t, 16>& slot);

}  // namespace pharnox::net
