// The machine's IPv4 network adapters as the network transport needs them:
// addresses from getifaddrs, link details (kind, state, MTU, MAC, speed,
// driver, PCI location) from the sysfs network class folder, whose root can
// be pointed at a temporary folder for tests. Also a watch on address
// changes (netlink) and a wake-up descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pharnox::plat {

// Interface kinds in the original platform's numbering.
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeIeee80211 = 71;
inline constexpr uint32_t kIfTypeOther = 1;

struct NetAdapterRecord {
    std::string name;             // interface name
    uint32_t ifindex = 0;
    uint32_t mtu = 0;
    std::array<uint8_t, 8> mac{};
    uint32_t macLength = 0;
    uint32_t type = kIfTypeOther;
    bool up = false;
    uint32_t speedMbps = 0;       // 0: unknown
    std::string description;      // driver name; "TAP" for tun/tap devices
    std::string pci;              // PCI location of the device, or empty
    uint32_t addr = 0;            // IPv4, host order
    uint32_t broadcast = 0;       // IPv4, host order; 0: none
};

inline constexpr char kSysfsNetRoot[] = "/sys/class/net";

// Fills the link details of one interface from <root>/<name>/.
void describeAdapter(const std::string& root, NetAdapterRecord& record);
// Every interface with an IPv4 address, one record per address.
std::vector<NetAdapterRecord> listIpv4Adapters(const std::string& root = kSysfsNetRoot);

// A netlink socket that becomes readable when an IPv4 address or a link
// changes. fd() is -1 when it could not be opened.
class AddressWatch {
public:
    AddressWatch();
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    int fd() const { return fd_; }
    // Reads what is waiting; true when any message reported a change.
    bool drain();

private:
    int fd_ = -1;
};

// An eventfd another thread signals to wake a poll.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return fd_; }
    void signal();
    void drain();

private:
    int fd_ = -1;
};

}  // namespace pharnox::plat
