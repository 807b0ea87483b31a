// Frame reading against a scripted IN pipe: block placement, restarts after
// short blocks, time-outs, pipe errors and a device that is gone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "usb/cusb.h"
#include "usb/fake_usb_device.h"
#include "usb/usb_test_models.h"

namespace pharnox {
namespace {

using testing::FakeDeviceTable;
using testing::FakeUsbDevice;

constexpr char kFramesPath[] = "\\\\?\\usb#vid_0547&pid_7003#fake4";
constexpr uint32_t kBlock = 1024;

std::vector<uint8_t> framePattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 31 + seed + (i >> 8));
    return v;
}

class CUsbFrames : public ::testing::Test {
protected:
    void open(uint8_t retries)
    {
        model_ = testing::testModel("UsbFramesRetry" + std::to_string(retries), 0, kBlock, retries);
        cam_ = std::make_unique<CUsb>(&mode_, 1, model_, nullptr, kFramesPath);
        ASSERT_EQ(cam_->bOpenUSB(true), 0);
        cam_->setOpenStatus(0);
        dev_ = table_.device();
    }
    // Scripts one frame as the device sends it: whole blocks, then the rest
    // (a zero-length packet when the frame is a whole number of blocks).
    void sendFrame(const std::vector<uint8_t>& f)
    {
        size_t at = 0;
        for (; at + kBlock <= f.size(); at += kBlock)
            dev_->pushData(f.data() + at, kBlock);
        dev_->pushData(f.data() + at, uint32_t(f.size() - at));
    }
    int grab(std::vector<uint8_t>* out, uint32_t size, uint32_t timeoutMs = 1000)
    {
        out->assign(size, 0xEE);
        return cam_->UsbGrabFrame(out->data(), &wake_, size, timeoutMs);
    }

    FakeDeviceTable table_;
    plat::Event wake_{plat::Event::Reset::Manual};
    CurrentMode mode_{0};
    const ModelV2* model_ = nullptr;
    std::unique_ptr<CUsb> cam_;
    FakeUsbDevice* dev_ = nullptr;
};

TEST_F(CUsbFrames, FramesArriveWholeForEverySizeAgainstTheBlock)
{
    open(1);
    for (const uint32_t size : {3 * kBlock, 3 * kBlock + 100, kBlock - 1, 9 * kBlock + 1}) {
        SCOPED_TRACE(size);
        const auto frame = framePattern(size, uint8_t(size));
        sendFrame(frame);
        std::vector<uint8_t> got;
        EXPECT_EQ(grab(&got, size), kGrabFrame);
        EXPECT_EQ(got, frame);
        EXPECT_EQ(dev_->scriptLeft(), 0u);
    }
    EXPECT_EQ(cam_->badBlockCount(), 0u);
}

TEST_F(CUsbFrames, ShortBlockMidFrameRestartsWithTheNextFrame)
{
    open(2);
    const uint32_t size = 5 * kBlock + 100;   // six reads, more than the four slots
    const auto first = framePattern(size, 1);
    const auto second = framePattern(size, 2);
    // The first frame breaks off in its second block; the device then sends
    // the next frame whole.
    dev_->pushData(first.data(), kBlock);
    dev_->pushData(first.data() + kBlock, 300);
    sendFrame(second);

    std::vector<uint8_t> got;
    EXPECT_EQ(grab(&got, size), kGrabFrame);
    EXPECT_EQ(got, second);
    EXPECT_EQ(cam_->retryCount(), 1u);
    EXPECT_EQ(cam_->badBlockCount(), 1u);
}

TEST_F(CUsbFrames, ShortBlockWithoutRetriesGivesNoFrame)
{
    open(0);
    const uint32_t size = 3 * kBlock;
    const auto first = framePattern(size, 3);
    const auto lost = framePattern(size, 7);
    // The frame breaks off in its first block; the reads already out bring
    // the start of the next frame, which is dropped with them.
    dev_->pushData(first.data(), 200);
    for (int i = 0; i < 3; ++i)
        dev_->pushData(lost.data() + i * kBlock, kBlock);
    std::vector<uint8_t> got;
    EXPECT_EQ(grab(&got, size), kGrabNone);
    EXPECT_EQ(cam_->badBlockCount(), 1u);
    EXPECT_EQ(cam_->retryCount(), 0u);

    // The reads left over were ended; the next frame reads cleanly.
    const auto next = framePattern(size, 4);
    sendFrame(next);
    EXPECT_EQ(grab(&got, size), kGrabFrame);
    EXPECT_EQ(got, next);
}

TEST_F(CUsbFrames, ConsecutivePipeErrorsUseUpTheBudget)
{
    plat::FakeClock clock;   // the recovery pauses pass at once
    open(1);
    const uint32_t budget = cam_->blockSlots() + 1;
    std::vector<uint8_t> got;
    for (uint32_t i = 1; i < budget; ++i) {
        dev_->pushError(plat::kErrorGenFailure);
        EXPECT_EQ(grab(&got, 2 * kBlock), kGrabNone) << "error " << i;
    }
    dev_->pushError(plat::kErrorGenFailure);
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabFailed) << "error " << budget;

    // A good block refills the budget.
    const auto frame = framePattern(2 * kBlock, 9);
    sendFrame(frame);
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabFrame);
    EXPECT_EQ(cam_->retryBudget(), int32_t(budget));
    dev_->pushError(plat::kErrorGenFailure);
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabNone);
}

TEST_F(CUsbFrames, ErrorAtIssueFollowsTheSameRule)
{
    plat::FakeClock clock;
    open(1);
    dev_->pushBlock({{}, 0, plat::kErrorGenFailure});
    std::vector<uint8_t> got;
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabNone);
    EXPECT_EQ(cam_->retryBudget(), int32_t(cam_->blockSlots()));
}

TEST_F(CUsbFrames, DeviceGoneWhenTheResetFailsToo)
{
    plat::FakeClock clock;
    open(1);
    dev_->resetError = plat::kErrorBadCommand;
    dev_->pushError(plat::kErrorBadCommand);
    std::vector<uint8_t> got;
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabDeviceGone);
}

TEST_F(CUsbFrames, TimeOutGivesNoPacketOnlyInVideoMode)
{
    struct Case {
        uint8_t trigger;
        int32_t noPacketMs;
        int expected;
    };
    const Case cases[] = {
        {0, 20, kGrabNoPacket},   // video, no-packet time-out on
        {1, 20, kGrabNone},       // trigger mode ignores it
        {0, 0, kGrabNone},        // off
    };
    open(1);
    for (const Case& c : cases) {
        cam_->setTriggerMode(c.trigger);
        cam_->setNoPacketTimeout(c.noPacketMs);
        std::vector<uint8_t> got;
        const int aborts = dev_->aborts();
        EXPECT_EQ(grab(&got, 2 * kBlock, 30), c.expected) << int(c.trigger) << " " << c.noPacketMs;
        EXPECT_GT(dev_->aborts(), aborts);
    }
}

TEST_F(CUsbFrames, WakeEventEndsTheReadWithoutAFrame)
{
    open(1);
    const auto frame = framePattern(2 * kBlock, 5);
    sendFrame(frame);
    wake_.set();
    std::vector<uint8_t> got;
    EXPECT_EQ(grab(&got, 2 * kBlock), kGrabNone);
    EXPECT_EQ(got, std::vector<uint8_t>(2 * kBlock, 0xEE));
}

TEST_F(CUsbFrames, ClosedObjectReadsNothing)
{
    CUsb cam(&mode_, kFramesPath);
    std::vector<uint8_t> frame(16);
    EXPECT_EQ(cam.UsbGrabFrame(frame.data(), nullptr, 16, 10), kGrabFailed);
}

}  // namespace
}  // namespace pharnox
