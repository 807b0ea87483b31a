/*
 * Tests the parser for the factory defect record and the defect lists it builds. Records come from
 * DefectRecord, pass through the fake device's defect table and reach DefectMap::OnReadDefect,
 * which fills one list per index, takes the serial number and reports a reserved area through a
 * hook. Further tests cover the offset copies that AdjustDefectList derives from the raw lists. A
 * failed read leaves the lists empty, even if an earlier one had filled them.
 */
#include "params/defect_image.h"

#include <gtest/gtest.h>

#include <string>

#include "bz_test_util.h"
#include "defect_record.h"
#include "fake_eeprom.h"

namespace pharnox {
namespace {

using test::DefectRecord;
using test::FakeEeprom;

// Two lists for two preview resolutions, so the list index and the resolution index coincide.
DefectGeometry twoResolutions()
{
    DefectGeometry g;
    g.listCount = 2;
    g.previewCount = 2;
    g.resolutions[0] = {1920, 1080};
    g.resolutions[1] = {960, 540};
    return g;
}

// Notes the hook calls. The hooks capture this, so a Recorder has to outlive the use of the map
// that holds them; the tests declare it first.
struct Recorder {
    int cleared = 0;
    std::vector<std::pair<uint32_t, uint32_t>> reserved;
    DefectMap::Hooks hooks()
    {
        return {[this](uint32_t len, uint32_t addr) { reserved.emplace_back(len, addr); }, [this] { ++cleared; }};
    }
};

// Reads the record the way the parameter object does: the whole table from
// the device's defect memory, then the parser over the bytes read.
bool readFromDevice(DefectMap& map, const std::vector<uint8_t>& record)
{
    FakeEeprom device;
    device.defectTable = record;
    std::vector<uint8_t> block;
    const uint32_t length = device.readDefect(block);
    return map.OnReadDefect(block.data(), length);
}

TEST(DefectImage, EachBodyVersionRoundTrips)
{
    for (const char version : {'2', '3', '4'}) {
        DefectRecord record(version);
        // List 0: a group at hx = 1, hy = 0 (x = 255 + low), and a second group.
        record.list().group(1, 0, {{0, 0}, {5, 7}}).group(0, 2, {{1, 3}});
        record.list();  // list 1: empty
        if (version >= '3') {
            record.v3Entry(0, {.x = 100, .y = 200, .p1 = 1, .p2 = 2, .p3 = 0x01020304, .kind = 9});
            record.v3Entry(1, {7, 8, 0, 0, 0, 1});
        }
        if (version == '4')
            record.v4Entry(1, {.x = 40, .y = 50, .p1 = 3, .kind = 2});

        DefectMap map(twoResolutions());
        ASSERT_TRUE(readFromDevice(map, record.bytes())) << version;
        const DefectList& l0 = map.list(0);
        const size_t v3 = version >= '3' ? 1 : 0;
        // The three entries of the groups come first and the version-3 entry is appended to the
        // same list, at index 3.
        ASSERT_EQ(l0.count, int32_t(3 + v3)) << version;
        EXPECT_EQ(l0.entries[0].x, 255);
        EXPECT_EQ(l0.entries[0].y, 0);
        EXPECT_EQ(l0.entries[1].x, 255 + 7);
        EXPECT_EQ(l0.entries[1].y, 5);
        EXPECT_EQ(l0.entries[2].x, 3);
        // The high byte counts in steps of 255, not 256: hy = 2 with low byte 1 gives 2 * 255 + 1
        // = 511.
        EXPECT_EQ(l0.entries[2].y, 2 * 255 + 1);
        EXPECT_EQ(l0.entries[0].kind, 0);
        if (v3) {
            const DefectEntry& e = l0.entries[3];
            EXPECT_EQ(e.x, 100);
            EXPECT_EQ(e.y, 200);
            EXPECT_EQ(e.p1, 1);
            EXPECT_EQ(e.p2, 2);
            EXPECT_EQ(e.p3, 0x01020304u);
            EXPECT_EQ(e.kind, 9);
        }
        const DefectList& l1 = map.list(1);
        EXPECT_EQ(l1.index, 1);
        EXPECT_EQ(l1.modeIndex, 1);
        EXPECT_EQ(l1.count, int32_t(v3 + (version == '4' ? 1 : 0)));
        if (version == '4') {
            // The list has one version-3 entry before this one, so the version-4 entry is the
            // last.
            const DefectEntry& e = l1.entries.back();
            EXPECT_EQ(e.p1, 3);
            EXPECT_EQ(e.x, 40);
            EXPECT_EQ(e.y, 50);
            // The parser adds 6 to the stored kind of version-4 entries: 2 becomes 8. Version-3
            // kinds stay as stored.
            EXPECT_EQ(e.kind, 2 + 6);
        }
    }
}

TEST(DefectImage, SerialNumberAndReservedArea)
{
    // 14 + 17 = 31 characters, which leaves one zero byte in the 32-byte field.
    const std::string sn = "AB250101123059" + std::string(17, '7');
    DefectRecord record('2');
    record.list();
    record.list();
    record.serial(sn).descriptor(256, 1024);

    Recorder rec;
    DefectMap map(twoResolutions(), rec.hooks());
    ASSERT_TRUE(readFromDevice(map, record.bytes()));
    EXPECT_EQ(map.serialLength(), 31);
    EXPECT_EQ(std::string(map.serialNumber()), sn);
    EXPECT_EQ(rec.reserved, (std::vector<std::pair<uint32_t, uint32_t>>{{256, 1024}}));

    // A zero-length area is announced but not handed on; a bad marker is ignored.
    Recorder zero;
    DefectMap map2(twoResolutions(), zero.hooks());
    ASSERT_TRUE(readFromDevice(map2, DefectRecord('2').list().list().serial(sn).descriptor(0, 5).bytes()));
    EXPECT_TRUE(zero.reserved.empty());
    auto bad = DefectRecord('2').list().list().serial(sn).descriptor(1, 5).bytes();
    // The descriptor ends in two zero bytes. Spoiling the last one leaves a nonzero length, so the
    // missing hook call is due to the marker alone.
    bad[bad.size() - 1] = 1;
    ASSERT_TRUE(readFromDevice(map2, bad));
    EXPECT_TRUE(zero.reserved.empty());

    // Transports with their own receive engine ignore both, but keep the lists.
    DefectGeometry network = twoResolutions();
    network.ownEngine = true;
    Recorder net;
    DefectMap map3(network, net.hooks());
    ASSERT_TRUE(readFromDevice(map3, DefectRecord('2').list().group(0, 0, {{1, 1}}).list().serial(sn).descriptor(9, 9).bytes()));
    EXPECT_EQ(map3.serialLength(), 0);
    EXPECT_TRUE(net.reserved.empty());
    EXPECT_EQ(map3.list(0).count, 1);
}

TEST(DefectImage, FormatErrorsLeaveNoLists)
{
    const std::string sn = "XY1234567";
    auto good = [] { return DefectRecord('2').list().group(0, 0, {{1, 1}}).list(); };
    // Each record has one fault. L = 8 is one less than the nine header bytes, and the counts
    // holding the byte 0x10 are 0x100000, one above 0xFFFFF. In the cut version-3 case the entry
    // needs 13 bytes, but its 3 and the 8 of the following empty list make 11.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"L = 8", good().blockLength(8).bytes()},
        {"record version '3'", good().recordVersion('3').bytes()},
        {"L beyond the bytes read", good().blockLength(4000).bytes()},
        {"unpacked length above 32 x read", good().unpackedLength(100000).bytes()},
        {"unpacked length one more", good().unpackedDelta(1).bytes()},
        {"unpacked length one less", good().unpackedDelta(-1).bytes()},
        {"body version '5'", DefectRecord('5').list().list().bytes()},
        {"list count 3", DefectRecord('2').list().list().list().bytes()},
        {"n above 0xFFFFF", DefectRecord('2').rawList({0x00, 0x00, 0x10, 0x00}).list().bytes()},
        {"negative n", DefectRecord('2').rawList({0xFF, 0xFF, 0xFF, 0xFF}).list().bytes()},
        {"group overflows n", DefectRecord('2').rawList({1, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 4}).list().bytes()},
        {"groups end short", DefectRecord('2').rawList({2, 0, 0, 0, 0, 0, 1, 0, 1, 2}).list().bytes()},
        {"v3 size", DefectRecord('3').rawList({0, 0, 0, 0, 0, 0, 0x10, 0}).list().bytes()},
        {"v4 size", DefectRecord('4').rawList({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}).list().bytes()},
        {"v3 entries cut", DefectRecord('3').rawList({0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}).list().bytes()},
        {"damaged stream", good().corruptStream().bytes()},
    };
    for (const auto& c : cases) {
        Recorder rec;
        DefectMap map(twoResolutions(), rec.hooks());
        // Lists from an earlier good read must go too.
        ASSERT_TRUE(readFromDevice(map, good().bytes()));
        ASSERT_EQ(map.list(0).count, 1);
        EXPECT_FALSE(readFromDevice(map, c.bytes)) << c.what;
        EXPECT_EQ(map.list(0).count, 0) << c.what;
        EXPECT_TRUE(map.list(0).entries.empty()) << c.what;
        // Two reads, the good one and the bad one, each clear the map at least once.
        EXPECT_GE(rec.cleared, 2) << c.what;
    }
    // The serial number found before the body failed stays.
    DefectMap map(twoResolutions());
    EXPECT_FALSE(readFromDevice(map, DefectRecord('2').list().list().list().serial(sn).bytes()));
    EXPECT_EQ(map.serialLength(), 9);
}

TEST(DefectImage, ShortBodiesAndEmptyLists)
{
    DefectMap map(twoResolutions());
    // A version-4 list with q = 0 ends after its count.
    EXPECT_TRUE(readFromDevice(map, DefectRecord('4').list().list().bytes()));
    EXPECT_EQ(map.list(1).count, 0);
    // An empty body, or one of its version byte alone, has no lists to check.
    EXPECT_TRUE(readFromDevice(map, DefectRecord('2').bodyOverride({}).bytes()));
    EXPECT_TRUE(readFromDevice(map, DefectRecord('2').bodyOverride({'2'}).bytes()));
    // The version byte is checked even when no list follows it.
    EXPECT_FALSE(readFromDevice(map, DefectRecord('2').bodyOverride({'9'}).bytes()));
    EXPECT_FALSE(map.OnReadDefect(nullptr, 0));
    // Declares a block of 9 bytes, but 4 were read, too few even for the header.
    const uint8_t tiny[4] = {9, 0, 0, 0};
    EXPECT_FALSE(map.OnReadDefect(tiny, sizeof tiny));
}

// With binSkip set there is one list more than there are preview resolutions. All three lists get
// mode index 0, and the flag passed to listIndex() decides whether preview index 1 means list 1 or
// the extra list 2.
TEST(DefectImage, BinSkipIndices)
{
    DefectGeometry g;
    g.listCount = 3;
    g.previewCount = 2;
    g.binSkip = true;
    g.resolutions[0] = {100, 100};
    g.resolutions[1] = {50, 50};
    DefectMap map(g);
    ASSERT_TRUE(readFromDevice(map, DefectRecord('2').list().list().list().bytes()));
    EXPECT_EQ(map.list(0).modeIndex, 0);
    EXPECT_EQ(map.list(1).modeIndex, 0);
    EXPECT_EQ(map.list(2).modeIndex, 0);
    EXPECT_EQ(map.listIndex(0, true), 0u);
    EXPECT_EQ(map.listIndex(1, true), 2u);
    EXPECT_EQ(map.listIndex(1, false), 1u);
}

TEST(DefectImage, AdjustedCopiesShiftClampAndAreBuiltOnce)
{
    // The third entry lies at x = 7 * 255 + 135 = 1920 and y = 4 * 255 = 1020, so x is already one
    // past the last column before the shift.
    auto record = DefectRecord('2').list().group(0, 0, {{0, 0}, {10, 20}}).group(7, 4, {{0, 135}}).list().group(0, 0, {{1, 1}});
    DefectMap map(twoResolutions());
    ASSERT_TRUE(readFromDevice(map, record.bytes()));

    // One pair for every list: (+3, -2).
    const uint16_t one[] = {3, 0xFFFE};
    map.AdjustDefectList(0, one, false);
    const DefectList& a0 = map.adjusted(0);
    ASSERT_EQ(a0.valid, 1);
    ASSERT_EQ(a0.count, 3);
    EXPECT_EQ(a0.entries[0].x, 3);
    EXPECT_EQ(a0.entries[0].y, 0);  // -2 clamps to 0
    EXPECT_EQ(a0.entries[1].x, 23);
    EXPECT_EQ(a0.entries[1].y, 8);
    EXPECT_EQ(a0.entries[2].x, 1919);  // 7 * 255 + 135 + 3 clamps to the width
    EXPECT_EQ(map.list(0).entries[0].x, 0);  // the raw list is untouched

    const uint16_t other[] = {100, 100};
    // A valid copy is kept as it is. Had the new offset been applied, x would be 20 + 100 = 120.
    map.AdjustDefectList(0, other, false);
    EXPECT_EQ(map.adjusted(0).entries[1].x, 23);

    // One pair per list, chosen by the list index.
    const uint16_t perList[] = {0, 0, 5, 6};
    // Four values are two pairs, as many as there are lists, so list 1 takes {5, 6} and its entry
    // (1, 1) moves to (6, 7).
    map.AdjustDefectList(1, perList, false);
    EXPECT_EQ(map.adjusted(1).entries[0].x, 6);
    EXPECT_EQ(map.adjusted(1).entries[0].y, 7);

    // A count that matches nothing, or a zero offset, builds no copy.
    DefectMap fresh(twoResolutions());
    ASSERT_TRUE(readFromDevice(fresh, record.bytes()));
    // Three values are neither one pair nor one pair for each of the two lists.
    const uint16_t three[] = {1, 2, 3};
    fresh.AdjustDefectList(0, three, false);
    const uint16_t zero[] = {0, 0};
    fresh.AdjustDefectList(1, zero, false);
    EXPECT_EQ(fresh.adjusted(0).valid, 0);
    EXPECT_EQ(fresh.adjusted(1).valid, 0);
}

TEST(DefectImage, AdjustByPreviewResolutionOnBinSkipModels)
{
    DefectGeometry g;
    g.listCount = 3;
    g.previewCount = 2;
    g.binSkip = true;
    g.resolutions[0] = {100, 100};
    g.resolutions[1] = {50, 50};
    DefectMap map(g);
    ASSERT_TRUE(readFromDevice(map, DefectRecord('2').list().list().list().group(0, 0, {{40, 45}}).bytes()));
    // Two pairs: one per preview resolution.
    const uint16_t perPreview[] = {1, 1, 10, 20};
    // Preview index 1 selects both the pair {10, 20} and the 50 x 50 limit, although the list has
    // mode index 0. With resolution 0 the entry would end up at (55, 60) without clamping.
    map.AdjustDefectList(1, perPreview, true);  // list 2
    const DefectList& a = map.adjusted(2);
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.entries[0].x, 49);  // 45 + 10 clamps to 49
    EXPECT_EQ(a.entries[0].y, 49);  // 40 + 20 clamps to 49
}

TEST(DefectImage, ClearFreesEverything)
{
    Recorder rec;
    DefectMap map(twoResolutions(), rec.hooks());
    ASSERT_TRUE(readFromDevice(map, DefectRecord('2').list().group(0, 0, {{1, 1}}).list().bytes()));
    map.setMapRead();
    const uint16_t one[] = {1, 1};
    map.AdjustDefectList(0, one, false);
    ASSERT_EQ(map.adjusted(0).count, 1);
    // OnReadDefect clears the map as well, so the count is compared with its value just before the
    // call.
    const int before = rec.cleared;
    map.DefectClear();
    EXPECT_EQ(rec.cleared, before + 1);
    EXPECT_FALSE(map.mapRead());
    EXPECT_EQ(map.list(0).count, 0);
    // The adjusted copies go together with the raw lists; one left valid would keep the next
    // AdjustDefectList call from building a new copy.
    EXPECT_EQ(map.adjusted(0).count, 0);
    EXPECT_EQ(map.adjusted(0).valid, 0);
}

}  // namespace
}  // namespace pharnox
