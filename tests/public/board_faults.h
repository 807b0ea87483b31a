// What the simulated boards found wrong in the library's programming of
// their cameras, read from the simulator the library loaded: the public
// tests' fixtures fail the test that caused a fault.
#pragma once

#include <dlfcn.h>

#include <string>

namespace pharnox_public {

// One line per fault so far; empty when all is well.
inline std::string boardFaults()
{
    using FaultsFn = size_t (*)(char*, size_t);
    // The library loaded the simulator on its first device look-up.
    void* sim = ::dlopen("libpharnox_sim.so", RTLD_NOW | RTLD_NOLOAD);
    if (sim == nullptr)
        return "simulator not loaded";
    const auto faults = reinterpret_cast<FaultsFn>(::dlsym(sim, "pharnox_sim_usb_faults"));
    std::string text;
    if (faults == nullptr) {
        text = "simulator without a fault list";
    } else {
        text.resize(faults(nullptr, 0) + 1);
        text.resize(faults(text.data(), text.size()));
    }
    ::dlclose(sim);
    return text;
}

}  // namespace pharnox_public
