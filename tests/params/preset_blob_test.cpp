// The preset blob: packing, the checks of a load (size, signature, name,
// CRC), the converters of the older layouts, and a load from the settings
// store. Blobs are built here by hand, so a mistake in the codec cannot
// pass both sides.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "params/implcfg.h"
#include "params/implcfg_tree.h"
#include "params/preset.h"
#include "params/preset_blob.h"

namespace pharnox {
namespace {

// Feeds PgtParse with blobs laid out byte by byte: a 16-byte signature, the name in UTF-16, the
// records, then a CRC over everything before it. makeBlob takes the sizes and signature from
// kLayouts and closes with setCrc, so a test that changes a blob afterwards must call setCrc again
// if it wants to reach a check other than the CRC. load returns the parser's code and fills the
// caller's table, which has to stay empty after a failure. The last tests go through Preset and
// Implcfg instead and look at the stored key and the cut name.
const std::u16string kCamera = u"PHARNOXAC";

// low and high are the two halves of the signature at offsets 0 and 8. header counts the signature
// and the name field, so a blob of n records has header + n * record + 4 bytes.
struct Layout {
    uint64_t low, high;
    size_t header, record;
};

// Index 0 the current layout; 1..14 the older ones.
constexpr std::array<Layout, 15> kLayouts = {{
    {0x43074C7B9288A062ull, 0x8CEA8A485650C1AEull, 144, 520},
    {0x496D5A1046DF005Eull, 0x2D7400DC6E3DDBA8ull, 80, 376},
    {0x45E2D235B510FC6Aull, 0x157F39EBE5E5E485ull, 80, 384},
    {0x41002CA5F3EA2626ull, 0x577DCA9A3305B488ull, 80, 392},
    {0x4BD8F63FDAA4FF31ull, 0x161409B3DD0A3F80ull, 80, 400},
    {0x47534F0133A78603ull, 0xAFB193B78279FF8Cull, 80, 400},
    {0x4E55D0F37B7DF5C5ull, 0x88B2EE97ADB874BBull, 80, 416},
    {0x4012517AAE84A8CDull, 0x2532A4CAE7801285ull, 80, 432},
    {0x4D852D7C958DEC2Aull, 0x5D45C1CB01B7B5B4ull, 80, 440},
    {0x4D3863A4FFADEB38ull, 0xCB329D46BD1D1489ull, 80, 456},
    {0x4BF4DB59E921124Dull, 0x5601AF45833B7380ull, 80, 464},
    {0x451C291B475E4FBFull, 0xA8AFAD264FBCF38Aull, 80, 464},
    {0x4B4E1DE1C64206B8ull, 0x4BC035F7D528249Aull, 80, 472},
    {0x4A6F504CE62EB917ull, 0x5806CD6C22C123B9ull, 80, 472},
    {0x4E150D57261CEAF3ull, 0xD19C71138B83A1ABull, 144, 488},
}};

// Writes the low byte first whatever the host's byte order, as the blob is defined in bytes.
void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; p[3] would otherwise be promoted to int and a value
    // from 0x80 up would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void setCrc(std::vector<uint8_t>& blob)
{
    // The blob must hold at least the four CRC bytes, or this subtraction wraps. With exactly
    // four, the CRC is taken over no bytes.
    const size_t at = blob.size() - 4;
    const uint32_t crc = uint32_t(crc32(0, blob.data(), uInt(at)));
    for (int i = 0; i < 4; ++i)
        blob[at + i] = uint8_t(crc >> (8 * i));
}

// A blob of layout l named name, with each record's byte i = (i + r) & 0xFF
// unless records are given.
std::vector<uint8_t> makeBlob(const Layout& l, const std::u16string& name, size_t n,
                              const std::vector<std::vector<uint8_t>>& records = {})
{
    // Zero fill gives the name its terminator and pads the rest of the field. Two records of the
    // current layout make 144 + 1040 + 4 = 1188 bytes.
    std::vector<uint8_t> blob(l.header + n * l.record + 4, 0);
    put64(blob.data(), l.low);
    put64(blob.data() + 8, l.high);
    // The bound keeps both bytes of a code unit inside the header: 32 units fit in an 80-byte
    // header, 64 in one of 144.
    for (size_t i = 0; i < name.size() && 16 + 2 * i + 1 < l.header; ++i) {
        blob[16 + 2 * i] = uint8_t(name[i]);
        blob[16 + 2 * i + 1] = uint8_t(name[i] >> 8);
    }
    for (size_t r = 0; r < n; ++r) {
        uint8_t* rec = blob.data() + l.header + r * l.record;
        // A given record must have at least l.record bytes, since that many are copied. Records
        // past the end of the list get the byte pattern.
        if (r < records.size())
            std::memcpy(rec, records[r].data(), l.record);
        else
            for (size_t i = 0; i < l.record; ++i)
                rec[i] = uint8_t(i + r);
    }
    // Comes last, because the CRC covers the signature, name and records written above.
    setCrc(blob);
    return blob;
}

int load(const std::vector<uint8_t>& blob, std::vector<PresetRecord>& table, const std::u16string& name = kCamera)
{
    return PgtParse(blob.data(), blob.size(), name, table);
}

PresetRecord patterned(uint8_t seed)
{
    PresetRecord r;
    // The seed makes records differ from one another; the values wrap modulo 256.
    for (size_t i = 0; i < sizeof r.bytes; ++i)
        r.bytes[i] = uint8_t(i * 7 + seed);
    // With seed 1 the pattern would put 0x7E77 = 32375 here, far above the limit of 1000. The load
    // would turn it into 0 and the byte comparisons with the original record would fail.
    r.bytes[346] = r.bytes[347] = 0;  // damping in range
    r.bytes[370] = r.bytes[371] = 0;
    return r;
}

TEST(PresetBlob, PackedTableLoadsBackAndEveryFlippedByteFailsTheLoad)
{
    const std::vector<PresetRecord> one = {patterned(1)};
    const std::vector<uint8_t> blob = PgtPack(one, kCamera);
    // 144 header bytes, one record of 520 and 4 of CRC.
    ASSERT_EQ(blob.size(), 668u);
    EXPECT_EQ(std::memcmp(blob.data() + 144, one[0].bytes, 520), 0);
    EXPECT_EQ(get32(blob.data() + 664), uint32_t(crc32(0, blob.data(), 664)));
    EXPECT_EQ(blob[16], 'P');
    // The nine letters take 18 bytes, so the terminating unit starts at offset 34.
    EXPECT_EQ(blob[16 + 2 * kCamera.size()], 0);

    std::vector<PresetRecord> table;
    ASSERT_EQ(load(blob, table), kPgtLoaded);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(std::memcmp(table[0].bytes, one[0].bytes, 520), 0);

    for (size_t i = 0; i < blob.size(); ++i) {
        std::vector<uint8_t> bad = blob;
        // One flipped bit is enough for a CRC-32 mismatch, also when it lies in the stored CRC
        // itself. The test asks only for a negative code, not for the check that gave it.
        bad[i] ^= 0x01;
        std::vector<PresetRecord> t;
        EXPECT_LT(load(bad, t), 0) << "byte " << i;
        EXPECT_TRUE(t.empty()) << "byte " << i;
    }
}

TEST(PresetBlob, SizesAndNamesThatRefuseTheLoad)
{
    const std::vector<uint8_t> good = makeBlob(kLayouts[0], kCamera, 2);
    std::vector<PresetRecord> table;
    // No data at all has its own code, apart from a blob that is damaged.
    EXPECT_EQ(PgtParse(nullptr, 0, kCamera, table), kPgtNoBlob);
    // The current signature with fewer bytes than header and CRC: its name
    // field would lie past the end.
    for (const size_t size : {size_t(83), size_t(84), size_t(100), size_t(143), size_t(147)}) {
        // The cuts keep the current signature. 84 bytes would be an older layout with no records
        // (80 + 4), and 147 is one short of the 148 the current one needs.
        std::vector<uint8_t> shortBlob(good.begin(), good.begin() + size);
        EXPECT_EQ(load(shortBlob, table), kPgtBadBlob) << size;
    }
    // Not 148 plus a multiple of 520, CRC recomputed.
    std::vector<uint8_t> odd = good;
    // The three bytes go in before the CRC so that it stays the last four bytes. The size becomes
    // 1191, and with a correct CRC only the size rule can refuse it.
    odd.insert(odd.end() - 4, 3, 0);
    setCrc(odd);
    EXPECT_EQ(load(odd, table), kPgtBadBlob);

    struct NameCase {
        std::u16string blob, camera;
        int expected;
    };
    // Names are compared with regard to case. When both the USB port and the white balance suffix
    // differ, the port decides the result.
    const NameCase names[] = {
        {u"PHARNOXAC", u"PHARNOXAC", kPgtLoaded},
        {u"PHARNOXAC(USB2.0)", u"PHARNOXAC", kPgtOtherUsbPort},
        {u"PHARNOXAC(USB3.0)", u"PHARNOXAC(USB2.0)", kPgtOtherUsbPort},
        {u"PHARNOXAC@WBRGB", u"PHARNOXAC", kPgtOtherWbMode},
        {u"PHARNOXAC", u"PHARNOXAC@WBRGB", kPgtOtherWbMode},
        {u"PHARNOXAC(USB2.0)@WBRGB", u"PHARNOXAC", kPgtOtherUsbPort},
        {u"pharnoxac", u"PHARNOXAC", kPgtForeignModel},
        {u"@WBRGB", u"", kPgtForeignModel},  // a suffix alone is no name
        {u"PHARNOXMC", u"PHARNOXAC", kPgtForeignModel},
    };
    for (const NameCase& c : names) {
        // The name check alone and the full load must give the same code, so a refusal by name
        // reaches the caller unchanged.
        EXPECT_EQ(PgtMatchModel(c.blob, c.camera), c.expected);
        std::vector<PresetRecord> t;
        EXPECT_EQ(load(makeBlob(kLayouts[0], c.blob, 1), t, c.camera), c.expected);
        EXPECT_EQ(t.size(), c.expected == kPgtLoaded ? 1u : 0u);
    }
}

TEST(PresetBlob, DampingAboveItsRangeLoadsAsZero)
{
    // Bytes 346 and 370 each start a 16-bit value, low byte first: 0x03E9 = 1001 and 0x03E8 =
    // 1000. The first is one above the limit and comes back as 0, not cut to 1000; the second is
    // the limit itself and is kept.
    PresetRecord r = patterned(0);
    r.bytes[346] = 0xE9;  // 1001
    r.bytes[347] = 0x03;
    r.bytes[370] = 0xE8;  // 1000
    r.bytes[371] = 0x03;
    std::vector<PresetRecord> table;
    ASSERT_EQ(load(PgtPack({r}, kCamera), table), kPgtLoaded);
    EXPECT_EQ(table[0].bytes[346] | table[0].bytes[347] << 8, 0);
    EXPECT_EQ(table[0].bytes[370] | table[0].bytes[371] << 8, 1000);
}

TEST(PresetBlob, LayoutOneRecordConvertsWithTheFactoryDefaults)
{
    std::vector<uint8_t> old(376);
    // The top bit is set in every byte, so none is 0 and an old byte copied by mistake into the
    // gap at 368..399 shows up.
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = uint8_t(0x80 | (i & 0x7F));
    old[368] = 3, old[369] = 1, old[370] = 2;  // speed, skip, light frequency
    std::vector<PresetRecord> table;
    // Only the first record is given; the second gets makeBlob's pattern and serves to check the
    // count.
    ASSERT_EQ(load(makeBlob(kLayouts[1], kCamera, 2, {old}), table), kPgtLoaded);
    ASSERT_EQ(table.size(), 2u);
    const uint8_t* r = table[0].bytes;
    EXPECT_EQ(std::memcmp(r, old.data(), 368), 0);
    for (size_t i = 368; i < 400; ++i)
        EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(r[400], 1);
    EXPECT_EQ(get32(r + 408), 5u);
    EXPECT_EQ(get32(r + 412), 5u);
    // The three bytes set above move up by 80, from 368..370 to 448..450.
    EXPECT_EQ(r[448], 3);
    EXPECT_EQ(r[449], 1);
    EXPECT_EQ(r[450], 2);
    EXPECT_EQ(r[453], 1);
    EXPECT_EQ(get32(r + 468), 350000u);
    EXPECT_EQ(get32(r + 472), 500u);
    EXPECT_EQ(r[476], 0);
}

TEST(PresetBlob, LaterLayoutsMoveTheirDevicePart)
{
    // Layout 10: 424..451 -> 448..475 and 457 -> 481, set B; layout 14:
    // 424..466 -> 448..490 and 468..474 -> 492..498, nothing fixed.
    struct Case {
        size_t layout;
        size_t from, to;
        int fixedPolicy;  // byte 400 after the conversion, -1: as copied
    };
    // Record 0 holds its own offset in each byte, so a moved byte names its source: old byte 424
    // is 168, while an unmoved 448 would read 192. Layouts 10 and 11 both have 464-byte records
    // and differ only in signature, yet 10 shifts its bytes and 11 keeps 463, its last, in place.
    const Case cases[] = {{10, 424, 448, 1}, {10, 451, 475, 1}, {10, 457, 481, 1}, {14, 466, 490, -1},
                          {14, 468, 492, -1}, {14, 474, 498, -1}, {11, 463, 463, -1}};
    for (const Case& c : cases) {
        std::vector<PresetRecord> table;
        ASSERT_EQ(load(makeBlob(kLayouts[c.layout], kCamera, 1), table), kPgtLoaded) << c.layout;
        EXPECT_EQ(table[0].bytes[c.to], uint8_t(c.from)) << c.layout << ": " << c.from;
        EXPECT_EQ(table[0].bytes[400], c.fixedPolicy < 0 ? uint8_t(400) : uint8_t(c.fixedPolicy)) << c.layout;
    }
    std::vector<PresetRecord> table;
    ASSERT_EQ(load(makeBlob(kLayouts[14], kCamera, 1), table), kPgtLoaded);
    // Old byte 467 holds 211, so a 0 at 491 (467 + 24) proves that it was not carried over.
    EXPECT_EQ(table[0].bytes[491], 0);  // old byte 467 is dropped
    EXPECT_EQ(table[0].bytes[499], 0);
}

// Every layout, cut short and with bytes changed (CRC kept right so the
// later checks run): the load never reads past the blob (ASan), and a
// failed load leaves the table empty.
TEST(PresetBlob, TruncatedAndMutatedBlobsOfEveryLayoutFailCleanly)
{
    // A fixed start value makes each run try the same blobs; the unsigned arithmetic wraps modulo
    // 2^32 by definition.
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (size_t l = 0; l < kLayouts.size(); ++l) {
        const std::vector<uint8_t> blob = makeBlob(kLayouts[l], kCamera, 2);
        // Tries every length below 16 and then steps of about a sixteenth, so short cuts are dense
        // and long ones cheap.
        for (size_t size = 0; size < blob.size(); size += 1 + size / 16) {
            std::vector<uint8_t> cut(blob.begin(), blob.begin() + size);
            if (size >= 4)
                setCrc(cut);
            std::vector<PresetRecord> table;
            // A cut that ends on a record boundary is a valid shorter table once its CRC is right,
            // so a successful load is not an error here.
            if (load(cut, table) != kPgtLoaded) {
                EXPECT_TRUE(table.empty()) << l << ": " << size;
            }
        }
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> bad = blob;
            // The smallest blob, two records of layout 1, has 836 bytes, so taking off up to 599
            // cannot wrap.
            bad.resize(std::max<size_t>(4, bad.size() - next() % 600));
            // The mask is 1 to 255, never 0, so the chosen byte really changes.
            bad[next() % bad.size()] ^= uint8_t(1 + next() % 255);
            if (next() % 2 != 0)
                setCrc(bad);
            std::vector<PresetRecord> table;
            if (load(bad, table) != kPgtLoaded) {
                EXPECT_TRUE(table.empty()) << l;
            }
        }
    }
}

TEST(PresetBlob, StoreKeepsTheTableUnderTheKeyOfItsWhiteBalanceMode)
{
    const std::string dir = ::testing::TempDir();
    Implcfg tempTint(ImplcfgOptions{}, ("json=" + dir + "/presets-tt.json").c_str());
    ASSERT_NE(tempTint.tree(), nullptr);
    Preset p(&tempTint, "PHARNOXAC");
    EXPECT_EQ(p.PgtLoad(), kPgtNoBlob);
    EXPECT_EQ(p.StorePresets(), 0);
    // An empty table is still written, as a placeholder that the next load reports as no blob.
    EXPECT_EQ(tempTint.tree()->get<std::string>("pgt"), "x");  // the empty blob
    EXPECT_EQ(p.PgtLoad(), kPgtNoBlob);
    p.presets().push_back(patterned(5));
    EXPECT_EQ(p.StorePresets(), 0);
    EXPECT_EQ(tempTint.GetBlob("pgt").size(), 668u);

    // A second object starts with an empty table, so what it holds after PgtLoad can only come
    // from the store.
    Preset again(&tempTint, "PHARNOXAC");
    EXPECT_EQ(again.PgtLoad(), kPgtLoaded);
    ASSERT_EQ(again.presets().size(), 1u);
    EXPECT_EQ(std::memcmp(again.presets()[0].bytes, p.presets()[0].bytes, 520), 0);

    // The wb=rgb item adds @WBRGB to both the name and the store key, which keeps the two kinds of
    // table apart.
    Implcfg rgb(ImplcfgOptions{}, ("json=" + dir + "/presets-rgb.json;wb=rgb").c_str());
    ASSERT_NE(rgb.tree(), nullptr);
    Preset gains(&rgb, "PHARNOXAC");
    EXPECT_EQ(gains.presetKeyName(), "PHARNOXAC@WBRGB");
    gains.presets().push_back(patterned(6));
    EXPECT_EQ(gains.StorePresets(), 0);
    EXPECT_EQ(rgb.GetBlob("pgt@WBRGB").size(), 668u);
    EXPECT_TRUE(rgb.GetBlob("pgt").empty());
    std::error_code ignored;
    std::filesystem::remove(dir + "/presets-tt.json", ignored);
    std::filesystem::remove(dir + "/presets-rgb.json", ignored);
}

TEST(PresetBlob, LongModelNamesAreCutToWholeCharacters)
{
    // 62 ASCII letters and one character outside the basic plane: its two
    // code units would end at unit 64, past the 63 kept.
    const std::string name = std::string(62, 'a') + "\xF0\x9F\x93\xB7";
    // The four UTF-8 bytes become two UTF-16 units. Keeping 63 units would leave half of the pair,
    // so the character goes as a whole and 62 letters remain. No settings store is needed for
    // this.
    Preset p(nullptr, name.c_str());
    EXPECT_EQ(p.presetName().size(), 62u);
    EXPECT_EQ(p.presetKeyName(), std::string(62, 'a'));
}

}  // namespace
}  // namespace pharnox
