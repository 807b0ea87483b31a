// The seam between the USB device layer (platform/usb_device.h) and its back
// ends: libusb for real devices and the simulated bus, which lives in a
// library of its own, loaded at run time only when PHARNOX_SIM names
// devices. The simulator reaches the library's services only through
// UsbHostServices, so it carries no copy of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_device.h"

namespace pharnox::plat {

class DeviceTreeBackend;
class HidBackend;

// What the device layer lends a back end loaded from another library: the
// steady clock the library runs on (a test's fake clock included), the
// completion of an overlapped read (stores the outcome, sets the event) and,
// from version 2, a way to hand the library a line for its log (a problem
// with the device list the back end was asked for).
struct UsbHostServices {
    uint32_t version = 2;
    int64_t (*steadyMs)() = nullptr;
    void (*completeRead)(UsbOverlapped* overlapped, uint32_t error, uint32_t transferred) = nullptr;
    void (*markPending)(UsbOverlapped* overlapped) = nullptr;
    void (*report)(const char* line) = nullptr;
};
const UsbHostServices& usbHostServices();

// The lines back ends reported since the last call, oldest first; the
// caller writes them to the log. Thread-safe.
std::vector<std::string> takeUsbBackendReports();

// A source of devices. Instance parts of its paths are its own (the
// simulated bus uses "sim" followed by a number) so the device layer can
// route an open to the back end that listed the path. Thread-safe.
class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Appends "\\?\usb#vid_xxxx&pid_yyyy#<instance>" (no GUID tail) for each
    // present device.
    virtual void enumerate(std::vector<std::string>* paths) = 0;
    // True when the path (no GUID tail) names one of this back end's devices,
    // present or not.
    virtual bool owns(std::string_view path) const = 0;
    // 2 when the device is not present, 5 when it is already open.
    virtual uint32_t open(std::string_view path, std::unique_ptr<UsbDevice>* out) = 0;
    // The device nodes of this back end's devices (platform/device_tree.h),
    // or null; lives as long as the back end.
    virtual DeviceTreeBackend* deviceTree() { return nullptr; }
    // The HID devices that come with this bus (platform/hid_device.h), or
    // null; lives as long as the back end. A simulated bus that answers
    // here keeps the HID layer off the machine's real devices.
    virtual HidBackend* hidDevices() { return nullptr; }
};

// The simulated bus in use (a test's, or the one PHARNOX_SIM loaded), or
// null; loads it on first use as enumeration does.
UsbBackend* usbSimBackend();
// False while a test hides real devices.
bool usbRealDevicesEnabled();

// The simulator library's entry point: C linkage, looked up by this name.
// spec is the PHARNOX_SIM text; the bus lives until the process ends.
inline constexpr char kUsbSimLibrary[] = "libpharnox_sim.so";
inline constexpr char kUsbSimEntry[] = "pharnox_sim_usb_bus";
using UsbSimEntryFn = UsbBackend* (*)(const UsbHostServices* host, const char* spec);

// Tests: routes the device layer to this simulated bus in place of the one
// PHARNOX_SIM would load (null: back to normal). The caller keeps the bus
// alive while it is installed and closes its devices before removing it.
void setUsbSimBackendForTest(UsbBackend* backend);

// Tests: hides real devices, so results do not depend on what the machine
// has plugged in.
void setUsbRealDevicesEnabledForTest(bool enabled);

}  // namespace pharnox::plat
