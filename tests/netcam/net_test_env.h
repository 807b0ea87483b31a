// Keeps one test process's network traffic on loopback and apart from every
// other test process: loopback confinement, a discovery port of its own
// (held by a placeholder socket so no other process is given it), and
// process-private names for the session counter and the stop event. And
// the longest command waits, for tests that are not about them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "netcam/net_config.h"
#include "netcam/session_counter.h"
#include "platform/named_event.h"
#include "platform/udp_socket.h"
#include "sdk/global_settings.h"

namespace pharnox::test {

class NetTestEnv {
public:
    NetTestEnv()
    {
        saved_ = net::netConfig();
        hold_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        plat::Ipv4Endpoint any{0, 0};
        plat::bindSocket(hold_.get(), any);
        plat::localEndpoint(hold_.get(), &any);
        // Shared only once bound: a socket that asks to share before the
        // kernel picks its port may be given one another sharing socket
        // holds (a camera's control port, another process's discovery port).
        const int one = 1;
        ::setsockopt(hold_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        net::NetConfig& c = net::netConfig();
        c.loopbackOnly = true;
        c.discoveryPort = any.port;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(any.port);
        c.sidShmName = "pharnox-test-sid-" + tag;
        c.stopEventName = "pharnox-test-stop-" + tag;
    }
    ~NetTestEnv()
    {
        net::SessionCounter::remove(net::netConfig().sidShmName);
        ::unlink(plat::NamedEvent::pathFor(net::netConfig().stopEventName).c_str());
        net::netConfig() = saved_;
    }
    NetTestEnv(const NetTestEnv&) = delete;
    NetTestEnv& operator=(const NetTestEnv&) = delete;

    uint16_t port() const { return net::netConfig().discoveryPort; }

private:
    net::NetConfig saved_;
    plat::UniqueSocket hold_;
};

// A simulated camera answers commands from a thread of the test's own
// process, which a busy machine (or a sanitizer) can hold back for longer
// than the default 4 tries of 15 ms a command has: a test that is not about
// command time-outs gives the cameras it opens the longest wait the
// settings allow (8 tries of 75 ms; a camera reads them as it opens, so
// this comes before it). Puts back what it found, the retry count too,
// which a test may set through a camera.
class PatientCommands {
public:
    PatientCommands()
    {
        dllCfg().GvcpTimeout = 75;
        dllCfg().GvcpRetry.store(8);
    }
    ~PatientCommands()
    {
        dllCfg().GvcpTimeout = timeout_;
        dllCfg().GvcpRetry.store(retry_);
    }
    PatientCommands(const PatientCommands&) = delete;
    PatientCommands& operator=(const PatientCommands&) = delete;

private:
    const uint16_t timeout_ = dllCfg().GvcpTimeout;
    const uint16_t retry_ = dllCfg().GvcpRetry.load();
};

}  // namespace pharnox::test
