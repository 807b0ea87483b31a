// The hidapi back end of the HID layer: the machine's real HID devices
// through hidraw.
#pragma once

#include "platform/hid_device.h"

namespace pharnox::plat {

// The process-wide back end, created on first use; null when hidapi cannot
// start on this machine.
HidBackend* hidapiBackend();

}  // namespace pharnox::plat
