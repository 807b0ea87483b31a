// Another maker's style of description: the node table the map must keep
// from it, plain and zipped, under the camera and the grabber tables.
#include <gtest/gtest.h>

#include "genicam/tl_cam_xml.h"
#include "genicam/tl_xml.h"
#include "genicam/xml_source.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/fake_port.h"
#include "tests/genicam/xml_doc.h"

namespace pharnox {
namespace {

// Written from the description by the node-map rules, not from a run:
// formulas, converters, bit fields, struct entries and raw blocks leave a
// feature without a register (address 0, length 4); pMin, pMax, pIndex,
// predicates and caching are not evaluated; Float features are kind 3 only.
const char* const kCameraTable =
    "AcquisitionStart k4 u1 e0 a0x40000 l4 r1 cmd1\n"
    "AcquisitionStop k4 u1 e0 a0x40000 l4 r1 cmd0\n"
    "BlackLevel k2 u1 e0 a0x50010 l4 r1 max0 min0 def0 inc0 val0\n"
    "ChamberTemperature k2 u0 e0 a0x60020 l2 r1 max0 min0 def0 inc0 val0\n"
    "DPCEnable k6 u1 e1 a0x0 l4 r0 on1 off0 def0\n"
    "DeviceModelName k1 u0 e0 a0x48 l32 r1\n"
    "DeviceReset k4 u1 e0 a0x10004 l4 r1 cmd1\n"
    "DeviceTapGeometry k5 u1 e1 a0x0 l4 r0 val0 def0 Geometry_1X_1Y=0 Geometry_1X2_1Y=1\n"
    "DeviceUserID k1 u0 e0 a0xe8 l16 r1\n"
    "Height k2 u1 e0 a0x30004 l4 r1 max0 min2 def0 inc2 val0\n"
    "MechanicalShutter k6 u1 e1 a0x40300 l1 r1 on3 off0 def0\n"
    "OemID k2 u1 e1 a0x0 l4 r0 max0 min0 def0 inc0 val0\n"
    "OffsetX k2 u1 e0 a0x30008 l4 r1 max0 min0 def0 inc16 val0\n"
    "OffsetY k2 u1 e1 a0x0 l4 r0 max0 min0 def0 inc0 val0\n"
    "PhysicalPixelHeight k3 u0 e0 a0x20014 l0 r1 max0 min0 def0 val0\n"
    "PhysicalPixelWidth k3 u0 e0 a0x0 l0 r0 max0 min0 def0 val0\n"
    "PixelFormat k5 u1 e0 a0x30010 l4 r1 val0 def17301505 Mono8=17301505 Mono12Packed=17563654 Mono16=17825799\n"
    "SensorHeight k2 u1 e1 a0x0 l4 r0 max0 min0 def0 inc0 val0\n"
    "SensorWidth k2 u1 e1 a0x0 l4 r0 max0 min0 def0 inc0 val0\n"
    "TriggerMode k6 u1 e0 a0x40100 l4 r1 on1 off0 def0\n"
    "TriggerSource k5 u1 e0 a0x40200 l4 r1 val0 def0 Software=0 Line0=1 Line1=2\n"
    "Uptime k2 u1 e0 a0x60010 l8 r1 max0 min0 def0 inc0 val0\n"
    "UserSetLoad k4 u1 e0 a0x60008 l4 r1 cmd1\n"
    "UserSetSelector k5 u1 e0 a0x60004 l2 r1 val0 def0 Default=0 UserSet1=1\n"
    "Width k2 u1 e0 a0x30000 l4 r1 max0 min0 def0 inc16 val0\n"
    "WidthMax k2 u1 e0 a0x20008 l4 r1 max0 min0 def0 inc0 val0\n";

const char* const kGrabberTable =
    "DeviceTapGeometry k5 u1 e1 a0x0 l4 r0 val0 def0 Geometry_1X_1Y=0 Geometry_1X2_1Y=1\n"
    "Height k2 u1 e0 a0x30004 l4 r1 max0 min2 def0 inc2 val0\n"
    "PixelFormat k5 u1 e0 a0x30010 l4 r1 val0 def17301505 Mono8=17301505 Mono12Packed=17563654 Mono16=17825799\n"
    "Width k2 u1 e0 a0x30000 l4 r1 max0 min0 def0 inc16 val0\n";

class ConformanceTest : public ::testing::TestWithParam<bool> {
protected:
    // The description as the transport hands it over: plain, or unzipped.
    std::string text() const
    {
        if (!GetParam())
            return test::readFixture("conformance_camera.xml");
        const std::string zip = test::readFixture("conformance_camera.zip");
        std::string xml;
        EXPECT_TRUE(unzip({reinterpret_cast<const uint8_t*>(zip.data()), zip.size()}, xml));
        return xml;
    }
};

TEST_P(ConformanceTest, CameraTableKeepsExactlyTheseNodes)
{
    LogFlags.store(kLogDebug);
    plat::DebugOutputCapture capture;
    const TLXml map(text(), TLCamFeatures());
    LogFlags.store(0);
    ASSERT_EQ(map.status(), S_OK);
    EXPECT_EQ(test::describe(map), kCameraTable);

    std::vector<std::string> notes;
    for (const std::string& line : capture.lines())
        if (line.find("parse:") != std::string::npos || line.find("checkNode:") != std::string::npos)
            notes.push_back(line.substr(line.rfind(']') + 1));
    EXPECT_EQ(notes, (std::vector<std::string>{"checkNode: HardwareVersion, zero length\n",
                                               "parse: type mismatch, ExposureTime\n",
                                               "parse: type mismatch, Gain\n"}));
}

TEST_P(ConformanceTest, GrabberTableKeepsItsFour)
{
    const TLXml map(text(), TLDevFeatures());
    ASSERT_EQ(map.status(), S_OK);
    EXPECT_EQ(test::describe(map), kGrabberTable);
}

// Not one of our cameras: no ClsName, whatever else it offers.
TEST_P(ConformanceTest, CameraDescriptionIsNotOurs)
{
    test::FakePort port;
    const TLCamXml cam(text(), port.reader());
    EXPECT_EQ(cam.status(), E_NOTIMPL);
    EXPECT_EQ(port.transfers(), 0u);
    EXPECT_EQ(cam.nodeCount(), 26u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndZipped, ConformanceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Zipped" : "Plain"; });

}  // namespace
}  // namespace pharnox
