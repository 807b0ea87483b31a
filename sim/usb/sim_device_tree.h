// The device nodes of the simulated bus: each camera is a node under one
// simulated root hub, under a simulated host controller, under a PCI root
// whose hardware id reads "ACPI\PNP0A08". Disabling a camera's node takes it
// off the bus, enabling brings it back (VirtualCamera::setNodeEnabled). A
// test can make any call answer any configuration-manager result, and reads
// back when each disable and enable came (the host's clock).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/device_tree.h"

namespace pharnox::sim {

class UsbBus;

// The calls of the device tree, for injected results.
enum class NodeCall { PresentIds, Locate, Property, DriverDate, Parent, Disable, Enable, kCount };

// One disable or enable a camera's node received.
struct NodeChange {
    bool enable = false;
    uint32_t instance = 0;   // the camera's "simN"
    int64_t atMs = 0;        // host steady clock
    uint32_t result = 0;
};

// Thread-safe.
class SimDeviceTree final : public plat::DeviceTreeBackend {
public:
    explicit SimDeviceTree(UsbBus& bus) : bus_(bus) {}

    // Every later call of this kind answers result (0: back to normal)
    // without doing anything.
    void injectResult(NodeCall call, uint32_t result);
    std::vector<NodeChange> changes() const;

    // plat::DeviceTreeBackend
    uint32_t presentIds(std::vector<std::string>* ids) override;
    uint32_t locate(std::string_view instanceId, plat::DevNode* node) override;
    uint32_t property(plat::DevNode node, plat::DevProp key, std::string* text) override;
    uint32_t driverDate(plat::DevNode node, uint64_t* fileTime) override;
    uint32_t parent(plat::DevNode node, plat::DevNode* parent) override;
    uint32_t disable(plat::DevNode node) override;
    uint32_t enable(plat::DevNode node) override;

private:
    uint32_t injected(NodeCall call) const;
    uint32_t change(plat::DevNode node, bool enable);

    UsbBus& bus_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::array<uint32_t, size_t(NodeCall::kCount)> injected_{};
    std::vector<NodeChange> changes_;
};

}  // namespace pharnox::sim
