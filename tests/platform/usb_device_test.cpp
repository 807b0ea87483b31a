// The USB device layer without a simulator: libusb enumeration on a machine
// without cameras, opens of paths that name nothing, the descriptor form.
#include "platform/usb_device.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/sync.h"

namespace pharnox::plat {
namespace {

TEST(UsbDeviceTest, LibusbEnumerationListsNoCameraAndFailsNothing)
{
    // The loop body runs only for paths that are found, so a machine without USB devices passes
    // this part with an empty list.
    for (const std::string& p : enumerateUsbDeviceInterfaces("{A5DCBF10-6530-11D2-901F-00C04FB951ED}")) {
        // Every path has the Windows shape; none is a camera of ours.
        ASSERT_TRUE(p.starts_with("\\\\?\\usb#vid_")) << p;
        ASSERT_TRUE(p.ends_with(std::string("#") + kUsbDeviceInterfaceGuid)) << p;
        EXPECT_EQ(p.find("vid_0547"), std::string::npos) << p;
        EXPECT_EQ(p.find("vid_16d0"), std::string::npos) << p;
    }
    EXPECT_TRUE(enumerateUsbDeviceInterfaces("{05476310-0000-0000-0000-000000000000}").empty());
}

TEST(UsbDeviceTest, OpenOfAPathThatNamesNothingGivesFileNotFound)
{
    std::unique_ptr<UsbDevice> device;
    for (const char* path : {"\\\\?\\usb#vid_0547&pid_0f0b#lu-250-9.9.9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                             "\\\\?\\usb#vid_0547&pid_0f0b#sim0", "\\\\.\\wendrix-0-0f0b", ""}) {
        // One pointer serves all the paths, so each failed open has to leave it null for the check
        // below.
        EXPECT_EQ(openUsbDevice(path, &device), kErrorFileNotFound) << path;
        EXPECT_EQ(device, nullptr);
    }
}

TEST(UsbDeviceTest, DeviceDescriptorWireFormRoundTrips)
{
    const std::array<uint8_t, 18> wire = {18, 1, 0x00, 0x03, 0xFF, 0, 0, 9, 0x47, 0x05,
                                          0x0B, 0x0F, 0x34, 0x12, 1, 2, 3, 1};
    UsbDeviceDescriptor d;
    ASSERT_TRUE(decodeUsbDeviceDescriptor(wire, &d));
    // Two-byte fields are little-endian: bytes 8 and 9, 0x47 0x05, read as 0x0547.
    EXPECT_EQ(d.idVendor, 0x0547);
    EXPECT_EQ(d.idProduct, 0x0F0B);
    EXPECT_EQ(d.bcdDevice, 0x1234);
    EXPECT_EQ(d.bcdUsb, 0x0300);
    std::array<uint8_t, 18> back{};
    encodeUsbDeviceDescriptor(d, back);
    // Comparing all 18 bytes also covers the fields not checked one by one above.
    EXPECT_EQ(back, wire);
    // One byte short of the 18-byte descriptor must be refused.
    EXPECT_FALSE(decodeUsbDeviceDescriptor(std::span(wire).first(17), &d));
}

TEST(UsbDeviceTest, OverlappedRecordReportsIncompleteThenItsOutcome)
{
    // The event starts signalled, so the timeout below shows that preparing the record and marking
    // it pending cleared it.
    Event done(Event::Reset::Manual, true);
    UsbOverlapped ov;
    ov.prepare(&done);
    ov.markPending();
    EXPECT_EQ(done.wait(0), WaitResult::Timeout);
    // A starting value other than 512 shows that the final count came from the record.
    uint32_t n = 99;
    EXPECT_EQ(ov.result(&n, false), kErrorIoIncomplete);
    ov.complete(kErrorSuccess, 512);
    EXPECT_EQ(done.wait(0), WaitResult::Signalled);
    // Asking to wait returns at once here, because the completion has already been recorded on
    // this same thread.
    EXPECT_EQ(ov.result(&n, true), kErrorSuccess);
    EXPECT_EQ(n, 512u);
}

}  // namespace
}  // namespace pharnox::plat
