// The module's device list and the module functions that answer from it.
#include "ModuleInterface.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct DeviceEntry {
    std::string name;
    MM::DeviceType type;
    std::string description;
};

// The host may ask from any thread; the list only grows.
std::mutex listMutex;
// The function-local static is built on the first call, so a device registered during another
// source file's static initialisation already finds a usable list.
std::vector<DeviceEntry>& deviceList()  // guarded by listMutex
{
    static std::vector<DeviceEntry> list;
    return list;
}

// Takes no lock itself: callers already hold listMutex, which one thread must not lock twice. The
// pointer holds only under that lock, since a later push_back may move the entries.
const DeviceEntry* findEntry(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const DeviceEntry& e : deviceList()) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

}  // namespace

void RegisterDevice(const char* name, MM::DeviceType type, const char* description)
{
    if (name == nullptr)
        return;
    try {
        std::lock_guard lock(listMutex);
        // Lookup and append share one lock, so two threads cannot both list the same name.
        if (findEntry(name) == nullptr)
            deviceList().push_back({name, type, description != nullptr ? description : "(Null description)"});
    } catch (...) {
        // Out of memory: the device stays unlisted.
    }
}

extern "C" {

MODULE_API long GetModuleVersion() { return MODULE_INTERFACE_VERSION; }

MODULE_API long GetDeviceInterfaceVersion() { return DEVICE_INTERFACE_VERSION; }

MODULE_API unsigned GetNumberOfDevices()
{
    std::lock_guard lock(listMutex);
    return unsigned(deviceList().size());
}

MODULE_API bool GetDeviceName(unsigned index, char* name, unsigned length)
{
    std::lock_guard lock(listMutex);
    // The size leaves out the terminator: a name of 7 characters needs a length of 8, and a length
    // of 0 fails here.
    if (name == nullptr || index >= deviceList().size() || deviceList()[index].name.size() >= length)
        return false;
    std::snprintf(name, length, "%s", deviceList()[index].name.c_str());
    return true;
}

MODULE_API bool GetDeviceType(const char* name, int* type)
{
    std::lock_guard lock(listMutex);
    const DeviceEntry* entry = findEntry(name);
    if (type != nullptr)
        *type = entry != nullptr ? int(entry->type) : int(MM::UnknownType);
    return entry != nullptr;
}

MODULE_API bool GetDeviceDescription(const char* name, char* description, unsigned length)
{
    std::lock_guard lock(listMutex);
    const DeviceEntry* entry = findEntry(name);
    if (entry == nullptr)
        return false;
    // A shortened text or a null buffer still returns true; false means only that the name is not
    // listed.
    if (description != nullptr && length > 0)
        std::snprintf(description, length, "%s", entry->description.c_str());
    return true;
}

}  // extern "C"
