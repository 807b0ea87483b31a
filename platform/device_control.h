// Devices reached by name through numbered control requests, the stand-in
// for opening "\\.\name" and issuing DeviceIoControl on it. This platform
// has no such kernel devices: a name resolves only when something in this
// process registered a device under it (a test driver), otherwise opening
// reports the device missing, as on a machine where it is not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pharnox::plat {

// One open handle of a device. Thread-safe as the device makes it.
class DeviceControl {
public:
    virtual ~DeviceControl() = default;
    // Issues control code with the input bytes; up to outLength bytes come
    // back in out and their count in *returned. 0, or a platform error.
    virtual uint32_t control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                             size_t* returned) = 0;
};

// Opens one handle of the device; 0 or a platform error.
using DeviceOpener = std::function<uint32_t(std::unique_ptr<DeviceControl>*)>;

// 0 and the handle, or kErrorFileNotFound when no device has that name.
uint32_t openDevice(const std::string& name, std::unique_ptr<DeviceControl>* out);

// Makes name resolve to opener until unregistered (in-process devices only).
void registerDevice(const std::string& name, DeviceOpener opener);
void unregisterDevice(const std::string& name);

}  // namespace pharnox::plat
