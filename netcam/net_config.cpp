// The network transport's process-wide settings, from the environment.
#include "netcam/net_config.h"

#include <stdlib.h>

#include <string_view>

namespace pharnox::net {

namespace {

NetConfig fromEnvironment()
{
    NetConfig c;
    if (const char* v = ::getenv("PHARNOX_NET_LOOPBACK"))
        c.loopbackOnly = std::string_view(v) == "1";
    if (const char* v = ::getenv("PHARNOX_NET_MTU")) {
        const long mtu = ::strtol(v, nullptr, 10);
        if (mtu >= 576 && mtu <= 65535)
            c.loopbackMtu = uint32_t(mtu);
    }
    if (const char* v = ::getenv("PHARNOX_NET_PORT")) {
        const long port = ::strtol(v, nullptr, 10);
        if (port > 0 && port <= 65535)
            c.discoveryPort = uint16_t(port);
    }
    if (const char* v = ::getenv("PHARNOX_NET_SID_SHM"); v != nullptr && v[0] != '\0')
        c.sidShmName = v;
    if (const char* v = ::getenv("PHARNOX_NET_STOP_EVENT"); v != nullptr && v[0] != '\0')
        c.stopEventName = v;
    return c;
}

}  // namespace

NetConfig& netConfig()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static NetConfig& config = *new NetConfig(fromEnvironment());
    return config;
}

}  // namespace pharnox::net
