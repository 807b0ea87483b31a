// A camera's description: identity, the model record from our camera's
// fixture and from small variants, and the flash and capability queries.
#include "genicam/tl_cam_xml.h"

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/fake_port.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

using test::xmlDoc;

// Builds an Enumeration node whose entries take their position as value: the first is 0, the
// second 1. A negative value leaves out the node's own Value element. The value is not checked
// against the entries, and SensorTypes uses that to select 9 out of four.
std::string enumeration(const std::string& name, const std::vector<std::string>& entries, int value = -1)
{
    std::string s = "<Enumeration Name=\"" + name + "\"><Address>0x2500</Address>";
    if (value >= 0)
        s += "<Value>" + std::to_string(value) + "</Value>";
    for (size_t i = 0; i < entries.size(); ++i)
        s += "<EnumEntry Name=\"" + entries[i] + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
    return s + "</Enumeration>";
}

// The least a camera description holds, plus extra definitions.
std::string camDoc(const std::string& extra, const std::string& pixelFormats = enumeration("PixelFormat", {"Mono8"}),
                    bool withCls = true)
{
    // The addresses are those SetUp fills. Other tests edit this text by searching it: SensorType
    // has to stay after the fixed registers and before the pixel formats, and the line break and
    // indent after DeviceModelName are part of one search text. With withCls false only ClsName is
    // left out.
    return xmlDoc(std::string(withCls ? R"(<StringReg Name="ClsName"><Address>0x1080</Address><Length>32</Length></StringReg>)"
                                      : "") +
                  R"(<StringReg Name="DeviceModelName"><Address>0x1040</Address><Length>32</Length></StringReg>
                     <StringReg Name="FPGAVersion"><Address>0x1000</Address><Length>32</Length></StringReg>
                     <IntReg Name="SensorWidth"><Address>0x2004</Address></IntReg>
                     <IntReg Name="SensorHeight"><Address>0x2008</Address></IntReg>)" +
                  enumeration("SensorType", {"RollingShutterCMOS"}, 0) + pixelFormats + extra);
}

class TLCamXmlTest : public ::testing::Test {
protected:
    // Fills the registers that camDoc and the camera fixture both point to, so a test only has to
    // change what it is about. Debug logging is switched on because several tests count log lines.
    void SetUp() override
    {
        LogFlags.store(kLogDebug);
        port_.pokeText(0x1000, "010212345678");
        port_.pokeText(0x1040, "PX2600C");
        port_.pokeText(0x1080, "PX2600");
        port_.pokeText(0x10C0, "HW3");
        port_.pokeText(0x1100, "SN0001");
        port_.pokeText(0x1140, "lab");
        port_.pokeText(0x1180, "20240115");
        port_.pokeLe32(0x2004, 2600);
        port_.pokeLe32(0x2008, 2200);
    }
    // The flags outlive the fixture, so they are cleared for the tests that follow.
    void TearDown() override { LogFlags.store(0); }

    // Counts lines that contain the text, however often it occurs in one line. The lines add up
    // over every description built in the test, so an expected 1 also says that none of the others
    // logged it.
    size_t logCount(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : capture_.lines())
            n += line.find(text) != std::string::npos;
        return n;
    }

    // Must stay ahead of read_ and write_: members are initialised in the order of declaration,
    // and both are made from this port.
    test::FakePort port_;
    TLPort read_ = port_.reader();
    TLPort write_ = port_.writer();
    plat::DebugOutputCapture capture_;
};

TEST_F(TLCamXmlTest, OurCameraDescription)
{
    // The texts and the sensor size come from the registers SetUp filled.
    const TLCamXml cam(test::readFixture("pharnox_camera.xml"), read_);
    ASSERT_EQ(cam.status(), S_OK);

    const TLIdentity& id = cam.identity();
    // The register holds "010212345678"; FpgaVersionText covers how it is split.
    EXPECT_EQ(id.fpga, "1.2.12345678");
    EXPECT_EQ(id.model, "PX2600C");
    EXPECT_EQ(id.cls, "PX2600");
    EXPECT_EQ(id.hardware, "HW3");
    EXPECT_EQ(id.deviceid, "SN0001");
    EXPECT_EQ(id.userid, "lab");
    EXPECT_EQ(id.pdate, "20240115");

    const RuntimeModel& m = cam.model();
    EXPECT_EQ(m.name, "PX2600C");
    EXPECT_EQ(m.classText, "PX2600");
    const uint64_t flags = PHARNOX_FLAG_CMOS | PHARNOX_FLAG_GLOBAL_SHUTTER | PHARNOX_FLAG_RAW8 |
                           PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_RAW12PACK | PHARNOX_FLAG_RAW10PACK |
                           PHARNOX_FLAG_HEATER | PHARNOX_FLAG_FAN | PHARNOX_FLAG_TEC_ONOFF | PHARNOX_FLAG_TEC |
                           PHARNOX_FLAG_CONVERSION_GAIN | PHARNOX_FLAG_CONVERSION_GAIN_HDR |
                           PHARNOX_FLAG_LOW_NOISE | PHARNOX_FLAG_ROI_HARDWARE | PHARNOX_FLAG_TRIGGER_SOFTWARE |
                           PHARNOX_FLAG_SENSOR_TEMPERATURE | PHARNOX_FLAG_LIGHT_SOURCE |
                           PHARNOX_FLAG_TRIGGER_EXTERNAL | PHARNOX_FLAG_FRAMEGRABBER | PHARNOX_FLAG_FRAME_BUFFER |
                           PHARNOX_FLAG_DDR | PHARNOX_FLAG_PRECISE_FRAMERATE;
    // On a mismatch the exclusive or prints just the flags that differ, in hexadecimal.
    EXPECT_EQ(m.flags, flags) << std::hex << (m.flags ^ flags);
    // In order: 8 bit, 12 bit, packed 12 bit and packed 10 bit, the codes
    // PixelFormatsGiveCodesFlagsAndPattern ties to the format names.
    EXPECT_EQ(cam.formats(), (std::vector<uint8_t>{0, 2, 12, 19}));
    // 1 is the code of the RG pattern; a mono camera would have 4.
    EXPECT_EQ(m.priv.bayerPhase, 1);
    EXPECT_EQ(m.priv.defPixelFormat, 0);
    ASSERT_EQ(m.resolutions.size(), 1u);
    EXPECT_EQ(m.resolutions[0].width, 2600u);
    EXPECT_EQ(m.resolutions[0].height, 2200u);
    EXPECT_EQ(m.resolutions[0].frameRate, 0u);
    EXPECT_EQ(m.resolutions[0].ratioNum, 1u);
    EXPECT_EQ(m.resolutions[0].ratioDen, 1u);
    EXPECT_EQ(m.previewCount, 1u);
    EXPECT_EQ(m.maxSpeed, 9u);
    EXPECT_EQ(m.priv.defSpeed, 9);
    // Pixel height follows the width when the camera gives none.
    EXPECT_FLOAT_EQ(m.pixelWidth, 3.76f);
    EXPECT_FLOAT_EQ(m.pixelHeight, 3.76f);

    const ModelPrivate& p = m.priv;
    // Exposure default 0 lies outside 10..1000000: 10000; gain default 50
    // lies below 100..1600: the minimum.
    EXPECT_EQ((std::array<uint32_t, 3>{p.expoMin, p.expoMax, p.expoDef}), (std::array<uint32_t, 3>{10, 1000000, 10000}));
    EXPECT_EQ((std::array<uint16_t, 3>{p.gainMin, p.gainMax, p.gainDef}), (std::array<uint16_t, 3>{100, 1600, 100}));
    EXPECT_EQ(p.defDenoise, 4);
    EXPECT_EQ(p.denoiseScale, 20);
    EXPECT_EQ(p.defSharpening, 30);
    EXPECT_EQ(p.sharpeningScale, 300);
    EXPECT_EQ(p.heatMax, 10);
    EXPECT_EQ(p.heatDef, 6);
    EXPECT_EQ(m.maxFanSpeed, 3u);
    EXPECT_EQ(p.defFanSpeed, 2);
    EXPECT_EQ(p.defTec, 1);
    EXPECT_EQ((std::array<int32_t, 3>{p.tecTargetMin, p.tecTargetMax, p.tecTargetDef}),
              (std::array<int32_t, 3>{-400, 300, -100}));
    EXPECT_EQ(p.tecVoltageMax, 70);
    // Both limits share one word: the maximum 70 in the upper 16 bits, the minimum 10 in the
    // lower.
    EXPECT_EQ(p.tecVoltageRange, (70u << 16) | 10u);
    EXPECT_EQ(p.defCds, 1);
    EXPECT_EQ(p.maxCds, 3);
    EXPECT_EQ(p.defLane, 3);
    EXPECT_EQ(p.defAntiBlooming, 2);
    EXPECT_EQ(p.antiBloomingMax, 7);
    EXPECT_EQ(p.defBlackLevelAuto, 1);
    EXPECT_EQ(p.defConversionGain, 1);
    EXPECT_EQ(m.ioLineCount, 4u);
    EXPECT_EQ(p.multiRoiCount, 8);
    // Taken from the description; without the feature the step is 3, as FeaturesAbsentOrDependent
    // shows.
    EXPECT_EQ(p.aeStep, 5u);
    EXPECT_EQ((std::array<uint16_t, 3>{p.voltageBiasMin, p.voltageBiasMax, p.voltageBiasDef}),
              (std::array<uint16_t, 3>{5, 25, 12}));
    EXPECT_EQ((std::array<uint16_t, 3>{p.defHdrK, p.defHdrB, p.defHdrThreshold}), (std::array<uint16_t, 3>{1, 0, 0}));

    EXPECT_EQ(cam.binningNames(), (std::vector<std::string>{"1x1", "2x2", "3x3"}));
    EXPECT_EQ(cam.binningModeNames(), (std::vector<std::string>{"Average", "Sum"}));
    // These four spacings come from the description. Where it has none, the multi-ROI spacing
    // falls back to 64 and the flash zone spacing to 4.
    EXPECT_EQ(cam.multiRoiInc(), 32u);
    EXPECT_EQ(cam.sequencerInc(), 24u);
    EXPECT_EQ(cam.ioInc(), 8u);
    // FlashZones relies on this 16: it is the distance between the registers of neighbouring
    // zones.
    EXPECT_EQ(cam.flashZoneInc(), 16u);

    const uint64_t bits = (1ull << 1) | (1ull << 3) | (1ull << 4) | (1ull << 5) | (1ull << 13) | (1ull << 16) |
                          (1ull << 20) | (1ull << 26) | (1ull << 27) | (1ull << 32) | (1ull << 33) | (1ull << 34);
    EXPECT_EQ(cam.featurebits(), bits) << std::hex << (cam.featurebits() ^ bits);
    EXPECT_EQ(cam.lanes(), (std::vector<uint8_t>{1, 2, 4}));
    EXPECT_EQ(cam.usersets(), 3u);
}

TEST_F(TLCamXmlTest, IncompleteDescriptions)
{
    // One fault per case in an otherwise complete description. The statuses differ by cause: a
    // missing ClsName gives E_NOTIMPL, text that does not parse E_FAIL, and a failed model name
    // read E_INVALIDARG, whereas a failed sensor width read passes on the port's own error.
    struct Case {
        const char* what;
        std::string xml;
        std::function<void(test::FakePort&)> arrange;
        HRESULT status;
    } cases[] = {
        {"no ClsName, all else present", camDoc("", enumeration("PixelFormat", {"Mono8"}), false), {}, E_NOTIMPL},
        {"not a node map", "<RegisterDescription>", {}, E_FAIL},
        {"model name read fails", camDoc(""), [](test::FakePort& p) { p.failAt(0x1040, E_FAIL); }, E_INVALIDARG},
        {"model name empty", camDoc(""), [](test::FakePort& p) { p.poke(0x1040, {0}); }, E_INVALIDARG},
        {"sensor width read fails", camDoc(""), [](test::FakePort& p) { p.failAt(0x2004, HRESULT_FROM_WIN32(31)); },
         HRESULT_FROM_WIN32(31)},
        {"sensor height 0", camDoc(""), [](test::FakePort& p) { p.pokeLe32(0x2008, 0); }, E_INVALIDARG},
        {"no PixelFormat", camDoc("", ""), {}, E_INVALIDARG},
        {"no usable pixel format", camDoc("", enumeration("PixelFormat", {"RGB8", "YUV422Packed", "Mono"})), {},
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // A new port for each case, so that a failure set up for one does not reach the next.
        test::FakePort port;
        port.pokeText(0x1040, "PX");
        port.pokeLe32(0x2004, 64);
        port.pokeLe32(0x2008, 64);
        // Runs after the good values are in place and can therefore overwrite them. Cases where
        // only the XML is at fault leave the function empty, and calling an empty std::function
        // would throw.
        if (c.arrange)
            c.arrange(port);
        const TLCamXml cam(c.xml, port.reader());
        EXPECT_EQ(cam.status(), c.status) << c.what;
    }

    // A sensor size feature that is missing gives E_NOTIMPL, in contrast to one that is there and
    // reads 0, which gives E_INVALIDARG above.
    const std::string noSensorSize = xmlDoc(R"(<StringReg Name="ClsName"><Address>0x1080</Address><Length>32</Length></StringReg>
        <StringReg Name="DeviceModelName"><Address>0x1040</Address><Length>32</Length></StringReg>)");
    EXPECT_EQ(TLCamXml(noSensorSize, read_).status(), E_NOTIMPL);
    // Cuts the text where SensorType begins, which takes the pixel formats away too, and closes
    // the document again. Without the closing tag it would fail as unparsable instead.
    const std::string noSensorType = camDoc("");
    EXPECT_EQ(TLCamXml(noSensorType.substr(0, noSensorType.find("<Enumeration Name=\"SensorType\"")) +
                           "</RegisterDescription>",
                       read_)
                  .status(),
              E_INVALIDARG);
    EXPECT_EQ(logCount("initmodel: pixelformat empty"), 1u);
}

// A text whose read fails is empty, never the register's length in zeros.
TEST_F(TLCamXmlTest, FailedIdentityReadsLeaveTextsEmpty)
{
    // Only the version register fails. That does not spoil the description: the status stays S_OK
    // and the model name is still read.
    port_.failAt(0x1000, E_FAIL);
    const TLCamXml cam(camDoc(""), read_);
    ASSERT_EQ(cam.status(), S_OK);
    EXPECT_EQ(cam.identity().fpga, "");
    EXPECT_EQ(cam.identity().fpga.size(), 0u);
    EXPECT_EQ(cam.identity().hardware, "");   // no such feature
    EXPECT_EQ(cam.identity().model, "PX2600C");
}

TEST_F(TLCamXmlTest, FpgaVersionText)
{
    // Only a text of exactly 12 characters is split, into 2 + 2 + 8, and the first two parts lose
    // their leading zero: "01", "02", "12345678" become "1.2.12345678". With 11 or 13 characters
    // the text is shown as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"010212345678", "1.2.12345678"},
        {"101212345678", "10.12.12345678"},
        {"000012345678", "0.0.12345678"},
        {"01021234567", "01021234567"},
        {"0102123456789", "0102123456789"},
    };
    for (const auto& [raw, shown] : cases) {
        // The whole register is zeroed first. The 11-character text follows a 12-character one,
        // and a leftover final "8" would turn it into "010212345678", which is split.
        port_.poke(0x1000, std::vector<uint8_t>(32, 0));
        port_.pokeText(0x1000, raw);
        EXPECT_EQ(TLCamXml(camDoc(""), read_).identity().fpga, shown);
    }
}

TEST_F(TLCamXmlTest, PixelFormatsGiveCodesFlagsAndPattern)
{
    // Limits the comparison to the format flags, since even the smallest description sets others,
    // such as the frame grabber flag.
    constexpr uint64_t kFormatBits = PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW10 | PHARNOX_FLAG_RAW12 |
                                     PHARNOX_FLAG_RAW14 | PHARNOX_FLAG_RAW16 | PHARNOX_FLAG_RAW12PACK |
                                     PHARNOX_FLAG_RAW10PACK | PHARNOX_FLAG_MONO;
    // The codes come in the order of the names, not sorted: 8, 14, 16, 10 and 12 bits give 0, 3,
    // 4, 1, 2. The pattern is 0 for GB, 1 for RG, 3 for GR and 4 for mono. A format that repeats
    // an earlier code is dropped whole: in the last case BayerGB10Packed comes after
    // BayerRG10Packed, adds no second 19 and leaves the pattern at RG.
    struct Case {
        std::vector<std::string> names;
        std::vector<uint8_t> codes;
        uint64_t bits;
        uint8_t bayer;
    } cases[] = {
        {{"Mono8", "Mono12Packed"}, {0, 12}, PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW12PACK | PHARNOX_FLAG_MONO, 4},
        {{"Mono8", "Mono10Packed"}, {0, 19}, PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW10PACK | PHARNOX_FLAG_MONO, 4},
        {{"Mono8", "Mono14", "Mono16", "Mono10", "Mono12"},
         {0, 3, 4, 1, 2},
         PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW14 | PHARNOX_FLAG_RAW16 | PHARNOX_FLAG_RAW10 | PHARNOX_FLAG_RAW12 |
             PHARNOX_FLAG_MONO,
         4},
        {{"BayerRG8", "BayerRG12", "BayerRG12Packed", "BayerRG10Packed"},
         {0, 2, 12, 19},
         PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_RAW12PACK | PHARNOX_FLAG_RAW10PACK,
         1},
        {{"BayerGR8", "BayerGR8"}, {0}, PHARNOX_FLAG_RAW8, 3},
        // Colour from the first name: mono names are skipped.
        {{"BayerGB8", "Mono16"}, {0}, PHARNOX_FLAG_RAW8, 0},
        // The last name that sets the pattern wins; unknown letters leave it.
        {{"BayerBG10", "BayerGR12", "BayerXY16"},
         {1, 2, 4},
         PHARNOX_FLAG_RAW10 | PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_RAW16,
         3},
        {{"BayerBG8", "BayerRG10Packed", "BayerGB10Packed"}, {0, 19}, PHARNOX_FLAG_RAW8 | PHARNOX_FLAG_RAW10PACK, 1},
    };
    // Every case runs on the same registers; only the list of format names changes.
    for (const Case& c : cases) {
        const TLCamXml cam(camDoc("", enumeration("PixelFormat", c.names)), read_);
        ASSERT_EQ(cam.status(), S_OK) << c.names[0];
        EXPECT_EQ(cam.formats(), c.codes) << c.names[0];
        EXPECT_EQ(cam.model().flags & kFormatBits, c.bits) << c.names[0];
        EXPECT_EQ(cam.model().priv.bayerPhase, c.bayer) << c.names[0];
    }
    // Each kind of duplicate occurs in one case of the table: BayerGR8 given twice, and two packed
    // 10-bit formats with different patterns. A new case with such a repeat changes these counts.
    EXPECT_EQ(logCount("rawflag: duplicated raw8"), 1u);
    EXPECT_EQ(logCount("initmodel: duplicated raw10pack"), 1u);
}

TEST_F(TLCamXmlTest, DefaultPixelFormat)
{
    // The default is a format code, not a position in the list: 2 is the code of Mono12, although
    // that is the second of two entries. 4 is the code of Mono16, which this camera does not
    // offer, so the default falls back to 0.
    const std::string formats = enumeration("PixelFormat", {"Mono8", "Mono12"});
    EXPECT_EQ(TLCamXml(camDoc(R"(<Integer Name="PixelFormatDef"><Value>2</Value></Integer>)", formats), read_)
                  .model()
                  .priv.defPixelFormat,
              2);
    EXPECT_EQ(TLCamXml(camDoc(R"(<Integer Name="PixelFormatDef"><Value>4</Value></Integer>)", formats), read_)
                  .model()
                  .priv.defPixelFormat,
              0);
}

TEST_F(TLCamXmlTest, SensorTypes)
{
    // The type flags alone are compared; the description sets others as well.
    constexpr uint64_t kTypeBits = PHARNOX_FLAG_CMOS | PHARNOX_FLAG_CCD_PROGRESSIVE | PHARNOX_FLAG_CCD_INTERLACED |
                                   PHARNOX_FLAG_GLOBAL_SHUTTER;
    const std::vector<std::string> types = {"GlobalShutterCMOS", "ProgressiveCCD", "InterlacedCCD", "Other"};
    // The first number is the selected entry of the list above. A type that is not recognised
    // counts as CMOS without the global shutter flag, whether its name is unknown or its value has
    // no entry.
    const std::pair<int, uint64_t> cases[] = {
        {0, PHARNOX_FLAG_CMOS | PHARNOX_FLAG_GLOBAL_SHUTTER},
        {1, PHARNOX_FLAG_CCD_PROGRESSIVE},
        {2, PHARNOX_FLAG_CCD_INTERLACED},
        {3, PHARNOX_FLAG_CMOS},
        // A Value beyond the entries is an unrecognised type.
        {9, PHARNOX_FLAG_CMOS},
    };
    for (const auto& [value, bits] : cases) {
        std::string xml = camDoc("");
        const size_t at = xml.find("<Enumeration Name=\"SensorType\"");
        // Puts a new SensorType in place of the one camDoc wrote. 14 is the length of
        // "</Enumeration>", so the closing tag goes with the old node.
        xml.replace(at, xml.find("</Enumeration>", at) + 14 - at, enumeration("SensorType", types, value));
        const TLCamXml cam(xml, read_);
        ASSERT_EQ(cam.status(), S_OK) << value;
        EXPECT_EQ(cam.model().flags & kTypeBits, bits) << value;
    }
}

TEST_F(TLCamXmlTest, FeaturesAbsentOrDependent)
{
    // Nothing optional is described here, so the checks that follow fix the fallback values:
    // limits of 0, empty lists, an exposure step of 3, and spacings of 64 and 4.
    const TLCamXml bare(camDoc(""), read_);
    ASSERT_EQ(bare.status(), S_OK);
    const ModelPrivate& p = bare.model().priv;
    EXPECT_EQ(p.gainMin, 0);
    EXPECT_EQ(p.gainMax, 0);
    EXPECT_EQ(p.expoMax, 0u);
    EXPECT_EQ(p.aeStep, 3u);
    EXPECT_EQ(bare.model().classText, "PX2600");
    EXPECT_EQ(bare.model().pixelWidth, 0.0f);
    // The two flags exclude each other: without ClConfiguration the camera counts as a frame
    // grabber device, and with it, further down, as Camera Link.
    EXPECT_EQ(bare.model().flags & (PHARNOX_FLAG_CAMERALINK | PHARNOX_FLAG_FRAMEGRABBER), PHARNOX_FLAG_FRAMEGRABBER);
    EXPECT_TRUE(bare.binningNames().empty());
    EXPECT_TRUE(bare.binningModeNames().empty());
    EXPECT_EQ(bare.multiRoiInc(), 64u);
    EXPECT_EQ(bare.flashZoneInc(), 4u);
    EXPECT_EQ(bare.usersets(), 0u);
    EXPECT_TRUE(bare.lanes().empty());
    EXPECT_EQ(bare.featurebits(), 0u);

    // Cooler ranges need the cooler switch; one multi-ROI axis is not enough;
    // an in-range exposure default is kept.
    std::vector<std::string> many;
    // 70 names, "b0" to "b69", more than the list may hold.
    for (int i = 0; i < 70; ++i)
        many.emplace_back("b").append(std::to_string(i));
    const TLCamXml cam(camDoc(R"(
        <Integer Name="TECTarget"><Address>0x10</Address><Min>1</Min><Max>2</Max></Integer>
        <Integer Name="HorizontalMultiROINumber"><Address>0x14</Address><Max>4</Max></Integer>
        <Integer Name="ExposureTime"><Address>0x18</Address><Min>10</Min><Max>100</Max></Integer>
        <Integer Name="ExposureTimeDef"><Value>50</Value></Integer>
        <Float Name="PhysicalPixelWidth"><Value>2.4</Value></Float>
        <Float Name="PhysicalPixelHeight"><Value>4.8</Value></Float>
        <Enumeration Name="ClConfiguration"><Address>0x1C</Address><EnumEntry Name="Base"><Value>0</Value></EnumEntry></Enumeration>)" +
                              enumeration("Binning", many) + enumeration("BinningMode", {"Sum"})),
                       read_);
    ASSERT_EQ(cam.status(), S_OK);
    // The description gives TECTarget a maximum of 2, yet the record keeps 0 because no cooler
    // switch is described. The multi-ROI count below stays 0 in the same way, as only the
    // horizontal number is there.
    EXPECT_EQ(cam.model().priv.tecTargetMax, 0);
    EXPECT_EQ(cam.model().priv.multiRoiCount, 0);
    EXPECT_EQ(cam.model().priv.expoDef, 50u);
    // A height the camera gives itself is kept, even where it differs from the width of 2.4.
    EXPECT_FLOAT_EQ(cam.model().pixelHeight, 4.8f);
    EXPECT_EQ(cam.model().flags & (PHARNOX_FLAG_CAMERALINK | PHARNOX_FLAG_FRAMEGRABBER), PHARNOX_FLAG_CAMERALINK);
    // Asserted rather than expected, because the next line takes the last element. The first 64
    // names are kept, so that is "b63".
    ASSERT_EQ(cam.binningNames().size(), TLCamXml::kMaxBinningNames);
    EXPECT_EQ(cam.binningNames().back(), "b63");
    // The description lists only "Sum", yet the single name reported is "Average".
    EXPECT_EQ(cam.binningModeNames(), std::vector<std::string>{"Average"});

    // The record's name holds 127 bytes and never splits a character.
    const std::string longName = std::string(126, 'n') + "\xC3\xA9" + "tail";
    std::string xml = camDoc("");
    // Widens the model name register so that the long name is read whole. The search text runs on
    // into the FPGA register's line, because "<Length>32</Length>" alone would match ClsName
    // first. 19 is the length of the piece replaced.
    xml.replace(xml.find("<Length>32</Length></StringReg>\n                     <StringReg Name=\"FPGA"), 19,
                "<Length>256</Length>");
    port_.pokeText(0x1040, longName);
    const TLCamXml named(xml, read_);
    ASSERT_EQ(named.status(), S_OK);
    // The identity keeps the full text; only the model record is cut.
    EXPECT_EQ(named.identity().model, longName);
    EXPECT_EQ(named.model().name, std::string(126, 'n'));
}

TEST_F(TLCamXmlTest, FlashZones)
{
    const TLCamXml cam(test::readFixture("pharnox_camera.xml"), read_);
    ASSERT_EQ(cam.status(), S_OK);
    // The first number is the zone type a caller asks for, the second its index in the
    // description. They need not agree: type 255 is the fifth zone, index 4, while type 4 does not
    // exist and gives -1.
    const std::pair<uint32_t, int> zones[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {255, 4}, {4, -1}};
    for (const auto& [type, index] : zones)
        EXPECT_EQ(cam.flashzone(type), index) << type;
    EXPECT_EQ(logCount("FlashZone: bad zone, 4"), 1u);
    // A description without flash zones answers -1 for type 0 as well.
    EXPECT_EQ(TLCamXml(camDoc(""), read_).flashzone(0), -1);

    // Zone 2's size register sits one spacing per zone above the first.
    port_.pokeLe32(0x3004 + 2 * 16, 4096);
    // The zone holds 4096 bytes: 4000 + 96 just fits and 97 is one too many. The offset itself
    // must lie below the size, so 4096 is refused even with a length of 0.
    EXPECT_EQ(cam.FlashCheckSize(2, 4000, 96, read_), S_OK);
    EXPECT_EQ(cam.FlashCheckSize(2, 4000, 97, read_), E_INVALIDARG);
    EXPECT_EQ(cam.FlashCheckSize(2, 4096, 0, read_), E_INVALIDARG);
    EXPECT_EQ(cam.FlashCheckSize(2, 0, 4096, read_), S_OK);
    // 0x3004 plus two spacings of 16 is 0x3024.
    EXPECT_EQ(port_.reads().back().address, 0x3024u);
    // This value is E_FAIL. A size register that holds a failure code is returned as that error
    // and not taken for a very large zone.
    port_.pokeLe32(0x3004 + 3 * 16, 0x80004005);
    EXPECT_EQ(cam.FlashCheckSize(3, 0, 1, read_), E_FAIL);
    // Here the read of zone 1's size register itself fails, and the port's error comes back
    // unchanged.
    port_.failAt(0x3004 + 16, HRESULT_FROM_WIN32(31));
    EXPECT_EQ(cam.FlashCheckSize(1, 0, 1, read_), HRESULT_FROM_WIN32(31));

    // Zone 2's start address, again two spacings above the first. The erase address written is
    // this start plus the offset, 0x100000 + 0x1000 = 0x101000, or 00 10 10 00 in little-endian
    // bytes.
    port_.pokeLe32(0x3000 + 2 * 16, 0x100000);
    EXPECT_EQ(cam.flasherase(read_, write_, 2, 0x1000, 0x2000), S_OK);
    // The order matters: address and size have to be in their registers before the last write, the
    // command, starts the erase.
    ASSERT_EQ(port_.writes().size(), 3u);
    EXPECT_EQ(port_.writes()[0].address, 0x2114u);
    EXPECT_EQ(port_.writes()[0].bytes, (std::vector<uint8_t>{0x00, 0x10, 0x10, 0x00}));
    EXPECT_EQ(port_.writes()[1].address, 0x2118u);
    EXPECT_EQ(port_.writes()[1].bytes, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00}));
    EXPECT_EQ(port_.writes()[2].address, 0x211Cu);
    EXPECT_EQ(port_.writes()[2].bytes, (std::vector<uint8_t>{0xE5, 0, 0, 0}));

    // Every feature the erase needs is there by name, so the result depends on the node type of
    // FlashErase alone.
    const TLCamXml noErase(camDoc(R"(
        <IntReg Name="FlashZoneAddress"><Address>0x3000</Address></IntReg>
        <IntReg Name="FlashEraseAddress"><Address>0x2114</Address></IntReg>
        <IntReg Name="FlashEraseSize"><Address>0x2118</Address></IntReg>
        <Integer Name="FlashErase"><Address>0x211C</Address></Integer>)"),
                           read_);
    ASSERT_EQ(noErase.status(), S_OK);
    EXPECT_EQ(noErase.flasherase(read_, write_, 0, 0, 1), E_NOTIMPL);   // "FlashErase" is no Command here
    // Without any flash features the erase gives the same answer.
    EXPECT_EQ(TLCamXml(camDoc(""), read_).flasherase(read_, write_, 0, 0, 1), E_NOTIMPL);
}

}  // namespace
}  // namespace pharnox
