// The USB transport end to end against the simulated bus: the open
// handshake, keyed register traffic as the device decodes it, and frames.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/usb_backend.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/usb_bus.h"
#include "usb/cusb.h"
#include "usb/usb_device_opener.h"

namespace pharnox {
namespace {

// Puts a simulated bus behind the platform's USB layer, so CUsb runs its real open and transfer
// paths. The backend, opener and device table are process-wide, so the destructor has to restore
// them for later tests.
class CUsbSim : public ::testing::Test {
protected:
    CUsbSim()
    {
        plat::setUsbRealDevicesEnabledForTest(false);
        plat::setUsbSimBackendForTest(&bus_);
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
    }
    ~CUsbSim() override
    {
        // The camera must close while the device table and the simulated backend are still in
        // place. Left to member destruction, it would go only after this body had removed both.
        cam_.reset();
        installDeviceOpener({});
        destroyOpenDeviceTable();
        plat::setUsbSimBackendForTest(nullptr);
        plat::setUsbRealDevicesEnabledForTest(true);
    }

    // Attaches a simulated device and looks up its model by product id, as a real device would be
    // matched. The camera is returned unopened, so a test can change the device before the
    // handshake.
    std::unique_ptr<CUsb> makeCamera(const char* modelText)
    {
        device_ = bus_.attach(modelText);
        EXPECT_NE(device_, nullptr);
        const ModelEntry* entry = modelRegistry().findByProductId(device_->productId());
        EXPECT_NE(entry, nullptr);
        return std::make_unique<CUsb>(&mode_, 1, &entry->v2, nullptr, device_->path().c_str());
    }

    sim::UsbBus bus_{plat::usbHostServices()};
    sim::VirtualCamera* device_ = nullptr;
    CurrentMode mode_{0};
    std::unique_ptr<CUsb> cam_;
};

TEST_F(CUsbSim, KeyedTrafficDecodesToThePlainRegisters)
{
    cam_ = makeCamera("TAMRIKCV5");
    ASSERT_EQ(cam_->bOpenUSB(true), 0);
    // Both ends must hold the same session, since the register key is derived from it; otherwise
    // the device would decode other registers than those written.
    EXPECT_EQ(device_->session(), cam_->session());
    device_->clearLog();

    ASSERT_EQ(cam_->bWriteReg(0x0200, 0x1234), 0);
    // The pause entry must not reach the device as a write: the 0x0600 write directly follows the
    // 0x0500 one in the log. The length 6 counts 16-bit values, two per pair.
    const RegPair list[] = {{0x0500, 0x0ABC}, {kRegPause, 1}, {0x0600, 0x0DEF}};
    ASSERT_EQ(cam_->bWriteRegList(list, 6), 0);
    uint16_t chipId = 0;
    ASSERT_EQ(cam_->bReadReg(device_->profile().chipIdRegister, &chipId), 0);
    EXPECT_EQ(chipId, device_->profile().chipId);

    const auto writes = device_->registerWrites();
    ASSERT_GE(writes.size(), 3u);
    using Space = sim::RegisterWrite::Space;
    EXPECT_EQ(writes[0], (sim::RegisterWrite{Space::Board, 0x0200, 0x1234, 0x0B}));
    EXPECT_EQ(writes[1], (sim::RegisterWrite{Space::Board, 0x0500, 0x0ABC, 0x0B}));
    EXPECT_EQ(writes[2], (sim::RegisterWrite{Space::Board, 0x0600, 0x0DEF, 0x0B}));
    const auto log = device_->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().keyed);
    EXPECT_EQ(log.back().setup.request, 0x0A);
    // The log ends with the register read, and the index the device decoded must be the plain chip
    // id register.
    EXPECT_EQ(log.back().plainIndex, device_->profile().chipIdRegister);
}

TEST_F(CUsbSim, SecondExclusiveOpenIsBusy)
{
    cam_ = makeCamera("TAMRIKCV5");
    ASSERT_EQ(cam_->bOpenUSB(true), 0);
    CUsb other(&mode_, 1, cam_->model(), nullptr, cam_->path().c_str());
    // 0x800700AA is the HRESULT form of Win32 error 170, busy. The write after it shows that the
    // refused open left the first camera working.
    EXPECT_EQ(other.bOpenUSB(true), HRESULT(0x800700AA));
    EXPECT_EQ(cam_->bWriteReg(0x0200, 1), 0);
}

TEST_F(CUsbSim, SilentDeviceIsDeniedAfterTwoSecondsOfVirtualTime)
{
    // Virtual time lets the open run through its two-second wait without the test really waiting.
    plat::FakeClock clock;
    cam_ = makeCamera("TAMRIKCV5");
    // Must come before bOpenUSB, which is where the announce is awaited.
    device_->setAnnounce(false);
    const int64_t start = clock.nowMs();
    EXPECT_EQ(cam_->bOpenUSB(true), E_ACCESSDENIED);
    EXPECT_GE(clock.nowMs() - start, 2000);
    EXPECT_FALSE(cam_->hasHandle());
}

TEST_F(CUsbSim, FramesArriveByteIdentical)
{
    cam_ = makeCamera("TAMRIKCV5");
    ASSERT_EQ(cam_->bOpenUSB(true), 0);
    cam_->setOpenStatus(0);
    device_->setPacing(sim::Pacing::Free);
    const uint32_t b = cam_->blockSize();
    plat::Event wake(plat::Event::Reset::Manual);
    // Covers a frame of whole blocks, one with a short last block, and one smaller than a single
    // block.
    for (const uint32_t size : {3 * b, 3 * b + 100, b - 1}) {
        std::vector<uint8_t> frame(size);
        // The size shifts the pattern, so bytes left over from the first frame would not match the
        // second, whose values are 100 higher modulo 256.
        for (uint32_t i = 0; i < size; ++i)
            frame[i] = uint8_t(i * 13 + size);
        device_->queueFrame(frame);
        std::vector<uint8_t> got(size, 0);
        EXPECT_EQ(cam_->UsbGrabFrame(got.data(), &wake, size, 2000), kGrabFrame) << size;
        EXPECT_EQ(got, frame) << size;
    }
}

TEST_F(CUsbSim, UnplugDuringAReadMeansTheDeviceIsGone)
{
    plat::FakeClock clock;
    cam_ = makeCamera("TAMRIKCV5");
    ASSERT_EQ(cam_->bOpenUSB(true), 0);
    cam_->setOpenStatus(0);
    // The buffer spans two blocks but the device leaves after one read, so the frame cannot be
    // completed. The grab must report the device as gone, not as a time-out.
    device_->unplugAfterReads(1);
    std::vector<uint8_t> got(2 * cam_->blockSize());
    plat::Event wake(plat::Event::Reset::Manual);
    EXPECT_EQ(cam_->UsbGrabFrame(got.data(), &wake, uint32_t(got.size()), 2000), kGrabDeviceGone);
}

}  // namespace
}  // namespace pharnox
