// The simulated bus through the USB device layer: enumeration, open rules,
// control transfers, faults and the register key.
#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "usb/wire/register_key.h"

namespace pharnox::sim {
namespace {

using plat::UsbSetupPacket;

// The bus is exercised from the host side: cameras are attached by name, found and opened by path,
// and sent vendor control transfers. Each result is compared with what the device layer returns
// and, where it matters, with the camera's own log of requests and decoded register writes. Keyed
// register access needs the 0x16 request first, since it gives the camera the session value for
// the key. Error tests tell a missing, a busy and a failing device apart by code.
TEST_F(SimBusTest, DevicesAppearWithWindowsShapedPathsAndUsb2Twins)
{
    // An empty result means that every item was attached. The space before the third name is
    // ignored, and the simN number in the paths counts attached devices across product ids.
    ASSERT_TRUE(bus_.attachList("TAMRIKCV3,TAMRIKCV3@usb2, TAMRIKCV3").empty());
    const auto paths = plat::enumerateUsbDeviceInterfaces("{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    const std::string tail = std::string("#") + plat::kUsbDeviceInterfaceGuid;
    EXPECT_EQ(paths, (std::vector<std::string>{"\\\\?\\usb#vid_0547&pid_0f0b#sim0" + tail,
                                               "\\\\?\\usb#vid_0547&pid_0f0c#sim1" + tail,
                                               "\\\\?\\usb#vid_0547&pid_0f0b#sim2" + tail}));
}

// A typo, lower case or an unknown suffix names no model: each such item is
// returned for the report, and the valid items around it are attached.
// Network, GenTL and PCIe items belong to those transports' simulators:
// neither attached nor reported here.
TEST_F(SimBusTest, UnknownListItemsAreReturnedAndTheOthersAttached)
{
    // Spaces around a name are trimmed and the empty item between two commas is skipped without a
    // report. Case matters, so tamrikcv3 is returned as unknown.
    EXPECT_EQ(bus_.attachList(" NOSUCH,tamrikcv3, TAMRIKCV3 ,TAMRIKCV3@usb3,,mono@net,TAMRIKMV5@usb2,"
                              "TAMZELMV2@gentl, TAMRIKCV3@pcie"),
              (std::vector<std::string>{"NOSUCH", "tamrikcv3", "TAMRIKCV3@usb3"}));
    const auto devices = bus_.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_STREQ(devices[0]->profile().modelText, "TAMRIKCV3");
    EXPECT_FALSE(devices[0]->isUsb2());
    EXPECT_STREQ(devices[1]->profile().modelText, "TAMRIKMV5");
    EXPECT_TRUE(devices[1]->isUsb2());

    const std::string text = unknownSimItemsText({"NOSUCH", "tamrikcv3"});
    EXPECT_NE(text.find("\"NOSUCH\", \"tamrikcv3\""), std::string::npos) << text;
    EXPECT_NE(text.find("TAMRIKCV3, TAMRIKMV3, TAMRIKCV5"), std::string::npos) << text;
    EXPECT_NE(text.find("@usb2"), std::string::npos) << text;
    // Every name PHARNOX_SIM takes.
    for (const char* name : {"TAMRIKMV3", "TAMZELMV2", "VESDORMV4", "PELVANMV4", "PELMIRMV5", "PELSOTMV4",
                             "FILTERWHEEL", "ZORBEL", "LEDLIGHTSOURCE", "FwUpdater", "BOOTLOADER", "@net", "full",
                             "big4", "-v1", "@gentl", "@pcie"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
}

TEST_F(SimBusTest, OpenIsExclusiveAndReportsMissingAndBusyDevices)
{
    VirtualCamera* cam = nullptr;
    auto first = attachAndOpen("TAMRIKCV3", &cam);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<plat::UsbDevice> second;
    // The path exists but is held by the first handle, so the error is access denied; the path
    // below was never attached and gives file not found.
    EXPECT_EQ(plat::openUsbDevice(cam->path(), &second), plat::kErrorAccessDenied);
    EXPECT_EQ(plat::openUsbDevice("\\\\?\\usb#vid_0547&pid_0f0b#sim7", &second), plat::kErrorFileNotFound);
    // The first holder is untouched.
    plat::UsbDeviceDescriptor d;
    EXPECT_EQ(first->getDeviceDescriptor(&d), 0u);
    EXPECT_EQ(d.idProduct, 0x0F0B);
    // Releasing the handle is what frees the device: the same open now succeeds.
    first.reset();
    EXPECT_EQ(plat::openUsbDevice(cam->path(), &second), 0u);
    second.reset();

    VirtualCamera* other = bus_.attach("TAMRIKMV5");
    // Makes the camera look busy although no handle in this test holds it.
    other->setHeldElsewhere(true);
    EXPECT_EQ(plat::openUsbDevice(other->path(), &second), plat::kErrorAccessDenied);
}

TEST_F(SimBusTest, DescriptorCarriesTheRevision)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV5", &cam);
    // The revision is set after the open and must still show up, so the descriptor has to be built
    // when it is requested.
    cam->setRevision(0x0123);
    plat::UsbDeviceDescriptor d;
    ASSERT_EQ(dev->getDeviceDescriptor(&d), 0u);
    EXPECT_EQ(d.bcdDevice, 0x0123);
    EXPECT_EQ(d.idVendor, 0x0547);
    EXPECT_EQ(d.idProduct, 0x11E4);
}

TEST_F(SimBusTest, ControlTransfersReachTheDeviceWithTheExactSetupFields)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    uint8_t eeprom[3] = {0xA1, 0xB2, 0xC3};
    // Starts at a value no transfer here returns, so the check below proves that the count was
    // written.
    uint32_t n = 99;
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0xEE, 0x0010, 0x0000, 3}, eeprom, &n), 0u);
    // As on a real device, an OUT transfer reports its data stage sent.
    EXPECT_EQ(n, 3u);
    uint8_t back[3] = {};
    // Reads back from the same value and index the write used, which shows that the three bytes
    // were stored.
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0xEF, 0x0010, 0x0000, 3}, back, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(eeprom, eeprom + 3));

    const auto log = cam->requests();
    // Only the test's two transfers are logged; enumeration and opening add none.
    ASSERT_EQ(log.size(), 2u);
    const UsbSetupPacket& s = log[0].setup;
    EXPECT_EQ(s.requestType, 0x40);
    EXPECT_EQ(s.request, 0xEE);
    EXPECT_EQ(s.value, 0x0010);
    EXPECT_EQ(s.index, 0x0000);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(log[0].outData, std::vector<uint8_t>(eeprom, eeprom + 3));
    // Bit 7 of the request type is the direction: 0x40 is a vendor request to the device, 0xC0 one
    // from it.
    EXPECT_EQ(log[1].setup.requestType, 0xC0);
    EXPECT_EQ(log[1].replied, 3u);
}

TEST_F(SimBusTest, KeyedRegisterTrafficDecodesToThePlainRegisterAndValue)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    const uint16_t session = 0x4D2E;
    uint8_t reply[2] = {};
    uint32_t n = 0;
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x16, session, 0, 2}, reply, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(reply[0], 8);
    // The host computes the key from the session value on its own, and the next check shows that
    // the camera reached the same one.
    const uint16_t key = usb::wire::registerKey(session);
    EXPECT_EQ(cam->registerKey(), key);

    // Write 0x0A00 <- 0x0000 and 0xA400 <- 480 keyed; OUT as on new-start
    // devices and IN with one byte as on older ones.
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x0B, uint16_t(480 ^ key), uint16_t(0xA400 ^ key), 0},
                                   nullptr, &n),
              0u);
    uint8_t dummy = 0;
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x0B, uint16_t(0x1234 ^ key), uint16_t(0x1000 ^ key), 1},
                                   &dummy, &n),
              0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(cam->boardRegister(0xA400), 480);
    // Writes are kept in plain form and in the order they arrived, each with the request that
    // carried it, whichever direction the transfer had.
    EXPECT_EQ(cam->registerWrites(),
              (std::vector<RegisterWrite>{{RegisterWrite::Space::Board, 0xA400, 480, 0x0B},
                                          {RegisterWrite::Space::Board, 0x1000, 0x1234, 0x0B}}));
    const auto log = cam->requests();
    // Entry 0 is the 0x16 request, so entry 1 is the first keyed write.
    EXPECT_TRUE(log[1].keyed);
    EXPECT_EQ(log[1].plainIndex, 0xA400);
    EXPECT_EQ(log[1].plainValue, 480);

    // The chip id comes back big-endian from a keyed read.
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x0A, key, uint16_t(0xFFFF ^ key), 2}, reply, &n), 0u);
    EXPECT_EQ((reply[0] << 8) | reply[1], 0x183C);
    cam->setChipId(0x1111);
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x0A, key, uint16_t(0xFFFF ^ key), 2}, reply, &n), 0u);
    EXPECT_EQ((reply[0] << 8) | reply[1], 0x1111);
}

TEST_F(SimBusTest, BulkRegisterWritesRouteUnkeyedPairsAndRecords)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("VESDORMV4", &cam);
    // Each pair is four bytes, register then value, low byte first: 00 40 34 12 writes 0x1234 to
    // 0x4000. The pairs name no target, yet the first must land in the board space and the second
    // in the sensor space.
    uint8_t pairs[] = {0x00, 0x40, 0x34, 0x12, 0x10, 0x30, 0x05, 0x00};
    uint32_t n = 0;
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0xDA, 0, 0, sizeof pairs}, pairs, &n), 0u);
    // Each record is six bytes: target, register and value, low byte first. BA 02 00 05 22 00
    // writes 0x0022 to board register 0x0500, target 0x0120 selects the sensor, and a record of FF
    // bytes is a pause of 0x14, that is 20.
    uint8_t records[] = {0xBA, 0x02, 0x00, 0x05, 0x22, 0x00, 0x20, 0x01, 0x33, 0x30, 0x30, 0x00,
                         0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0x00};
    ASSERT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x22, 0, 0, sizeof records}, records, &n), 0u);
    using S = RegisterWrite::Space;
    EXPECT_EQ(cam->registerWrites(), (std::vector<RegisterWrite>{{S::Board, 0x4000, 0x1234, 0xDA},
                                                                {S::Sensor, 0x3010, 0x0005, 0xDA},
                                                                {S::Board, 0x0500, 0x0022, 0x22},
                                                                {S::Sensor, 0x3033, 0x0030, 0x22},
                                                                {S::Pause, 0xFFFF, 20, 0x22}}));
    // A record with an unknown target fails the whole request.
    uint8_t bad[] = {0xBA, 0x02, 0x00, 0x06, 0x01, 0x00, 0x99, 0x09, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x22, 0, 0, sizeof bad}, bad, &n), plat::kErrorGenFailure);
    // The first record was valid on its own, but its register must stay 0: one bad record keeps
    // the whole request from being applied.
    EXPECT_EQ(cam->boardRegister(0x0600), 0);
}

TEST_F(SimBusTest, FaultsAndUnknownRequestsGiveTheirErrors)
{
    VirtualCamera* cam = nullptr;
    auto dev = attachAndOpen("TAMRIKCV3", &cam);
    uint8_t buf[16] = {};
    uint32_t n = 0;
    // A request the device does not know stalls.
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x77, 0, 0, 0}, nullptr, &n), plat::kErrorGenFailure);

    // The last field is how many matching requests fail. With 1, the first 0x2B times out and the
    // second succeeds.
    cam->addControlFault({0x2B, ControlFault::Kind::Timeout, 0, 1});
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x2B, 0, 0, 2}, buf, &n), plat::kErrorSemTimeout);
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x2B, 0, 0, 2}, buf, &n), 0u);  // used up
    EXPECT_EQ(n, 2u);

    // A count of 2 makes two stalls in a row before the third request goes through.
    cam->addControlFault({0x87, ControlFault::Kind::Stall, 0, 2});
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x87, 0, 0, 0}, nullptr, &n), plat::kErrorGenFailure);
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x87, 0, 0, 0}, nullptr, &n), plat::kErrorGenFailure);
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorOut, 0x87, 0, 0, 0}, nullptr, &n), 0u);

    // A short reply reports its count; so does a device answering less
    // than asked.
    cam->addControlFault({0x1F, ControlFault::Kind::ShortReply, 3, 1});
    // A short reply counts as success, so callers have to look at the count: 16 bytes were asked
    // for and 3 came.
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x1F, 0, 0, 16}, buf, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x10, 0, 0, 4}, buf, &n), 0u);
    EXPECT_EQ(n, 1u);

    // Without the announce, 0x16 answers but never with 8.
    cam->setAnnounce(false);
    EXPECT_EQ(dev->controlTransfer({plat::kUsbVendorIn, 0x16, 5, 0, 2}, buf, &n), 0u);
    EXPECT_NE(buf[0], 8);
}

}  // namespace
}  // namespace pharnox::sim
