// The node map: which elements become nodes, how their registers and
// constants are read, and what is dropped.
#include "genicam/tl_xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>

#include "genicam/tl_features.h"
#include "genicam/xml_number.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

using test::describe;
using test::xmlDoc;

// The parser logs while a TLXml is being constructed. The tests therefore build their maps inside
// the test body, after SetUp has switched logging on; a map held as a fixture member would be
// parsed too early for its messages to be captured.
class TLXmlTest : public ::testing::Test {
protected:
    void SetUp() override { LogFlags.store(kLogDebug); }
    void TearDown() override { LogFlags.store(0); }

    // Searches for a part of a line, so callers need not know what else the logger puts around the
    // message. Lines stay until capture_.clear(), so a test that loops over cases has to clear
    // between them.
    bool logged(const std::string& text) const
    {
        for (const std::string& line : capture_.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    plat::DebugOutputCapture capture_;
};

TEST(TLFeatureTables, SizesKindsAndOrder)
{
    EXPECT_EQ(TLCamFeatures().size(), 160u);
    EXPECT_EQ(TLDevFeatures().size(), 4u);
    EXPECT_EQ(TLClDevFeatures().size(), 7u);
    EXPECT_EQ(TLIfFeatures().size(), 4u);

    // The index is the numeric value of TLNodeKind, so a kind above 6 would need a larger array.
    // The six counts below add up to the table's 160 entries, which leaves nothing for slot 0.
    size_t byKind[7] = {};
    for (const TLFeature& f : TLCamFeatures().features())
        ++byKind[static_cast<int>(f.kind)];
    EXPECT_EQ(byKind[1], 7u);    // String
    EXPECT_EQ(byKind[3], 2u);    // Float
    EXPECT_EQ(byKind[4], 9u);    // Command
    EXPECT_EQ(byKind[5], 31u);   // Enumeration
    EXPECT_EQ(byKind[6], 17u);   // Boolean
    EXPECT_EQ(byKind[2], 94u);   // Integer

    // Strictly ascending order rules out duplicates as well, since two equal neighbours fail the
    // comparison. Keep the order when adding a feature, and adjust the counts above.
    const auto features = TLCamFeatures().features();
    for (size_t i = 1; i < features.size(); ++i)
        EXPECT_LT(features[i - 1].name, features[i].name) << "duplicate or unordered";
    EXPECT_EQ(TLCamFeatures().find("AEDamoGain"), TLNodeKind::Integer);
    EXPECT_EQ(TLCamFeatures().find("HZ"), TLNodeKind::Enumeration);
    // Lookup is case-sensitive: Width is a camera feature, "width" is not.
    EXPECT_EQ(TLCamFeatures().find("width"), std::nullopt);
    EXPECT_EQ(TLClDevFeatures().find("CxpCtrlPktPayloadSize"), TLNodeKind::Integer);
    EXPECT_EQ(TLIfFeatures().find("CxpPoCxpAuto"), TLNodeKind::Command);
}

// The manager thread may still be probing a camera while the process exits:
// the tables stay readable after exit() has destroyed the static objects
// made before it, as well as those made after.
TEST(TLFeatureTablesDeathTest, StayReadableWhileTheProcessExits)
{
    // The threadsafe style runs the test program anew for the child process. That way the tables'
    // first use really happens inside the statement below, and not in an earlier test whose state
    // a plain fork would inherit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order of registration, so this one runs last. It ends the
    // process with _Exit, which replaces the status given to std::exit: 7 means the lookup still
    // worked at that point, 8 that it gave a wrong answer.
    EXPECT_EXIT(
        {
            // Registered before the tables' first use: it runs after
            // anything that use leaves to be destroyed at exit.
            std::atexit([] { std::_Exit(TLCamFeatures().find("PixelFormat") == TLNodeKind::Enumeration ? 7 : 8); });
            std::exit(TLCamFeatures().find("AEDamoGain") == TLNodeKind::Integer ? 0 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(XmlNumbers, IntegersIn32And64Bits)
{
    // A leading zero means octal, so "010" is 8. The two widths treat overflow differently: the
    // 32-bit conversion stops at 0xFFFFFFFF, while the 64-bit one reports no value, so a too-large
    // address is never silently replaced by another.
    EXPECT_EQ(xmlUint32("010"), 8u);
    EXPECT_EQ(xmlUint32("0x100000000"), 0xFFFFFFFFu);
    EXPECT_EQ(xmlUint64("0x123456789"), 0x123456789ull);
    EXPECT_EQ(xmlUint64("0xFFFFFFFFFFFFFFFF"), UINT64_MAX);
    EXPECT_EQ(xmlUint64("0x10000000000000000"), std::nullopt);
    EXPECT_EQ(xmlUint64("zz"), std::nullopt);
    // The scan takes the leading digits and ignores the rest, but text without a leading number
    // still gives no value.
    EXPECT_EQ(scanUint32("12Packed"), 12u);
    EXPECT_EQ(scanUint32("Packed"), std::nullopt);
}

// A decimal comma in the application's locale must not change what a
// document says.
TEST(XmlNumbers, FloatsIgnoreTheGlobalLocale)
{
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes ownership of the facet, so Comma needs no delete. global() returns
    // the previous locale, which has to be put back at the end.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
    // xmlFloat allows blanks around the number but nothing else: a comma, a trailing letter or a
    // value beyond the range of float gives no value.
    EXPECT_EQ(xmlFloat(" 0.5 "), 0.5f);
    EXPECT_EQ(xmlFloat("2.5e1"), 25.0f);
    EXPECT_EQ(xmlFloat("0,5"), std::nullopt);
    EXPECT_EQ(xmlFloat("1.5x"), std::nullopt);
    EXPECT_EQ(xmlFloat("1e300"), std::nullopt);
    // The prefix form is the lenient one: it stops at the first character that does not belong to
    // the number, and answers 0.0 when there is no number at all.
    EXPECT_EQ(xmlDoublePrefix("0.25mm"), 0.25);
    EXPECT_EQ(xmlDoublePrefix("mm"), 0.0);
    EXPECT_EQ(xmlDoublePrefix("-3.5"), -3.5);
    // The checks above are EXPECTs, so this line is reached even when one fails. Otherwise the
    // comma would stay in force for later tests in the same process.
    std::locale::global(saved);
}

TEST_F(TLXmlTest, NestedDefinitionsGiveTheSameNodesAsFlatOnes)
{
    // Height depends on HeightReg, which has a place of its own in the list. The nested document
    // puts the two at different depths, so the reference must be resolved over the whole document
    // and not just among siblings.
    const std::string defs[] = {
        R"(<IntReg Name="Width"><Address>0x200</Address><Length>4</Length></IntReg>)",
        R"(<Integer Name="Height"><pValue>HeightReg</pValue><Max>4000</Max></Integer>)",
        R"(<IntReg Name="HeightReg"><Address>0x204</Address><Length>2</Length><Endianess>BigEndian</Endianess></IntReg>)",
        R"(<Command Name="AcquisitionStart"><Address>0x300</Address><CommandValue>1</CommandValue></Command>)",
    };
    const std::string flat = xmlDoc(defs[0] + defs[1] + defs[2] + defs[3]);
    const std::string nested = xmlDoc("<Category Name=\"Root\"><Group Comment=\"g\">" + defs[0] +
                                      "<Category Name=\"Deep\"><Group>" + defs[1] + "</Group></Category></Group>" +
                                      "<Port Name=\"Device\"/>" + defs[2] + "</Category><Group><Group>" + defs[3] +
                                      "</Group></Group>");
    const TLXml a(flat, TLCamFeatures());
    const TLXml b(nested, TLCamFeatures());
    ASSERT_EQ(a.status(), S_OK);
    ASSERT_EQ(b.status(), S_OK);
    // Four definitions give three nodes: HeightReg is only the register behind Height, and its
    // name is not in the feature table.
    EXPECT_EQ(a.nodeCount(), 3u);
    // Compares the full descriptions, because equal counts would not reveal a wrong address or
    // length.
    EXPECT_EQ(describe(a), describe(b));
}

TEST_F(TLXmlTest, ElementKindMustSuitTheTablesKind)
{
    // Width, TECEnable and LowNoise survive. An Integer or an Off/On Enumeration may stand for a
    // switch, but a Float or a Boolean may not stand for an integer feature. An element that has
    // no name, or one that is not in the table, gives no node.
    const TLXml map(xmlDoc(R"(
        <IntReg Name="Width"><Address>0x10</Address></IntReg>
        <Float Name="Height"><Address>0x14</Address></Float>
        <Integer Name="TECEnable"><Address>0x20</Address><Length>1</Length></Integer>
        <Enumeration Name="LowNoise"><Address>0x24</Address>
            <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
        </Enumeration>
        <Boolean Name="ExposureTime"><Address>0x28</Address></Boolean>
        <StringReg Name="NotInTable"><Address>0x30</Address><Length>8</Length></StringReg>
        <IntReg><Address>0x34</Address></IntReg>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    ASSERT_NE(map.findNode("Width"), nullptr);
    EXPECT_EQ(map.findNode("Width")->kind, TLNodeKind::Integer);
    EXPECT_FALSE(map.hasNode("Height"));
    EXPECT_TRUE(logged("parse: type mismatch, Height"));
    EXPECT_FALSE(map.hasNode("ExposureTime"));
    EXPECT_TRUE(logged("parse: type mismatch, ExposureTime"));
    // The node takes its kind from the feature table, not from the element: both the Integer and
    // the Enumeration end up as Boolean, which is what lets TLWriteBool accept them.
    EXPECT_EQ(map.findNode("TECEnable")->kind, TLNodeKind::Boolean);
    EXPECT_EQ(map.findNode("LowNoise")->kind, TLNodeKind::Boolean);
    EXPECT_FALSE(map.hasNode("NotInTable"));
    EXPECT_EQ(map.nodeCount(), 3u);
}

TEST_F(TLXmlTest, LengthsAndEmptyEnumerations)
{
    // In the expected texts k is the kind, a the address, l the length and r whether there is a
    // register; u turns 0 with Sign Signed and e turns 0 with BigEndian. A missing Length means 4
    // for an integer but is an error for a text. Lengths 3 and 16 are refused for number
    // registers, while a Float's length is ignored and shown as 0. An unknown Endianess counts as
    // little-endian. Enumeration entries need both a name and a value.
    struct Case {
        const char* definition;
        const char* expected;   // the node, or null when it is dropped
        const char* log;
    } cases[] = {
        {R"(<Integer Name="Gain"><Address>4</Address></Integer>)", "Gain k2 u1 e1 a0x4 l4 r1", nullptr},
        {R"(<Integer Name="Gain"><Address>4</Address><Length>3</Length></Integer>)", nullptr,
         "checkNode: Gain, bad length"},
        {R"(<Command Name="DeviceReset"><Address>4</Address><Length>16</Length></Command>)", nullptr,
         "checkNode: DeviceReset, bad length"},
        {R"(<Integer Name="Gain"><Address>4</Address><Length>8</Length><Sign>Signed</Sign></Integer>)",
         "Gain k2 u0 e1 a0x4 l8 r1", nullptr},
        {R"(<StringReg Name="DeviceID"><Address>4</Address></StringReg>)", nullptr,
         "checkNode: DeviceID, zero length"},
        {R"(<StringReg Name="DeviceID"><Address>4</Address><Length>64</Length><Endianess>LittleEndian</Endianess></StringReg>)",
         "DeviceID k1 u0 e0 a0x4 l64 r1", nullptr},
        {R"(<Enumeration Name="Binning"><Address>4</Address><EnumEntry Name="1x1"/><EnumEntry><Value>1</Value></EnumEntry></Enumeration>)",
         nullptr, "checkNode: Binning, enum empty"},
        {R"(<Float Name="PhysicalPixelWidth"><Address>4</Address><Length>3</Length><Value>2.4</Value></Float>)",
         "PhysicalPixelWidth k3 u0 e0 a0x4 l0 r1", nullptr},
        {R"(<Integer Name="Gain"><Address>4</Address><Endianess>Middle</Endianess></Integer>)",
         "Gain k2 u1 e1 a0x4 l4 r1", nullptr},
    };
    for (const Case& c : cases) {
        // Without this, a message left by an earlier case could satisfy the check for the current
        // one.
        capture_.clear();
        const TLXml map(xmlDoc(c.definition), TLCamFeatures());
        ASSERT_EQ(map.status(), S_OK);
        if (c.expected) {
            ASSERT_EQ(map.nodeCount(), 1u) << c.definition;
            // rfind with position 0 tests for a prefix. The description goes on with limits and
            // values, which are not the subject here.
            EXPECT_EQ(describe(map.nodes().begin()->second).rfind(c.expected, 0), 0u)
                << describe(map.nodes().begin()->second);
        } else {
            EXPECT_EQ(map.nodeCount(), 0u) << c.definition;
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
}

TEST_F(TLXmlTest, FirstDefinitionWinsAndDroppedOnesDoNotCount)
{
    const TLXml map(xmlDoc(R"(
        <Integer Name="Gain"><Address>4</Address><Length>3</Length></Integer>
        <Integer Name="Gain"><Address>8</Address></Integer>
        <Integer Name="Gain"><Address>12</Address></Integer>)"),
                    TLCamFeatures());
    // The first Gain is dropped for its length of 3 and does not reserve the name, so the second
    // one, at address 8, is the first valid definition. The third, at 12, is ignored and does not
    // overwrite it.
    ASSERT_NE(map.findNode("Gain"), nullptr);
    EXPECT_EQ(map.findNode("Gain")->address, 8u);
}

TEST_F(TLXmlTest, RegistersThroughPValueAndPAddress)
{
    // Each feature takes another way to its address: through a pValue register, a formula, a
    // pAddress constant, several Address elements added up, a reference to nothing, and a pValue
    // cycle. Heat and CDS have an address that does not convert to 64 bits.
    const TLXml map(xmlDoc(R"(
        <Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min></Integer>
        <IntReg Name="WidthReg"><Address>0x100</Address><Length>2</Length><Endianess>BigEndian</Endianess>
            <Sign>Signed</Sign></IntReg>
        <Integer Name="Height"><pValue>HeightCalc</pValue></Integer>
        <IntSwissKnife Name="HeightCalc"><pVariable Name="W">WidthReg</pVariable><Formula>W*2</Formula></IntSwissKnife>
        <IntReg Name="OffsetX"><Address>0x10</Address><pAddress>Base</pAddress></IntReg>
        <Integer Name="Base"><Value>0x1000</Value></Integer>
        <IntReg Name="OffsetY"><Address>0x10</Address><Address>0x20</Address></IntReg>
        <Integer Name="Gain"><Address>0x10</Address><pAddress>Nowhere</pAddress></Integer>
        <Integer Name="Sharpen"><Value>3</Value></Integer>
        <Integer Name="Fan"><pValue>Cycle</pValue></Integer>
        <Integer Name="Cycle"><pValue>Fan</pValue></Integer>
        <Integer Name="Heat"><Address>zz</Address></Integer>
        <Integer Name="CDS"><Address>0x1FFFFFFFFFFFFFFFF</Address></Integer>
        <IntReg Name="Uptime"><Address>0xFFFFFFFFFFFFFFF0</Address><Address>0x20</Address></IntReg>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    // The two elements are merged: min16 comes from the Integer, while the address, length, sign
    // and byte order come from WidthReg, to which pValue leads.
    EXPECT_EQ(describe(*map.findNode("Width")), "Width k2 u0 e0 a0x100 l2 r1 max0 min16 def0 inc0 val0");
    // A formula is not evaluated: the feature keeps what it had, but has no
    // register to move.
    EXPECT_EQ(describe(*map.findNode("Height")), "Height k2 u1 e1 a0x0 l4 r0 max0 min0 def0 inc0 val0");
    // 0x10 from Address plus the constant 0x1000 from Base. Two Address elements add up in the
    // same way: 0x10 + 0x20 = 0x30.
    EXPECT_EQ(map.findNode("OffsetX")->address, 0x1010u);
    EXPECT_TRUE(map.findNode("OffsetX")->hasRegister);
    EXPECT_EQ(map.findNode("OffsetY")->address, 0x30u);
    // One part of the address cannot be resolved, so there is no register at all. Using the
    // remaining 0x10 alone would access some other register.
    EXPECT_FALSE(map.findNode("Gain")->hasRegister);
    // A constant without an address is a valid node: its value can be used, but there is nothing
    // to read or write.
    EXPECT_FALSE(map.findNode("Sharpen")->hasRegister);
    EXPECT_EQ(map.findNode("Sharpen")->integer.value, 3u);
    // A pValue cycle resolves one level and ends.
    EXPECT_FALSE(map.findNode("Fan")->hasRegister);
    // An address that cannot be converted drops the node, unlike an unresolved reference, which
    // keeps the node without a register.
    EXPECT_FALSE(map.hasNode("Heat"));
    EXPECT_FALSE(map.hasNode("CDS"));
    EXPECT_TRUE(logged("checkNode: Heat, bad address"));
    // Addresses that add up past 2^64 are kept, marked: no access wraps.
    EXPECT_TRUE(map.findNode("Uptime")->addressWraps);
    EXPECT_FALSE(map.findNode("OffsetY")->addressWraps);
}

TEST_F(TLXmlTest, SelectorsAreEvaluatedOnlyWhenConstant)
{
    // Only Two, Three and Step are plain constants. TriggerSelector takes its value from a
    // register, and Line from a formula, so neither can be known while parsing.
    const TLXml map(xmlDoc(R"(
        <Enumeration Name="TriggerSelector">
            <EnumEntry Name="FrameStart"><Value>0</Value></EnumEntry>
            <EnumEntry Name="AcquisitionStart"><Value>1</Value></EnumEntry>
            <pValue>TriggerSelectorReg</pValue></Enumeration>
        <IntReg Name="TriggerSelectorReg"><Address>0x310</Address><Length>4</Length></IntReg>
        <Enumeration Name="TriggerMode">
            <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
            <pValue>TriggerModeReg</pValue></Enumeration>
        <IntReg Name="TriggerModeReg"><Address>0x300</Address><pIndex Offset="0x20">TriggerSelector</pIndex>
            <Length>4</Length></IntReg>
        <IntReg Name="TriggerDelay"><Address>0x400</Address><pIndex Offset="8">Two</pIndex></IntReg>
        <Integer Name="Two"><Value>2</Value></Integer>
        <IntReg Name="BurstCounter"><Address>0x500</Address><Length>2</Length><pIndex>Three</pIndex></IntReg>
        <Integer Name="Three"><Value>3</Value></Integer>
        <IntReg Name="CounterValue"><Address>0x600</Address><pIndex pOffset="Step">Three</pIndex></IntReg>
        <Integer Name="Step"><Value>0x10</Value></Integer>
        <IntReg Name="DebouncerTime"><Address>0x700</Address><pIndex Offset="4">Line</pIndex></IntReg>
        <IntSwissKnife Name="Line"><Formula>1</Formula></IntSwissKnife>
        <IntReg Name="StrobeDuration"><Address>0x800</Address><pIndex pOffset="TriggerSelectorReg">Two</pIndex></IntReg>
        <IntReg Name="UserValue"><Address>0xFFFFFFFFFFFFFF00</Address><pIndex Offset="0x100">Two</pIndex></IntReg>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    // The selector's value lives in a register: which register the feature
    // is cannot be named, so it has none.
    EXPECT_FALSE(map.findNode("TriggerMode")->hasRegister);
    // A constant index (and step): index x step past the address; without a
    // step the registers lie back to back.
    struct Case {
        const char* name;
        uint64_t address;
        bool hasRegister;
    };
    // The sums: 0x400 + 2 * 8 = 0x410; 0x500 + 3 * 2 = 0x506, where the length 2 serves as the
    // step; 0x600 + 3 * 0x10 = 0x630. In the last two cases the address stays at its base, so it
    // must not be used without checking hasRegister.
    const Case cases[] = {
        {"TriggerDelay", 0x410, true},
        {"BurstCounter", 0x506, true},
        {"CounterValue", 0x630, true},
        {"DebouncerTime", 0x700, false},    // a formula's index
        {"StrobeDuration", 0x800, false},   // a step read from a register
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map.findNode(c.name)->address, c.address);
        EXPECT_EQ(map.findNode(c.name)->hasRegister, c.hasRegister);
        EXPECT_FALSE(map.findNode(c.name)->addressWraps);
    }
    // 0xFFFFFFFFFFFFFF00 + 2 * 0x100 goes 0x100 past 2^64: the index part is checked for overflow
    // just like added addresses.
    EXPECT_TRUE(map.findNode("UserValue")->addressWraps);
}

TEST_F(TLXmlTest, RegistersOnAnotherPortThanTheDevicesHaveNone)
{
    // ChunkPort and EventPort carry a ChunkID and an EventID, which set them apart from the
    // device's port. Their registers must not be accessed as device memory, even though Height has
    // the same address, 0x10, as Width.
    const TLXml map(xmlDoc(R"(
        <Port Name="Device"/>
        <Port Name="ChunkPort"><ChunkID>4711</ChunkID></Port>
        <Port Name="EventPort"><EventID>9000</EventID></Port>
        <IntReg Name="Width"><Address>0x10</Address><pPort>Device</pPort></IntReg>
        <IntReg Name="Height"><Address>0x10</Address><pPort>ChunkPort</pPort></IntReg>
        <Integer Name="OffsetX"><pValue>OffsetXReg</pValue></Integer>
        <IntReg Name="OffsetXReg"><Address>0x20</Address><pPort>EventPort</pPort></IntReg>
        <IntReg Name="OffsetY"><Address>0x30</Address></IntReg>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    EXPECT_TRUE(map.findNode("Width")->hasRegister);
    EXPECT_FALSE(map.findNode("Height")->hasRegister);
    // The port of the register at the end of the pValue counts; the Integer itself names none.
    EXPECT_FALSE(map.findNode("OffsetX")->hasRegister);
    // Without a pPort, a register is taken to be on the device.
    EXPECT_TRUE(map.findNode("OffsetY")->hasRegister);

    // A document whose one port for device registers goes by another name.
    const TLXml other(xmlDoc(R"(
        <Port Name="ImageChunks"><ChunkID>1</ChunkID></Port>
        <Port Name="Camera"/>
        <IntReg Name="Width"><Address>0x10</Address><pPort>Camera</pPort></IntReg>
        <IntReg Name="Height"><Address>0x10</Address><pPort>ImageChunks</pPort></IntReg>)"),
                      TLCamFeatures());
    // The port need not be called "Device": Camera is accepted, while the one with a ChunkID is
    // still refused.
    EXPECT_TRUE(other.findNode("Width")->hasRegister);
    EXPECT_FALSE(other.findNode("Height")->hasRegister);
}

TEST_F(TLXmlTest, ConstantsAndDefElements)
{
    // An element named after a feature with "Def" appended supplies that feature's default. The
    // limits and values are written in awkward forms on purpose: octal, hexadecimal, negative,
    // with a unit, out of range and with a decimal comma.
    const TLXml map(xmlDoc(R"(
        <Integer Name="ExposureTime"><Address>0x40</Address><Min>010</Min><Max>0x10</Max><Inc>2</Inc>
            <Value>-1</Value></Integer>
        <Integer Name="ExposureTimeDef"><Value>7</Value></Integer>
        <Integer Name="Gain"><Address>0x44</Address></Integer>
        <Enumeration Name="PixelFormat"><Address>0x48</Address>
            <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
            <EnumEntry Name="Broken"/>
            <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry></Enumeration>
        <Enumeration Name="Binning"><Address>0x4C</Address><Value>1</Value>
            <EnumEntry Name="1x1"><Value>1</Value></EnumEntry><EnumEntry Name="2x2"><Value>2</Value></EnumEntry>
        </Enumeration>
        <Integer Name="BinningDef"><Value>2</Value></Integer>
        <Boolean Name="TECEnable"><Address>0x50</Address><OnValue>5</OnValue><OffValue>2</OffValue></Boolean>
        <IntReg Name="TECEnableDef"><Address>0</Address><Value>1</Value></IntReg>
        <Boolean Name="LowNoise"><Address>0x54</Address></Boolean>
        <Command Name="SoftwareTrigger"><Address>0x58</Address><CommandValue>0x0A</CommandValue></Command>
        <Float Name="PhysicalPixelWidth"><Address>0x60</Address><Value>2.4</Value><Min>0.5um</Min>
            <Max>1e300</Max></Float>
        <Float Name="PhysicalPixelWidthDef"><Value>3.75</Value></Float>
        <Float Name="PhysicalPixelHeight"><Value>2,4</Value></Float>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    // The octal 010 becomes min8, 0x10 becomes max16, and -1 is kept as the unsigned 32-bit
    // 4294967295. The default 7 comes from ExposureTimeDef.
    EXPECT_EQ(describe(*map.findNode("ExposureTime")),
              "ExposureTime k2 u1 e1 a0x40 l4 r1 max16 min8 def7 inc2 val4294967295");
    EXPECT_EQ(map.findNode("Gain")->integer.def, 0u);
    // Without a Def element an enumeration's default is its first entry, here Mono8 with
    // 0x01080001 = 17301505. The entry Broken has no value and is left out, without harm to the
    // others.
    EXPECT_EQ(describe(*map.findNode("PixelFormat")),
              "PixelFormat k5 u1 e1 a0x48 l4 r1 val0 def17301505 Mono8=17301505 Mono16=17825799");
    // BinningDef overrides that rule: the default is 2, although the first entry and the current
    // value are both 1.
    EXPECT_EQ(describe(*map.findNode("Binning")), "Binning k5 u1 e1 a0x4c l4 r1 val1 def2 1x1=1 2x2=2");
    // The default of a switch is a plain 1 or 0, not the register value: def1 stands beside on5.
    // An IntReg can supply it as well as an Integer.
    EXPECT_EQ(describe(*map.findNode("TECEnable")), "TECEnable k6 u1 e1 a0x50 l4 r1 on5 off2 def1");
    EXPECT_EQ(describe(*map.findNode("LowNoise")), "LowNoise k6 u1 e1 a0x54 l4 r1 on1 off0 def0");
    EXPECT_EQ(map.findNode("SoftwareTrigger")->commandValue, 10u);
    // Limits are read leniently and values strictly. "0.5um" still gives 0.5 and 1e300 becomes
    // infinity, whereas the Value 2,4 of the other Float below is rejected.
    EXPECT_EQ(describe(*map.findNode("PhysicalPixelWidth")),
              "PhysicalPixelWidth k3 u0 e0 a0x60 l0 r1 maxinf min0.5 def3.75 val2.4");
    // A Float value that does not convert drops its node.
    EXPECT_FALSE(map.hasNode("PhysicalPixelHeight"));
}

TEST_F(TLXmlTest, MatchNodeFindsACounterpart)
{
    const TLXml map(xmlDoc(R"(
        <Enumeration Name="CLPixelFormat"><Address>0</Address><EnumEntry Name="A"><Value>1</Value></EnumEntry></Enumeration>
        <Enumeration Name="CLTapConfiguration"><Address>4</Address><EnumEntry Name="A"><Value>1</Value></EnumEntry></Enumeration>
        <Integer Name="CLPixelWidth"><Address>8</Address></Integer>
        <Integer Name="CxpCtrlPktPayloadSize"><Address>12</Address></Integer>)"),
                    TLClDevFeatures());
    ASSERT_EQ(map.nodeCount(), 4u);
    ASSERT_NE(map.matchNode("PixelFormat"), nullptr);
    // The match looks for the given text inside the node names, so a camera feature's name finds
    // its prefixed counterpart. The result is the name of the node, not the node.
    EXPECT_EQ(*map.matchNode("PixelFormat"), "CLPixelFormat");
    EXPECT_EQ(*map.matchNode("CLPixelWidth"), "CLPixelWidth");
    // Several contain "Pixel": the first in byte-wise order.
    EXPECT_EQ(*map.matchNode("Pixel"), "CLPixelFormat");
    EXPECT_EQ(*map.matchNode("Payload"), "CxpCtrlPktPayloadSize");
    // Null means that no name contains the text, so callers have to check before dereferencing.
    EXPECT_EQ(map.matchNode("Height"), nullptr);
}

TEST_F(TLXmlTest, DocumentsThatAreNotNodeMaps)
{
    // In order: no text, a document cut off in the middle, well-formed XML with another root
    // element, and plain text. All must end in E_FAIL with no nodes, so that a damaged document
    // leaves no partial map.
    const char* texts[] = {
        "",
        "<RegisterDescription><IntReg Name=\"Width\">",
        "<Other><IntReg Name=\"Width\"><Address>1</Address></IntReg></Other>",
        "not xml at all",
    };
    for (const char* text : texts) {
        const TLXml map(text, TLCamFeatures());
        EXPECT_EQ(map.status(), E_FAIL) << text;
        EXPECT_EQ(map.nodeCount(), 0u);
    }
    // The right root with nothing in it is not an error: S_OK with zero nodes means that the
    // document was read and defines no features.
    const TLXml empty(xmlDoc(""), TLCamFeatures());
    EXPECT_EQ(empty.status(), S_OK);
    EXPECT_EQ(empty.nodeCount(), 0u);
}

// Text and CDATA pieces of one element are one text; comments are not.
TEST_F(TLXmlTest, ElementTextJoinsTextAndCdata)
{
    // The address is split into "0x", "12" in CDATA and "34" after a comment, and must join to
    // 0x1234. A parser that took only the first piece would see "0x" and find no valid address.
    const TLXml map(xmlDoc(R"(<IntReg Name="Width"><Address>0x<![CDATA[12]]><!-- c -->34</Address>
        <Length><![CDATA[2]]></Length></IntReg>)"),
                    TLCamFeatures());
    ASSERT_TRUE(map.hasNode("Width"));
    EXPECT_EQ(map.findNode("Width")->address, 0x1234u);
    // Here the text consists of CDATA alone. If it were missed, the length would not be the 2
    // given here.
    EXPECT_EQ(map.findNode("Width")->length, 2u);
}

}  // namespace
}  // namespace pharnox
