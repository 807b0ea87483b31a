// Device interfaces by class GUID and the files behind them, as the PCIe
// camera driver offers them: a register channel written and read at byte
// offsets and a stream channel read one frame at a time, plus control codes.
// Errors are the platform's error numbers (platform/win_error.h), turned
// from errno by one table.
//
// The driver of the cards does not exist on this platform, so the real back
// end lists nothing. The simulated cards come from libpharnox_sim.so when
// PHARNOX_SIM names "<profile>@pcie" items, or from a back end a test
// installs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_file_backend.h"

namespace pharnox::plat {

// The outcome of one file operation: error 0 and the bytes moved, or a
// platform error number.
struct FileIo {
    uint32_t error = 0;
    size_t bytes = 0;
    bool ok() const { return error == 0; }
};

// The platform error number of an errno value.
uint32_t win32FromErrno(int error);

class DeviceFile {
public:
    explicit DeviceFile(std::unique_ptr<DeviceChannel> channel) : channel_(std::move(channel)) {}
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    FileIo writeAt(uint64_t offset, const void* data, size_t length);
    FileIo readAt(uint64_t offset, void* data, size_t length);
    FileIo read(void* data, size_t length);
    FileIo control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength);

private:
    const std::unique_ptr<DeviceChannel> channel_;
};

// Paths of the present interfaces of a class ("{...}" lower-case GUID text).
std::vector<std::string> enumerateDeviceInterfaces(std::string_view guid);

// Opens a device file exclusively; null with *error set when it fails.
std::unique_ptr<DeviceFile> openDeviceFile(std::string_view path, uint32_t* error);

// Tests: routes the layer to this back end in place of the one PHARNOX_SIM
// would load (null: back to normal). The caller keeps it alive while it is
// installed.
void setDeviceFileBackendForTest(DeviceFileBackend* backend);

}  // namespace pharnox::plat
