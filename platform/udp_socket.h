// UDP sockets over IPv4: an owning descriptor, the calls the network
// transport makes (create, bind, connect, send, receive), readiness of many
// sockets at once, and the translation of socket errors into the original
// platform's error numbers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace pharnox::plat {

// Owns one socket descriptor; -1 is none.
using UniqueSocket = UniqueFd;

// An IPv4 address and port, host order.
struct Ipv4Endpoint {
    uint32_t addr = 0;
    uint16_t port = 0;

    sockaddr_in sockaddr() const;
    static Ipv4Endpoint from(const sockaddr_in& sa);
    bool operator==(const Ipv4Endpoint&) const = default;
};

// The original platform's number for the last socket error (errno): 10051
// for an unreachable network, 10035 for "would block", and so on.
uint32_t socketErrorCode(int err);
uint32_t lastSocketError();

// A non-blocking UDP socket; -1 with the error in *error on failure.
int udpSocket(uint32_t* error);
int setSocketOption(int fd, int option, int value);   // SOL_SOCKET level
int bindSocket(int fd, const Ipv4Endpoint& local);
int connectSocket(int fd, const Ipv4Endpoint& remote);
bool localEndpoint(int fd, Ipv4Endpoint* out);
// Returns the bytes sent, or -1.
long sendTo(int fd, const void* data, size_t length, const Ipv4Endpoint& to);
long sendConnected(int fd, const void* data, size_t length);
// Returns the bytes received (the sender in *from), 0 when nothing waits, -1
// on an error.
long receiveFrom(int fd, void* data, size_t capacity, Ipv4Endpoint* from);

// One buffer of a batch receive: what came and whether it was cut.
struct ReceiveBuffer {
    void* data = nullptr;
    size_t capacity = 0;
    // Where the bytes past the first capacity go, when set: a datagram's
    // header and its payload can land in different places.
    void* tail = nullptr;
    size_t tailCapacity = 0;
    size_t length = 0;        // bytes received into data and tail together
    bool truncated = false;   // the datagram was longer than both
};
// Receives up to buffers.size() waiting datagrams in one call without
// waiting: the count received, or -1 with the error in errno.
int receiveMany(int fd, std::span<ReceiveBuffer> buffers);
// Asks for a receive buffer of bytes, beyond the administrator's limit
// when the process may; the size set, or 0.
int setReceiveBuffer(int fd, int bytes);

// Waits up to timeoutMs until any socket is readable; readable[i] tells for
// fds[i] (a negative entry is never readable). Any number of sockets.
// Returns the number of readable sockets, or -1.
int waitReadable(std::span<const int> fds, std::span<uint8_t> readable, int timeoutMs);

// Dotted text of a host-order address; the reverse, false when not an address.
std::string dottedText(uint32_t addr);
bool parseDotted(const std::string& text, uint32_t* addr);

}  // namespace pharnox::plat
