// The seam between the device-file layer (platform/device_files.h) and its
// back ends. A back end that lives in another library (the simulated PCIe
// card in libpharnox_sim.so) sees only this header: plain errno values
// travel across, and the layer turns them into the platform's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pharnox::plat {

// One open device file. Every operation answers the bytes moved (>= 0) or a
// negative errno. Thread-safe: a register channel is used from several
// threads, serialised by its user only where its protocol needs it.
class DeviceChannel {
public:
    virtual ~DeviceChannel() = default;
    virtual int64_t writeAt(uint64_t offset, const void* data, size_t length) = 0;
    virtual int64_t readAt(uint64_t offset, void* data, size_t length) = 0;
    // A read at the channel's own position (a stream channel: one frame).
    virtual int64_t read(void* data, size_t length) = 0;
    virtual int64_t control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength) = 0;
};

// A source of device interfaces and their files. Thread-safe.
class DeviceFileBackend {
public:
    virtual ~DeviceFileBackend() = default;
    // Appends the path of every present interface of the class whose GUID is
    // given as lower-case text in braces ("{a8af2540-...}").
    virtual void enumerate(std::string_view guid, std::vector<std::string>* paths) = 0;
    // Opens path (an interface path with a channel suffix); 0 or an errno.
    virtual int open(std::string_view path, std::unique_ptr<DeviceChannel>* out) = 0;
};

// The simulator library's entry: C linkage, looked up by this name; spec is
// the PHARNOX_SIM text. Null when the text names no simulated card. The back
// end lives until the process ends.
inline constexpr char kDeviceFileSimEntry[] = "pharnox_sim_pcie";
using DeviceFileSimEntryFn = DeviceFileBackend* (*)(const char* spec);

}  // namespace pharnox::plat
