// Enumeration and the serial-number listing of cameras.
#include "mmadapter/camera_list.h"

#include <algorithm>
#include <cstring>

#include "mmadapter/pharnox_exception.h"

// Turns the library's device enumeration into a list of cameras that can be found by serial
// number. listCameras passes the enumerated records to querySerialNumbers, which briefly opens the
// devices that are not filter wheels, and then drops the entries left without a number. findDevice
// searches that list. Nothing is cached, so each lookup enumerates and opens the cameras again.
std::vector<PharnoxDeviceV2> enumerateDevices()
{
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    std::memset(devices.data(), 0, devices.size() * sizeof(PharnoxDeviceV2));
    const unsigned n = Pharnox_EnumV2(devices.data());
    // The count is capped at the buffer's length, so the vector can only shrink to the reported
    // records; zero devices give an empty one.
    devices.resize(std::min<size_t>(n, devices.size()));
    return devices;
}

bool isFilterWheel(const PharnoxDeviceV2& device)
{
    return device.model != nullptr && (device.model->flags & PHARNOX_FLAG_FILTERWHEEL) != 0;
}

std::string deviceId(const PharnoxDeviceV2& device)
{
    // strnlen stops at the field's end, so an id that fills the field without a terminator is not
    // read past it.
    return std::string(device.id, strnlen(device.id, sizeof device.id));
}

std::vector<CameraListEntry> querySerialNumbers(const std::vector<PharnoxDeviceV2>& devices)
{
    std::vector<CameraListEntry> entries;
    for (const PharnoxDeviceV2& device : devices) {
        CameraListEntry entry{{}, device};
        if (!isFilterWheel(device)) {
            const std::string id = deviceId(device);
            if (HPharnox h = Pharnox_Open(id.c_str())) {
                char sn[32] = {};
                if (Pharnox_get_SerialNumber(h, sn) >= 0)
                    entry.cameraId.assign(sn, strnlen(sn, sizeof sn));
                Pharnox_Close(h);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CameraListEntry> listCameras()
{
    std::vector<CameraListEntry> entries = querySerialNumbers(enumerateDevices());
    std::erase_if(entries, [](const CameraListEntry& e) { return e.cameraId.empty(); });
    return entries;
}

PharnoxDeviceV2 findDevice(const std::string& cameraId)
{
    for (const CameraListEntry& entry : listCameras()) {
        if (entry.cameraId == cameraId)
            return entry.device;
    }
    throw PharNoxException("Failed to find device with ID " + cameraId);
}
