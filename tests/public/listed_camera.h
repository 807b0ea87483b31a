// Shared by the public tests that run on several of the simulated cameras
// their PHARNOX_SIM lists: which camera a case means, and its lookup and
// open through pharnox.h alone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net_test_port.h"
#include "pharnox.h"

namespace pharnox_public {

// One camera of the program's list: the transport to enable first, and the
// model descriptor's name (USB and network cameras) that tells it from the
// others of its transport.
struct ListedCamera {
    const char* label;
    enum class Transport { Usb, Net, Gentl, Pcie } transport;
    const char* modelName;  // null: the transport's only camera
};

inline std::ostream& operator<<(std::ostream& out, const ListedCamera& c)
{
    return out << c.label;
}

// Enables the camera's transport (network cameras on the loopback adapter
// with a discovery port of this process's own), waits for the device list
// to hold the camera and opens it; null when it is not listed in 30 s.
// nth: which of several such cameras (in the list's order).
inline HPharnox openListedCamera(const ListedCamera& c, const char* gentlProducerDir, unsigned nth = 0)
{
    privateNetworkSettings();
    if (c.transport == ListedCamera::Transport::Net) {
        EXPECT_GE(Pharnox_GigeEnable(nullptr, nullptr), 0);
    } else if (c.transport == ListedCamera::Transport::Gentl) {
        const std::string producer = std::string(gentlProducerDir) + "/pharnox_gentl_full.cti";
        const char* producers[] = {producer.c_str(), nullptr};
        EXPECT_GE(Pharnox_CtiEnable(nullptr, nullptr, producers), 0);
    } else if (c.transport == ListedCamera::Transport::Pcie) {
        EXPECT_GE(Pharnox_PciEnable(nullptr, nullptr), 0);
    }
    const char idStart = c.transport == ListedCamera::Transport::Net     ? '~'
                         : c.transport == ListedCamera::Transport::Gentl ? '^'
                         : c.transport == ListedCamera::Transport::Pcie  ? '|'
                                                                         : '\\';
    std::vector<PharnoxDeviceV2> devices(PHARNOX_MAX_DEVICES);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        const unsigned n = Pharnox_EnumV2(devices.data());
        unsigned seen = 0;
        for (unsigned i = 0; i < n; ++i) {
            const PharnoxDeviceV2& d = devices[i];
            if (d.id[0] != idStart)
                continue;
            if (c.modelName != nullptr && (d.model == nullptr || std::strcmp(d.model->name, c.modelName) != 0))
                continue;
            if (seen++ != nth)
                continue;
            const HPharnox h = Pharnox_Open(d.id);
            EXPECT_NE(h, nullptr) << d.id;
            if (h != nullptr && c.transport == ListedCamera::Transport::Net)
                patientCommands(h);
            return h;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no " << c.label << " camera listed";
    return nullptr;
}

}  // namespace pharnox_public
