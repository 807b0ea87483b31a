// Simulated network cameras in a process of their own (pharnox_netsim),
// started and ended by tests and benchmarks that need the cameras outside
// the process under test: its CPU is not theirs, and it can be killed as a
// camera that loses power would vanish.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pharnox::sim::net {

// Thread-compatible.
class NetSimProcess {
public:
    // Starts program with the discovery port and the profile names and
    // waits until its cameras answer (ok()).
    NetSimProcess(const char* program, uint16_t discoveryPort, const std::vector<std::string>& profiles);
    // Closes its input, which ends it, and waits for it.
    ~NetSimProcess();
    NetSimProcess(const NetSimProcess&) = delete;
    NetSimProcess& operator=(const NetSimProcess&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    // Ends it at once with SIGKILL, its sockets closed by the system with
    // nothing said to the host; true once it is gone.
    bool kill();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ok_ = false;
};

}  // namespace pharnox::sim::net
