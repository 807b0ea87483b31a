// Register access: byte order and widths, transfers whose length is not the
// one asked for, the by-name writers' checks, texts and raw blocks.
#include "genicam/tl_register.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/fake_port.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixtures for the register tests. Height has no Endianess and serves as the little-endian twin of
// Width. TECEnable has on and off values other than 1 and 0, so a writer that ignores them is
// noticed. Four addresses sit near the top of the 64-bit range to exercise overflow, and Heat
// resolves to a formula instead of a register. The expected bytes and addresses below are worked
// out from these numbers, so change both together.
const char* const kRegisters = R"(
    <IntReg Name="Width"><Address>0x100</Address><Length>2</Length><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Height"><Address>0x110</Address><Length>2</Length></IntReg>
    <IntReg Name="OemID"><Address>0x120</Address><Length>8</Length></IntReg>
    <IntReg Name="Uptime"><Address>0x130</Address><Length>8</Length><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="BlackLevel"><Address>0x150</Address><Length>4</Length><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Fan"><Address>0x158</Address><Length>1</Length></IntReg>
    <Boolean Name="TECEnable"><Address>0x160</Address><Length>1</Length><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
    <Integer Name="LowNoise"><Address>0x164</Address></Integer>
    <Enumeration Name="PixelFormat"><Address>0x170</Address>
        <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
        <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry></Enumeration>
    <Command Name="SoftwareTrigger"><Address>0x180</Address><CommandValue>0xA</CommandValue>
        <Endianess>BigEndian</Endianess></Command>
    <StringReg Name="DeviceUserID"><Address>0x200</Address><Length>16</Length></StringReg>
    <StringReg Name="DeviceModelName"><Address>0x300</Address><Length>16</Length></StringReg>
    <Float Name="PhysicalPixelWidth"><Address>0x400</Address><Value>2.4</Value></Float>
    <IntReg Name="FlashZoneAddress"><Address>0xFFFFFFF000000000</Address></IntReg>
    <IntReg Name="UserValue"><Address>0xFFFFFFFFFFFFFFFC</Address><Length>4</Length></IntReg>
    <IntReg Name="UserPulseHigh"><Address>0xFFFFFFFFFFFFFFFE</Address><Length>4</Length></IntReg>
    <IntReg Name="CounterValue"><Address>0xFFFFFFFFFFFFFFF0</Address><Address>0x20</Address></IntReg>
    <Integer Name="Heat"><pValue>HeatCalc</pValue></Integer>
    <IntSwissKnife Name="HeatCalc"><Formula>1</Formula></IntSwissKnife>)";

// One FakePort backs both the reader and the writer, so a value sent through write_ can be read
// back through read_. Members are initialised in declaration order: port_ has to stay above read_
// and write_, which are made from it.
class TLRegisterTest : public ::testing::Test {
protected:
    // The map is already built when this runs, because members are constructed before SetUp. The
    // flag therefore covers only what the register functions log. A failed assertion here also
    // keeps the test body from running, which matters because node() dereferences its lookup.
    void SetUp() override
    {
        LogFlags.store(kLogDebug);
        ASSERT_EQ(map_.status(), S_OK);
    }
    // LogFlags outlives the fixture, so it goes back to 0 or the next test would start with
    // logging on.
    void TearDown() override { LogFlags.store(0); }

    // There is no null check: the name must be one that kRegisters defines and the parser keeps.
    // The reference points into map_ and is good only as long as the fixture.
    const TLNode& node(const char* name) const { return *map_.findNode(name); }

    TLXml map_{test::xmlDoc(kRegisters), TLCamFeatures()};
    test::FakePort port_;
    TLPort read_ = port_.reader();
    TLPort write_ = port_.writer();
    plat::DebugOutputCapture capture_;
};

TEST_F(TLRegisterTest, ReadsInTheRegistersByteOrder)
{
    // Width and Height get the same two bytes, so only the byte order can make the results differ:
    // 12 34 reads as 0x1234 big-endian and as 0x3412 little-endian. OemID and Uptime form the same
    // kind of pair with eight bytes.
    port_.poke(0x100, {0x12, 0x34});
    port_.poke(0x110, {0x12, 0x34});
    port_.poke(0x120, {1, 2, 3, 4, 5, 6, 7, 8});
    port_.poke(0x130, {1, 2, 3, 4, 5, 6, 7, 8});
    port_.poke(0x158, {0xAB});

    uint16_t u16 = 0;
    EXPECT_EQ(TLReadIntegral(read_, &map_, "Width", &u16), S_OK);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(TLReadIntegral(read_, &map_, "Height", &u16), S_OK);
    EXPECT_EQ(u16, 0x3412);

    uint64_t u64 = 0;
    EXPECT_EQ(TLReadIntegral(read_, &map_, "OemID", &u64), S_OK);
    EXPECT_EQ(u64, 0x0807060504030201ull);
    // An 8-byte register read into 32 bits keeps the low half after the
    // byte order is applied.
    uint32_t u32 = 0;
    // For OemID the low half happens to be the first four bytes, 01 02 03 04. Uptime shows why the
    // order comes first: its value is 0x0102030405060708, and the low half 0x05060708 comes from
    // the last four bytes. Reading just four bytes at the address would pass the first check and
    // fail the second.
    EXPECT_EQ(TLReadIntegral(read_, &map_, "OemID", &u32), S_OK);
    EXPECT_EQ(u32, 0x04030201u);
    EXPECT_EQ(TLReadIntegral(read_, &map_, "Uptime", &u32), S_OK);
    EXPECT_EQ(u32, 0x05060708u);
    uint8_t u8 = 0;
    // The destination type sets the width kept: 0x1234 into 8 bits leaves 0x34. In the other
    // direction, the single byte 0xAB widens with zeros to 0xAB and is not taken as a negative
    // number.
    EXPECT_EQ(TLReadIntegral(read_, &map_, "Width", &u8), S_OK);
    EXPECT_EQ(u8, 0x34);
    EXPECT_EQ(TLReadIntegral(read_, &map_, "Fan", &u32), S_OK);
    EXPECT_EQ(u32, 0xABu);

    // No kind check: an enumeration or a command register reads as a number.
    port_.pokeLe32(0x170, 0x01100007);
    EXPECT_EQ(TLReadIntegral(read_, &map_, "PixelFormat", &u32), S_OK);
    EXPECT_EQ(u32, 0x01100007u);
}

TEST_F(TLRegisterTest, WritesEncodeEachWidthAndByteOrder)
{
    // The sent bytes are in the order the port receives them. The source type decides how a short
    // value fills a longer register: int32_t -1 is sign-extended to eight FF bytes, while uint32_t
    // 0xFFFFFFFF gets four zero bytes on top. A value too wide is cut to its low part without an
    // error: 0x1FF into the one-byte Fan sends FF, and BlackLevel keeps 0x55667788.
    struct Case {
        const char* feature;
        std::function<HRESULT(const TLNode&)> write;
        Bytes sent;
    } cases[] = {
        {"OemID", [&](const TLNode& n) { return WriteIntegral<int32_t>(write_, n, -1); }, Bytes(8, 0xFF)},
        {"OemID", [&](const TLNode& n) { return WriteIntegral<uint32_t>(write_, n, 0xFFFFFFFFu); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"Uptime", [&](const TLNode& n) { return WriteIntegral<uint64_t>(write_, n, 0x0102030405060708ull); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Uptime", [&](const TLNode& n) { return WriteIntegral<int32_t>(write_, n, -2); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"BlackLevel", [&](const TLNode& n) { return WriteIntegral<uint64_t>(write_, n, 0x1122334455667788ull); },
         {0x55, 0x66, 0x77, 0x88}},
        {"Width", [&](const TLNode& n) { return WriteIntegral<uint16_t>(write_, n, 0x1234); }, {0x12, 0x34}},
        {"Height", [&](const TLNode& n) { return WriteIntegral<uint16_t>(write_, n, 0x1234); }, {0x34, 0x12}},
        {"Fan", [&](const TLNode& n) { return WriteIntegral<uint8_t>(write_, n, 0x7F); }, {0x7F}},
        {"Fan", [&](const TLNode& n) { return WriteIntegral<uint32_t>(write_, n, 0x1FF); }, {0xFF}},
    };
    for (const Case& c : cases) {
        const size_t before = port_.writes().size();
        EXPECT_EQ(c.write(node(c.feature)), S_OK) << c.feature;
        // Each call must make exactly one write. This is an ASSERT because back() on an empty list
        // would be undefined.
        ASSERT_EQ(port_.writes().size(), before + 1);
        EXPECT_EQ(port_.writes().back().address, node(c.feature).address);
        EXPECT_EQ(port_.writes().back().bytes, c.sent) << c.feature;
    }

    // The offset form addresses a register array; the sum is 64-bit.
    EXPECT_EQ(WriteIntegral<uint32_t>(write_, node("FlashZoneAddress"), 7, 0x20), S_OK);
    // 0xFFFFFFF000000000 + 0x20 keeps its upper half, which 32-bit arithmetic would lose. The read
    // below uses the same offset and gets the 7 back, so both directions compute the same address.
    EXPECT_EQ(port_.writes().back().address, 0xFFFFFFF000000020ull);
    uint32_t v = 0;
    EXPECT_EQ(TLReadIntegral(read_, &map_, "FlashZoneAddress", &v, 0x20), S_OK);
    EXPECT_EQ(port_.reads().back().address, 0xFFFFFFF000000020ull);
    EXPECT_EQ(v, 7u);
}

TEST_F(TLRegisterTest, TransfersReachingPast64BitsAreRefusedUnsent)
{
    // The limit is on the last byte, not on the first. UserValue starts at 0xFFFFFFFFFFFFFFFC and
    // its four bytes end exactly at the highest address. UserPulseHigh starts two bytes later with
    // the same length, so its last two bytes would fall past the end.
    uint32_t v = 0;
    uint8_t block[8] = {};
    // A register whose last byte is the last address is fine.
    EXPECT_EQ(TLReadIntegral(read_, &map_, "UserValue", &v), S_OK);
    // The offset brings the start to 0xFFFFFFFFFFFFFFFC, again the last place where four bytes
    // fit. The offset 0x1000000000 used below makes the sum exactly 2^64, which would wrap to
    // address 0.
    EXPECT_EQ(WriteIntegral<uint32_t>(write_, node("FlashZoneAddress"), 1, 0xFFFFFFFFCull), S_OK);
    // Taken after the two accepted calls, so that any later increase can come only from a call
    // that should have been refused.
    const size_t fine = port_.transfers();
    // One that reaches past it, by its own address and length, by an offset,
    // or by addresses that add up past it, is refused before the port.
    const std::function<HRESULT()> calls[] = {
        [&] { return TLReadIntegral(read_, &map_, "UserPulseHigh", &v); },
        [&] { return WriteIntegral<uint32_t>(write_, node("UserPulseHigh"), 1); },
        [&] { return WriteIntegral<int32_t>(write_, node("FlashZoneAddress"), -1, 0x1000000000ull); },
        [&] { return TLReadIntegral(read_, &map_, "FlashZoneAddress", &v, 0x1000000000ull); },
        [&] { return TLReadIntegral(read_, &map_, "CounterValue", &v); },
        [&] { return TLWriteIntegral<uint32_t>(write_, &map_, "CounterValue", 1); },
        [&] { return TLReadData(read_, &map_, "UserValue", block, 8); },
        [&] { return TLWriteData(write_, &map_, "UserValue", block, 8); },
        [&] { return TLReadData(read_, &map_, "UserValue", block, 4, 1); },
    };
    for (size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(calls[i](), E_INVALIDARG) << i;
    // The return code alone would not show that nothing was sent; an unchanged count of transfers
    // does.
    EXPECT_EQ(port_.transfers(), fine);
}

TEST_F(TLRegisterTest, TransfersOfAnotherLengthAreNotTrusted)
{
    // LowNoise gives no Length and gets the default of four bytes, so the reported 2 is too short
    // and 6 too long. Integer reads and the writers demand the exact count and refuse both.
    port_.pokeLe32(0x164, 0x11223344);
    for (size_t reported : {size_t{2}, size_t{6}}) {
        port_.reportLength(reported);
        // A recognisable start value shows that a refused read leaves the caller's variable alone,
        // rather than storing a value built from part of the bytes.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(TLReadIntegral(read_, &map_, "LowNoise", &out), kHrMoreData);
        EXPECT_EQ(out, 0xDEADBEEFu) << "output untouched";
        EXPECT_EQ(TLWriteIntegral<uint32_t>(write_, &map_, "LowNoise", 1), kHrMoreData);
        EXPECT_EQ(TLWriteData(write_, &map_, "LowNoise", "abcd", 4), kHrMoreData);
        EXPECT_EQ(TLWriteString(write_, &map_, "x"), kHrMoreData);
    }
    uint8_t block[4];
    // Block and text reads accept fewer bytes than asked for, as later tests show, so only a
    // larger count is an error here: 6 against a request for 4, and 17 against the 16-byte text
    // register.
    port_.reportLength(6);
    EXPECT_EQ(TLReadData(read_, &map_, "LowNoise", block, 4), kHrMoreData);
    std::string text = "stale";
    port_.reportLength(17);
    EXPECT_EQ(TLReadString(read_, &map_, "DeviceModelName", &text), kHrMoreData);
    // Unlike the integer read, which keeps the old number, a failed text read empties the string,
    // so a caller cannot mistake an earlier text for a fresh one.
    EXPECT_EQ(text, "");
}

TEST_F(TLRegisterTest, PortFailuresPassThroughExceptForTheUserName)
{
    // This code differs from the ones the register functions are seen to choose themselves, so
    // getting it back proves that the port's own result was handed on.
    const HRESULT failure = HRESULT_FROM_WIN32(31);
    port_.failWith(failure);
    uint32_t out = 5;
    EXPECT_EQ(TLReadIntegral(read_, &map_, "LowNoise", &out), failure);
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(TLWriteCommand(write_, &map_, "SoftwareTrigger"), failure);
    uint8_t block[8];
    EXPECT_EQ(TLReadData(read_, &map_, "OemID", block, 8), failure);
    EXPECT_EQ(TLWriteData(write_, &map_, "OemID", block, 8), failure);
    std::string text = "stale";
    EXPECT_EQ(TLReadString(read_, &map_, "DeviceModelName", &text), failure);
    EXPECT_EQ(text, "");
    // The user name writer replaces a port failure by E_INVALIDARG, so its caller cannot tell a
    // failing port from a text that is too long. A wrong transfer length is still reported as
    // kHrMoreData, as the previous test checks.
    EXPECT_EQ(TLWriteString(write_, &map_, "cam"), E_INVALIDARG);
}

TEST_F(TLRegisterTest, ByNameWritersCheckKindAndEntry)
{
    // How the bytes come about: the command sends its 0xA as four big-endian bytes. For TECEnable,
    // 0x100 has a low byte of 0 and selects the off value 2, while 0x101 selects the on value 5.
    // LowNoise is written as an Integer in the document but is a switch in the feature table, so
    // TLWriteBool takes it with the defaults 1 and 0. Mono16 is 0x01100007, little-endian 07 00 10
    // 01. Entry names are case-sensitive, so "mono16" is refused.
    struct Case {
        std::function<HRESULT()> call;
        HRESULT result;
        Bytes sent;   // empty: nothing reaches the port
        uint64_t address;
    } cases[] = {
        {[&] { return TLWriteCommand(write_, &map_, "SoftwareTrigger"); }, S_OK, {0, 0, 0, 0xA}, 0x180},
        {[&] { return TLWriteCommand(write_, &map_, "Width"); }, E_INVALIDARG, {}, 0},
        // Only the low byte of a switch value counts.
        {[&] { return TLWriteBool(write_, &map_, "TECEnable", 0x100); }, S_OK, {2}, 0x160},
        {[&] { return TLWriteBool(write_, &map_, "TECEnable", 0x101); }, S_OK, {5}, 0x160},
        {[&] { return TLWriteBool(write_, &map_, "LowNoise", 0x101); }, S_OK, {1, 0, 0, 0}, 0x164},
        {[&] { return TLWriteBool(write_, &map_, "PixelFormat", 1); }, S_OK, {1, 0, 0, 0}, 0x170},
        {[&] { return TLWriteBool(write_, &map_, "SoftwareTrigger", 1); }, E_INVALIDARG, {}, 0},
        {[&] { return TLWriteEnum(write_, &map_, "PixelFormat", "Mono16"); }, S_OK, {7, 0, 0x10, 1}, 0x170},
        {[&] { return TLWriteEnum(write_, &map_, "PixelFormat", "mono16"); }, E_INVALIDARG, {}, 0},
        {[&] { return TLWriteEnum(write_, &map_, "Width", "Mono16"); }, E_INVALIDARG, {}, 0},
        {[&] { return TLWriteIntegral<uint16_t>(write_, &map_, "Width", 0xBEEF); }, S_OK, {0xBE, 0xEF}, 0x100},
        // A text register is no integer register.
        {[&] { return TLWriteIntegral<uint32_t>(write_, &map_, "DeviceModelName", 1); }, E_INVALIDARG, {}, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const size_t before = port_.writes().size();
        EXPECT_EQ(c.call(), c.result) << "case " << i;
        // A refused call must leave the list of writes as it was; its address field is then
        // unused.
        if (c.sent.empty()) {
            EXPECT_EQ(port_.writes().size(), before) << "case " << i;
        } else {
            ASSERT_EQ(port_.writes().size(), before + 1) << "case " << i;
            EXPECT_EQ(port_.writes().back().bytes, c.sent) << "case " << i;
            EXPECT_EQ(port_.writes().back().address, c.address) << "case " << i;
        }
    }
}

TEST_F(TLRegisterTest, TextsAreCutAtTheFirstZeroAndBoundedByTheRegister)
{
    // The Z after the two zeros must not show up: the text ends at the first zero even though the
    // transfer covers the whole register.
    port_.poke(0x300, {'A', 'B', 0, 0, 'Z'});
    std::string text;
    EXPECT_EQ(TLReadString(read_, &map_, "DeviceModelName", &text), S_OK);
    EXPECT_EQ(text, "AB");
    // Nineteen characters are placed at a 16-byte register, so there is no zero within it. The
    // read asks for 16 bytes and must end the text by the count, giving A to P.
    port_.pokeText(0x300, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(TLReadString(read_, &map_, "DeviceModelName", &text), S_OK);
    EXPECT_EQ(text, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(port_.reads().back().length, 16u);
    // A short answer is accepted for texts, and only the bytes reported count: three of them give
    // "ABC".
    port_.reportLength(3);
    EXPECT_EQ(TLReadString(read_, &map_, "DeviceModelName", &text), S_OK);
    EXPECT_EQ(text, "ABC");
    // Clears the override, so the writes below, which demand an exact length, see the port's real
    // counts again.
    port_.reportLength(std::nullopt);

    // Sixteen characters fill the register completely and need no terminating zero. A seventeenth
    // is refused before the port is reached, not cut off.
    EXPECT_EQ(TLWriteString(write_, &map_, "0123456789abcdef"), S_OK);
    EXPECT_EQ(port_.writes().back().bytes, Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c',
                                                  'd', 'e', 'f'}));
    const size_t writes = port_.writes().size();
    EXPECT_EQ(TLWriteString(write_, &map_, "0123456789abcdefg"), E_INVALIDARG);
    EXPECT_EQ(port_.writes().size(), writes);
    // A null text clears the name: all sixteen bytes are sent as zeros, so no part of a longer
    // earlier name remains.
    EXPECT_EQ(TLWriteString(write_, &map_, nullptr), S_OK);
    EXPECT_EQ(port_.writes().back().bytes, Bytes(16, 0));
    EXPECT_EQ(port_.writes().back().address, 0x200u);
}

TEST_F(TLRegisterTest, RawBlocksAnswerTheirCount)
{
    port_.poke(0x128, {9, 8, 7});
    uint8_t block[3] = {};
    // On success the block read returns the number of bytes in the HRESULT, here 3, so callers
    // must not compare with S_OK. Offset 8 gives 0x120 + 8 = 0x128, just past the eight bytes of
    // OemID: raw blocks are not held to the register's own length.
    EXPECT_EQ(TLReadData(read_, &map_, "OemID", block, 3, 8), 3);
    EXPECT_EQ(port_.reads().back().address, 0x128u);
    EXPECT_EQ(block[0], 9);
    port_.reportLength(2);
    // A shorter transfer is no error for a block; the smaller count tells the caller how much of
    // the buffer was filled.
    EXPECT_EQ(TLReadData(read_, &map_, "OemID", block, 3), 2);
    port_.reportLength(std::nullopt);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // The block write answers S_OK and not a count. It sends all five bytes to 0x102 although
    // Width is two bytes long, so the caller is responsible for the range.
    EXPECT_EQ(TLWriteData(write_, &map_, "Width", data, 5, 2), S_OK);
    EXPECT_EQ(port_.writes().back().address, 0x102u);
    EXPECT_EQ(port_.writes().back().bytes.size(), 5u);
}

TEST_F(TLRegisterTest, MissingMapsFeaturesAndRegisters)
{
    uint32_t u32 = 0;
    uint8_t block[4];
    std::string text;
    // Every by-name call goes through the same checks, so that all of them give the same answers.
    // A new by-name function belongs in this list; TLWriteString takes no feature name and is
    // tested apart below.
    const std::function<HRESULT(const TLXml*, const char*)> calls[] = {
        [&](const TLXml* m, const char* n) { return TLReadIntegral(read_, m, n, &u32); },
        [&](const TLXml* m, const char* n) { return TLReadIntegral(read_, m, n, &u32, 4); },
        [&](const TLXml* m, const char* n) { return TLWriteIntegral<uint32_t>(write_, m, n, 1); },
        [&](const TLXml* m, const char* n) { return TLWriteCommand(write_, m, n); },
        [&](const TLXml* m, const char* n) { return TLWriteBool(write_, m, n, 1); },
        [&](const TLXml* m, const char* n) { return TLWriteEnum(write_, m, n, "A"); },
        [&](const TLXml* m, const char* n) { return TLReadData(read_, m, n, block, 4); },
        [&](const TLXml* m, const char* n) { return TLWriteData(write_, m, n, block, 4); },
        [&](const TLXml* m, const char* n) { return TLReadString(read_, m, n, &text); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        capture_.clear();
        // "Width" would be found in a real map, so only the null map can cause this result. That
        // case is also silent, whereas a feature without a register is logged.
        EXPECT_EQ(calls[i](nullptr, "Width"), E_UNEXPECTED) << i;
        EXPECT_TRUE(capture_.lines().empty()) << i;
        // Gain is a known feature that this document does not define, and NotAFeature is in
        // neither. Callers get the same E_NOTIMPL for both.
        EXPECT_EQ(calls[i](&map_, "Gain"), E_NOTIMPL) << i;
        EXPECT_EQ(calls[i](&map_, "NotAFeature"), E_NOTIMPL) << i;
        // "Heat" takes its value from a formula: no transfer at address 0.
        capture_.clear();
        EXPECT_EQ(calls[i](&map_, "Heat"), E_NOTIMPL) << i;
        // The capture was cleared just before the call, so the single line must come from Heat.
        // The ASSERT guards the access to lines()[0].
        ASSERT_EQ(capture_.lines().size(), 1u) << i;
        EXPECT_NE(capture_.lines()[0].find(": Heat, no register"), std::string::npos) << capture_.lines()[0];
    }
    EXPECT_EQ(TLWriteString(write_, nullptr, "x"), E_UNEXPECTED);
    EXPECT_EQ(WriteIntegral<uint32_t>(write_, node("Heat"), 1), E_NOTIMPL);
    // Covers the entire test up to here: none of the refused calls may have touched the port.
    EXPECT_EQ(port_.transfers(), 0u);

    // A valid but empty document: the map exists, so the answer is E_NOTIMPL for the absent
    // DeviceUserID and not E_UNEXPECTED.
    const TLXml noUser(test::xmlDoc(""), TLCamFeatures());
    EXPECT_EQ(TLWriteString(write_, &noUser, "x"), E_NOTIMPL);
}

TEST_F(TLRegisterTest, FloatAndTextRegistersAreNoIntegers)
{
    uint32_t out = 3;
    // The kind is checked before the port is used, so out keeps its 3 and no transfer is counted.
    // Compare the enumeration and command registers above, which do read as numbers.
    EXPECT_EQ(TLReadIntegral(read_, &map_, "PhysicalPixelWidth", &out), E_INVALIDARG);
    EXPECT_EQ(TLReadIntegral(read_, &map_, "DeviceUserID", &out), E_INVALIDARG);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(port_.transfers(), 0u);
}

}  // namespace
}  // namespace pharnox
