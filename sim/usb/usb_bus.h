// The simulated USB bus: a set of virtual devices the USB device layer
// (platform/usb_device.h) lists and opens like real ones. Devices appear
// with paths "\\?\usb#vid_xxxx&pid_yyyy#simN#{a5dcbf10-...}".
//
// Built into libpharnox_sim.so. The library loads it only when PHARNOX_SIM
// names devices ("TAMRIKCV3,TAMRIKCV3@usb2"); tests build a bus of their own
// and install it with plat::setUsbSimBackendForTest().
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_backend.h"
#include "sim/hid/hid_bridge.h"
#include "sim/usb/sim_device_tree.h"
#include "sim/usb/virtual_camera.h"

namespace pharnox::sim {

// The line that reports items of a PHARNOX_SIM list naming no simulated
// model, with the names that would have worked.
std::string unknownSimItemsText(const std::vector<std::string>& unknown);

// Thread-safe.
class UsbBus final : public plat::UsbBackend {
public:
    explicit UsbBus(const plat::UsbHostServices& host);
    ~UsbBus() override;
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Plugs in a camera of a model class text ("TAMRIKCV3"), optionally
    // followed by "@usb2" for its USB 2 twin; null for an unknown model.
    // The bus owns the device; the pointer stays valid while the bus lives,
    // also after the device is unplugged.
    VirtualCamera* attach(std::string_view modelText);
    // Plugs in every device of a PHARNOX_SIM list (comma-separated, blanks
    // around items ignored) and returns the items that name no simulated
    // model; the others are attached all the same. Names are exact: upper
    // case, and "@usb2" the only suffix.
    std::vector<std::string> attachList(std::string_view list);

    std::vector<VirtualCamera*> devices() const;

    // plat::UsbBackend
    void enumerate(std::vector<std::string>* paths) override;
    bool owns(std::string_view path) const override;
    uint32_t open(std::string_view path, std::unique_ptr<plat::UsbDevice>* out) override;
    plat::DeviceTreeBackend* deviceTree() override { return &nodes_; }
    plat::HidBackend* hidDevices() override { return &hid_; }

    // The device nodes of the bus's cameras.
    SimDeviceTree& nodes() { return nodes_; }
    // The HID devices (guide bridges) that come with the bus.
    SimHidBus& hid() { return hid_; }

    const plat::UsbHostServices& host() const { return host_; }

private:
    // Serves frames of timed devices as they come due.
    void pacer();

    const plat::UsbHostServices host_;
    SimDeviceTree nodes_{*this};
    SimHidBus hid_{host_};
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::unique_ptr<VirtualCamera>> devices_;
    bool stop_ = false;
    std::condition_variable wake_;
    std::thread pacer_;
};

}  // namespace pharnox::sim
