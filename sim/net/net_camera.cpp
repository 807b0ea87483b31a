// The simulated network camera's sockets, its loop and its discovery
// answers.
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

// A socket on addr:port; shared (SO_REUSEADDR) when reuse is set. A port
// the kernel picks (port 0) is picked before the socket is shared: Linux
// hands a socket that asks to share the port of any other sharing socket on
// an overlapping address (another camera's control port, in this process or
// another, or a discovery port), and that camera's broadcast session
// commands, a close among them, would then reach this one.
int boundSocket(uint32_t addr, uint16_t port, bool reuse, uint16_t* boundPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (reuse && port != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = endpoint(addr, port);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (reuse && port == 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
    sizeMemories();
    // Only loopback: the simulator never touches a real interface.
    if ((addr >> 24) != 127)
        return;
    // Every camera of the process binds the discovery port on 0.0.0.0 with
    // SO_REUSEADDR, so each receives the loopback broadcast.
    discovery_ = boundSocket(INADDR_ANY, discoveryPort_, true, nullptr);
    bindControl(addr);
    const int stream = boundSocket(addr, 0, false, &streamport_);
    // Shared once bound (its port stays its own): a test's forger may send
    // from the camera's stream address and port, as a peer forging its
    // source would.
    if (stream >= 0) {
        const int one = 1;
        ::setsockopt(stream, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    streamer_ = std::make_unique<NetStream>(stream, profile_);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ok_ = discovery_ >= 0 && control_ >= 0 && catcher_ >= 0 && stream >= 0 && stopFd_ >= 0;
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
    closeFd(catcher_);
    closeFd(stopFd_);
}

// Caller holds mutex_ (or is the constructor).
bool NetCamera::bindControl(uint32_t addr)
{
    // The host sends session commands by broadcast to the control port: a
    // socket on every address catches them, while unicast still reaches the
    // one bound to the camera's own address. The port is free on the
    // camera's address only: another process may hold it on another
    // loopback address, which the catcher then cannot share, so a few other
    // ports are tried.
    int fd = -1;
    int catcher = -1;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 16 && catcher < 0; ++attempt) {
        closeFd(fd);
        fd = boundSocket(addr, 0, true, &port);
        if (fd < 0)
            return false;
        catcher = boundSocket(INADDR_ANY, port, true, nullptr);
    }
    if (catcher < 0) {
        closeFd(fd);
        return false;
    }
    closeFd(control_);
    closeFd(catcher_);
    control_ = fd;
    catcher_ = catcher;
    ctlport_.store(port);
    return true;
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
    closeFd(catcher_);
    streamer_->vanish();
}

bool NetCamera::moveTo(uint32_t addr)
{
    if ((addr >> 24) != 127)
        return false;
    std::lock_guard lock(mutex_);
    if (!bindControl(addr))
        return false;
    addr_.store(addr);
    return true;
}

void NetCamera::setProfile(const NetProfile& profile)
{
    std::lock_guard lock(mutex_);
    profile_ = profile;
    sizeMemories();
    streamer_->setProfile(profile);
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
        int fds3[3];
        {
            std::lock_guard lock(mutex_);
            fds3[0] = discovery_;
            fds3[1] = control_;
            fds3[2] = catcher_;
        }
        pollfd fds[4] = {{stopFd_, POLLIN, 0}, {fds3[0], POLLIN, 0}, {fds3[1], POLLIN, 0}, {fds3[2], POLLIN, 0}};
        // A short time-out: vanish() may close a socket under the poll, and
        // unacknowledged events are repeated.
        if (::poll(fds, 4, 20) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        std::lock_guard lock(mutex_);
        resendPending();
        for (int i = 0; i < 3; ++i) {
            const int* now[3] = {&discovery_, &control_, &catcher_};
            if (fds3[i] < 0 || (fds[1 + i].revents & POLLIN) == 0 || *now[i] != fds3[i])
                continue;
            for (;;) {
                uint8_t buf[1500];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const long n = ::recvfrom(*now[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0)
                    break;
                if (i == 0)
                    answer(buf, n, from);
                else
                    control(buf, n, from, i == 2);
                if (*now[i] < 0)
                    break;
            }
        }
    }
}

// Caller holds mutex_.
void NetCamera::answer(const uint8_t* data, long n, const sockaddr_in& from)
{
    if (silent_ || control_ < 0)
        return;
    if (n < 4 || data[0] != 'Q' || data[1] != 'J') {
        fault(faultText("discovery port: %ld bytes without the magic", n));
        return;
    }
    if (data[3] == 'P') {
        manager(data, n, from);
        return;
    }
    if (data[3] != 'B') {
        fault(faultText("discovery port: type 0x%02x", unsigned(data[3])));
        return;
    }
    // The request is its header alone, with session 0, padded to 30 bytes:
    // anything else is not answered.
    if (std::string f = checkPadded({data, size_t(n)}, 4, "discovery request"); !f.empty() || data[2] != 0) {
        fault(f.empty() ? faultText("discovery request: session %u, expected 0", unsigned(data[2])) : f);
        return;
    }
    std::vector<uint8_t> reply = {'Q', 'J', 0, 'B'};
    const auto desc = encodeDescriptor(profile_, ctlport_.load(), streamport_);
    reply.insert(reply.end(), desc.begin(), desc.end());
    // From the control socket: the host takes the sender as the camera's
    // address, so the reply must not leave from the shared discovery socket.
    if (::sendto(control_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from) > 0) {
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
