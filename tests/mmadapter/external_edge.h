// An edge on the trigger input of a simulated USB camera, through the
// simulator the library has loaded.
#pragma once

#include <dlfcn.h>

#include <string>

namespace mmadapter_test {

// An edge on the trigger input of the simulated camera with this device
// path; false when no camera took it.
inline bool externalEdge(const std::string& path)
{
    void* sim = ::dlopen("libpharnox_sim.so", RTLD_NOW | RTLD_NOLOAD);
    if (sim == nullptr)
        return false;
    using EdgeFn = int (*)(const char*);
    const auto edge = reinterpret_cast<EdgeFn>(::dlsym(sim, "pharnox_sim_usb_external_edge"));
    const bool taken = edge != nullptr && edge(path.c_str()) == 1;
    ::dlclose(sim);
    return taken;
}

}  // namespace mmadapter_test
