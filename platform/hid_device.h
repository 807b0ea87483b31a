// HID device access as the guide-port bridge needs it: the present HID
// devices with their vendor and product ids, open by path, and the
// report-level calls (send one output report, fetch one input report).
//
// Real devices are reached through hidapi (hidraw); a simulated or test
// back end, once installed, replaces them entirely, so a test never opens
// a HID device of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pharnox::plat {

struct HidDeviceInfo {
    std::string path;  // what openHidDevice() takes
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// One open HID device, held until the object is destroyed. Not thread-safe:
// the owner serialises its calls.
class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Sends an output report; byte 0 is the report id. True only when the
    // device took every byte.
    virtual bool setOutputReport(std::span<const uint8_t> report) = 0;
    // Fetches an input report: byte 0 holds the report id asked for, the
    // device fills the rest. True when a report came back.
    virtual bool getInputReport(std::span<uint8_t> report) = 0;
};

// A source of HID devices. Thread-safe.
class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Appends the present devices, in the back end's own order.
    virtual void enumerate(std::vector<HidDeviceInfo>* out) = 0;
    // 0, or the error: 2 no such device, 5 access denied, 32 held by another
    // opener.
    virtual uint32_t open(std::string_view path, std::unique_ptr<HidDevice>* out) = 0;
};

// The present HID devices of the back end in use. Never fails: a back end
// that cannot answer lists nothing.
std::vector<HidDeviceInfo> enumerateHidDevices();

// Opens a device listed by enumerateHidDevices(); errors as HidBackend::open.
uint32_t openHidDevice(std::string_view path, std::unique_ptr<HidDevice>* out);

// Tests: routes the layer to this back end (null: back to normal). The
// caller keeps it alive while it is installed and closes its devices
// before removing it.
void setHidBackendForTest(HidBackend* backend);

}  // namespace pharnox::plat
