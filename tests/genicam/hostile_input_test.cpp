// Documents built to hurt: deep nesting, huge element counts, entity
// expansion, absurd lengths. Each is refused or read within bounds.
#include <gtest/gtest.h>

#include "genicam/tl_cam_xml.h"
#include "genicam/tl_register.h"
#include "genicam/tl_xml.h"
#include "tests/genicam/fake_port.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

// Builds oversized, deeply nested and entity-laden register descriptions as strings and checks how
// the XML readers take them. TLXml or TLCamXml parses each document; a test then looks at the
// status, at which nodes survived and, where a FakePort stands behind the reader, at what was read
// from it. Two outcomes are kept apart: breaking a document-wide cap makes status() E_FAIL, while
// a bad length or address costs only its own node and leaves the status S_OK.
std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The walk and the searches never recurse: a definition at the bottom of
// a deep nest is found, and its pValue target in another deep nest too.
TEST(HostileXml, DeepNestingIsWalkedWithoutRecursion)
{
    // The two nests are siblings, so the document is about 200000 levels deep but holds over
    // 400000 elements. A walk with one stack frame per level would risk overflowing the stack, and
    // kMaxXmlElements has to stay above that total for the S_OK below.
    constexpr size_t kDepth = 200000;
    const std::string xml = test::xmlDoc(
        repeat("<Group>", kDepth) + R"(<Integer Name="Width"><pValue>WidthReg</pValue></Integer>)" +
        repeat("</Group>", kDepth) + repeat("<Category>", kDepth) +
        R"(<IntReg Name="WidthReg"><Address>0x44</Address><Length>2</Length></IntReg>)" +
        repeat("</Category>", kDepth));
    const TLXml map(xml, TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    ASSERT_TRUE(map.hasNode("Width"));
    // Width has no address or length of its own. 0x44 and 2 come from WidthReg, so the pValue link
    // was followed out of the first nest into the second.
    EXPECT_EQ(map.findNode("Width")->address, 0x44u);
    EXPECT_EQ(map.findNode("Width")->length, 2u);
}

TEST(HostileXml, ElementCountAndSizeAreCappedBeforeAnyTreeIsBuilt)
{
    const std::string definition = R"(<IntReg Name="Width"><Address>1</Address></IntReg>)";
    // The root, one definition of two elements, and fillers up to the cap.
    const TLXml full(test::xmlDoc(definition + repeat("<a/>", kMaxXmlElements - 3)), TLCamFeatures());
    // 1 root + 2 for the definition + (kMaxXmlElements - 3) fillers is exactly the cap, which is
    // still accepted. One more filler, in the next document, is refused, so the limit is
    // inclusive.
    EXPECT_EQ(full.status(), S_OK);
    EXPECT_TRUE(full.hasNode("Width"));
    EXPECT_EQ(TLXml(test::xmlDoc(definition + repeat("<a/>", kMaxXmlElements - 2)), TLCamFeatures()).status(),
              E_FAIL);

    // The same excess in two shapes: two million siblings, then one million levels of nesting.
    // Both must end in E_FAIL, the deep one without exhausting the stack.
    EXPECT_EQ(TLXml(test::xmlDoc(repeat("<a/>", 2000000)), TLCamFeatures()).status(), E_FAIL);
    EXPECT_EQ(TLXml(test::xmlDoc(repeat("<a>", 1000000) + repeat("</a>", 1000000)), TLCamFeatures()).status(),
              E_FAIL);

    std::string large = test::xmlDoc(definition);
    const size_t end = large.rfind("</RegisterDescription>");
    // Pads with spaces before the closing root tag to one byte over the cap. White space adds no
    // elements, so only the byte limit can refuse this document. The subtraction is unsigned and
    // relies on the unpadded text being shorter than the cap.
    large.insert(end, kMaxXmlBytes + 1 - large.size(), ' ');
    ASSERT_EQ(large.size(), kMaxXmlBytes + 1);
    EXPECT_EQ(TLXml(large, TLCamFeatures()).status(), E_FAIL);
    // Taking one space out brings the text to exactly kMaxXmlBytes, which must still parse.
    large.erase(end, 1);
    EXPECT_EQ(TLXml(large, TLCamFeatures()).status(), S_OK);
}

// No DOCTYPE processing: entities are neither expanded nor fetched.
TEST(HostileXml, EntitiesAreNotExpanded)
{
    std::string dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE RegisterDescription [\n"
                      "  <!ENTITY lol \"lol\">\n"
                      "  <!ENTITY size \"16\">\n"
                      "  <!ENTITY xxe SYSTEM \"file:///etc/hostname\">\n";
    // Each entity holds ten references to the one before: lol1 is ten times "lol", lol2 a hundred
    // times, so lol9 would expand to 10^9 copies, about 3 GB of text.
    for (int i = 1; i <= 9; ++i) {
        dtd += "  <!ENTITY lol" + std::to_string(i) + " \"";
        // The first round has to refer to the plain "lol", which carries no number; later rounds
        // refer to lol1 to lol8.
        for (int j = 0; j < 10; ++j)
            dtd += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        dtd += "\">\n";
    }
    dtd += "]>\n";
    const std::string xml = dtd + R"(<RegisterDescription>
        <StringReg Name="DeviceModelName"><Address>0x10</Address><Length>&size;</Length></StringReg>
        <StringReg Name="DeviceID"><Address>0x20</Address><Length>8</Length><Comment>&lol9;</Comment></StringReg>
        <IntReg Name="Width"><Address>&xxe;</Address></IntReg>
        <IntReg Name="Height"><Address>0x30</Address><Length>&#52;</Length></IntReg>
        </RegisterDescription>)";
    const TLXml map(xml, TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    // "&size;" stays text: no length, so the text register is dropped.
    EXPECT_FALSE(map.hasNode("DeviceModelName"));
    // The reference sits in Comment, while Address and Length are plain numbers, so the unexpanded
    // text there does not cost the node.
    EXPECT_TRUE(map.hasNode("DeviceID"));
    // The address is the only thing Width defines, and "&xxe;" left as text is no number, so the
    // node goes.
    EXPECT_FALSE(map.hasNode("Width"));
    // Character references are plain XML and still read.
    ASSERT_TRUE(map.hasNode("Height"));
    // Character 52 is the digit 4, so the Length text reads "4".
    EXPECT_EQ(map.findNode("Height")->length, 4u);
}

TEST(HostileXml, LengthsThatWouldAllocateWithoutBound)
{
    // 4096 and 4097 sit on either side of the longest text register accepted. 4294967296 and
    // 0x100000000 are both 2^32 and would become 0 if cut to 32 bits, so they must be judged at
    // full width. 0xFFFFFFFF fits 32 bits and is refused for its size.
    const TLXml map(test::xmlDoc(R"(
        <StringReg Name="DeviceModelName"><Address>0x10</Address><Length>0xFFFFFFFF</Length></StringReg>
        <StringReg Name="DeviceID"><Address>0x20</Address><Length>4294967296</Length></StringReg>
        <StringReg Name="DeviceUserID"><Address>0x30</Address><Length>4097</Length></StringReg>
        <StringReg Name="ProductionDate"><Address>0x40</Address><Length>4096</Length></StringReg>
        <IntReg Name="Width"><Address>0x50</Address><Length>0x100000000</Length></IntReg>)"),
                    TLCamFeatures());
    ASSERT_EQ(map.status(), S_OK);
    EXPECT_FALSE(map.hasNode("DeviceModelName"));
    EXPECT_FALSE(map.hasNode("DeviceID"));
    EXPECT_FALSE(map.hasNode("DeviceUserID"));
    EXPECT_FALSE(map.hasNode("Width"));
    ASSERT_TRUE(map.hasNode("ProductionDate"));

    test::FakePort port;
    std::string text;
    EXPECT_EQ(TLReadString(port.reader(), &map, "ProductionDate", &text), S_OK);
    // The longest accepted register is asked for at its full length, which is also the largest
    // read this document can cause.
    EXPECT_EQ(port.reads().back().length, 4096u);
}

// A camera description with every list as long as it likes.
TEST(HostileXml, CameraDescriptionWithOversizedLists)
{
    std::string entries;
    // Yields BayerRG0Packed to BayerRG4999Packed with the values 0 to 4999. The same list serves
    // as formats, binnings and binning modes.
    for (int i = 0; i < 5000; ++i)
        entries += "<EnumEntry Name=\"BayerRG" + std::to_string(i) + "Packed\"><Value>" + std::to_string(i) +
                   "</Value></EnumEntry>";
    const std::string xml = test::xmlDoc(
        R"(<StringReg Name="ClsName"><Address>0</Address><Length>8</Length></StringReg>
           <StringReg Name="DeviceModelName"><Address>0</Address><Length>4096</Length></StringReg>
           <IntReg Name="SensorWidth"><Address>0x2000</Address></IntReg>
           <IntReg Name="SensorHeight"><Address>0x2000</Address></IntReg>
           <Enumeration Name="SensorType"><Address>0</Address><Value>4294967295</Value>
             <EnumEntry Name="GlobalShutterCMOS"><Value>0</Value></EnumEntry></Enumeration>
           <Enumeration Name="PixelFormat"><Address>0</Address>)" +
        entries + "</Enumeration><Enumeration Name=\"Binning\"><Address>0</Address>" + entries +
        "</Enumeration><Enumeration Name=\"BinningMode\"><Address>0</Address>" + entries + "</Enumeration>");
    test::FakePort port;
    // The text registers and several enumerations share address 0. Filled with 'M' and no zero
    // byte, the 4096-byte model name has no terminator to stop at.
    port.poke(0, std::vector<uint8_t>(4096, 'M'));
    port.pokeLe32(0x2000, 0xFFFFFFFF);
    const TLCamXml cam(xml, port.reader());
    ASSERT_EQ(cam.status(), S_OK);
    EXPECT_EQ(cam.identity().model.size(), 4096u);
    // The only entry, GlobalShutterCMOS, has the value 0. Neither the 4294967295 given nor the
    // 0x4D4D4D4D held at address 0 matches it, so the global shutter flag stays clear while the
    // CMOS flag is set.
    EXPECT_EQ(cam.model().flags & (PHARNOX_FLAG_CMOS | PHARNOX_FLAG_GLOBAL_SHUTTER), PHARNOX_FLAG_CMOS);
    // Of the 5000 names just two become formats, so the list does not grow with the document.
    EXPECT_EQ(cam.formats(), (std::vector<uint8_t>{19, 12}));
    EXPECT_EQ(cam.binningNames().size(), TLCamXml::kMaxBinningNames);
    EXPECT_EQ(cam.binningModeNames().size(), TLCamXml::kMaxBinningNames);
    // identity() keeps the full 4096 characters, but the name in the model record is cut to 127 at
    // most.
    EXPECT_LE(cam.model().name.size(), 127u);
}

}  // namespace
}  // namespace pharnox
