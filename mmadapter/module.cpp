// The plug-in's module functions: the devices it offers the host, and their
// creation and deletion. Nothing here lets an exception reach the host.
#include <cstring>

#include "mmadapter/filter_wheel.h"
#include "mmadapter/host_kit.h"

namespace {

constexpr const char* kCameraName = "PharNox";

bool sameName(const char* name, const char* wanted)
{
    return name != nullptr && std::strcmp(name, wanted) == 0;
}

}  // namespace

MODULE_API void InitializeModuleData()
{
    RegisterDevice(kCameraName, MM::CameraDevice, "PharNox Camera Device");
    RegisterDevice(PNFilterWheel::kDeviceName, MM::StateDevice, "Filter Wheel");
}

// The camera device is not offered yet: its name creates nothing.
MODULE_API MM::Device* CreateDevice(const char* name)
{
    try {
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
