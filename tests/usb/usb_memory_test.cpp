// Device memories end to end against a simulated camera: EEPROM chunking and
// range checks, the reserved area, the name block, the defect table and
// serial number, flash operations and firmware blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "usb/name_block.h"
#include "usb/sim_cusb_fixture.h"

namespace pharnox {
namespace {

using testing::SimCUsbTest;

// This is Win32 error 23 (0x17, a CRC error) in HRESULT form. The name tests expect it both for a
// block without its tag and for a write that does not read back.
constexpr HRESULT kCrcError = HRESULT(0x80070017);
// Must equal the simulator's own EEPROM size: the tests place accesses exactly at the device's end
// with it.
constexpr uint32_t kSimEepromSize = 16384;

// Steps of 13 modulo 256 visit all byte values before repeating, so neighbouring bytes differ. The
// sequence repeats every 256 bytes, and 4096 is a multiple of that, so bytes 4096 apart are equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 13);
    return v;
}

class UsbMemory : public SimCUsbTest {};

TEST_F(UsbMemory, EepromReadGoesOutInChunksAtTheirAddresses)
{
    open(testing::kNewDevice);
    const auto stored = pattern(5000, 7);
    camera_->setEeprom(100, stored);
    std::vector<uint8_t> got(5000);
    EXPECT_EQ(cam_->bRdEEPROM(100, got.data(), 5000), 5000);
    EXPECT_EQ(got, stored);
    // 5000 bytes split into 4096 and 904, the second chunk at 100 + 4096 = 4196. Because the
    // pattern repeats every 256 bytes, a second chunk read from address 100 again would return the
    // same data; only these address checks would notice it.
    const auto reads = requestsOf(0xEF);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].setup.value, 100);
    EXPECT_EQ(reads[0].setup.length, 4096);
    EXPECT_EQ(reads[1].setup.value, 100 + 4096);
    EXPECT_EQ(reads[1].setup.length, 904);

    // Four bytes more than one chunk, so the write has to split as well. It covers 2000 to 6099,
    // and its tail lies beyond the bytes stored above.
    const auto written = pattern(4100, 3);
    EXPECT_EQ(cam_->bWrEEPROM(2000, written.data(), 4100), 4100);
    const auto image = camera_->eeprom();
    EXPECT_TRUE(std::equal(written.begin(), written.end(), image.begin() + 2000));
    EXPECT_EQ(cam_->GetEEPROMSize(), HRESULT(kSimEepromSize));
}

TEST_F(UsbMemory, EepromAccessThatWouldWrapIsRefusedWithoutATransfer)
{
    open(testing::kNewDevice);
    const std::vector<uint8_t> before = camera_->eeprom();
    // The sums behind the cases: 0xFFF0 + 0x20 = 0x10010 and 0 + 0x10001 both pass the 0x10000
    // limit, while 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and would look valid to a check that
    // simply adds the two.
    struct Case {
        uint32_t address;
        uint32_t length;
    };
    // Across the 16-bit address space (which would wrap onto address 0)
    // and across 32 bits.
    const Case cases[] = {{0xFFF0, 0x20}, {0, 0x10001}, {0xFFFFFFF0u, 0x20}};
    // As large as the longest case, so the buffer covers each length passed with it.
    std::vector<uint8_t> buffer(0x10001, 0xAB);
    for (const Case& c : cases) {
        EXPECT_EQ(cam_->bRdEEPROM(c.address, buffer.data(), c.length), E_INVALIDARG) << c.address;
        EXPECT_EQ(cam_->bWrEEPROM(c.address, buffer.data(), c.length), E_INVALIDARG) << c.address;
    }
    EXPECT_TRUE(requestsOf(0xEF).empty());
    EXPECT_TRUE(requestsOf(0xEE).empty());
    EXPECT_EQ(camera_->eeprom(), before);
    // Past the device's end the device itself refuses, and nothing changes.
    EXPECT_LT(cam_->bWrEEPROM(kSimEepromSize - 10, buffer.data(), 11), 0);
    // 16374 + 11 = 16385 is one byte too many. The whole write is refused; the ten bytes that
    // would have fitted are not stored either.
    EXPECT_EQ(camera_->eeprom(), before);
    EXPECT_EQ(cam_->bRdEEPROM(kSimEepromSize - 10, buffer.data(), 10), 10);
}

// Transfers carry only their own requests; the size is asked once per open,
// so a device that answers 0 or a wrong size keeps its EEPROM usable.
TEST_F(UsbMemory, EepromSizeIsAskedOncePerOpenAndBoundsNoTransfer)
{
    open(testing::kNewDevice);
    camera_->setEepromSize(4096, 0);
    // The second value is what the device reports, the first what it really has. With a reply of
    // 64, the transfer at 1000 lies far outside the reported size and must still work.
    for (const uint16_t reply : {uint16_t(0), uint16_t(64)}) {
        SCOPED_TRACE(reply);
        camera_->setEepromSize(4096, reply);
        camera_->clearLog();
        // The seed follows the reply (0, then 64), so data left by the first pass cannot satisfy
        // the second.
        const auto stored = pattern(300, uint8_t(reply));
        EXPECT_EQ(cam_->bWrEEPROM(1000, stored.data(), 300), 300);
        std::vector<uint8_t> got(300);
        EXPECT_EQ(cam_->bRdEEPROM(1000, got.data(), 300), 300);
        EXPECT_EQ(got, stored);
        // Checked before GetEEPROMSize is called, which shows that neither the write nor the read
        // asked for the size.
        EXPECT_TRUE(requestsOf(0x2B).empty());
        EXPECT_EQ(cam_->GetEEPROMSize(), HRESULT(reply));
        EXPECT_EQ(cam_->GetEEPROMSize(), HRESULT(reply));
        // Two calls, one request: the second answer comes from the value kept since the first,
        // even when that value is 0.
        EXPECT_EQ(requestsOf(0x2B).size(), 1u);
        // The next open asks again.
        cam_->CloseUSB();
        // Without a full close and reopen the next pass would get this pass's size back instead of
        // asking the device.
        cam_->DelHandle();
        ASSERT_EQ(cam_->bOpenUSB(true), 0);
    }
}

TEST_F(UsbMemory, ReservedAreaRedirectsIntoDefectMemoryAndKeepsItsTail)
{
    open(testing::kNewDevice);
    // From here on EEPROM accesses go to defect memory at 0x1000. Of the 264 reserved bytes the
    // last 192 are off limits, which leaves addresses 0 to 71.
    cam_->setReservedEeprom(264, 0x1000);
    const auto stored = pattern(73, 21);
    camera_->setDefectMemory(0x1000, stored);
    std::vector<uint8_t> got(73);
    // 72 + 192 = 264 fits; one byte more reaches the tail.
    EXPECT_EQ(cam_->bRdEEPROM(0, got.data(), 72), 72);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 72, stored.begin()));
    // 0 + 73 + 192 and, for the write below, 1 + 72 + 192 both give 265, one over the area. The
    // third access would wrap in 32 bits.
    EXPECT_EQ(cam_->bRdEEPROM(0, got.data(), 73), E_INVALIDARG);
    EXPECT_EQ(cam_->bWrEEPROM(1, got.data(), 72), E_INVALIDARG);
    EXPECT_EQ(cam_->bRdEEPROM(0xFFFFFFF0u, got.data(), 0x20), E_INVALIDARG);
    const auto reads = requestsOf(0x20);
    // Only the accepted 72-byte read reached the device; the three refusals sent nothing.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].setup.value, 0x1000);
    EXPECT_EQ(reads[0].setup.index, 0);
    EXPECT_TRUE(requestsOf(0xEF).empty());
}

TEST_F(UsbMemory, NameBlockIsWrittenReadBackAndRead)
{
    open(testing::kNewDevice);
    EXPECT_EQ(cam_->bWriteName("Q"), 0);
    const auto image = camera_->eeprom();
    // The block is an 8-byte tag and a 64-byte name field. Zeros after the name are part of what
    // is compared, so leftovers of an earlier, longer name would show.
    std::vector<uint8_t> expected(72, 0);
    std::memcpy(expected.data(), "$NAMEV1$Q", 9);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
    // The 72 bytes go out as one write, not as tag and name separately.
    ASSERT_EQ(requestsOf(0xEE).size(), 1u);
    EXPECT_EQ(requestsOf(0xEE)[0].setup.length, 72);

    char name[64];
    // Filling the buffer with 'x' means the terminator found below must have been written by
    // bReadName.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(cam_->bReadName(name), 0);
    EXPECT_STREQ(name, "Q");

    // 63 characters and a terminator fill the 64-byte field exactly; 64 are refused before any
    // request is sent.
    const std::string longest(63, 'n');
    EXPECT_EQ(cam_->bWriteName(longest.c_str()), 0);
    EXPECT_EQ(cam_->bReadName(name), 0);
    EXPECT_EQ(std::string(name), longest);

    camera_->clearLog();
    EXPECT_EQ(cam_->bWriteName(std::string(64, 'n').c_str()), E_INVALIDARG);
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(UsbMemory, NameThatDoesNotReadBackIsACrcError)
{
    open(testing::kNewDevice);
    // The stored bytes stay as they were, so the comparison after the write fails and the caller
    // learns that the name was not kept.
    camera_->setEepromWriteProtect(true);
    EXPECT_EQ(cam_->bWriteName("lab camera"), kCrcError);
}

TEST_F(UsbMemory, NameBlockReadAnswersForEachStoredForm)
{
    open(testing::kNewDevice);
    char name[64];
    // Erased EEPROM: no tag.
    EXPECT_EQ(cam_->bReadName(name), kCrcError);
    // Tag without a name.
    std::vector<uint8_t> block(72, 0);
    std::memcpy(block.data(), "$NAMEV1$", 8);
    camera_->setEeprom(0, block);
    // S_FALSE tells a valid block with an empty name from a missing tag, so callers must not treat
    // every non-zero result as an error.
    EXPECT_EQ(cam_->bReadName(name), S_FALSE);
    // A device-written name of 64 characters still comes back terminated.
    std::memset(block.data() + 8, 'z', 64);
    // The name fills its field with no room for a terminator. The caller's 64 bytes get 63
    // characters and a zero.
    camera_->setEeprom(0, block);
    EXPECT_EQ(cam_->bReadName(name), 0);
    EXPECT_EQ(std::strlen(name), 63u);
}

TEST_F(UsbMemory, DefectTableIsReadWithTheBytesBehindIt)
{
    open(testing::kNewDevice);
    camera_->setDefectTable(1000, '2', "AB1234567890");
    std::vector<uint8_t> table;
    // 1000 bytes of table and 48 behind them. The serial number starts at offset 1000, right after
    // the table.
    EXPECT_EQ(cam_->bReadDefect(&table), 1048u);
    ASSERT_EQ(table.size(), 1048u);
    EXPECT_EQ(table[4], '2');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data() + 1000)), "AB1234567890");

    cam_->setReservedEeprom(264, 0x2000);
    // With a reserved area set, only 32 bytes are taken behind the table.
    EXPECT_EQ(cam_->bReadDefect(&table), 1032u);

    // Lengths 0 and above 4 MiB mean "no table".
    for (uint32_t length : {0u, 0x400001u}) {
        // The table starts with its length as four little-endian bytes: 0x400001 is stored as 01
        // 00 40 00. The version character follows at offset 4.
        const std::vector<uint8_t> head{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                        uint8_t(length >> 24)};
        camera_->setDefectMemory(0, head);
        EXPECT_EQ(cam_->bReadDefect(&table), 0u) << length;
    }
}

TEST_F(UsbMemory, DefectTableOfTheLargestLengthIsCutAtIt)
{
    open(testing::kNewDevice);
    camera_->setDefectMemory(0, {0x00, 0x00, 0x40, 0x00, '3'});
    camera_->clearLog();
    std::vector<uint8_t> table;
    EXPECT_EQ(cam_->bReadDefect(&table), 0x400000u);
    uint32_t requested = 0;
    for (const auto& r : requestsOf(0x20))
        requested += r.setup.length;
    // Four bytes for the length and then 0x400000 for the table. At the largest length nothing
    // behind the table is requested, so the result stays at 4 MiB.
    EXPECT_EQ(requested, 4u + 0x400000u);
}

TEST_F(UsbMemory, SerialNumberIsBoundedByTableAndBuffer)
{
    // The camera object holds the device; the one-shot read shares it.
    open(testing::kNewDevice);
    const std::string serial = "AB1234567890";
    camera_->setDefectTable(600, '2', serial);
    char out[40];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CUsb::ReadDefectByPath(camera_->path().c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), serial);
    // 12 characters and the terminator take out[0] to out[12]; out[13] must keep its filler, so
    // the copy does not pad the buffer.
    EXPECT_EQ(out[serial.size() + 1], '#');

    // Exactly the number and its terminator fit; one byte less does not.
    EXPECT_EQ(CUsb::ReadDefectByPath(camera_->path().c_str(), out, uint32_t(serial.size() + 1)), 0);
    std::memset(out, '#', sizeof out);
    // A buffer of 12 cannot hold the terminator. The call fails as a whole and leaves the buffer
    // untouched rather than cutting the number.
    EXPECT_EQ(CUsb::ReadDefectByPath(camera_->path().c_str(), out, uint32_t(serial.size())), E_FAIL);
    EXPECT_EQ(out[0], '#');

    // A 31-character number that fills its field has no terminator of its
    // own; the copy gets one.
    const std::string dated = "AB240512103000ABCDEFGHIJ1234567";
    ASSERT_EQ(dated.size(), 31u);
    // The three extra characters lie directly behind the 31-byte field and must not appear in the
    // result.
    camera_->setDefectTable(600, '2', dated + "XYZ");
    EXPECT_EQ(CUsb::ReadDefectByPath(camera_->path().c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dated);

    // Each case breaks one condition: version '3' with a length that worked above, then version
    // '2' with a table of only 8 bytes.
    for (const auto& [length, version] : {std::pair<uint32_t, char>{600, '3'}, {8, '2'}}) {
        camera_->setDefectTable(length, version, serial);
        EXPECT_EQ(CUsb::ReadDefectByPath(camera_->path().c_str(), out, sizeof out), E_FAIL) << length;
    }
}

TEST_F(UsbMemory, NameIsReadByPath)
{
    // Attached but not opened: ReadNameByPath opens the device itself and must have closed it
    // again when it returns.
    camera_ = bus_.attach(testing::kNewDevice);
    NameBlock block{};
    ASSERT_TRUE(buildNameBlock("k", &block));
    camera_->setEeprom(0, std::vector<uint8_t>(block.begin(), block.end()));
    char name[64];
    EXPECT_EQ(CUsb::ReadNameByPath(camera_->path().c_str(), name), 0);
    EXPECT_STREQ(name, "k");
    EXPECT_FALSE(camera_->isOpen());
}

TEST_F(UsbMemory, FlashOperationsOfAUsbDevice)
{
    open(testing::kNewDevice);
    uint8_t block[1024] = {};
    struct Case {
        uint32_t command;
        uint32_t address;
        uint32_t length;
        void* buffer;
        HRESULT expected;
    };
    // Queries return their answer as a non-negative HRESULT, so 0x10000 is a size and not an
    // error. Sizes matter to the refusals: 0x8000 is half of the 0x10000 erase unit, and 512 is
    // half of the 1024 write unit.
    const Case cases[] = {
        {0x03000000, 0, 0, nullptr, 0},               // zone size: no zones on USB
        {1, 0, 0, nullptr, 0x10000},                  // erase unit
        {2, 0, 0, nullptr, 1024},                     // write unit
        {84, 0, 0, nullptr, 3000},
        {7, 0, 0, nullptr, E_INVALIDARG},
        {4, 0, 1024, nullptr, E_INVALIDARG},          // no buffer
        {5, 512, 1024, block, E_INVALIDARG},          // unaligned
        {4, 0, 1024, block, E_INVALIDARG},            // outside the (empty) zone
        {6, 0x10000, 0x8000, nullptr, E_INVALIDARG},  // erase of half a unit
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam_->bRwcFlash(c.command, c.address, c.length, c.buffer), c.expected) << c.command;

    EXPECT_EQ(cam_->bRwcFlash(3, 0, 0, nullptr), 0);
    camera_->setBoardRegister(0x2E00, 1);
    // 0x8000000A is E_PENDING. Command 3 gives it while the board register reads 1, and 0
    // otherwise.
    EXPECT_EQ(cam_->bRwcFlash(3, 0, 0, nullptr), HRESULT(0x8000000A));
}

TEST_F(UsbMemory, FirmwareBlockGoesToItsAddress)
{
    open(testing::kNewDevice);
    const auto data = pattern(4096, 1);
    EXPECT_EQ(cam_->bFwUpload(data.data(), 4096, 0x12340), 0);
    const auto uploads = requestsOf(0x31);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].setup.value, 0);
    // The index field is 16 bits wide and carries the low part of the address, 0x2340 of 0x12340.
    EXPECT_EQ(uploads[0].setup.index, 0x2340);
    EXPECT_EQ(uploads[0].outData, data);
}

TEST(NameBlock, BuildAndParse)
{
    NameBlock block{};
    ASSERT_TRUE(buildNameBlock("cam", &block));
    char out[64];
    EXPECT_EQ(parseNameBlock(block, out), 0);
    EXPECT_STREQ(out, "cam");
    // The same 63-character limit that bWriteName keeps, checked here without a camera.
    EXPECT_FALSE(buildNameBlock(std::string(64, 'a').c_str(), &block));
}

}  // namespace
}  // namespace pharnox
