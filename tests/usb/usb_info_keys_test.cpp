// Information and action keys end to end: MCU version, OEM id, version
// texts (always terminated), ids and the name and boot-loader actions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/pixel_format_name.h"
#include "usb/sim_cusb_fixture.h"

namespace pharnox {
namespace {

using testing::SimCUsbTest;

// Sets up state on a simulated camera, then reads it through QueryByName or acts on it through
// PutByName, and checks the return code, the caller's buffer and often the request log. The
// fixture's open() clears that log once the device is open, so an empty log afterwards shows that
// a key was refused without any traffic. The two constants are bit positions, which bit() turns
// into the model's capability mask.
constexpr unsigned kFlagFan = 16;
constexpr unsigned kFlagCooler = 17;

// A model class that reports an OEM id.
class OemCamera : public CUsb {
public:
    using CUsb::CUsb;
    // Bit 19 lets the oemid key through; on a plain CUsb without it the same query sends nothing.
    uint64_t GetFeatures() override { return CUsb::GetFeatures() | 0x80000; }
};

class UsbInfoKeys : public SimCUsbTest {};

TEST_F(UsbInfoKeys, McuVersionIsLatchedAndFormatted)
{
    open(testing::kNewDevice, pharnox::bit(kFlagFan));
    // Each word carries two numbers, the low byte first in the text: 0x0102 gives 2.1, 0x1803
    // gives 3 and the year 2000 + 24, and 0x0C05 gives 05 and 12.
    camera_->setMcuVersion(0x0102, 0x1803, 0x0C05);
    char text[CUsb::kMcuVersionBytes];
    EXPECT_EQ(cam_->QueryByName("mcuversion", text, 0), 0);
    EXPECT_STREQ(text, "2.1.3.20240512");
    ASSERT_FALSE(boardWrites().empty());
    EXPECT_EQ(boardWrites()[0], (std::pair<uint16_t, uint16_t>{0x4F00, 1}));

    // The widest answer still fits the buffer with its terminator.
    camera_->setMcuVersion(0xFFFF, 0xFFFF, 0xFFFF);
    // The year is a sum, 2000 + 255 = 2255, so this text has 22 characters and needs 23 bytes.
    EXPECT_EQ(cam_->QueryByName("mcuversion", text, 0), 0);
    EXPECT_STREQ(text, "255.255.255.2255255255");
}

TEST_F(UsbInfoKeys, McuVersionUnsupported)
{
    open(testing::kNewDevice, pharnox::bit(kFlagCooler));
    char text[CUsb::kMcuVersionBytes];
    // The device answers 0x9999 for all three words.
    EXPECT_EQ(cam_->QueryByName("mcuversion", text, 0), E_NOTIMPL);
}

TEST_F(UsbInfoKeys, McuVersionNeedsFanOrCoolerAndANewDevice)
{
    // Each round breaks one condition: the new device lacks the flags, the old one has the fan
    // flag but the wrong revision.
    for (const char* device : {testing::kNewDevice, testing::kOldDevice}) {
        open(device, device == testing::kNewDevice ? 0 : pharnox::bit(kFlagFan));
        char text[CUsb::kMcuVersionBytes];
        EXPECT_EQ(cam_->QueryByName("mcuversion", text, 0), E_NOTIMPL) << device;
        EXPECT_TRUE(camera_->requests().empty()) << device;
        // Closes this camera first; the assignment inside open() would destroy it only after the
        // next one was built.
        cam_.reset();
    }
}

TEST_F(UsbInfoKeys, OemId)
{
    open<OemCamera>(testing::kNewDevice);
    uint32_t id = 0;
    EXPECT_EQ(cam_->QueryByName("oemid", &id, 0), E_NOTIMPL);
    camera_->setOemId(0x1234, 0x5678);
    EXPECT_EQ(cam_->QueryByName("oemid", &id, 0), 0);
    // The first word is the high half.
    EXPECT_EQ(id, 0x12345678u);
}

TEST_F(UsbInfoKeys, OemIdNeedsItsFeatureBit)
{
    open(testing::kNewDevice);
    // With an id present, only the missing feature bit can explain the refusal.
    camera_->setOemId(0x1234, 0x5678);
    uint32_t id = 0;
    EXPECT_EQ(cam_->QueryByName("oemid", &id, 0), E_NOTIMPL);
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(UsbInfoKeys, VersionTextsAreAlwaysTerminated)
{
    open(testing::kNewDevice);
    struct Case {
        const char* key;
        uint8_t request;
        std::string device;
        std::string answer;
    };
    const Case cases[] = {
        {"fwversion", 0x1E, "0123456789ABCDEF", "0123456789ABCDE"},
        {"hwversion", 0x1F, "1.4", "1.4"},
    };
    for (const Case& c : cases) {
        camera_->setVersionText(c.request, c.device);
        // The 17th byte is a guard behind the 16 that a size of 0 stands for.
        char out[17];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(cam_->QueryByName(c.key, out, 0), 0) << c.key;
        EXPECT_EQ(std::string(out), c.answer);
        // Nothing beyond the 16 bytes of the answer is touched.
        EXPECT_EQ(out[16], '#');
    }
    // A smaller buffer given by the caller gets a cut, terminated answer.
    char small[5];
    std::memset(small, '#', sizeof small);
    camera_->setVersionText(0x1E, "3.10.20240101");
    // Size 4 leaves three characters and the terminator; the fifth byte is the guard.
    EXPECT_EQ(cam_->QueryByName("fwversion", small, 4), 0);
    EXPECT_STREQ(small, "3.1");
    EXPECT_EQ(small[4], '#');

    // A single short reply is enough to fail the query, so it is not retried.
    camera_->addControlFault({0x1E, sim::ControlFault::Kind::ShortReply, 0, 1});
    char out[16];
    EXPECT_EQ(cam_->QueryByName("fwversion", out, 0), E_FAIL);
}

TEST_F(UsbInfoKeys, IdsRevisionAndUnknownKeys)
{
    open(testing::kNewDevice);
    uint16_t id = 0;
    EXPECT_EQ(cam_->QueryByName("vid", &id, 0), 0);
    EXPECT_EQ(id, 0x0547);
    EXPECT_EQ(cam_->QueryByName("pid", &id, 0), 0);
    EXPECT_EQ(id, camera_->productId());
    // The revision is the return value itself, so no buffer is needed and success is not 0.
    EXPECT_EQ(cam_->QueryByName("revision", nullptr, 0), 0x0100);
    EXPECT_EQ(cam_->QueryByName("bootloader", nullptr, 0), 0);
    EXPECT_EQ(cam_->QueryByName("enum", nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(cam_->PutByName("reloadflash", "", 0), E_NOTIMPL);
}

TEST_F(UsbInfoKeys, PutKeysWriteTheNameAndAskForTheBootLoader)
{
    open(testing::kNewDevice);
    EXPECT_EQ(cam_->PutByName("name", "bench", 0), 0);
    char name[64];
    EXPECT_EQ(cam_->QueryByName("name", name, 0), 0);
    EXPECT_STREQ(name, "bench");
    char shortName[3];
    EXPECT_EQ(cam_->QueryByName("name", shortName, sizeof shortName), 0);
    EXPECT_STREQ(shortName, "be");
    uint16_t half = 0;
    // The missing feature decides the answer, although two bytes are also too few for a 32-bit id.
    EXPECT_EQ(cam_->QueryByName("oemid", &half, sizeof half), E_NOTIMPL);
    EXPECT_EQ(cam_->QueryByName("pid", &half, 1), E_INVALIDARG);

    // Entering the boot loader takes the camera off the bus: last.
    EXPECT_EQ(cam_->PutByName("rebootloader", nullptr, 0), 0);
    EXPECT_EQ(cam_->PutByName("bootloader", nullptr, 0), 0);
    // Code 0x83 also carries guide pulses of direction 1, so this count relies on no pulse being
    // sent here.
    EXPECT_EQ(requestsOf(0x83).size(), 1u);
    EXPECT_EQ(requestsOf(0xE0).size(), 1u);
}

TEST(PixelFormatName, NamesAndBad)
{
    // The position in this list is the format number, so the order matters.
    const char* const names[] = {"rgb24", "rgb48", "rgb32", "gray8", "gray16", "rgb64"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(PixelFormatName(i), names[i]);
    EXPECT_STREQ(PixelFormatName(6), "bad");
    EXPECT_STREQ(PixelFormatName(-1), "bad");
}

}  // namespace
}  // namespace pharnox
