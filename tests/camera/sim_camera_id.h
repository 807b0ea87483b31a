// The id a simulated USB camera enumerates with, as an application opens it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "api/enumeration.h"
#include "pharnox.h"
#include "sim/usb/virtual_camera.h"

namespace pharnox::test {

// The enumerated id whose device path is the camera's, or "".
inline std::string enumeratedId(const sim::VirtualCamera& camera)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    std::vector<PharnoxDeviceV2> list(PHARNOX_MAX_DEVICES);
    const unsigned n = EnumAll(list.data());
    const std::string path = lower(camera.path());
    for (unsigned i = 0; i < n; ++i) {
        if (lower(list[i].id).starts_with(path))
            return list[i].id;
    }
    return {};
}

}  // namespace pharnox::test
