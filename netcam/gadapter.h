// One usable IPv4 adapter of the network transport, and the choice of
// adapters from the machine's list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net_adapters.h"
#include "platform/udp_socket.h"

namespace pharnox::net {

// Cameras keep a shared reference to the adapter they were discovered on,
// so withdrawing or erasing it from the manager's list never leaves them
// pointing at freed memory.
struct GAdapter {
    plat::Ipv4Endpoint address;     // port 0
    std::array<uint8_t, 8> mac{};
    uint32_t ifindex = 0;
    uint32_t mtu = 0;
    uint32_t speed = 0;             // Mbit/s
    std::string desc;               // plain ASCII or empty
    std::string pci;
    std::string name;
    std::string ip;                 // dotted
    plat::Ipv4Endpoint broadcast;   // where discovery goes
    // Written by the manager thread only; -1 after withdrawal.
    std::atomic<int> socket{-1};
    std::atomic<int> selectSocket{-1};
    std::atomic<int> sendCount{0};
    std::atomic<int> recvCount{0};
    // Manager thread only: the camera bound of this adapter is being
    // enforced (a flood), and the cameras given up for it meanwhile.
    bool flooded = false;
    uint64_t floodDropped = 0;

    ~GAdapter();
    // Closes the socket and marks the adapter withdrawn.
    void withdraw();
};

using AdapterSource = std::vector<plat::NetAdapterRecord> (*)();

// Whether the transport uses an adapter: an IPv4 address and a name, MTU
// of at least 1460, a 6-byte MAC, Ethernet (or 802.11 when wifi is allowed),
// link up, and no virtual or capture adapter's description.
bool adapterUsable(const plat::NetAdapterRecord& r, bool wifi);

// The candidate adapters (sockets not yet made): the machine's usable
// adapters, or under loopback confinement the one loopback adapter.
std::vector<std::shared_ptr<GAdapter>> enum_adapter(const std::vector<plat::NetAdapterRecord>& records, bool wifi);
// The loopback adapter of confinement: 127.0.0.1, the configured MTU, a
// locally administered MAC, broadcast 127.255.255.255.
plat::NetAdapterRecord loopbackAdapter();

}  // namespace pharnox::net
