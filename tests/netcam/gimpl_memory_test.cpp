// A network camera's memories, names and I/O lines against a simulated
// camera: EEPROM chunks and ranges, flash zones, the defect table in flash
// or EEPROM, settings and queries by name, and the I/O-control table.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "netcam/gimpl_fixture.h"

namespace pharnox::net {
namespace {

// Tests must call open() before g(), which dereferences a transport part that is null until then.
// open() ends with mark(), so received() starts out empty in each test.
class GImplMemory : public GImplFixture {};

// The sum wraps at 256. Because the step of 13 is odd, 256 bytes in a row hold each value once;
// from start 5 they run 5, 18, 31 and so on.
std::vector<uint8_t> numbered(size_t n, uint8_t start = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(start + i * 13);
    return v;
}

// A defect table of total bytes: its length word, then numbered bytes.
std::vector<uint8_t> defectTable(uint32_t total)
{
    // The length word counts itself and overwrites the first four numbered bytes, so total must be
    // at least 4. On a little-endian host, 600 is stored as 58 02 00 00 in hex.
    std::vector<uint8_t> t = numbered(total, 5);
    std::memcpy(t.data(), &total, sizeof total);
    return t;
}

// Reads and writes treat the end of the memory differently: a read that runs past it is shortened,
// a write is refused.
TEST_F(GImplMemory, EepromReadsInChunksWithinItsSizeAndWritesReadBack)
{
    open(fullProfile());   // 8192 bytes
    const std::vector<uint8_t> content = numbered(8192);
    sim_->setEeprom(0, content);
    EXPECT_EQ(g().GetEEPROMSize(), 8192);

    // The buffer is 100 bytes longer than the memory and filled with 0xEE, so a write beyond the
    // 8192 bytes returned would show.
    std::vector<uint8_t> buffer(8192 + 100, 0xEE);
    ASSERT_EQ(g().bRdEEPROM(0, buffer.data(), 8192 + 100), 8192);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
    EXPECT_EQ(buffer[8192], 0xEE);   // nothing past what was read
    size_t reads = 0;
    for (const Received& r : received())
        reads += r.para == 0x4010 ? 1 : 0;
    // 8192 bytes in chunks of 1024 make eight queries. A repeated identical datagram counts once,
    // because received() drops consecutive copies.
    EXPECT_EQ(reads, 8u);

    // The address 8192 is already outside, since the last valid one is 8191. The write of 200
    // bytes at 8000 would end at 8200, so it is refused whole.
    EXPECT_EQ(g().bRdEEPROM(8192, buffer.data(), 1), E_INVALIDARG);
    EXPECT_EQ(g().bRdEEPROM(0, nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(g().bWrEEPROM(8000, buffer.data(), 200), E_INVALIDARG);
    EXPECT_EQ(g().bWrEEPROM(0, buffer.data(), 8193), E_INVALIDARG);
    EXPECT_EQ(g().bWrEEPROM(0, nullptr, 4), E_INVALIDARG);

    const std::vector<uint8_t> fresh = numbered(1500, 77);
    ASSERT_EQ(g().bWrEEPROM(100, fresh.data(), 1500), 1500);
    std::vector<uint8_t> back(1500);
    ASSERT_EQ(g().bRdEEPROM(100, back.data(), 1500), 1500);
    EXPECT_EQ(back, fresh);
    // Looking into the simulated memory as well shows that the bytes landed at address 100; a
    // read-back alone would also pass if both directions shared the same wrong offset.
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), sim_->eeprom().begin() + 100));
}

// A short read is reported by its byte count, not by an error code, so callers have to compare the
// result with the length they asked for.
TEST_F(GImplMemory, ShortAnswerEndsTheEepromReadWithWhatCame)
{
    open(fullProfile());
    const std::vector<uint8_t> content = numbered(8192);
    sim_->setEeprom(0, content);
    struct Case {
        const char* what;
        uint32_t readable;   // the camera answers only bytes below this
        uint32_t address, length;
        HRESULT result;
    };
    // With 1500 readable bytes and 3000 asked for, the first chunk brings 1024 and the second 476,
    // which ends the read at 1500. With 1124 readable from address 1000, 124 bytes remain.
    const Case cases[] = {
        {"nothing comes", 0, 0, 1024, 0},
        {"the first chunk short", 100, 0, 1024, 100},
        {"the second chunk short", 1500, 0, 3000, 1500},
        {"the second chunk empty", 1024, 0, 3000, 1024},
        {"from an address, short", 1124, 1000, 500, 124},
        {"everything", 8192, 0, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_->setEepromReadable(c.readable);
        std::vector<uint8_t> buffer(c.length, 0xEE);
        // This has to be an assertion that stops the test: the result serves as an offset into the
        // buffer below.
        ASSERT_EQ(g().bRdEEPROM(c.address, buffer.data(), c.length), c.result);
        // What came is in the buffer; the rest is untouched.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.result, content.begin() + c.address));
        EXPECT_EQ(std::count(buffer.begin() + c.result, buffer.end(), 0xEE), c.length - c.result);
    }
    // An answer whose size fits no layout counts as none.
    sim_->setEepromReadable(8192);
    // The whole memory is readable again at this point, so only the odd size of 1000 bytes can
    // make the read return 0.
    sim_->setReplyData(0x4010, std::vector<uint8_t>(1000, 0x55));
    std::vector<uint8_t> buffer(1024, 0xEE);
    EXPECT_EQ(g().bRdEEPROM(0, buffer.data(), 1024), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0xEE));
}

// A missing memory answers E_NOTIMPL, which keeps it apart from the E_INVALIDARG of a bad range.
TEST_F(GImplMemory, EepromOfSizeZeroIsNotThere)
{
    sim::net::NetProfile p = fullProfile();
    p.eepromsz = 0;
    // With flash present, the defect table would be looked for there. Both memories must be gone
    // for bReadDefect to have no source left.
    p.flash.clear();
    open(p);
    uint8_t b[4];
    EXPECT_EQ(g().bRdEEPROM(0, b, 4), E_NOTIMPL);
    EXPECT_EQ(g().bWrEEPROM(0, b, 4), E_NOTIMPL);
    std::vector<uint8_t> table;
    EXPECT_EQ(g().bReadDefect(&table), 0u);   // the table would live there
}

TEST_F(GImplMemory, FlashZonesByOperation)
{
    open(fullProfile());   // zones of 65536, 8192 and 65536 bytes
    // The zone sits in the top byte and the operation in the low bits: zone 1 with operation 4 is
    // 0x01000004.
    auto action = [](uint32_t zone, uint32_t op) { return zone << 24 | op; };
    // These three operations answer the same for any zone number tried, even 3 and 9, which the
    // camera does not have. The zone is checked only by operations that depend on it.
    for (uint32_t zone : {0u, 1u, 3u, 9u, 255u}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(g().bRwcFlash(action(zone, 84), 0, 0, nullptr), 3000);
        EXPECT_EQ(g().bRwcFlash(action(zone, 2), 0, 0, nullptr), 1024);
        EXPECT_EQ(g().bRwcFlash(action(zone, 1), 0, 0, nullptr), 65536);
    }
    // Operation 0 gives the size of one zone, so it needs a number from 0 to 2; 255, which stands
    // for the whole flash, has no size here.
    EXPECT_EQ(g().bRwcFlash(action(1, 0), 0, 0, nullptr), 8192);
    EXPECT_EQ(g().bRwcFlash(action(255, 0), 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(g().bRwcFlash(action(3, 0), 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(g().bRwcFlash(action(0, 77), 0, 0, nullptr), E_INVALIDARG);

    std::vector<uint8_t> block(1024);
    EXPECT_EQ(g().bRwcFlash(action(1, 4), 0, 512, block.data()), E_INVALIDARG);     // not a whole block
    EXPECT_EQ(g().bRwcFlash(action(1, 4), 512, 1024, block.data()), E_INVALIDARG);  // not on a block
    EXPECT_EQ(g().bRwcFlash(action(1, 4), 8192, 1024, block.data()), E_INVALIDARG); // past the zone
    EXPECT_EQ(g().bRwcFlash(action(7, 4), 0, 1024, block.data()), E_INVALIDARG);   // no such zone
    EXPECT_EQ(g().bRwcFlash(action(255, 4), 0, 0, block.data()), E_INVALIDARG);
    EXPECT_EQ(g().bRwcFlash(action(255, 4), 0, 1024, nullptr), E_INVALIDARG);
    // The refusals above are decided on the host, before a datagram goes out.
    EXPECT_TRUE(received().empty());

    const std::vector<uint8_t> data = numbered(1024, 3);
    // A write returns S_OK while a read returns a byte count. Both directions share one non-const
    // buffer parameter, hence the cast.
    ASSERT_EQ(g().bRwcFlash(action(1, 5), 2048, 1024, const_cast<uint8_t*>(data.data())), S_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), sim_->flash(1).begin() + 2048));
    ASSERT_EQ(g().bRwcFlash(action(1, 4), 2048, 1024, block.data()), 1024);
    EXPECT_EQ(block, data);
    // The whole flash: a short read copies what was asked.
    sim_->setFlash(255, 0, data);
    std::vector<uint8_t> head(100);
    // The result is the full block of 1024 although only 100 bytes were copied, so it must not be
    // used as the number of valid bytes in the buffer.
    ASSERT_EQ(g().bRwcFlash(action(255, 4), 0, 100, head.data()), 1024);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));

    // Erase: a numbered zone by the erase unit.
    EXPECT_EQ(g().bRwcFlash(action(0, 6), 1024, 65536, nullptr), E_INVALIDARG);
    // The erase of 65536 bytes is accepted for zone 1 although that zone holds 8192. Byte 2048
    // held 3 from the write above and reads 0xFF afterwards.
    ASSERT_EQ(g().bRwcFlash(action(1, 6), 0, 65536, nullptr), S_OK);
    EXPECT_EQ(sim_->block(0x14006), (std::array<int32_t, 4>{0, 65536, 0, 0}));
    EXPECT_EQ(sim_->flash(1)[2048], 0xFF);
    // A zone number the camera lacks is not refused here, unlike in a read: the erase arrives as
    // parameter 6 with 1 as its third value.
    ASSERT_EQ(g().bRwcFlash(action(3, 6), 0, 0, nullptr), S_OK);
    EXPECT_EQ(sim_->block(6), (std::array<int32_t, 4>{0, 0, 1, 0}));

    sim_->setFlashBusy(true);
    // The busy state is reported as E_PENDING, for a zone and for the whole flash alike, so a
    // caller can poll until S_OK. An unknown zone such as 9 is still an error.
    EXPECT_EQ(g().bRwcFlash(action(0, 3), 0, 0, nullptr), E_PENDING);
    EXPECT_EQ(g().bRwcFlash(action(255, 3), 0, 0, nullptr), E_PENDING);
    sim_->setFlashBusy(false);
    EXPECT_EQ(g().bRwcFlash(action(0, 3), 0, 0, nullptr), S_OK);
    EXPECT_EQ(g().bRwcFlash(action(9, 3), 0, 0, nullptr), E_INVALIDARG);
}

TEST_F(GImplMemory, DefectTableFromFlashZoneOne)
{
    open(fullProfile());
    // 600 bytes fit in one block of 1024, while 3000 need three, or 3072 bytes; the result must be
    // cut back to the table's own length.
    for (uint32_t total : {600u, 3000u}) {
        SCOPED_TRACE(total);
        const std::vector<uint8_t> table = defectTable(total);
        sim_->setFlash(1, 0, table);
        std::vector<uint8_t> got;
        ASSERT_EQ(g().bReadDefect(&got), total);
        EXPECT_EQ(got, table);
    }
    // Longer than the zone holds: a block read fails, nothing is returned.
    sim_->setFlash(1, 0, defectTable(9000));
    // 9000 bytes need nine blocks, and the ninth would begin at 8192, exactly where the zone ends.
    std::vector<uint8_t> got;
    EXPECT_EQ(g().bReadDefect(&got), 0u);
    // The length word reads 0x400001, one more than 4194304.
    sim_->setFlash(1, 0, {0x01, 0, 0x40, 0});   // above 4 MiB
    EXPECT_EQ(g().bReadDefect(&got), 0u);
    uint8_t b[4];
    // Access with a given length works on a table in the EEPROM only; with the table in flash both
    // calls are declined.
    EXPECT_EQ(g().bReadDefectN(4, b), E_NOTIMPL);
    EXPECT_EQ(g().bWriteDefect(4, b), E_NOTIMPL);

    // A copy handed over by the parameter object wins until cleared.
    const std::vector<uint8_t> copy = defectTable(16);
    // The flash still holds the oversized length word, so a result of 16 can only come from this
    // copy.
    params_->PutDefectData(copy.data(), uint32_t(copy.size()));
    EXPECT_EQ(g().bReadDefect(&got), 16u);
    EXPECT_EQ(got, copy);
    params_->PutDefectData(nullptr, 0);
    sim_->setFlash(1, 0, defectTable(600));
    EXPECT_EQ(g().bReadDefect(&got), 600u);
}

TEST_F(GImplMemory, DefectTableFromTheEeprom)
{
    sim::net::NetProfile p = fullProfile();
    // Without flash zones the table is read from address 0 of the EEPROM.
    p.flash.clear();
    open(p);
    for (uint32_t total : {700u, 3000u}) {
        SCOPED_TRACE(total);
        const std::vector<uint8_t> table = defectTable(total);
        sim_->setEeprom(0, table);
        std::vector<uint8_t> got;
        ASSERT_EQ(g().bReadDefect(&got), total);
        EXPECT_EQ(got, table);
    }
    // A table whose rest the EEPROM does not give is no table.
    sim_->setEepromReadable(2048);
    std::vector<uint8_t> got;
    EXPECT_EQ(g().bReadDefect(&got), 0u);
    EXPECT_TRUE(got.empty());
    sim_->setEepromReadable(8192);
    // More than the EEPROM holds.
    sim_->setEeprom(0, {0x01, 0x20, 0, 0});   // 8193 bytes
    EXPECT_EQ(g().bReadDefect(&got), 0u);

    const std::vector<uint8_t> table = defectTable(40);
    ASSERT_EQ(g().bWriteDefect(40, table.data()), 40);
    std::vector<uint8_t> back(40);
    ASSERT_EQ(g().bReadDefectN(40, back.data()), 40);
    EXPECT_EQ(back, table);
}

TEST_F(GImplMemory, SettingsByName)
{
    open(fullProfile());
    // Numeric settings travel in the third argument with a null text. For "reloadflash" the number
    // is not passed on: the camera receives four zeros.
    EXPECT_EQ(g().PutByName("gigetimeout", nullptr, 1), S_OK);
    EXPECT_EQ(sim_->value(60), 1);
    EXPECT_EQ(g().PutByName("reloadflash", nullptr, 5), S_OK);
    EXPECT_EQ(sim_->block(80), (std::array<int32_t, 4>{0, 0, 0, 0}));

    // A length of 0 takes the text up to its terminator, here seven characters, and -1 does the
    // same for "enum" below. A positive length takes just that many, so "ACME corp" with 4 sends
    // "ACME".
    EXPECT_EQ(g().PutByName("name", "Bench 2", 0), S_OK);
    EXPECT_EQ(sim_->data(2), (std::vector<uint8_t>{'B', 'e', 'n', 'c', 'h', ' ', '2'}));
    EXPECT_EQ(g().PutByName("oem", "ACME corp", 4), S_OK);
    EXPECT_EQ(sim_->data(58), (std::vector<uint8_t>{'A', 'C', 'M', 'E'}));
    // A text the camera cannot keep whole is refused, not cut.
    const std::string longName(300, 'n');
    // Starting from an empty record lets the check after the refusals prove that none of them sent
    // anything.
    mark();
    EXPECT_EQ(g().PutByName("name", longName.c_str(), -1), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("productdate", longName.c_str(), 256), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("oem", nullptr, 3), E_INVALIDARG);
    const std::string longEnum(1281, 'e');
    EXPECT_EQ(g().PutByName("enum", longEnum.c_str(), -1), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("vendor", "ABCDE", 5), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("vendor", "ABCDEFGHIJKLMNOPQ", 20), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("mac", "\x02\x50\x4e\x00\x00\x09", 5), E_INVALIDARG);
    // A null pointer gives E_POINTER for "mac" and "ip" but E_INVALIDARG for "oem" above, so
    // callers cannot rely on one code for it.
    EXPECT_EQ(g().PutByName("mac", nullptr, 6), E_POINTER);
    EXPECT_EQ(g().PutByName("ip", nullptr, 49), E_POINTER);
    EXPECT_EQ(g().PutByName("ip", "x", 12), E_INVALIDARG);
    EXPECT_EQ(g().PutByName("nosuchkey", "x", 1), E_NOTIMPL);
    EXPECT_TRUE(received().empty());

    ASSERT_EQ(g().PutByName("vendor", "ABCDEFGH", 8), S_OK);
    // The eight characters travel as two 32-bit values in memory order; copying them the same way
    // gives the expected words on any byte order.
    int32_t words[2];
    std::memcpy(words, "ABCDEFGH", 8);
    EXPECT_EQ(sim_->block(70), (std::array<int32_t, 4>{words[0], words[1], 0, 0}));

    const std::string list = "one;two;three";
    ASSERT_EQ(g().PutByName("enum", list.c_str(), -1), S_OK);
    std::vector<char> out(64, 'x');
    const HRESULT got = g().QueryByName("enum", out.data(), int32_t(out.size()));
    // The answer may be longer than the text, so only the first 13 characters are compared, and no
    // terminator is assumed.
    ASSERT_GE(got, HRESULT(list.size()));
    EXPECT_EQ(std::string(out.data(), list.size()), list);
    EXPECT_EQ(g().QueryByName("enum", nullptr, 4), E_POINTER);
    EXPECT_EQ(g().QueryByName("enum", out.data(), 0), E_INVALIDARG);

    // Local settings reach the control channel without a datagram.
    mark();
    ASSERT_EQ(g().PutByName("gvcpretry", nullptr, 7), S_OK);
    int32_t retry = 0;
    EXPECT_EQ(g().QueryByName("gvcpretry", &retry, 4), S_OK);
    EXPECT_EQ(retry, 7);
    EXPECT_TRUE(received().empty());
}

TEST_F(GImplMemory, WaitPercentQueryAnswersWhatAStartWouldUse)
{
    open(fullProfile());
    int32_t v = -5;
    ASSERT_EQ(g().QueryByName("gvspwaitpercent", &v, 4), S_OK);
    EXPECT_EQ(v, 1);   // the global default in video mode
    // The answer changes from 1 to 100 without any setting in between: an unset percentage is
    // worked out from the trigger mode at the time of the query.
    g().setTriggerMode(1);
    ASSERT_EQ(g().QueryByName("gvspwaitpercent", &v, 4), S_OK);
    EXPECT_EQ(v, 100);
    ASSERT_EQ(g().PutByName("gvspwaitpercent", nullptr, 30), S_OK);
    ASSERT_EQ(g().QueryByName("gvspwaitpercent", &v, 4), S_OK);
    EXPECT_EQ(v, 30);
    // Outside 0..100 the rule applies again.
    ASSERT_EQ(g().PutByName("gvspwaitpercent", nullptr, -1), S_OK);
    ASSERT_EQ(g().QueryByName("gvspwaitpercent", &v, 4), S_OK);
    EXPECT_EQ(v, 100);
}

TEST_F(GImplMemory, QueriesByNameCutTextsToTheCallersBuffer)
{
    sim::net::NetProfile p = fullProfile();
    p.pdate = "240601";
    p.hwver = std::string(40, 'h');
    p.fwver = "2.7.1";
    open(p);

    char date[16] = {};
    // The stored date has a two-digit year; the query puts "20" in front.
    ASSERT_EQ(g().QueryByName("productiondate", date, sizeof date), S_OK);
    EXPECT_STREQ(date, "20240601");
    // Heap buffers of the exact size, so that a byte written past them is seen.
    auto small = std::make_unique<char[]>(16);
    // A text is cut to leave room for its terminator: 40 characters become 15 in a buffer of 16,
    // and "2.7.1" becomes "2." in one of 3.
    ASSERT_EQ(g().QueryByName("hwversion", small.get(), 16), S_OK);
    EXPECT_EQ(std::string(small.get()), std::string(15, 'h'));
    auto tiny = std::make_unique<char[]>(3);
    ASSERT_EQ(g().QueryByName("fwversion", tiny.get(), 3), S_OK);
    EXPECT_STREQ(tiny.get(), "2.");
    EXPECT_EQ(g().QueryByName("mcuversion", small.get(), 16), E_NOTIMPL);
    EXPECT_EQ(g().QueryByName("hwversion", nullptr, 16), E_POINTER);
    // The revision is the return value itself, so no buffer is needed.
    EXPECT_EQ(g().QueryByName("revision", nullptr, 0), 5);

    uint8_t mac[6] = {};
    EXPECT_EQ(g().QueryByName("mac", mac, 5), kHrMoreData);
    EXPECT_EQ(g().QueryByName("mac", mac, 6), 6);
    EXPECT_EQ(mac[5], 2);
    char ip[10] = {};
    EXPECT_EQ(g().QueryByName("ip", ip, 9), kHrMoreData);
    EXPECT_EQ(g().QueryByName("ip", ip, 10), S_OK);
    EXPECT_STREQ(ip, "127.0.0.2");
    int32_t size = 0;
    // Success is not one value across the keys: this returns the bytes written, "ip" returns S_OK
    // and "~name" the text length without its terminator. Check against the key in use.
    EXPECT_EQ(g().QueryByName("eepromsize", &size, 4), 4);
    EXPECT_EQ(size, 8192);
    EXPECT_EQ(g().QueryByName("hostip", nullptr, 16), E_POINTER);
    EXPECT_EQ(g().QueryByName("nosuchkey", &size, 4), E_NOTIMPL);

    ASSERT_EQ(g().PutByName("name", "cam-A", 0), S_OK);
    char name[8] = {};
    EXPECT_EQ(g().QueryByName("~name", name, sizeof name), 5);
    EXPECT_STREQ(name, "cam-A");
    EXPECT_EQ(g().QueryByName("~name", nullptr, 8), E_INVALIDARG);
}

TEST_F(GImplMemory, IoControlByTheTable)
{
    open(fullProfile());
    int32_t out = 0;
    // A line's item: sent with the line; the trigger source is kept.
    ASSERT_EQ(g().bIoControl(1, 14, 3, nullptr), S_OK);
    EXPECT_EQ(g().triggerSource(), 3);
    // A camera-wide item: sent without the line.
    ASSERT_EQ(g().bIoControl(1, 18, 9, nullptr), S_OK);
    // Reads: a line's item queries with the line, a camera-wide one without.
    sim_->setValue(8286, 4);
    EXPECT_EQ(g().bIoControl(1, 13, 0, &out), S_OK);
    EXPECT_EQ(out, 4);
    EXPECT_EQ(g().bIoControl(1, 17, 0, &out), S_OK);
    EXPECT_EQ(g().bIoControl(0, 59, 0, &out), S_OK);
    // Codes 13 and 14 share parameter 8286, and 17 and 18 share 8288; only the datagram type tells
    // reading from writing. A line's item carries the line first and the value second, whereas a
    // camera-wide write has its value first.
    EXPECT_EQ(commands(), (std::vector<Received>{cmd('P', 8286, {1, 3, 0, 0}), cmd('P', 8288, {9, 0, 0, 0}),
                                                 cmd('G', 8286, {1, 0, 0, 0}), cmd('G', 8288, {0, 0, 0, 0}),
                                                 cmd('G', 8312, {0, 0, 0, 0})}));

    mark();
    // Codes without a table entry are refused before anything is sent, both gaps inside the range
    // and numbers beyond it.
    for (uint32_t code : {23u, 57u, 60u, 0u, 73u, 200u})
        EXPECT_EQ(g().bIoControl(0, code, 0, &out), E_INVALIDARG) << code;
    EXPECT_EQ(g().bIoControl(0, 13, 0, nullptr), E_INVALIDARG);
    EXPECT_TRUE(received().empty());

    ASSERT_EQ(g().bSetTriggerSource(2), S_OK);
    EXPECT_EQ(g().triggerSource(), 2);
    EXPECT_EQ(commands(), (std::vector<Received>{cmd('P', 8286, {0, 2, 0, 0})}));
}

}  // namespace
}  // namespace pharnox::net
