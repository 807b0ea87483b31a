#include "platform/device_control.h"

#include <map>
#include <mutex>

#include "platform/win_error.h"

namespace pharnox::plat {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, DeviceOpener> devices;
};

Registry& registry()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static Registry& r = *new Registry;
    return r;
}

}  // namespace

uint32_t openDevice(const std::string& name, std::unique_ptr<DeviceControl>* out)
{
    DeviceOpener opener;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.devices.find(name);
        if (it == r.devices.end())
            return kErrorFileNotFound;
        opener = it->second;
    }
    // Opened outside the lock: a device may take its time.
    return opener(out);
}

void registerDevice(const std::string& name, DeviceOpener opener)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.devices[name] = std::move(opener);
}

void unregisterDevice(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.devices.erase(name);
}

}  // namespace pharnox::plat
