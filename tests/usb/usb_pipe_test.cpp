// Extra pipes and the serial port end to end: hardware-event reads, the wake
// handle that ends them, message length checks, bulk OUT, pipe feed and UART.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "camera/hw_event_message.h"
#include "platform/sync.h"
#include "usb/sim_cusb_fixture.h"

namespace pharnox {
namespace {

using testing::SimCUsbTest;

constexpr unsigned kFlagEventPipe = 42;
constexpr uint32_t kEventPipe = 2;

class UsbPipe : public SimCUsbTest {};

TEST_F(UsbPipe, EventReadDeliversOneMessage)
{
    open(testing::kNewDevice, pharnox::bit(kFlagEventPipe));
    plat::Event stop(plat::Event::Reset::Manual);
    camera_->pushHwEvent({kHwEventMotion, 0x01, 0x02, 0x30, 0x10, 0x00});
    uint8_t buffer[256] = {};
    const HRESULT got = cam_->bReadPipe(kEventPipe, buffer, sizeof buffer, &stop);
    EXPECT_EQ(got, 6);
    EXPECT_TRUE(hwEventMessageUsable(buffer, got));
}

TEST_F(UsbPipe, EventReadWaitsForTheDevice)
{
    open(testing::kNewDevice, pharnox::bit(kFlagEventPipe));
    plat::Event stop(plat::Event::Reset::Manual);
    uint8_t buffer[256] = {};
    HRESULT got = 0;
    std::thread reader([&] { got = cam_->bReadPipe(kEventPipe, buffer, sizeof buffer, &stop); });
    // The message is produced while the read is (or is about to be) queued.
    camera_->pushHwEvent(std::vector<uint8_t>(17, kHwEventFocusStat));
    reader.join();
    EXPECT_EQ(got, 17);
}

TEST_F(UsbPipe, WakeHandleAbortsTheReadWithUnexpected)
{
    open(testing::kNewDevice, pharnox::bit(kFlagEventPipe));
    plat::Event stop(plat::Event::Reset::Manual);
    uint8_t buffer[256] = {};
    HRESULT got = 0;
    std::thread reader([&] { got = cam_->bReadPipe(kEventPipe, buffer, sizeof buffer, &stop); });
    stop.set();
    reader.join();
    EXPECT_EQ(got, E_UNEXPECTED);
    // The pipe was aborted: no read is left waiting on the device.
    EXPECT_EQ(camera_->pendingEventReads(), 0u);
    // The next read, without a wake signal, gets the next message.
    camera_->pushHwEvent({kHwEventMotion, 1, 2, 3, 4, 5});
    plat::Event idle(plat::Event::Reset::Manual);
    EXPECT_EQ(cam_->bReadPipe(kEventPipe, buffer, sizeof buffer, &idle), 6);
}

// A pipe read the application waits in holds the device (the temperature
// is not read meanwhile); the event thread's standing read of the event
// pipe does not.
TEST_F(UsbPipe, OneShotPipeReadCountsTheDeviceBusy)
{
    for (const bool eventPipeModel : {false, true}) {
        SCOPED_TRACE(eventPipeModel);
        open(testing::kNewDevice, eventPipeModel ? pharnox::bit(kFlagEventPipe) : 0);
        plat::Event stop(plat::Event::Reset::Manual);
        uint8_t buffer[256] = {};
        HRESULT got = 0;
        EXPECT_FALSE(cam_->busyWithJob());
        std::thread reader([&] { got = cam_->bReadPipe(kEventPipe, buffer, sizeof buffer, &stop); });
        while (camera_->pendingEventReads() == 0)
            std::this_thread::yield();
        EXPECT_EQ(cam_->busyWithJob(), !eventPipeModel);
        stop.set();
        reader.join();
        EXPECT_EQ(got, E_UNEXPECTED);
        EXPECT_FALSE(cam_->busyWithJob());
    }
}

TEST_F(UsbPipe, ReadWithoutDeviceIsUnexpected)
{
    CUsb cam(nullptr, "\\\\?\\usb#vid_0547&pid_11e4#sim99");
    uint8_t buffer[8];
    EXPECT_EQ(cam.bReadPipe(kEventPipe, buffer, sizeof buffer, nullptr), E_UNEXPECTED);
    EXPECT_EQ(cam.bWritePipe(1, buffer, sizeof buffer), E_UNEXPECTED);
}

TEST(HwEventMessage, ShortMessagesAreNotUsable)
{
    const uint8_t motion[6] = {kHwEventMotion, 0, 0, 0, 0, 0};
    const uint8_t focus[17] = {kHwEventFocusStat};
    const uint8_t filler[1] = {kHwEventNone};
    struct Case {
        const uint8_t* message;
        int32_t got;
        bool usable;
    };
    const Case cases[] = {
        {motion, 6, true},  {motion, 5, false}, {focus, 17, true}, {focus, 16, false},
        {focus, 1, false},  {filler, 1, false}, {motion, 0, false}, {motion, int32_t(E_UNEXPECTED), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hwEventMessageUsable(c.message, c.got), c.usable) << int(c.message[0]) << " " << c.got;
}

TEST_F(UsbPipe, BulkOutFeedAndSerialPort)
{
    open(testing::kNewDevice);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(cam_->bWritePipe(1, data, sizeof data), 10);

    EXPECT_EQ(cam_->bFeedPipe(kEventPipe), 0);
    ASSERT_EQ(requestsOf(0x36).size(), 1u);
    EXPECT_EQ(requestsOf(0x36)[0].setup.value, kEventPipe);

    EXPECT_EQ(cam_->bWriteUart("abc", 3), 3);
    EXPECT_EQ(camera_->uartSent(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // A port that takes fewer bytes: the count says how many went.
    camera_->addControlFault({0xEC, sim::ControlFault::Kind::ShortReply, 2, 1});
    EXPECT_EQ(cam_->bWriteUart("xyz", 3), 2);
    EXPECT_EQ(camera_->uartSent(), (std::vector<uint8_t>{'a', 'b', 'c', 'x', 'y'}));
    camera_->uartReceive({0x41, 0x42});
    uint8_t in[8] = {};
    EXPECT_EQ(cam_->bReadUart(in, sizeof in), 2);
    EXPECT_EQ(in[0], 0x41);
    EXPECT_EQ(in[1], 0x42);
    const auto reads = requestsOf(0xEB);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].setup.length, 8);
}

}  // namespace
}  // namespace pharnox
