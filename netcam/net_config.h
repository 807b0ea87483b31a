// Process-wide settings of the network transport that tests, the test
// scripts and the samples use to keep it on loopback and apart from other
// processes: confinement to the loopback adapter, the discovery port, and
// the names of the session counter and the stop event. Read from the
// environment at first use; tests may replace them before the manager starts.
#pragma once

#include <cstdint>
#include <string>

namespace pharnox::net {

inline constexpr uint16_t kDiscoveryPort = 59018;
inline constexpr char kSidShmName[] = "{7c494dbc-b9b8-4e42-89ed-157256c67516}";
inline constexpr char kStopEventName[] = "{8232453D-D49D-4B87-92E3-68FF4A8487E9}";
inline constexpr uint32_t kLoopbackAddr = 0x7F000001;       // 127.0.0.1
inline constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFF;  // 127.255.255.255

struct NetConfig {
    // PHARNOX_NET_LOOPBACK=1: the only adapter is a loopback adapter, and no
    // socket binds to or sends to an address outside 127.0.0.0/8.
    bool loopbackOnly = false;
    uint32_t loopbackMtu = 1500;                 // PHARNOX_NET_MTU
    uint16_t discoveryPort = kDiscoveryPort;     // PHARNOX_NET_PORT
    std::string sidShmName = kSidShmName;        // PHARNOX_NET_SID_SHM
    std::string stopEventName = kStopEventName;  // PHARNOX_NET_STOP_EVENT
};

NetConfig& netConfig();

// Whether an address (host order) is in 127.0.0.0/8.
constexpr bool isLoopback(uint32_t addr)
{
    return (addr >> 24) == 127;
}

}  // namespace pharnox::net
