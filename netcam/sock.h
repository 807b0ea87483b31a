// The network transport's socket helpers: logged creation, sends padded to
// the protocol's 30-byte minimum, and address text. Under loopback
// confinement they refuse any address outside 127.0.0.0/8.
#pragma once

#include <cstdint>
#include <string>

#include "platform/udp_socket.h"

namespace pharnox::net {

// Every control datagram is at least this long on the wire.
inline constexpr size_t kMinDatagram = 30;

int socksetopt(int fd, int option, int value);
// A non-blocking UDP socket bound to local (broadcast enabled when asked),
// or -1.
int socknew(const plat::Ipv4Endpoint& local, bool broadcast);
// Sends, padded with zeros to 30 bytes; returns the send result.
long socksendto(int fd, const void* data, size_t length, const plat::Ipv4Endpoint& to);
long socksend(int fd, const void* data, size_t length);
// Connects a socket, refusing a remote outside loopback when confined;
// returns 0 or the socket error number.
uint32_t sockconnect(int fd, const plat::Ipv4Endpoint& remote);
// "a.b.c.d:port"
std::string addrtext(const plat::Ipv4Endpoint& ep);

}  // namespace pharnox::net
