// The configuration manager's device tree, as far as this system asks it:
// the instance ids of the present devices, locating a node by instance id,
// a node's typed properties and its parent, and disabling and enabling a
// node. Results are the configuration manager's numbers (kCr*, 0 success),
// so callers map them onto HRESULTs with the one table they always used.
//
// Two back ends answer, routed by instance like USB opens: sysfs for real
// devices (a USB node is an entry of "bus/usb/devices" without ':'; disable
// and enable write its "authorized" attribute), and the simulated bus,
// whose cameras hang under a simulated hub and host controller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pharnox::plat {

// A device instance handle: the back end is in bit 31 (set: the simulated
// bus), the back end's own number below it. 0 is never a node.
using DevNode = uint32_t;

// Configuration-manager results this system meets.
inline constexpr uint32_t kCrSuccess = 0x00;
inline constexpr uint32_t kCrOutOfMemory = 0x02;
inline constexpr uint32_t kCrInvalidPointer = 0x03;
inline constexpr uint32_t kCrInvalidDevNode = 0x05;
inline constexpr uint32_t kCrNoSuchDevNode = 0x0D;
inline constexpr uint32_t kCrFailure = 0x13;
inline constexpr uint32_t kCrInvalidDeviceId = 0x1E;
inline constexpr uint32_t kCrNoSuchValue = 0x25;
inline constexpr uint32_t kCrAccessDenied = 0x33;
inline constexpr uint32_t kCrDeviceBusy = 0x36;

// The properties read. HardwareIds answers the first hardware id only.
enum class DevProp {
    InstanceId,
    HardwareIds,
    FriendlyName,
    DeviceDescription,
    Manufacturer,
    DriverProvider,
    DriverVersion,
};

// What a back end serves. Node numbers are its own (bit 31 clear); the
// front routes them. Thread-safe.
class DeviceTreeBackend {
public:
    virtual ~DeviceTreeBackend() = default;
    // Appends the instance ids of the present nodes (disabled ones count as
    // present).
    virtual uint32_t presentIds(std::vector<std::string>* ids) = 0;
    // kCrNoSuchDevNode for an id this back end does not list.
    virtual uint32_t locate(std::string_view instanceId, DevNode* node) = 0;
    // kCrNoSuchValue when the node has no such property.
    virtual uint32_t property(DevNode node, DevProp key, std::string* text) = 0;
    // The driver's date as a file time (100 ns units since 1601-01-01 UTC).
    virtual uint32_t driverDate(DevNode node, uint64_t* fileTime) = 0;
    // kCrNoSuchDevNode at the top of the tree.
    virtual uint32_t parent(DevNode node, DevNode* parent) = 0;
    virtual uint32_t disable(DevNode node) = 0;
    virtual uint32_t enable(DevNode node) = 0;
};

// The process-wide tree, bound once on first use (thread-safe). Null would
// mean the platform has no configuration manager; this one always has the
// tree.
class DeviceTree {
public:
    uint32_t presentIds(std::vector<std::string>* ids);
    uint32_t locate(std::string_view instanceId, DevNode* node);
    uint32_t property(DevNode node, DevProp key, std::string* text);
    uint32_t driverDate(DevNode node, uint64_t* fileTime);
    uint32_t parent(DevNode node, DevNode* parent);
    uint32_t disable(DevNode node);
    uint32_t enable(DevNode node);
};
DeviceTree* bindDeviceTree();

// The configuration-manager result of a failed system call on a sysfs
// attribute.
uint32_t crFromErrno(int error);

// The sysfs back end over a root ("/sys" for the machine's own).
std::unique_ptr<DeviceTreeBackend> makeSysfsDeviceTree(std::filesystem::path root);

// Tests: the sysfs back end reads and writes under this root instead of the
// machine's "/sys" (empty: back to normal). Without it the sysfs back end
// answers only while real USB devices are not hidden (usb_backend.h), so a
// test on the simulated bus never reaches the machine's devices.
void setSysfsRootForTest(const std::filesystem::path& root);

}  // namespace pharnox::plat
