// USB device interface paths: "\\?\usb#vid_xxxx&pid_yyyy#<instance>#{guid}"
// (any case), the form the device layer lists and opens.
#pragma once

#include <cstdint>
#include <string_view>

namespace pharnox {

// Reads the vendor and product id of a device interface path; false when
// either is missing or not four hex digits.
bool parseUsbPathIds(std::string_view path, uint16_t* vid, uint16_t* pid);

}  // namespace pharnox
