// The libusb-1.0 back end of the USB device layer: real devices, listed
// with instance parts "lu-<bus>-<port path>" (ports joined by '.').
#pragma once

#include <cstdint>

#include "platform/usb_backend.h"

namespace pharnox::plat {

// The process-wide back end, created on first use; null when libusb cannot
// start on this machine.
UsbBackend* libusbBackend();

// libusb's error and transfer-status codes as the platform's error numbers:
// time-out 121, device gone 22, cancelled 995, busy or refused 5, missing 2,
// stall and everything else 31.
uint32_t win32FromLibusbError(int error);
uint32_t win32FromLibusbTransferStatus(int status);

}  // namespace pharnox::plat
