// The camera descriptor: decoding of every version, malformed texts and
// lists, the acceptance checks and repairs, and the stream payload size.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "netcam/desc_bytes.h"
#include "netcam/wire/gdesc.h"
#include "netcam/wire/gdesc_checks.h"
#include "sdk/log.h"

namespace pharnox::net {
namespace {

using test::ByteWriter;
using test::DescBytes;

constexpr uint32_t kSender = (127u << 24) | 2;   // 127.0.0.2

// Sets LogFlags bits for one test and restores the word afterwards.
class FlagScope {
public:
    // The bits are added to the word, so flags that were already set stay in force during the
    // test.
    explicit FlagScope(uint32_t bits) : saved_(LogFlags.load()) { LogFlags.store(saved_ | bits); }
    // The whole saved word is put back, which also undoes changes made to LogFlags inside the
    // scope and works when an ASSERT leaves the test early.
    ~FlagScope() { LogFlags.store(saved_); }

private:
    uint32_t saved_;
};

// The encoded bytes are gone when this returns, while callers go on reading out. A decoded GDesc
// therefore must not point into its input.
bool decodes(const DescBytes& d, GDesc& out)
{
    const auto bytes = d.bytes();
    return decodeDesc(bytes, out);
}

TEST(GDescDecode, EveryVersionReadsItsOwnFields)
{
    struct Case {
        uint8_t ver;
        bool multiroi, fmts, lanes;
    };
    // Each version adds to the one before: 2 the multiroi list, 3 the formats, 4 the lanes, and 5
    // a format list inside each resolution. The lists are filled in for every version, but the
    // expected sizes follow ver.
    for (const Case c : {Case{1, false, false, false}, Case{2, true, false, false}, Case{3, true, true, false},
                         Case{4, true, true, true}, Case{5, true, true, true}}) {
        SCOPED_TRACE(int(c.ver));
        DescBytes d;
        d.ver = c.ver;
        d.multiroi = {4, 8};
        d.fmts = {2};
        d.lanes = {1, 2};
        d.res = {test::ResBytes{}, test::ResBytes{640, 480, 120, 3, 1, {7, 8}}};
        d.paras = {{11, 1, 5, 2}, {12, -3, 9, 0}};
        GDesc g;
        ASSERT_TRUE(decodes(d, g));
        EXPECT_EQ(g.head.ver, c.ver);
        EXPECT_EQ(g.head.sid, "key-1");
        EXPECT_EQ(g.head.pdate, "20240131");
        EXPECT_EQ(g.body.flags, d.flags);
        EXPECT_FLOAT_EQ(g.body.xpixsz, 3.45f);
        EXPECT_EQ(g.body.ctlport, 40000);
        EXPECT_EQ(g.body.streamport, 40001);
        EXPECT_EQ(g.body.model, "NET-M1");
        EXPECT_EQ(g.body.mval[2], 3);
        EXPECT_EQ(g.body.mblock[71], 0x5A);
        ASSERT_EQ(g.body.reslist.size(), 2u);
        EXPECT_EQ(g.body.reslist[1].width, 640u);
        EXPECT_EQ(g.body.reslist[1].numerator, 3u);
        EXPECT_EQ(g.body.reslist[1].hmin, (std::vector<uint32_t>{7, 8}));
        EXPECT_EQ(g.body.reslist[1].fmts.size(), c.ver >= 5 ? 1u : 0u);
        ASSERT_EQ(g.body.paras.size(), 2u);
        EXPECT_EQ(g.body.paras[1].min, -3);
        EXPECT_EQ(g.body.multiroi.size(), c.multiroi ? 2u : 0u);
        EXPECT_EQ(g.body.fmts.size(), c.fmts ? 1u : 0u);
        EXPECT_EQ(g.body.lanes.size(), c.lanes ? 2u : 0u);
        // The end mark comes after the lists, so finding it intact shows that the lists before it
        // used up exactly their own bytes.
        EXPECT_EQ(g.endmark, kEndMark);
    }
}

TEST(GDescDecode, VersionThreeFormatListIsOptional)
{
    DescBytes d;
    d.ver = 3;
    auto bytes = d.bytes();
    // Without the format list (3 bytes before the end mark) it still decodes.
    bytes.erase(bytes.end() - 5, bytes.end() - 2);
    GDesc g;
    // The decoder now meets the two end mark bytes where the list header would begin and must not
    // read them as a list length.
    ASSERT_TRUE(decodeDesc(bytes, g));
    EXPECT_TRUE(g.body.fmts.empty());
    EXPECT_EQ(g.endmark, kEndMark);
}

TEST(GDescDecode, AddressSlotsBecomeDottedTextOnlyWhenSet)
{
    DescBytes d;
    d.addr2 = {127, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    GDesc g;
    ASSERT_TRUE(decodes(d, g));
    EXPECT_EQ(g.addr2, "127.0.0.9");
    EXPECT_EQ(g.addr3, "");
}

TEST(GDescDecode, EveryTruncationFails)
{
    const auto bytes = DescBytes{}.bytes();
    // Runs through every length from 0 to one byte short of the full descriptor, so a cut inside
    // any field or list header has to be noticed.
    for (size_t n = 0; n < bytes.size(); ++n) {
        GDesc g;
        ASSERT_FALSE(decodeDesc(std::span(bytes.data(), n), g)) << n;
    }
}

TEST(GDescDecode, ErasedTextsAndMalformedTexts)
{
    struct Case {
        std::vector<uint8_t> sidField;   // cap, len, cap bytes
        bool decodes;
    };
    const Case cases[] = {
        {{4, 255, 0xFF, 0xFF, 0xFF, 0xFF}, true},    // erased: empty
        {{4, 255, 0xFF, 0x00, 0xFF, 0xFF}, false},   // erased with a stray byte
        {{2, 3, 'a', 'b'}, false},                   // len beyond cap
        {{200, 1, 'a'}, false},                      // cap beyond the bytes
    };
    for (const Case& c : cases) {
        // Writes a head by hand: version 1, the sid field under test, three empty texts and six
        // raw bytes. Everything after the sid is well formed, so the outcome depends on that
        // field.
        ByteWriter w;
        w.u8(1);
        w.raw(c.sidField);
        for (int i = 0; i < 3; ++i)
            w.text("");
        w.raw({1, 2, 3, 4, 5, 6});
        GDescHead h;
        EXPECT_EQ(decodeHead(w.out, h), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(h.sid, "");
        }
    }
}

// A descriptor whose paras list is replaced by the given raw list bytes.
std::vector<uint8_t> withRawParas(const std::vector<uint8_t>& list)
{
    DescBytes d;
    // In version 1 the paras list is the last thing before the end mark, so it can be swapped
    // without touching other lists.
    d.ver = 1;
    d.paras = {};
    auto bytes = d.bytes();
    // An empty list is 3 bytes (00 00 00) just before the end mark in v1.
    bytes.erase(bytes.end() - 5, bytes.end() - 2);
    // After the erase the end mark is again the last two bytes, so end() - 2 is where the old list
    // stood. The iterators are taken afresh because the erase invalidated the earlier ones.
    bytes.insert(bytes.end() - 2, list.begin(), list.end());
    return bytes;
}

TEST(GDescDecode, ListsStayWithinTheirBytes)
{
    // 16 bytes are exactly one capability item.
    std::vector<uint8_t> para(16, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        bool decodes;
    };
    // Length and count are written as given and not derived from body, so a case can make them
    // disagree with the bytes that follow.
    auto listOf = [](uint16_t length, uint8_t count, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> v(3 + body.size());
        v[0] = uint8_t(length);
        v[1] = uint8_t(length >> 8);
        v[2] = count;
        std::copy(body.begin(), body.end(), v.begin() + 3);
        return v;
    };
    // A count of 2 needs 32 bytes but the length allows only 16. A length of 400 runs past the end
    // of the descriptor. With length 20, the 4 bytes behind the single item must be stepped over,
    // or the end mark would be read from the wrong place.
    const Case cases[] = {
        {"one item", listOf(16, 1, para), true},
        {"count beyond L", listOf(16, 2, para), false},
        {"L beyond the bytes left", listOf(400, 1, para), false},
        {"spare bytes inside L are skipped", listOf(20, 1, [&] { auto p = para; p.resize(20); return p; }()), true},
    };
    for (const Case& c : cases) {
        GDesc g;
        EXPECT_EQ(decodeDesc(withRawParas(c.list), g), c.decodes) << c.what;
    }
}

TEST(GDescDecode, ResolutionItemsMustEndInsideTheirList)
{
    DescBytes d;
    auto bytes = d.bytes();
    // Find the resolution list by its known first width (1920 = 80 07 00 00)
    // and shrink its byte length by one: the item now overruns the list.
    const std::vector<uint8_t> width = {0x80, 0x07, 0x00, 0x00};
    auto it = std::search(bytes.begin(), bytes.end(), width.begin(), width.end());
    ASSERT_NE(it, bytes.end());
    // The first width follows a 3-byte list header, two length bytes with the low one first and
    // then the count. Going back 3 lands on the low length byte.
    const size_t lengthAt = size_t(it - bytes.begin()) - 3;
    bytes[lengthAt] -= 1;
    GDesc g;
    EXPECT_FALSE(decodeDesc(bytes, g));
}

TEST(GDescChecks, SerialNumberAndKeyFromTheMac)
{
    GDescHead h;
    h.mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    std::string ip;
    // With no serial number set, the MAC becomes 12 lower-case hex digits and the key is that
    // text, '~' and the last argument. The address text comes from the sender, whose top byte is
    // the first number: 127.0.0.2.
    ASSERT_TRUE(fix_sn(h, ip, kSender, 7));
    EXPECT_EQ(h.sn, "001122aabbcc");
    EXPECT_EQ(h.sid, "001122aabbcc~7");
    EXPECT_EQ(ip, "127.0.0.2");

    // Neither a serial number nor a MAC is set here, so there is nothing to build an identity from
    // and the call fails.
    GDescHead zero;
    EXPECT_FALSE(fix_sn(zero, ip, kSender, 7));

    // Texts that are already present are kept, and the missing MAC doesn't matter then.
    GDescHead named;
    named.sn = "abc";
    named.sid = "k";
    ASSERT_TRUE(fix_sn(named, ip, kSender, 7));
    EXPECT_EQ(named.sn, "abc");
    EXPECT_EQ(named.sid, "k");
}

// change edits the descriptor before it is encoded. expect looks at the result after fix_camera
// and may be left out when acceptance alone matters.
struct CheckCase {
    const char* what;
    std::function<void(DescBytes&)> change;
    bool accepted;
    std::function<void(const GDesc&)> expect = nullptr;
};

// Every case starts from a fresh default descriptor, so its one change explains the outcome.
// Decoding has to succeed first, which makes a refusal the work of fix_camera and not of the
// decoder.
void runChecks(const std::vector<CheckCase>& cases)
{
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        DescBytes d;
        c.change(d);
        GDesc g;
        ASSERT_TRUE(decodes(d, g));
        EXPECT_EQ(fix_camera(g, kSender, 3), c.accepted);
        if (c.accepted && c.expect)
            c.expect(g);
    }
}

TEST(GDescChecks, RepairsAndRefusals)
{
    // Setting this flag does not make format 3 available: deffmt 3 falls back to 0 with it, but is
    // kept when the extra list names 3.
    constexpr uint64_t kRaw12 = 1ull << 13;
    // An erase size of 4096 is raised to 65536, 0x10400 (65536 + 1024) is kept and 0x10200 (65536
    // + 512) is refused. Dates may have 6 or 8 digits, but not 7. Trailer fields are id and
    // offset: 16 and 20 overlap, 16 and 8 do not. A repaired descriptor counts as accepted, so
    // such cases also check the new value.
    runChecks({
        {"default", [](DescBytes&) {}, true,
         [](const GDesc& g) {
             EXPECT_TRUE(g.body.flags & (1ull << 45));   // no receive class: bit 45
             EXPECT_EQ(g.ip, "127.0.0.2");
         }},
        {"erase 4096 repaired", [](DescBytes& d) { d.erase = 4096; }, true,
         [](const GDesc& g) { EXPECT_EQ(g.body.erase, 65536u); }},
        {"erase 0x10400 kept", [](DescBytes& d) { d.erase = 0x10400; }, true,
         [](const GDesc& g) { EXPECT_EQ(g.body.erase, 0x10400u); }},
        {"erase 0x10200 refused", [](DescBytes& d) { d.erase = 0x10200; }, false},
        {"pdate 7 digits", [](DescBytes& d) { d.pdate = "2024013"; }, false},
        {"pdate 6 digits", [](DescBytes& d) { d.pdate = "240131"; }, true},
        {"pdate with a letter", [](DescBytes& d) { d.pdate = "24a131"; }, false},
        {"colour with mono bayer", [](DescBytes& d) { d.flags &= ~(1ull << 4); d.bayer = 4; }, false},
        {"mono with bayer 1", [](DescBytes& d) { d.bayer = 1; d.flags2 = 1; }, true,
         [](const GDesc& g) {
             // Bayer value 4 stands for mono, so on a mono camera the 1 is corrected and bit 0 of
             // flags2 is cleared with it. The same 4 on a colour camera is refused, as the case
             // above shows.
             EXPECT_EQ(g.body.bayer, 4);
             EXPECT_EQ(g.body.flags2 & 1, 0u);
         }},
        {"deffmt not offered", [](DescBytes& d) { d.flags |= kRaw12; d.deffmt = 3; }, true,
         [](const GDesc& g) { EXPECT_EQ(g.body.deffmt, 0); }},
        {"deffmt from the extra list", [](DescBytes& d) { d.fmts = {3}; d.deffmt = 3; }, true,
         [](const GDesc& g) { EXPECT_EQ(g.body.deffmt, 3); }},
        {"second resolution larger", [](DescBytes& d) { d.res.push_back({4000, 3000, 10}); }, false},
        {"no sensor kind", [](DescBytes& d) { d.flags &= ~1ull; }, false},
        {"two sensor kinds", [](DescBytes& d) { d.flags |= 2; }, false},
        {"model not printable", [](DescBytes& d) { d.model = "a b"; }, false},
        {"no exposure capability", [](DescBytes& d) { d.paras.erase(d.paras.begin()); }, false},
        {"exposure minimum 0", [](DescBytes& d) { d.paras[0].min = 0; }, false},
        {"no gain capability", [](DescBytes& d) { d.paras.erase(d.paras.begin() + 1); }, false},
        {"two flash zones", [](DescBytes& d) { d.flash = {65536, 65536}; }, false},
        {"I/O lines without the flag", [](DescBytes& d) { d.ioctrol = 2; }, false},
        {"defres out of range", [](DescBytes& d) { d.defres = 1; }, false},
        {"trailer fields without offset dropped", [](DescBytes& d) { d.frameinfo = {{0, 0}, {2, 8}}; }, true,
         [](const GDesc& g) {
             // The entry with offset 0 is removed and not treated as an error, so the one with id
             // 2 moves up to index 0.
             ASSERT_EQ(g.body.frameinfo.size(), 1u);
             EXPECT_EQ(g.body.frameinfo[0].id, 2);
         }},
        {"overlapping trailer fields", [](DescBytes& d) { d.frameinfo = {{1, 16}, {0, 20}}; }, false},
        {"adjacent trailer fields", [](DescBytes& d) { d.frameinfo = {{1, 16}, {0, 8}}; }, true},
        {"duplicate trailer ids", [](DescBytes& d) { d.frameinfo = {{0, 16}, {0, 8}}; }, false},
        {"extrabytes too big", [](DescBytes& d) { d.extrabytes = 8193; }, false},
    });
}

TEST(GDescChecks, TimeStampClockIsCheckedWhereverTheTimeStampField)
{
    // NaN compares false with everything, so a check written only as "clock <= 0" would let it
    // pass. Infinity is positive and needs its own refusal too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Id 1 is the time stamp field. The clock must be usable whether that entry stands first or
    // second, and a clock of 0 is accepted when no entry has id 1.
    runChecks({
        {"first entry, clock 0", [](DescBytes& d) { d.frameinfo = {{1, 8}}; d.tsclock = 0; }, false},
        {"second entry, clock 0", [](DescBytes& d) { d.frameinfo = {{0, 4}, {1, 16}}; d.tsclock = 0; }, false},
        {"second entry, clock NaN", [nan](DescBytes& d) { d.frameinfo = {{0, 4}, {1, 16}}; d.tsclock = nan; }, false},
        {"clock infinite", [inf](DescBytes& d) { d.frameinfo = {{1, 16}}; d.tsclock = inf; }, false},
        {"no time stamp, clock 0", [](DescBytes& d) { d.frameinfo = {{0, 4}}; d.tsclock = 0; }, true},
    });
}

TEST(GDescChecks, LenientModeStillRefusesWhatLaterCodeIndexes)
{
    FlagScope lenient(kFlagMinimalOpen);
    // The lenient flag waives the date format and the gain capability, which strict mode insists
    // on. An index, a size or a trailer layout that is out of bounds is refused in both modes.
    runChecks({
        {"bad pdate accepted", [](DescBytes& d) { d.pdate = "x"; }, true},
        {"no gain accepted", [](DescBytes& d) { d.paras.erase(d.paras.begin() + 1); }, true},
        {"defres out of range", [](DescBytes& d) { d.defres = 1; }, false},
        {"extrabytes too big", [](DescBytes& d) { d.extrabytes = 9000; }, false},
        {"overlapping trailer fields", [](DescBytes& d) { d.frameinfo = {{1, 16}, {0, 20}}; }, false},
        {"duplicate trailer ids", [](DescBytes& d) { d.frameinfo = {{2, 16}, {2, 8}}; }, false},
    });

    // The usability test: lenient mode lets a missing model or capability
    // list through, never a resolution count or header size out of range.
    struct Case {
        const char* what;
        std::function<void(DescBytes&)> change;
        bool strict, lenient;
    };
    const Case usable[] = {
        {"default", [](DescBytes&) {}, true, true},
        {"no model", [](DescBytes& d) { d.model = ""; }, false, true},
        {"bad end mark", [](DescBytes& d) { d.endmark = "QX"; }, false, true},
        {"no resolutions", [](DescBytes& d) { d.res.clear(); }, false, false},
        {"17 resolutions", [](DescBytes& d) { d.res.assign(17, test::ResBytes{}); }, false, false},
        {"header size 2", [](DescBytes& d) { d.hdrsel = 2; }, false, false},
    };
    for (const Case& c : usable) {
        DescBytes d;
        c.change(d);
        GDesc g;
        // A wrong end mark does not fail the decoding. It is kept in the result and left for
        // descUsable to judge.
        ASSERT_TRUE(decodes(d, g)) << c.what;
        EXPECT_EQ(descUsable(g), c.lenient) << c.what;
        // Takes the flag away so that the same descriptor is judged strictly. It has to be set
        // again before the next round, whose first check expects lenient mode.
        LogFlags.store(LogFlags.load() & ~kFlagMinimalOpen);
        EXPECT_EQ(descUsable(g), c.strict) << c.what;
        LogFlags.store(LogFlags.load() | kFlagMinimalOpen);
    }
}

TEST(GDescChecks, StreamPayloadSize)
{
    constexpr uint64_t b45 = 1ull << 45, b46 = 1ull << 46, b47 = 1ull << 47;
    struct Case {
        uint32_t mtu;
        uint64_t flags;
        uint32_t flags2;
        uint32_t dsize;
    };
    // Three cases are exact fits: 6444, 4044 and 4012 each exceed their result by 44, which is the
    // 16 passed in plus 28 for the IPv4 and UDP headers. With bit 8 of flags2 the results are
    // multiples of 128: 9000 leaves 8956, where 70 * 128 = 8960 is too much, so 69 * 128 = 8832.
    const Case cases[] = {
        {9000, b46, 0, 8800},   {9000, b47, 0, 8800},       {9000, b45, 0, 8000},
        {9000, b46, 1u << 8, 8832}, {1500, b45, 0, 1408},   {1500, b46, 0, 1408},
        {1500, b46, 1u << 8, 1408}, {6444, b46, 0, 6400},   {4044, b45, 0, 4000},
        {4012, b46, 1u << 8, 3968},
    };
    for (const Case& c : cases)
        EXPECT_EQ(streamPayloadSize(c.mtu, 16, c.flags, c.flags2), c.dsize) << c.mtu << " " << c.flags;
}

TEST(GDescChecks, ResolutionListRules)
{
    auto res = [](uint32_t w, uint32_t h, uint32_t num, uint32_t den, std::vector<uint32_t> hmin) {
        GResolution r;
        r.width = w;
        r.height = h;
        r.maxframerate = 30;
        r.numerator = num;
        r.denominator = den;
        r.hmin = std::move(hmin);
        return r;
    };
    // A second resolution may have the ratio 2:1, but the checks below refuse 1:2 there and
    // anything other than 1:1 in first place. One or two hmin entries pass with a second argument
    // of 1.
    EXPECT_TRUE(checkGResolution(std::vector{res(100, 100, 1, 1, {1}), res(50, 50, 2, 1, {1, 2})}, 1));
    EXPECT_FALSE(checkGResolution(std::vector{res(100, 100, 2, 1, {1})}, 1));             // first ratio
    EXPECT_FALSE(checkGResolution(std::vector{res(100, 100, 1, 1, {1}), res(50, 50, 1, 2, {1})}, 1));
    EXPECT_FALSE(checkGResolution(std::vector{res(100, 100, 1, 1, {})}, 1));              // hmin empty
    // Three hmin entries are refused with a second argument of 2 and accepted with 3, so the
    // allowed size depends on that argument.
    EXPECT_FALSE(checkGResolution(std::vector{res(100, 100, 1, 1, {1, 2, 3})}, 2));       // hmin size
    EXPECT_TRUE(checkGResolution(std::vector{res(100, 100, 1, 1, {1, 2, 3})}, 3));
    GResolution named = res(100, 100, 1, 1, {1});
    // The size, ratio and hmin match the first entry accepted above, so the refusal comes from the
    // format entry.
    named.fmts = {GResFmt{"XX", {1}, {1}}};
    EXPECT_FALSE(checkGResolution(std::vector{named}, 1));
}

}  // namespace
}  // namespace pharnox::net
