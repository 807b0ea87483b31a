// The plug-in's module functions: the devices it offers the host, and their
// creation and deletion. Nothing here lets an exception reach the host.
#include <cstring>

#include "mmadapter/filter_wheel.h"
#include "mmadapter/host_kit.h"
#include "mmadapter/mm_pharnox.h"

namespace {

bool sameName(const char* name, const char* wanted)
{
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

}  // namespace

MODULE_API void InitializeModuleData()
{
    RegisterDevice(MMPharNox::kDeviceName, MM::CameraDevice, "PharNox Camera Device");
    RegisterDevice(PNFilterWheel::kDeviceName, MM::StateDevice, "Filter Wheel");
}

MODULE_API MM::Device* CreateDevice(const char* name)
{
    try {
        if (sameName(name, MMPharNox::kDeviceName))
            return new MMPharNox();
        if (sameName(name, PNFilterWheel::kDeviceName))
            return new PNFilterWheel();
    } catch (...) {
        // A device that cannot be built is not created.
    }
    return nullptr;
}

MODULE_API void DeleteDevice(MM::Device* device)
{
    try {
        delete device;
    } catch (...) {
    }
}
