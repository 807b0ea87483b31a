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

namespace {

void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <discovery port> <profile>...\n"
                 "Starts a simulated network camera per profile (mono, colour, full, big, big4; -v1 .. -v5 for an\n"
                 "older descriptor) on 127.0.0.2, 127.0.0.3 ..., prints \"ready\" and runs until its standard input\n"
                 "closes (end it with Ctrl-D, or by closing the pipe it reads).\n",
                 program);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        usage(argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port <= 0 || port > 65535) {
        usage(argv[0]);
        return 2;
    }
    std::vector<std::string> profiles(argv + 2, argv + argc);
    pharnox::sim::net::NetCameraSet set(profiles, uint16_t(port));
    for (const auto& cam : set.cameras()) {
        if (!cam->ok()) {
            std::fprintf(stderr, "%s: a camera could not bind its sockets\n", argv[0]);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
