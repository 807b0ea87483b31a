// The USB opener of the shared device-handle table.
#include "usb/usb_device_opener.h"

#include <mutex>

namespace pharnox {

// Opens a device path through the device layer and wraps the handle for the shared table, which
// reaches this opener once bindUsbDeviceOpener has installed it.
DeviceOpenResult openUsbDeviceForTable(const std::string& path)
{
    DeviceOpenResult result;
    std::unique_ptr<plat::UsbDevice> device;
    const uint32_t error = plat::openUsbDevice(path, &device);
    if (error != 0 || !device) {
        // A reported success without a device becomes kErrorGenFailure, so the caller never takes
        // it for an open.
        result.error = error != 0 ? error : plat::kErrorGenFailure;
        result.failedStep = DeviceOpenStep::CreateFile;
        return result;
    }
    result.device = std::make_unique<UsbOpenedDevice>(std::move(device));
    return result;
}

void bindUsbDeviceOpener()
{
    static std::once_flag once;
    std::call_once(once, [] { installDeviceOpener(openUsbDeviceForTable); });
}

plat::UsbDevice* usbDeviceOf(OpenedDevice* device)
{
    auto* usb = dynamic_cast<UsbOpenedDevice*>(device);
    return usb != nullptr ? usb->usb() : nullptr;
}

}  // namespace pharnox
