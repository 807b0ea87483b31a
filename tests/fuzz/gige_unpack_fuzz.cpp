// Fuzz target: a discovery reply handed to the manager, as the manager
// thread does for every 'B' datagram. The manager is confined to loopback
// and runs no threads; accepted cameras stay in its map.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "netcam/gmngr.h"
#include "netcam/net_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox::net;
    static GMngr* mngr = [] {
        netConfig().loopbackOnly = true;
        netConfig().sidShmName = "pharnox-fuzz-sid";
        netConfig().stopEventName = "pharnox-fuzz-stop";
        GMngrOptions options;
        options.startThreads = false;
        return new GMngr(nullptr, options);
    }();
    static std::shared_ptr<GAdapter> adapter = [] {
        auto a = enum_adapter({loopbackAdapter()}, false);
        return a.empty() ? nullptr : a.front();
    }();
    if (adapter == nullptr)
        return 0;
    mngr->unpack(std::span<const uint8_t>(data, size), adapter, {0x7F000002, 40000});
    return 0;
}
