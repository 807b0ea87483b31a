// UDP sockets over IPv4 with the original platform's error numbers.
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace pharnox::plat {

// Converts IPv4 endpoints between host order and the kernel's network order, and wraps the UDP
// socket calls around that conversion. An endpoint given to a bind, connect or send is converted
// on the way in, and the sender that receiveFrom() reports on the way out. The functions keep no
// state of their own: the caller owns each descriptor. A failing socket call leaves its reason in
// errno, which lastSocketError() translates and which must be read before another call replaces
// it.
sockaddr_in Ipv4Endpoint::sockaddr() const
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

Ipv4Endpoint Ipv4Endpoint::from(const sockaddr_in& sa)
{
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

uint32_t socketErrorCode(int err)
{
    // errno -> the original platform's socket error numbers.
    struct Row {
        int err;
        uint32_t code;
    };
    // EWOULDBLOCK has no row of its own because Linux gives it the same value as EAGAIN, so both
    // come out as 10035.
    static constexpr Row kTable[] = {
        {EINTR, 10004},        {EBADF, 10009},       {EACCES, 10013},       {EFAULT, 10014},
        {EINVAL, 10022},       {EMFILE, 10024},      {EAGAIN, 10035},       {EINPROGRESS, 10036},
        {EALREADY, 10037},     {ENOTSOCK, 10038},    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042}, {EPROTONOSUPPORT, 10043},
        {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},     {ENETUNREACH, 10051}, {ENETRESET, 10052},    {ECONNABORTED, 10053},
        {ECONNRESET, 10054},   {ENOBUFS, 10055},     {EISCONN, 10056},      {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},   {EHOSTUNREACH, 10065},
    };
    if (err == 0)
        return 0;
    for (const Row& r : kTable) {
        if (r.err == err)
            return r.code;
    }
    // An errno without a row still gives a nonzero number: EIO, 5 on Linux, becomes 10005.
    return 10000u + uint32_t(err);
}

uint32_t lastSocketError()
{
    return socketErrorCode(errno);
}

int udpSocket(uint32_t* error)
{
    // Both flags are set as the socket is created, so no other thread can fork and exec between
    // the creation and the close-on-exec mark.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0 && error != nullptr)
        *error = lastSocketError();
    return fd;
}

int setSocketOption(int fd, int option, int value)
{
    return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

int bindSocket(int fd, const Ipv4Endpoint& local)
{
    const sockaddr_in sa = local.sockaddr();
    return ::bind(fd, reinterpret_cast<const ::sockaddr*>(&sa), sizeof sa);
}

int connectSocket(int fd, const Ipv4Endpoint& remote)
{
    const sockaddr_in sa = remote.sockaddr();
    return ::connect(fd, reinterpret_cast<const ::sockaddr*>(&sa), sizeof sa);
}

bool localEndpoint(int fd, Ipv4Endpoint* out)
{
    // After a bind to port 0 this is how the port the kernel picked is learned. *out is written
    // only on success.
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&sa), &len) != 0)
        return false;
    *out = Ipv4Endpoint::from(sa);
    return true;
}

long sendTo(int fd, const void* data, size_t length, const Ipv4Endpoint& to)
{
    const sockaddr_in sa = to.sockaddr();
    // MSG_NOSIGNAL turns a would-be SIGPIPE into an ordinary -1 with errno set.
    return ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const ::sockaddr*>(&sa), sizeof sa);
}

long sendConnected(int fd, const void* data, size_t length)
{
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

long receiveFrom(int fd, void* data, size_t capacity, Ipv4Endpoint* from)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const long n = ::recvfrom(fd, data, capacity, MSG_DONTWAIT, reinterpret_cast<::sockaddr*>(&sa), &len);
    // An empty datagram also returns 0, but then *from is filled in; when nothing waits, *from
    // keeps its old value.
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (from != nullptr)
        *from = Ipv4Endpoint::from(sa);
    return n;
}

int waitReadable(std::span<const int> fds, std::span<uint8_t> readable, int timeoutMs)
{
    std::vector<pollfd> polls(fds.size());
    for (size_t i = 0; i < fds.size(); ++i)
        polls[i] = {fds[i], POLLIN, 0};
    const int n = ::poll(polls.data(), polls.size(), timeoutMs);
    // POLLERR counts as readable so that the caller's next receive picks up the socket's pending
    // error. With n at 0 or -1 each entry is cleared, so no flag from an earlier wait survives.
    for (size_t i = 0; i < fds.size() && i < readable.size(); ++i)
        readable[i] = n > 0 && fds[i] >= 0 && (polls[i].revents & (POLLIN | POLLERR)) != 0;
    return n;
}

std::string dottedText(uint32_t addr)
{
    char text[INET_ADDRSTRLEN];
    const in_addr a{htonl(addr)};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? text : "";
}

bool parseDotted(const std::string& text, uint32_t* addr)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *addr = ntohl(a.s_addr);
    return true;
}

int receiveMany(int fd, std::span<ReceiveBuffer> buffers)
{
    // Bounds the arrays on the stack. A span of 100 buffers gets at most 64 datagrams per call,
    // and the others are left untouched.
    constexpr size_t kMax = 64;
    const size_t n = std::min(buffers.size(), kMax);
    mmsghdr msgs[kMax];
    iovec iov[kMax][2];
    for (size_t i = 0; i < n; ++i) {
        const ReceiveBuffer& b = buffers[i];
        iov[i][0] = {b.data, b.capacity};
        iov[i][1] = {b.tail, b.tailCapacity};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = iov[i];
        msgs[i].msg_hdr.msg_iovlen = b.tail != nullptr ? 2 : 1;
    }
    const int got = ::recvmmsg(fd, msgs, unsigned(n), MSG_DONTWAIT, nullptr);
    for (int i = 0; i < got; ++i) {
        const ReceiveBuffer& b = buffers[size_t(i)];
        // With a capacity of 16 and a tail of 1000, a datagram of 1200 bytes gives length 1016 and
        // truncated true.
        const size_t room = b.capacity + (b.tail != nullptr ? b.tailCapacity : 0);
        buffers[size_t(i)].length = std::min<size_t>(msgs[i].msg_len, room);
        buffers[size_t(i)].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return got;
}

int setReceiveBuffer(int fd, int bytes)
{
    // The forced form needs CAP_NET_ADMIN; the plain one is capped by
    // net.core.rmem_max.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return 0;
    // Read back instead of returning bytes: the plain request may have been capped, and Linux
    // doubles the value for its own overhead, so an uncapped 65536 reads back as 131072.
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len);
    return got;
}

}  // namespace pharnox::plat
