// The simulated ST4 guide bridge, a small HID device (0x10C4/0x82CD), and
// the set of simulated HID devices that the HID layer (platform/
// hid_device.h) lists and opens in place of the machine's.
//
// Reports: output report 3 = {3, 0x82 + d, duration low, duration high}
// in ms; input report 5 = {5, 1 while a pulse runs}.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_device.h"
#include "platform/usb_backend.h"
#include "sim/usb/st4_port.h"

namespace pharnox::sim {

inline constexpr uint16_t kGuideBridgeVid = 0x10C4;
inline constexpr uint16_t kGuideBridgePid = 0x82CD;

// Thread-safe.
class SimHidBridge {
public:
    SimHidBridge(const plat::UsbHostServices& host, uint16_t vendorId, uint16_t productId, uint32_t instance);

    const std::string& path() const { return path_; }
    uint16_t vendorId() const { return vendorId_; }
    uint16_t productId() const { return productId_; }

    // Faults: an open is refused (access denied); output reports are cut
    // short (the device takes fewer bytes than sent).
    void setOpenable(bool openable);
    void setShortWrites(bool shortWrites);

    // Every output report the device took, whole, oldest first.
    std::vector<std::vector<uint8_t>> outputReports() const;
    // The relay of the last pulse (0..3), -1 after a stop or before any.
    int relay() const;

    // For the open handle.
    uint32_t openHandle();
    void closeHandle();
    bool setOutputReport(std::span<const uint8_t> report);
    bool getInputReport(std::span<uint8_t> report);

private:
    const plat::UsbHostServices host_;
    const uint16_t vendorId_;
    const uint16_t productId_;
    const std::string path_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    bool open_ = false;
    bool openable_ = true;
    bool shortWrites_ = false;
    St4Port port_;
    std::vector<std::vector<uint8_t>> reports_;
};

// The simulated HID devices of a bus, listed in attach order. Thread-safe.
class SimHidBus final : public plat::HidBackend {
public:
    explicit SimHidBus(const plat::UsbHostServices& host) : host_(host) {}

    // Plugs in a device; the bus owns it, the pointer lives as long as the bus.
    SimHidBridge* attach(uint16_t vendorId = kGuideBridgeVid, uint16_t productId = kGuideBridgePid);

    void enumerate(std::vector<plat::HidDeviceInfo>* out) override;
    uint32_t open(std::string_view path, std::unique_ptr<plat::HidDevice>* out) override;

private:
    const plat::UsbHostServices host_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SimHidBridge>> devices_;  // guarded by mutex_
};

}  // namespace pharnox::sim
