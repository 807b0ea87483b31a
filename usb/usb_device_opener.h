// Binds the shared device-handle table to the USB device layer: a table entry
// holds the open device, and the opener opens a device interface path for it.
#pragma once

#include <memory>
#include <string>

#include "platform/usb_device.h"
#include "sdk/open_device_table.h"

namespace pharnox {

// One open USB device as the table holds it; destroying it closes the device.
class UsbOpenedDevice final : public OpenedDevice {
public:
    explicit UsbOpenedDevice(std::unique_ptr<plat::UsbDevice> device) : device_(std::move(device)) {}
    plat::UsbDevice* usb() const { return device_.get(); }

private:
    std::unique_ptr<plat::UsbDevice> device_;
};

// The table's opener for USB devices: opens the path through the device layer
// (2 no such device, 5 held elsewhere, or the layer's error).
DeviceOpenResult openUsbDeviceForTable(const std::string& path);

// Installs openUsbDeviceForTable as the table's opener, once in the process:
// at start-up and on the first USB open, so opens work also where start-up
// never ran. An opener installed later (a test's) is left alone.
void bindUsbDeviceOpener();

// The USB device of a table entry, or null when the entry holds another kind.
plat::UsbDevice* usbDeviceOf(OpenedDevice* device);

}  // namespace pharnox
