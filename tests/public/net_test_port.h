// Network settings of a public test process that starts simulated network
// cameras: the loopback adapter only, and a discovery port of its own.
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

#include "pharnox.h"

namespace pharnox_public {

// The simulated cameras of every test process answer discovery on the same
// port unless told otherwise: this process takes a free port of its own
// (held open, so no other process is given it) before the network
// transport reads its settings, and keeps its traffic on 127.0.0.0/8.
// Call before Pharnox_GigeEnable().
inline void privateNetworkSettings()
{
    static const int held = [] {
        ::setenv("PHARNOX_NET_LOOPBACK", "1", 1);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            ::setenv("PHARNOX_NET_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
        // Shared (with the cameras' discovery sockets) only once bound: a
        // socket that asks to share before the kernel picks its port may be
        // given one another sharing socket already holds.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        return fd;
    }();
    (void)held;
}

// The simulated camera answers commands from a thread of this process, which
// a busy machine or a sanitizer can hold back for longer than a command's
// default 15 ms: an open network camera gets the longest wait the settings
// allow (and later queues the most tries), as these tests are about images.
// A camera's queue is made before it opens, so the programs' registries are
// seeded with the same values too (tests/public/CMakeLists.txt): the first
// open of a process waits as long as the later ones.
inline void patientCommands(HPharnox h)
{
    Pharnox_put_Option(h, PHARNOX_OPTION_GVCP_TIMEOUT, 75);
    Pharnox_put_Option(h, PHARNOX_OPTION_GVCP_RETRY, 8);
}

}  // namespace pharnox_public
