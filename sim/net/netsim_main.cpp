// pharnox_netsim: simulated network cameras in a process of their own, for
// tests that need the cameras outside the process under test.
//   pharnox_netsim <discovery port> <profile>...
// Runs until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/net/net_camera.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <discovery port> <profile>...\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535)
        return 2;
    std::vector<std::string> profiles(argv + 2, argv + argc);
    pharnox::sim::net::NetCameraSet set(profiles, uint16_t(port));
    for (const auto& cam : set.cameras()) {
        if (!cam->ok())
            return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
