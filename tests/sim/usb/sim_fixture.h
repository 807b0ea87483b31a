// A simulated bus installed as the USB device layer's for one test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/usb_backend.h"
#include "platform/usb_device.h"
#include "sim/usb/usb_bus.h"

namespace pharnox::sim {

class SimBusTest : public ::testing::Test {
protected:
    SimBusTest()
    {
        plat::setUsbRealDevicesEnabledForTest(false);
        plat::setUsbSimBackendForTest(&bus_);
    }
    // A write a camera's board refused fails the test that caused it.
    ~SimBusTest() override
    {
        for (const VirtualCamera* camera : bus_.devices()) {
            const std::vector<std::string> faults = camera->programmingFaults();
            EXPECT_TRUE(faults.empty()) << camera->profile().modelText << ": " << ::testing::PrintToString(faults);
        }
        plat::setUsbSimBackendForTest(nullptr);
        plat::setUsbRealDevicesEnabledForTest(true);
    }

    // Attaches a camera and opens it through the device layer, for a test
    // that sends it requests of its own (no model's sequences).
    std::unique_ptr<plat::UsbDevice> attachAndOpen(const char* model, VirtualCamera** camera)
    {
        *camera = bus_.attach(model);
        EXPECT_NE(*camera, nullptr);
        if (*camera != nullptr)
            (*camera)->setProgrammingChecks(false);
        std::unique_ptr<plat::UsbDevice> device;
        EXPECT_EQ(plat::openUsbDevice((*camera)->path() + "#" + plat::kUsbDeviceInterfaceGuid, &device), 0u);
        return device;
    }

    UsbBus bus_{plat::usbHostServices()};
};

}  // namespace pharnox::sim
