// Logged socket helpers of the network transport.
#include "netcam/sock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "netcam/net_config.h"
#include "platform/win_error.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

// Whether confinement forbids this address (0.0.0.0 binds stay allowed:
// they bind no interface of their own).
bool forbidden(uint32_t addr)
{
    // The setting is read on each call, so turning confinement on affects the next bind, send or
    // connect.
    return netConfig().loopbackOnly && !isLoopback(addr);
}

// Pads a short datagram to the protocol's minimum.
template <typename Send>
long padded(const void* data, size_t length, Send send)
{
    if (length >= kMinDatagram)
        return send(data, length);
    // The array starts zeroed, so the bytes after the caller's data go out as zeros. A 4-byte open
    // request, for example, leaves as 4 bytes plus 26 zeros.
    uint8_t buf[kMinDatagram] = {};
    std::memcpy(buf, data, length);
    // The send is given 30 bytes, so its result relates to the padded size and must not be
    // compared with the caller's length.
    return send(buf, kMinDatagram);
}

}  // namespace

int socksetopt(int fd, int option, int value)
{
    const int r = plat::setSocketOption(fd, option, value);
    if (r != 0)
        PHARNOX_LOG_ERROR("%s: errno = %u", "socksetopt", plat::lastSocketError());
    return r;
}

int socknew(const plat::Ipv4Endpoint& local, bool broadcast)
{
    if (forbidden(local.addr) && local.addr != 0) {
        PHARNOX_LOG_ERROR("%s: %s outside loopback", "socknew", addrtext(local).c_str());
        return -1;
    }
    uint32_t error = 0;
    // The wrapper owns the descriptor while the option and the bind can still fail; release()
    // hands it to the caller after both succeeded.
    plat::UniqueSocket s(plat::udpSocket(&error));
    if (!s.isValid()) {
        PHARNOX_LOG_ERROR("%s: errno = %u", "socknew", error);
        return -1;
    }
    if (broadcast && socksetopt(s.get(), SO_BROADCAST, 1) != 0)
        return -1;
    if (plat::bindSocket(s.get(), local) != 0) {
        PHARNOX_LOG_ERROR("%s: errno = %u", "socknew", plat::lastSocketError());
        return -1;
    }
    return s.release();
}

long socksendto(int fd, const void* data, size_t length, const plat::Ipv4Endpoint& to)
{
    if (forbidden(to.addr)) {
        PHARNOX_LOG_ERROR("%s: %s outside loopback", "socksendto", addrtext(to).c_str());
        return -1;
    }
    const long r = padded(data, length, [&](const void* p, size_t n) { return plat::sendTo(fd, p, n, to); });
    // A result of 0 counts as a failure too, since at least 30 bytes were offered. The logged len
    // is the caller's length before padding.
    if (r < 1)
        PHARNOX_LOG_ERROR("%s: errno = %u, len = %u", "socksendto", plat::lastSocketError(), unsigned(length));
    return r;
}

long socksend(int fd, const void* data, size_t length)
{
    // There is no address to check here: the peer was set when the socket was connected, and
    // sockconnect applies the loopback rule.
    const long r = padded(data, length, [&](const void* p, size_t n) { return plat::sendConnected(fd, p, n); });
    if (r < 1)
        PHARNOX_LOG_ERROR("%s: errno = %u, len = %u", "socksend", plat::lastSocketError(), unsigned(length));
    return r;
}

uint32_t sockconnect(int fd, const plat::Ipv4Endpoint& remote)
{
    if (forbidden(remote.addr)) {
        PHARNOX_LOG_ERROR("%s: %s outside loopback", "sockconn", addrtext(remote).c_str());
        // No system call has failed at this point, so a fixed error number is returned in place of
        // the last socket error.
        return plat::kErrorNetUnreachable;
    }
    if (plat::connectSocket(fd, remote) == 0)
        return 0;
    // The number is saved before logging, because the log call may change it.
    const uint32_t error = plat::lastSocketError();
    PHARNOX_LOG_ERROR("%s: errno = %u", "sockconn", error);
    return error;
}

std::string addrtext(const plat::Ipv4Endpoint& ep)
{
    return plat::dottedText(ep.addr) + ":" + std::to_string(ep.port);
}

}  // namespace pharnox::net
