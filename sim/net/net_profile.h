// What a simulated network camera tells about itself: every descriptor
// field as a setting (so a test can break any acceptance rule), a few named
// profiles, and the descriptor encoder, written independently of the
// library's decoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pharnox::sim::net {

struct SimPara {
    int32_t id, min, max, def;
};

struct SimResolution {
    uint32_t width, height, maxframerate, numerator, denominator;
    std::vector<uint32_t> hmin = {1, 1};
};

struct NetProfile {
    uint8_t ver = 5;
    std::string sid;          // empty: the host derives the key
    std::string sn;
    std::string name;
    std::string pdate = "20240601";
    std::array<uint8_t, 6> mac = {0x02, 0x50, 0x4e, 0x00, 0x00, 0x01};
    uint8_t ipmode = 0;
    uint64_t flags = 0;
    uint32_t flags2 = 0;
    float xpixsz = 2.9f, ypixsz = 2.9f;
    uint8_t ioctrol = 0, bayer = 4, hdrsel = 0, defres = 0, deffmt = 0;
    std::vector<uint32_t> flash;
    uint32_t erase = 65536;
    uint32_t eepromsz = 8192;
    std::string model = "SIMNET-M";
    std::string oem = "SimNet-Mono";
    std::string fwver = "1.0", hwver = "1.0", fpgaver = "1.0";
    std::array<uint16_t, 4> roifactor = {2, 2, 2, 2};
    std::array<uint16_t, 2> roimin = {16, 16};
    std::vector<uint16_t> ispoffset;
    uint32_t vminmargin = 0, sensorclock = 0, vminmax = 0;
    uint32_t extrabytes = 0;
    uint32_t aestep = 3;
    double tsclock = 1.0;
    std::vector<std::pair<uint16_t, uint16_t>> frameinfo;
    std::vector<SimResolution> resolutions;
    std::vector<SimPara> paras;
    std::vector<uint16_t> multiroi;
    std::vector<uint8_t> fmts;
    std::vector<uint8_t> lanes;
    std::vector<uint32_t> ext32;
    // The adapter MTU the profile is meant for (the loopback adapter's MTU).
    uint32_t mtu = 1500;
};

// "mono", "colour" (also "color"), "full" (a mono camera listing every
// capability, I/O lines and flash zones) and "big" / "big4" (4096 x 3000
// for jumbo frames, one or four sockets); any other name gives "mono". A suffix
// "-v1" .. "-v5" picks the descriptor version.
NetProfile profileByName(const std::string& name);

// The discovery reply body (after the 4-byte header), ports filled in.
std::vector<uint8_t> encodeDescriptor(const NetProfile& p, uint16_t ctlport, uint16_t streamport);

}  // namespace pharnox::sim::net
