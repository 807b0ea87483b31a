// The per-camera block size and device path parsing.
#include "usb/block_size.h"
#include "usb/device_path.h"

#include <gtest/gtest.h>

namespace pharnox {
namespace {

TEST(UsbBlockSize, PercentagesRoundUpToTheUnit)
{
    struct Case {
        uint32_t base;
        uint32_t percent;
        bool usb3;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x80000, 100, true, 0x80000},       // 100 keeps the model's size
        {0x80000, 50, true, 0x40000},
        {100000, 10, true, 10240},           // 10000 rounded up to 1024s
        {100000, 10, false, 10240},          // 10000 rounded up to 512s
        {1000, 10, true, 1024},              // 100 rounded up to one unit
        {5, 10, true, 5},                    // nothing left: the model's size
        {1000, 51, false, 512},
        // The product 1000 x 0x10000000 needs more than 32 bits: no wrap.
        {0x10000000, 1000, true, 0xA0000000},
        // A result that no 32-bit block size holds keeps the model's size.
        {0x80000000, 1000, true, 0x80000000},
        {0x1000000, 1000, true, 0xA000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usbBlockSize(c.base, c.percent, c.usb3), c.expected) << c.base << " at " << c.percent;
}

TEST(UsbDevicePath, IdsParseInEitherCase)
{
    uint16_t vid = 0;
    uint16_t pid = 0;
    EXPECT_TRUE(parseUsbPathIds("\\\\?\\usb#vid_0547&pid_11c2#sim1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", &vid, &pid));
    EXPECT_EQ(vid, 0x0547);
    EXPECT_EQ(pid, 0x11C2);
    EXPECT_TRUE(parseUsbPathIds("\\\\?\\USB#VID_04B4&PID_00E1#5", &vid, &pid));
    EXPECT_EQ(vid, 0x04B4);
    EXPECT_EQ(pid, 0x00E1);
    EXPECT_FALSE(parseUsbPathIds("\\\\?\\usb#vid_05&pid_11c2#1", &vid, &pid));
    EXPECT_FALSE(parseUsbPathIds("\\\\?\\usb#vid_0547#1", &vid, &pid));
}

}  // namespace
}  // namespace pharnox
