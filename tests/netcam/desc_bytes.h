// Descriptor bytes written field by field for the codec tests: every field in
// wire order, with defaults that describe an acceptable mono camera. Kept
// apart from the simulator's encoder so one mistake cannot pass both sides.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pharnox::test {

// Appends to one growing buffer, with numbers in little-endian order whatever the host's own
// order. Nothing is checked against a descriptor's rules, so a test can also build a malformed
// one.
class ByteWriter {
public:
    std::vector<uint8_t> out;

    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void f32(float v)
    {
        // memcpy takes the float's bit pattern without breaking aliasing rules: 1.0f is 0x3F800000
        // and goes out as 00 00 80 3F.
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        u64(b);
    }
    void raw(const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }
    // cap = len = the text's length.
    void text(const std::string& s) { text(s, uint8_t(s.size())); }
    // Writes capacity, length, then exactly cap bytes, zero-filled: text("LN", 4) gives 04 02 4C
    // 4E 00 00. If s is longer than cap, the length byte still gives the full size while the
    // characters are cut at cap.
    void text(const std::string& s, uint8_t cap)
    {
        u8(cap);
        u8(uint8_t(s.size()));
        for (size_t i = 0; i < cap; ++i)
            u8(i < s.size() ? uint8_t(s[i]) : 0);
    }
    // A list whose items were written by body.
    template <typename Body>
    void list(uint8_t count, Body body)
    {
        // The byte size comes before the items but is known only once they are written, so they go
        // to a separate buffer first. The size leaves out the three header bytes: u32s({100, 200})
        // gives 08 00 02, then 8 bytes of items. The count is taken from the caller and not
        // compared with what body wrote.
        ByteWriter inner;
        body(inner);
        u16(uint16_t(inner.out.size()));
        u8(count);
        raw(inner.out);
    }
    void u32s(const std::vector<uint32_t>& v)
    {
        list(uint8_t(v.size()), [&](ByteWriter& w) {
            for (uint32_t x : v)
                w.u32(x);
        });
    }
    void u16s(const std::vector<uint16_t>& v)
    {
        list(uint8_t(v.size()), [&](ByteWriter& w) {
            for (uint16_t x : v)
                w.u16(x);
        });
    }
    void u8s(const std::vector<uint8_t>& v)
    {
        list(uint8_t(v.size()), [&](ByteWriter& w) { w.raw(v); });
    }

private:
    void le(uint64_t v, int n)
    {
        // Lowest byte first: le(0x1234, 2) appends 34 12.
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
};

struct ResBytes {
    uint32_t width = 1920, height = 1080, maxframerate = 60, num = 1, den = 1;
    // Versions below 5 read exactly the first two entries, so a shorter vector makes bytes() throw
    // there; version 5 writes a list of any length.
    std::vector<uint32_t> hmin = {100, 200};
    std::vector<uint32_t> fmtHmin = {10};    // version 5: one "LN" entry
    std::vector<uint32_t> fmtMaxfps = {60};
};

struct ParaBytes {
    int32_t id, min, max, def;
};

// An acceptable mono CMOS camera (flags: CMOS, mono, RAW8, speed capability).
struct DescBytes {
    uint8_t ver = 5;
    std::string sid = "key-1", sn = "sn-1", name = "", pdate = "20240131";
    // Written raw with no length, so any size other than six shifts every field after it; the same
    // holds for the 16 bytes of addr2.
    std::vector<uint8_t> mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    uint8_t ipmode = 1;
    std::vector<uint8_t> addr2 = std::vector<uint8_t>(16, 0);
    // The ull suffix matters for bit 31: shifted as an int it would turn negative and spread into
    // the upper 32 bits. The sum is 0x80000011.
    uint64_t flags = (1ull << 0) | (1ull << 4) | (1ull << 31);
    uint32_t flags2 = 0;
    float xpix = 3.45f, ypix = 3.45f;
    uint8_t ioctrol = 0, bayer = 4, hdrsel = 0, defres = 0, deffmt = 0;
    uint16_t ctlport = 40000, streamport = 40001;
    std::vector<uint32_t> flash = {};
    uint32_t erase = 65536;
    std::string model = "NET-M1", oem = "";
    std::vector<uint16_t> ispoffset = {};
    uint32_t extrabytes = 0;
    double tsclock = 1.0;
    std::vector<std::pair<uint16_t, uint16_t>> frameinfo = {};
    std::vector<ResBytes> res = {ResBytes{}};
    std::vector<ParaBytes> paras = {{11, 10, 1000000, 10000}, {12, 100, 1000, 100}, {15, 0, 2, 1}};
    std::vector<uint16_t> multiroi = {};
    std::vector<uint8_t> fmts = {};
    std::vector<uint8_t> lanes = {};
    std::string endmark = "QJ";

    // The leading part on its own; bytes() starts with the same call, so the two cannot drift
    // apart.
    std::vector<uint8_t> head() const
    {
        ByteWriter w;
        w.u8(ver);
        w.text(sid);
        w.text(sn);
        w.text(name);
        w.text(pdate);
        w.raw(mac);
        return w.out;
    }

    std::vector<uint8_t> bytes() const
    {
        ByteWriter w;
        w.raw(head());
        w.u8(ipmode);
        w.raw(std::vector<uint8_t>(16, 0));   // addr1
        w.raw(addr2);
        w.raw(std::vector<uint8_t>(16, 0));   // addr3
        w.u64(flags);
        w.u32(flags2);
        w.f32(xpix);
        w.f32(ypix);
        // The order in the braces is the wire order.
        for (uint8_t v : {ioctrol, bayer, hdrsel, defres, deffmt})
            w.u8(v);
        // Three different values, 1, 2 and 3, so a reader that swaps them is noticed.
        for (int i = 0; i < 3; ++i)
            w.u16(uint16_t(i + 1));            // mval
        w.raw(std::vector<uint8_t>(72, 0x5A)); // mblock
        w.u16(ctlport);
        w.u16(streamport);
        w.u32s(flash);
        w.u32(erase);
        w.u32(4096);                           // eepromsz
        w.text(model);
        w.text(oem);
        w.text("1.0");
        w.text("2.0");
        w.text("3.0");
        for (int i = 0; i < 4; ++i)
            w.u16(2);                          // roifactor
        w.u16(8);
        w.u16(8);                              // roimin
        w.u16s(ispoffset);
        w.u32(0);
        w.u32(0);
        w.u32(0);                              // vminmargin, sensorclock, vminmax
        w.u64(0);                              // mq
        w.u32(0);                              // mw
        w.u32(extrabytes);
        w.u32(3);                              // aestep
        w.f64(tsclock);
        w.list(uint8_t(frameinfo.size()), [&](ByteWriter& l) {
            for (auto [id, off] : frameinfo) {
                l.u16(id);
                l.u16(off);
            }
        });
        // The nested lists count toward this list's size. One default version 5 entry takes 20 +
        // 11 + 21 + 8 + 3 + 3 = 66 bytes, so the list starts 42 00 01.
        w.list(uint8_t(res.size()), [&](ByteWriter& l) {
            for (const ResBytes& r : res) {
                for (uint32_t v : {r.width, r.height, r.maxframerate, r.num, r.den})
                    l.u32(v);
                // Older versions hold two bare words, 8 bytes with no list header, where version 5
                // has a list and then a second list keyed by format name.
                if (ver < 5) {
                    l.u32(r.hmin.at(0));
                    l.u32(r.hmin.at(1));
                } else {
                    l.u32s(r.hmin);
                    l.list(1, [&](ByteWriter& f) {
                        f.text("LN");
                        f.u32s(r.fmtHmin);
                        f.u32s(r.fmtMaxfps);
                    });
                }
                l.u32(0);
                l.u32(0);                      // rval1, rval2
                l.u32s({});                    // rlist
                if (ver >= 2)
                    l.u8s({});                 // rbytes
            }
        });
        // Each entry is four 32-bit words, negative values in two's complement; the three defaults
        // make 48 bytes, so the list starts 30 00 03.
        w.list(uint8_t(paras.size()), [&](ByteWriter& l) {
            for (const ParaBytes& p : paras) {
                for (int32_t v : {p.id, p.min, p.max, p.def})
                    l.u32(uint32_t(v));
            }
        });
        // Each version keeps the tail fields of the one before and adds its own, so the order of
        // these blocks is fixed. Version 1 goes straight from the parameters to the end mark.
        if (ver >= 2) {
            w.u16s(multiroi);
            w.text("");
        }
        if (ver >= 3)
            w.u8s(fmts);
        if (ver >= 4)
            w.u8s(lanes);
        if (ver >= 5)
            w.u32s({});
        // Written bare, without capacity or length bytes, so an empty or shortened endmark yields
        // a descriptor that is cut off at its end.
        for (char c : endmark)
            w.u8(uint8_t(c));
        return w.out;
    }
};

}  // namespace pharnox::test
