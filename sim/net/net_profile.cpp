// Profiles of simulated network cameras and their descriptor bytes.
#include "sim/net/net_profile.h"

#include <cstring>

namespace pharnox::sim::net {

namespace {

class Out {
public:
    std::vector<uint8_t> b;

    void put(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    }
    void text(const std::string& s)
    {
        b.push_back(uint8_t(s.size()));   // cap
        b.push_back(uint8_t(s.size()));   // len
        b.insert(b.end(), s.begin(), s.end());
    }
    // Wraps what fill writes into a list: byte length, count, bytes.
    template <typename Fill>
    void list(size_t count, Fill fill)
    {
        Out inner;
        fill(inner);
        put(inner.b.size(), 2);
        put(count, 1);
        b.insert(b.end(), inner.b.begin(), inner.b.end());
    }
    template <typename T>
    void values(const std::vector<T>& v)
    {
        list(v.size(), [&](Out& o) {
            for (T x : v)
                o.put(uint64_t(x), int(sizeof(T)));
        });
    }
};

}  // namespace

NetProfile profileByName(const std::string& name)
{
    NetProfile p;
    // CMOS, RAW8 and RAW12; bit 46 selects the one-thread receive class.
    p.flags = (1ull << 0) | (1ull << 31) | (1ull << 13) | (1ull << 46);
    p.resolutions = {{1280, 1024, 60, 1, 1}, {640, 512, 120, 2, 1}};
    p.paras = {{11, 10, 2000000, 10000}, {12, 100, 5000, 100}, {15, 0, 3, 1}};
    // A 64-byte trailer: the frame's sequence number in its last four bytes
    // and a time-stamp counter of a 1 kHz clock before it.
    p.extrabytes = 64;
    p.frameinfo = {{0, 4}, {1, 12}};
    p.tsclock = 1000.0;
    std::string base = name;
    if (base.size() > 3 && base[base.size() - 3] == '-' && base[base.size() - 2] == 'v') {
        const int ver = base.back() - '0';
        if (ver >= 1 && ver <= 5)
            p.ver = uint8_t(ver);
        base.resize(base.size() - 3);
    }
    if (base == "full") {
        // Every capability and switch a camera object can use, with the
        // I/O lines and two flash zones.
        p.model = "SIMNET-F";
        p.oem = "SimNet-Full";
        for (int32_t id : {18, 19, 20, 21, 23, 26, 27, 32, 33, 38, 54, 55, 56, 63, 64, 65, 67, 71, 72, 73, 74, 81, 84,
                           85, 86, 87, 88, 89, 92, 94, 96, 97, 98, 100, 4124, 4126, 4127, 4132, 4133, 8272, 8273, 8275,
                           8276, 8300})
            p.paras.push_back({id, 0, 100, 1});
        // ROI, temperature, cooler, conversion gain, precise rate, low
        // noise, hardware events, light source; trigger modes with I/O.
        for (unsigned bit : {3u, 10u, 17u, 19u, 20u, 26u, 38u, 40u, 42u, 43u})
            p.flags |= 1ull << bit;
        p.flags2 |= 1u << 6;   // resets its defect table
        p.vminmargin = 16;
        p.sensorclock = 74250000;
        p.vminmax = 100;
        p.ioctrol = 2;
        p.flash = {65536, 8192, 65536};
    }
    if (base == "big" || base == "big4") {
        // A 12-megapixel RAW8 camera for jumbo frames (an adapter MTU of
        // 9000 gives 8800-byte payloads); "big4" sends over four sockets.
        p.model = base == "big" ? "SIMNET-B" : "SIMNET-B4";
        p.oem = "SimNet-Big";
        p.resolutions = {{4096, 3000, 30, 1, 1}};
        p.mtu = 9000;
        if (base == "big4")
            p.flags |= 1ull << 48;
    }
    if (base == "colour" || base == "color") {
        p.model = "SIMNET-C";
        p.oem = "SimNet-Colour";
        p.bayer = 1;
    } else {
        p.flags |= 1ull << 4;
    }
    return p;
}

std::vector<uint8_t> encodeDescriptor(const NetProfile& p, uint16_t ctlport, uint16_t streamport)
{
    Out o;
    o.put(p.ver, 1);
    o.text(p.sid);
    o.text(p.sn);
    o.text(p.name);
    o.text(p.pdate);
    o.b.insert(o.b.end(), p.mac.begin(), p.mac.end());
    o.put(p.ipmode, 1);
    o.b.insert(o.b.end(), 48, 0);   // three address slots
    o.put(p.flags, 8);
    o.put(p.flags2, 4);
    uint32_t bits;
    std::memcpy(&bits, &p.xpixsz, 4);
    o.put(bits, 4);
    std::memcpy(&bits, &p.ypixsz, 4);
    o.put(bits, 4);
    for (uint8_t v : {p.ioctrol, p.bayer, p.hdrsel, p.defres, p.deffmt})
        o.put(v, 1);
    o.b.insert(o.b.end(), 6 + 72, 0);   // model values and block
    o.put(ctlport, 2);
    o.put(streamport, 2);
    o.values(p.flash);
    o.put(p.erase, 4);
    o.put(p.eepromsz, 4);
    for (const std::string* s : {&p.model, &p.oem, &p.fwver, &p.hwver, &p.fpgaver})
        o.text(*s);
    for (uint16_t v : p.roifactor)
        o.put(v, 2);
    for (uint16_t v : p.roimin)
        o.put(v, 2);
    o.values(p.ispoffset);
    for (uint32_t v : {p.vminmargin, p.sensorclock, p.vminmax})
        o.put(v, 4);
    o.put(0, 8);   // mq
    o.put(0, 4);   // mw
    o.put(p.extrabytes, 4);
    o.put(p.aestep, 4);
    uint64_t clock;
    std::memcpy(&clock, &p.tsclock, 8);
    o.put(clock, 8);
    o.list(p.frameinfo.size(), [&](Out& l) {
        for (auto [id, offset] : p.frameinfo) {
            l.put(id, 2);
            l.put(offset, 2);
        }
    });
    o.list(p.resolutions.size(), [&](Out& l) {
        for (const SimResolution& r : p.resolutions) {
            for (uint32_t v : {r.width, r.height, r.maxframerate, r.numerator, r.denominator})
                l.put(v, 4);
            if (p.ver < 5) {
                l.put(r.hmin.size() > 0 ? r.hmin[0] : 0, 4);
                l.put(r.hmin.size() > 1 ? r.hmin[1] : 0, 4);
            } else {
                l.values(r.hmin);
                l.list(0, [](Out&) {});
            }
            l.put(0, 4);
            l.put(0, 4);
            l.values(std::vector<uint32_t>{});
            if (p.ver >= 2)
                l.values(std::vector<uint8_t>{});
        }
    });
    o.list(p.paras.size(), [&](Out& l) {
        for (const SimPara& q : p.paras) {
            for (int32_t v : {q.id, q.min, q.max, q.def})
                l.put(uint32_t(v), 4);
        }
    });
    if (p.ver >= 2) {
        o.values(p.multiroi);
        o.text("");
    }
    if (p.ver >= 3)
        o.values(p.fmts);
    if (p.ver >= 4)
        o.values(p.lanes);
    if (p.ver >= 5)
        o.values(p.ext32);
    o.b.push_back('Q');
    o.b.push_back('J');
    return o.b;
}

}  // namespace pharnox::sim::net
