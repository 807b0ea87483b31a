// The simulated network camera's sockets and its discovery answers.
#include "sim/net/net_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace pharnox::sim::net {

namespace {

sockaddr_in endpoint(uint32_t addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

int boundSocket(uint32_t addr, uint16_t port, bool reuse, uint16_t* boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = endpoint(addr, port);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (boundPort != nullptr)
        *boundPort = ntohs(sa.sin_port);
    return fd;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

NetCamera::NetCamera(NetProfile profile, uint32_t addr, uint16_t discoveryPort)
    : addr_(addr), discoveryPort_(discoveryPort), profile_(std::move(profile))
{
    // Only loopback: the simulator never touches a real interface.
    if ((addr >> 24) != 127)
        return;
    // Every camera of the process binds the discovery port on 0.0.0.0 with
    // SO_REUSEADDR, so each receives the loopback broadcast.
    discovery_ = boundSocket(INADDR_ANY, discoveryPort_, true, nullptr);
    uint16_t port = 0;
    control_ = boundSocket(addr, 0, false, &port);
    ctlport_.store(port);
    stream_ = boundSocket(addr, 0, false, &streamport_);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ok_ = discovery_ >= 0 && control_ >= 0 && stream_ >= 0 && stopFd_ >= 0;
    if (ok_)
        thread_ = std::thread([this] { run(); });
}

NetCamera::~NetCamera()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    closeFd(discovery_);
    closeFd(control_);
    closeFd(stream_);
    closeFd(stopFd_);
}

void NetCamera::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void NetCamera::vanish()
{
    std::lock_guard lock(mutex_);
    closeFd(discovery_);
    closeFd(control_);
    closeFd(stream_);
}

bool NetCamera::moveTo(uint32_t addr)
{
    if ((addr >> 24) != 127)
        return false;
    std::lock_guard lock(mutex_);
    uint16_t port = 0;
    const int fd = boundSocket(addr, 0, false, &port);
    if (fd < 0)
        return false;
    closeFd(control_);
    control_ = fd;
    ctlport_.store(port);
    addr_.store(addr);
    return true;
}

void NetCamera::setProfile(const NetProfile& profile)
{
    std::lock_guard lock(mutex_);
    profile_ = profile;
}

unsigned NetCamera::replies() const
{
    std::lock_guard lock(mutex_);
    return replies_;
}

bool NetCamera::waitReplies(unsigned n, unsigned timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return replies_ >= n; });
}

void NetCamera::run()
{
    for (;;) {
        int discovery;
        {
            std::lock_guard lock(mutex_);
            discovery = discovery_;
        }
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {discovery, POLLIN, 0}};
        // A short time-out: vanish() may close the socket under the poll.
        if (::poll(fds, 2, 20) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        if (discovery < 0 || (fds[1].revents & POLLIN) == 0)
            continue;
        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        std::lock_guard lock(mutex_);
        if (discovery_ != discovery)
            continue;
        const long n = ::recvfrom(discovery_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 4)
            answer(buf, n, &from);
    }
}

// Caller holds mutex_.
void NetCamera::answer(const uint8_t* data, long, const void* fromPtr)
{
    if (data[0] != 'Q' || data[1] != 'J' || data[3] != 'B' || silent_ || control_ < 0)
        return;
    std::vector<uint8_t> reply = {'Q', 'J', 0, 'B'};
    const auto desc = encodeDescriptor(profile_, ctlport_.load(), streamport_);
    reply.insert(reply.end(), desc.begin(), desc.end());
    // From the control socket: the host takes the sender as the camera's
    // address, so the reply must not leave from the shared discovery socket.
    const auto* from = static_cast<const sockaddr_in*>(fromPtr);
    if (::sendto(control_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(from), sizeof *from) > 0) {
        ++replies_;
        changed_.notify_all();
    }
}

NetCameraSet::NetCameraSet(const std::vector<std::string>& profiles, uint16_t discoveryPort)
{
    uint32_t addr = 0x7F000002;
    for (const std::string& name : profiles) {
        NetProfile p = profileByName(name);
        p.mac[5] = uint8_t(addr);
        cameras_.push_back(std::make_unique<NetCamera>(p, addr++, discoveryPort));
    }
}

}  // namespace pharnox::sim::net
