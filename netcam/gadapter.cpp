// Adapter records and the choice of usable adapters.
#include "netcam/gadapter.h"

#include <unistd.h>

#include <algorithm>

#include "netcam/net_config.h"
#include "sdk/log.h"

namespace pharnox::net {

// Chooses which of the machine's network adapters the transport may use and wraps each in a shared
// GAdapter. enum_adapter passes each record through adapterUsable and the confinement test, copies
// its fields and leaves both descriptors at -1. A descriptor stored in socket later belongs to the
// GAdapter, which closes it through withdraw, called early or by the destructor.
GAdapter::~GAdapter()
{
    withdraw();
}

void GAdapter::withdraw()
{
    // The exchange lets just one call obtain the descriptor, so withdrawing twice, or before
    // destruction, closes it once. selectSocket is only reset to -1, not closed.
    const int fd = socket.exchange(-1);
    selectSocket.store(-1);
    if (fd >= 0)
        ::close(fd);
}

bool adapterUsable(const plat::NetAdapterRecord& r, bool wifi)
{
    static constexpr const char* kVirtual[] = {"VirtualBox", "VMware", "Hyper-V", "TAP", "Npcap",
                                               "Wi-Fi Direct Virtual Adapter"};
    if (r.addr == 0 || r.name.empty() || r.mtu < 1460 || r.macLength != 6 || !r.up)
        return false;
    if (r.type != plat::kIfTypeEthernet && !(wifi && r.type == plat::kIfTypeIeee80211))
        return false;
    // The search is case-sensitive and matches anywhere in the description: one containing "TAP"
    // is refused, while "tap" or an empty description passes.
    return std::none_of(std::begin(kVirtual), std::end(kVirtual),
                        [&](const char* word) { return r.description.find(word) != std::string::npos; });
}

plat::NetAdapterRecord loopbackAdapter()
{
    plat::NetAdapterRecord r;
    r.name = "lo";
    r.ifindex = 1;
    r.mtu = netConfig().loopbackMtu;
    r.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    r.macLength = 6;
    r.type = plat::kIfTypeEthernet;
    r.up = true;
    r.description = "loopback";
    r.addr = kLoopbackAddr;
    r.broadcast = kLoopbackBroadcast;
    return r;
}

std::vector<std::shared_ptr<GAdapter>> enum_adapter(const std::vector<plat::NetAdapterRecord>& records, bool wifi)
{
    std::vector<std::shared_ptr<GAdapter>> out;
    for (const plat::NetAdapterRecord& r : records) {
        if (!adapterUsable(r, wifi))
            continue;
        // Under confinement nothing outside loopback is ever used, whatever
        // the record source says.
        if (netConfig().loopbackOnly && !isLoopback(r.addr))
            continue;
        auto a = std::make_shared<GAdapter>();
        a->address = {r.addr, 0};
        std::copy(r.mac.begin(), r.mac.end(), a->mac.begin());
        a->ifindex = r.ifindex;
        a->mtu = r.mtu;
        a->speed = r.speedMbps;
        // char may be signed, so without the cast a byte such as 0xC3 would be negative and pass
        // as ASCII. One such byte leaves desc empty.
        if (std::all_of(r.description.begin(), r.description.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            a->desc = r.description;
        a->pci = r.pci;
        a->name = r.name;
        a->ip = plat::dottedText(r.addr);
        // The limited broadcast, except on loopback, whose own broadcast
        // address reaches every socket bound to the port on 127.0.0.0/8.
        a->broadcast = {isLoopback(r.addr) ? kLoopbackBroadcast : 0xFFFFFFFFu, netConfig().discoveryPort};
        out.push_back(std::move(a));
    }
    PHARNOX_TRACE("%s: %u", "enum_adapter", unsigned(out.size()));
    return out;
}

}  // namespace pharnox::net
