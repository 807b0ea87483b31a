// IPv4 adapters from getifaddrs and sysfs; address-change watch over netlink.
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace pharnox::plat {

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, because the stream is left in a failed state
// and does not throw.
std::string readRawLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

long readNumber(const fs::path& path, long fallback)
{
    const std::string text = readRawLine(path);
    if (text.empty())
        return fallback;
    // std::stol throws both for text that does not start with a number and for one out of range;
    // either way the caller gets its fallback.
    try {
        return std::stol(text);
    } catch (...) {
        return fallback;
    }
}

}  // namespace

void describeAdapter(const std::string& root, NetAdapterRecord& r)
{
    const fs::path dir = fs::path(root) / r.name;
    std::error_code ec;
    // An index of 0 means not found, which listIpv4Adapters() takes as its cue to ask the kernel
    // by name.
    r.ifindex = uint32_t(readNumber(dir / "ifindex", 0));
    r.mtu = uint32_t(readNumber(dir / "mtu", 0));
    // ARPHRD_ETHER (1) covers wired and wireless links; a wireless one has
    // its "wireless" (or "phy80211") entry.
    const long arpType = readNumber(dir / "type", 0);
    if (arpType == 1)
        r.type = (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) ? kIfTypeIeee80211
                                                                                       : kIfTypeEthernet;
    else
        r.type = kIfTypeOther;
    r.up = readRawLine(dir / "operstate") == "up";
    // The kernel may report -1 or refuse the read when a link has no known speed; both end up as
    // 0.
    const long speed = readNumber(dir / "speed", -1);
    r.speedMbps = speed > 0 ? uint32_t(speed) : 0;

    unsigned m[6];
    const std::string mac = readRawLine(dir / "address");
    r.macLength = 0;
    // Six two-digit groups and five colons make 17 characters. The length test turns away longer
    // hardware addresses, whose first six groups sscanf would accept.
    if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6 &&
        mac.size() == 17) {
        for (int i = 0; i < 6; ++i)
            r.mac[i] = uint8_t(m[i]);
        r.macLength = 6;
    }

    const fs::path device = dir / "device";
    // Tested before the driver link, so a tun/tap interface is named "TAP" whatever else its
    // folder holds.
    if (fs::exists(dir / "tun_flags", ec)) {
        r.description = "TAP";
    } else if (fs::is_symlink(device / "driver", ec)) {
        // The link ends in the driver's own folder, so a target of ".../drivers/e1000e" gives
        // "e1000e".
        r.description = fs::read_symlink(device / "driver", ec).filename().string();
    }
    // A PCI function's folder name is its location, e.g. 0000:03:00.0.
    if (fs::exists(device, ec)) {
        const fs::path target = fs::canonical(device, ec);
        const std::string text = target.string();
        if (!ec && text.find("/pci") != std::string::npos)
            r.pci = target.filename().string();
    }
}

std::vector<NetAdapterRecord> listIpv4Adapters(const std::string& root)
{
    std::vector<NetAdapterRecord> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs lists an interface once per address and family, and an entry may have no
        // address at all. An interface with two IPv4 addresses therefore gives two records.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr)
            continue;
        NetAdapterRecord r;
        r.name = a->ifa_name;
        r.addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        // The broadcast field shares its storage with the peer address of point-to-point links, so
        // the flag must be checked before it is read.
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr != nullptr)
            r.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr);
        describeAdapter(root, r);
        if (r.ifindex == 0)
            r.ifindex = ::if_nametoindex(a->ifa_name);
        out.push_back(std::move(r));
    }
    ::freeifaddrs(list);
    return out;
}

AddressWatch::AddressWatch()
{
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // The groups chosen here take effect at bind; changes made before that are not reported, so a
    // caller needs its own first listing.
    sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

AddressWatch::~AddressWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Keeps receiving until nothing is waiting or recv fails, so one call covers a burst of changes.
// With no socket open, recv fails at once and the answer is false.
bool AddressWatch::drain()
{
    bool changed = false;
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return changed;
        // Walked by hand rather than with NLMSG_OK/NLMSG_NEXT, whose mixed
        // signed and unsigned comparisons some compilers warn about.
        const size_t size = size_t(n);
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(buf + at);
            // A length below the header size must end the walk: a length of 0 would never advance.
            // One beyond the bytes received would lead outside the data.
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at)
                break;
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR || h->nlmsg_type == RTM_NEWLINK ||
                h->nlmsg_type == RTM_DELLINK)
                changed = true;
            // Messages start on 4-byte boundaries, so a length of 45 advances by 48. The loop
            // condition copes with a step past the end.
            at += NLMSG_ALIGN(h->nlmsg_len);
        }
    }
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeFd::signal()
{
    // An eventfd takes 8-byte writes and adds them to its counter, so several signals before a
    // drain merge into one wake-up.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeFd::drain()
{
    // The read resets the whole counter to zero, and returns at once when there was no signal.
    uint64_t v;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &v, sizeof v);
}

}  // namespace pharnox::plat
