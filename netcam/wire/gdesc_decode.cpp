// Decoding of the camera descriptor: a bounds-checked reader over the bytes,
// with texts (cap, len, cap bytes) and lists (byte length, count, items)
// whose items are always read inside the list's own bytes.
#include "netcam/wire/gdesc.h"

#include <cstdio>
#include <cstring>

namespace pharnox::net {

namespace {

// Reads little-endian values from a span; every read checks what is left and
// a failed read leaves the reader failed for good.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    // Reports 0 once a read has failed, so size comparisons against it cannot pass on a broken
    // reader.
    size_t left() const { return ok_ ? bytes_.size() - pos_ : 0; }

    // Returns 0 on failure, so callers may read many fields in a row and test ok() once at the
    // end.
    template <typename T>
    T uint()
    {
        T v = 0;
        if (!take(sizeof(T)))
            return 0;
        // take() has already moved pos_ past the value, hence the step back by sizeof(T). The
        // bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234 on a host of either byte order.
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<T>(static_cast<T>(bytes_[pos_ - sizeof(T) + i]) << (8 * i));
        return v;
    }
    uint8_t u8() { return uint<uint8_t>(); }
    uint16_t u16() { return uint<uint16_t>(); }
    uint32_t u32() { return uint<uint32_t>(); }
    uint64_t u64() { return uint<uint64_t>(); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double f64()
    {
        const uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // On failure the array keeps its earlier contents, unlike the number reads, which give 0.
    template <size_t N>
    void bytes(std::array<uint8_t, N>& out)
    {
        if (take(N))
            std::memcpy(out.data(), bytes_.data() + pos_ - N, N);
    }

    // cap, len, then cap bytes; len 255 marks an erased text (all 0xFF).
    std::string text()
    {
        const uint8_t cap = u8();
        const uint8_t len = u8();
        if (!take(cap))
            return {};
        // The whole cap is consumed whatever len says. With cap 8 and len 3 the text is the first
        // three bytes, and the next field starts after all eight.
        const uint8_t* p = bytes_.data() + pos_ - cap;
        // This test must come before the len > cap check, which would reject nearly every erased
        // text. It also means that a real text is at most 254 bytes long.
        if (len == 255) {
            for (size_t i = 0; i < cap; ++i) {
                if (p[i] != 0xFF)
                    return fail<std::string>();
            }
            return {};
        }
        if (len > cap)
            return fail<std::string>();
        return std::string(reinterpret_cast<const char*>(p), len);
    }

    // A list's body: byte length L and count, then L bytes. Returns a reader
    // over exactly those L bytes; this reader continues after them.
    Reader list(uint8_t& count)
    {
        // If either read fails, length or count is 0 but ok_ is already false, so the take() below
        // still fails and the caller gets a failed reader.
        const uint16_t length = u16();
        count = u8();
        if (!take(length))
            return Reader({}, false);
        return Reader(bytes_.subspan(pos_ - length, length), true);
    }

    // A list of fixed-size items: count x item size must lie within L.
    template <typename T, typename Read>
    std::vector<T> fixedList(size_t itemSize, Read read)
    {
        uint8_t count = 0;
        Reader inner = list(count);
        std::vector<T> out;
        // The size is checked before anything is reserved or read. Three items of 4 bytes need 12,
        // so a list of 10 bytes fails; surplus bytes are skipped, because this reader already
        // stands after the list.
        if (!inner.ok() || size_t{count} * itemSize > inner.left())
            return fail<std::vector<T>>();
        out.reserve(count);
        for (size_t i = 0; i < count; ++i)
            out.push_back(read(inner));
        return out;
    }

    // Marks the reader failed and hands back an empty value, so that a parsing function can do
    // both in one return statement.
    template <typename T>
    T fail()
    {
        ok_ = false;
        return T{};
    }
    void failIf(bool bad)
    {
        if (bad)
            ok_ = false;
    }

private:
    Reader(std::span<const uint8_t> bytes, bool ok) : bytes_(bytes), ok_(ok) {}

    bool take(size_t n)
    {
        // Comparing n with the remainder, instead of pos_ + n with the size, cannot overflow. The
        // subtraction cannot wrap either, since pos_ never passes the end. A failed take does not
        // move pos_.
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    // A view, not a copy: the buffer must outlive this reader and the inner readers made by
    // list(). The decoded strings and vectors own their data.
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::vector<uint32_t> u32List(Reader& r)
{
    return r.fixedList<uint32_t>(4, [](Reader& in) { return in.u32(); });
}
std::vector<uint16_t> u16List(Reader& r)
{
    return r.fixedList<uint16_t>(2, [](Reader& in) { return in.u16(); });
}
std::vector<uint8_t> u8List(Reader& r)
{
    return r.fixedList<uint8_t>(1, [](Reader& in) { return in.u8(); });
}

// A list of variable-size items, each decoded inside the list's bytes.
template <typename T, typename Read>
std::vector<T> variableList(Reader& r, Read read)
{
    uint8_t count = 0;
    // The inner reader has its own ok_ flag, so a failure in an item does not reach r until failIf
    // passes it on below.
    Reader inner = r.list(count);
    std::vector<T> out;
    if (!inner.ok())
        return r.fail<std::vector<T>>();
    // Item sizes are not known up front, so count cannot be checked against the byte length as in
    // fixedList. The loop stops at the first item that fails; that item is still in the result,
    // which counts only if r.ok() holds.
    for (size_t i = 0; i < count && inner.ok(); ++i)
        out.push_back(read(inner));
    r.failIf(!inner.ok());
    return out;
}

GResolution readResolution(Reader& r, uint8_t ver)
{
    GResolution res;
    res.width = r.u32();
    res.height = r.u32();
    res.maxframerate = r.u32();
    res.numerator = r.u32();
    res.denominator = r.u32();
    // Before version 5 a resolution holds exactly two hmin values with no list header; from 5 on
    // it holds a counted list and then per-format entries. Taking the wrong branch would shift
    // every field after it.
    if (ver < 5) {
        res.hmin.push_back(r.u32());
        res.hmin.push_back(r.u32());
    } else {
        res.hmin = u32List(r);
        res.fmts = variableList<GResFmt>(r, [](Reader& in) {
            GResFmt f;
            f.name = in.text();
            f.hmin = u32List(in);
            f.maxfps = u32List(in);
            return f;
        });
    }
    res.rval1 = r.u32();
    res.rval2 = r.u32();
    res.rlist = u32List(r);
    if (ver >= 2)
        res.rbytes = u8List(r);
    return res;
}

void readHead(Reader& r, GDescHead& h)
{
    h.ver = r.u8();
    h.sid = r.text();
    h.sn = r.text();
    h.name = r.text();
    h.pdate = r.text();
    r.bytes(h.mac);
}

}  // namespace

// Gives the first entry when ids repeat and null when none matches. The pointer refers into paras,
// so changing that vector can invalidate it.
const GPara* GDescBody::para(int32_t id) const
{
    for (const GPara& p : paras) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// Bytes after the head are ignored, so a full descriptor can be passed as well. On false, out may
// be partly filled.
bool decodeHead(std::span<const uint8_t> bytes, GDescHead& out)
{
    Reader r(bytes);
    readHead(r, out);
    return r.ok();
}

// The order of the reads is the wire layout, so a field cannot be moved, added or dropped without
// shifting all that follow. Failures surface only at the end, and out may then be partly filled.
bool decodeDesc(std::span<const uint8_t> bytes, GDesc& out)
{
    Reader r(bytes);
    readHead(r, out.head);
    const uint8_t ver = out.head.ver;
    GDescBody& b = out.body;
    b.ipmode = r.u8();
    r.bytes(b.addr1);
    r.bytes(b.addr2);
    r.bytes(b.addr3);
    b.flags = r.u64();
    b.flags2 = r.u32();
    b.xpixsz = r.f32();
    b.ypixsz = r.f32();
    b.ioctrol = r.u8();
    b.bayer = r.u8();
    b.hdrsel = r.u8();
    b.defres = r.u8();
    b.deffmt = r.u8();
    for (uint16_t& v : b.mval)
        v = r.u16();
    r.bytes(b.mblock);
    b.ctlport = r.u16();
    b.streamport = r.u16();
    b.flash = u32List(r);
    b.erase = r.u32();
    b.eepromsz = r.u32();
    b.model = r.text();
    b.oem = r.text();
    b.fwver = r.text();
    b.hwver = r.text();
    b.fpgaver = r.text();
    for (uint16_t& v : b.roifactor)
        v = r.u16();
    for (uint16_t& v : b.roimin)
        v = r.u16();
    b.ispoffset = u16List(r);
    b.vminmargin = r.u32();
    b.sensorclock = r.u32();
    b.vminmax = r.u32();
    b.mq = r.u64();
    b.mw = r.u32();
    b.extrabytes = r.u32();
    b.aestep = r.u32();
    b.tsclock = r.f64();
    b.frameinfo = r.fixedList<GFrameField>(4, [](Reader& in) {
        GFrameField f;
        f.id = in.u16();
        // The offset is signed on the wire: 0xFFFF becomes -1.
        f.offset = static_cast<int16_t>(in.u16());
        return f;
    });
    // The version is passed down because the layout of a resolution depends on it too.
    b.reslist = variableList<GResolution>(r, [ver](Reader& in) { return readResolution(in, ver); });
    // 16 is the four 32-bit values read below; the item size must match what the lambda consumes,
    // or the length check in fixedList no longer covers the reads.
    b.paras = r.fixedList<GPara>(16, [](Reader& in) {
        GPara p;
        p.id = in.i32();
        p.min = in.i32();
        p.max = in.i32();
        p.def = in.i32();
        return p;
    });
    // Later versions only append fields, so the tests build on each other: version 4 reads these
    // two, the formats and the lanes, and version 5 adds ext32.
    if (ver >= 2) {
        b.multiroi = u16List(r);
        b.extname = r.text();
    }
    // In version 3 the format list is optional: present when more than the
    // end mark remains.
    if (ver >= 4 || (ver == 3 && r.left() > 2))
        b.fmts = u8List(r);
    if (ver >= 4)
        b.lanes = u8List(r);
    if (ver >= 5)
        b.ext32 = u32List(r);
    // The mark is only stored here; its value does not affect the result of this function.
    out.endmark = r.u16();
    if (!r.ok())
        return false;
    // The texts are derived only after every read has succeeded, so they are never built from a
    // half-read slot.
    out.addr2 = addrSlotText(b.addr2);
    out.addr3 = addrSlotText(b.addr3);
    return true;
}

// All 16 bytes decide whether the slot is empty, but only the first four are printed.
std::string addrSlotText(const std::array<uint8_t, 16>& slot)
{
    bool any = false;
    for (uint8_t v : slot)
        any = any || v != 0;
    if (!any)
        return {};
    // Four numbers of up to three digits and three dots make 15 characters, plus the terminating
    // zero.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", slot[0], slot[1], slot[2], slot[3]);
    return text;
}

}  // namespace pharnox::net
