// Loading of the network camera simulator on request.
#include "netcam/sim_loader.h"

#include <cstdlib>
#include <string>

#include "netcam/net_config.h"
#include "platform/module.h"
#include "platform/usb_backend.h"
#include "sdk/log.h"

namespace pharnox::net {

namespace {

using NetSimEntry = int (*)(const char* spec, uint16_t port, uint32_t* mtu);
constexpr char kNetSimEntry[] = "pharnox_sim_net_start";

}  // namespace

int startNetSimulator()
{
    const char* spec = std::getenv("PHARNOX_SIM");
    if (spec == nullptr || std::string(spec).find("@net") == std::string::npos)
        return 0;
    plat::SharedLibrary lib;
    const std::string own = plat::ownModulePath();
    const size_t slash = own.rfind('/');
    if (slash != std::string::npos)
        lib = plat::SharedLibrary((own.substr(0, slash + 1) + plat::kUsbSimLibrary).c_str());
    if (!lib)
        lib = plat::SharedLibrary(plat::kUsbSimLibrary);
    const auto entry = lib ? lib.function<NetSimEntry>(kNetSimEntry) : nullptr;
    // The simulated cameras answer on loopback only, so the manager must
    // not look anywhere else.
    netConfig().loopbackOnly = true;
    uint32_t mtu = 0;
    const int n = entry != nullptr ? entry(spec, netConfig().discoveryPort, &mtu) : 0;
    PHARNOX_TRACE("%s: %d", "PHARNOX_SIM net", n);
    if (n <= 0)
        return 0;
    if (mtu >= 576)
        netConfig().loopbackMtu = mtu;
    // Kept loaded with its cameras until the process ends.
    static plat::SharedLibrary* kept = new plat::SharedLibrary(std::move(lib));
    (void)kept;
    return n;
}

}  // namespace pharnox::net
