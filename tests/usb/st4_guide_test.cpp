// The ST4 guide port against the simulated bus: a camera's guide requests
// and state, and the stand-alone port's choice between camera and HID guide
// bridge, its pulses and state on either, through the exported functions.
#include "usb/st4_pulse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pharnox.h"
#include "platform/clock.h"
#include "sim/hid/hid_bridge.h"
#include "usb/models/usb_model_fixture.h"
#include "usb/sim_cusb_fixture.h"

namespace pharnox::testing {
namespace {

using Report = std::vector<uint8_t>;

class St4CameraTest : public SimCUsbTest {
protected:
    plat::FakeClock clock_{5000};
};

TEST_F(St4CameraTest, PulseCarriesTheDirectionAsRequestAndTheTimeIn30MsUnits)
{
    CUsb* cam = open(kNewDevice);
    struct Case {
        uint32_t direction, ms;
        uint8_t request;
        uint16_t value, index;
    };
    const Case cases[] = {
        {0, 1000, 0x82, 33, 10},
        {3, 29, 0x85, 0, 29},
        {4, 0, 0x86, 0, 0},
        {1, kSt4CameraMaxMs, 0x83, 0xFFFF, 29},
    };
    for (const Case& c : cases) {
        camera_->clearLog();
        EXPECT_EQ(cam->bST4PlusGuide(c.direction, c.ms), S_OK) << c.direction << " " << c.ms;
        const auto log = camera_->requests();
        ASSERT_EQ(log.size(), 1u) << c.direction << " " << c.ms;
        EXPECT_FALSE(log[0].setup.isIn());
        EXPECT_EQ(log[0].setup.request, c.request);
        EXPECT_EQ(log[0].setup.value, c.value);
        EXPECT_EQ(log[0].setup.index, c.index);
        EXPECT_EQ(log[0].setup.length, 0);
    }
}

TEST_F(St4CameraTest, PulseTheRequestCannotCarryIsRefusedWithNothingSent)
{
    CUsb* cam = open(kNewDevice);
    // Direction 5 would be 0x87 (the open request); 0x7E would wrap to 0x00.
    const std::pair<uint32_t, uint32_t> refused[] = {
        {5, 100}, {6, 100}, {0x5E, 100}, {0x7C, 100}, {0x7E, 100}, {0xFFFFFFFF, 100}, {0, kSt4CameraMaxMs + 1},
    };
    for (const auto& [direction, ms] : refused)
        EXPECT_EQ(cam->bST4PlusGuide(direction, ms), E_INVALIDARG) << direction << " " << ms;
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(St4CameraTest, PulseOfNoLengthIsNotSentSoItCannotRestartTheCameraIntoItsBootLoader)
{
    CUsb* cam = open(kNewDevice);
    for (uint32_t direction = 0; direction < 4; ++direction)
        EXPECT_EQ(cam->bST4PlusGuide(direction, 0), S_OK) << direction;
    EXPECT_TRUE(camera_->requests().empty());
    EXPECT_EQ(bus_.devices().size(), 1u);
}

TEST_F(St4CameraTest, StateIsOneWhileThePulseRunsAndZeroWhenTheReadFails)
{
    CUsb* cam = open(kOldDevice);
    EXPECT_EQ(cam->bST4PlusGuideState(), 0);
    ASSERT_EQ(cam->bST4PlusGuide(2, 300), S_OK);
    EXPECT_EQ(cam->bST4PlusGuideState(), 1);
    const auto reads = requestsOf(kReqSt4State);
    ASSERT_FALSE(reads.empty());
    EXPECT_TRUE(reads.back().setup.isIn());
    EXPECT_EQ(reads.back().setup.length, 1);

    // Twice: the request layer sends a failed transfer once more.
    camera_->addControlFault({kReqSt4State, sim::ControlFault::Kind::Stall, 0, 2});
    EXPECT_EQ(cam->bST4PlusGuideState(), 0);
    EXPECT_EQ(cam->bST4PlusGuideState(), 1);
    clock_.advance(300);
    EXPECT_EQ(cam->bST4PlusGuideState(), 0);
}

// An open camera's guide port, through the public handle.
// Its fixture runs on a fake clock of its own (clock_).
class St4OpenCameraTest : public UsbModelTest {};

TEST_F(St4OpenCameraTest, HandleGuideReachesTheCamerasPort)
{
    openCamera("TAMZELMV2");
    const HPharnox h = reinterpret_cast<HPharnox>(handle_);
    camera_->clearLog();
    EXPECT_EQ(Pharnox_ST4PlusGuide(h, 0, 1000), S_OK);
    const auto log = camera_->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().setup.request, 0x82);
    EXPECT_EQ(log.back().setup.value, 33);
    EXPECT_EQ(log.back().setup.index, 10);
    // The handle's state reads 0 while a pulse runs.
    EXPECT_EQ(Pharnox_ST4PlusGuideState(h), 0);
    clock_.advance(1000);
    EXPECT_EQ(Pharnox_ST4PlusGuideState(h), 1);
}

// The stand-alone port through its exports: cameras are found by the
// library's enumeration, bridges on the bus's HID devices.
class St4PortTest : public SimCUsbTest {
protected:
    ~St4PortTest() override { DllST4Connect(0); }

    sim::SimHidBridge* attachBridge() { return bus_.hid().attach(); }

    plat::FakeClock clock_{5000};
};

TEST_F(St4PortTest, NothingConnectedAnswersZero)
{
    EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
    EXPECT_EQ(DllST4PlusGuideState(), 0);
    // A device of other ids, and a camera without a guide port, are no guide device.
    bus_.hid().attach(0x10C4, 0x82CE);
    bus_.attach("VESDORMV4");
    EXPECT_EQ(DllST4Connect(1), 0);
    EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
    EXPECT_EQ(DllST4Connect(0), 1);
}

TEST_F(St4PortTest, CameraIsTakenOverABridgeAndGetsThePulses)
{
    sim::SimHidBridge* bridge = attachBridge();
    sim::VirtualCamera* camera = bus_.attach(kNewDevice);
    ASSERT_EQ(DllST4Connect(1), 1);
    camera->clearLog();

    EXPECT_EQ(DllST4PlusGuide(0, 1000), S_OK);
    const auto log = camera->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].setup.request, 0x82);
    EXPECT_EQ(log[0].setup.value, 33);
    EXPECT_EQ(log[0].setup.index, 10);
    EXPECT_EQ(DllST4PlusGuideState(), 1);
    EXPECT_TRUE(bridge->outputReports().empty());

    // Out of range: refused by the camera, nothing sent.
    camera->clearLog();
    EXPECT_EQ(DllST4PlusGuide(5, 1000), E_INVALIDARG);
    EXPECT_TRUE(camera->requests().empty());

    // The port's handle is shared: the device still opens for others.
    CUsb other(nullptr, camera->path().c_str());
    EXPECT_EQ(other.NewHandle(), S_OK);
    EXPECT_EQ(DllST4Connect(1), 1);
    EXPECT_EQ(DllST4Connect(0), 1);
    EXPECT_EQ(DllST4PlusGuide(0, 1000), 0);
}

TEST_F(St4PortTest, CameraThatDoesNotOpenLeavesTheBridge)
{
    sim::VirtualCamera* camera = bus_.attach(kOldDevice);
    camera->setHeldElsewhere(true);
    sim::SimHidBridge* bridge = attachBridge();
    ASSERT_EQ(DllST4Connect(1), 1);

    EXPECT_EQ(DllST4PlusGuide(2, 300), 1);
    ASSERT_EQ(bridge->outputReports().size(), 1u);
    EXPECT_EQ(bridge->outputReports()[0], (Report{0x03, 0x84, 0x2C, 0x01}));
    EXPECT_EQ(bridge->relay(), 2);
    EXPECT_EQ(DllST4PlusGuideState(), 1);
    clock_.advance(300);
    EXPECT_EQ(DllST4PlusGuideState(), 0);

    EXPECT_EQ(DllST4PlusGuide(4, 0), 1);
    EXPECT_EQ(bridge->relay(), -1);
    EXPECT_EQ(bridge->outputReports().back(), (Report{0x03, 0x86, 0x00, 0x00}));
}

TEST_F(St4PortTest, BridgePulseOutsideItsReportIsRefusedAndAShortWriteIsZero)
{
    sim::SimHidBridge* bridge = attachBridge();
    ASSERT_EQ(DllST4Connect(1), 1);
    EXPECT_EQ(DllST4PlusGuide(5, 100), E_INVALIDARG);
    // 65536 ms would go out as 0 ms.
    EXPECT_EQ(DllST4PlusGuide(0, 65536), E_INVALIDARG);
    EXPECT_TRUE(bridge->outputReports().empty());
    EXPECT_EQ(DllST4PlusGuide(1, 65535), 1);
    EXPECT_EQ(bridge->outputReports().back(), (Report{0x03, 0x83, 0xFF, 0xFF}));

    bridge->setShortWrites(true);
    EXPECT_EQ(DllST4PlusGuide(1, 100), 0);
}

TEST_F(St4PortTest, OnlyTheFirstBridgeIsTriedAndOneThatDoesNotOpenGivesNone)
{
    sim::SimHidBridge* first = attachBridge();
    sim::SimHidBridge* second = attachBridge();
    first->setOpenable(false);
    EXPECT_EQ(DllST4Connect(1), 0);
    EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
    EXPECT_TRUE(second->outputReports().empty());

    // Once it opens, a second connect keeps it and a disconnect closes it,
    // so it opens again.
    first->setOpenable(true);
    ASSERT_EQ(DllST4Connect(1), 1);
    EXPECT_EQ(DllST4Connect(1), 1);
    EXPECT_EQ(DllST4PlusGuide(0, 100), 1);
    EXPECT_EQ(first->outputReports().size(), 1u);
    EXPECT_EQ(DllST4Connect(0), 1);
    EXPECT_EQ(DllST4PlusGuide(0, 100), 0);
    EXPECT_EQ(DllST4Connect(1), 1);
    EXPECT_EQ(DllST4PlusGuide(0, 100), 1);
}

}  // namespace
}  // namespace pharnox::testing
