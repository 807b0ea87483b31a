// The functions by which the microscope host learns a module's devices,
// creates and deletes them and checks the interface versions. A module
// defines InitializeModuleData, CreateDevice and DeleteDevice; the others
// answer from the devices it registered.
#pragma once

#include "mmadapter/kit/MMDevice.h"

#define MODULE_API __attribute__((visibility("default")))

extern "C" {
MODULE_API MM::Device* CreateDevice(const char* name);
MODULE_API void DeleteDevice(MM::Device* device);
MODULE_API long GetModuleVersion();
MODULE_API long GetDeviceInterfaceVersion();
MODULE_API void InitializeModuleData();
MODULE_API unsigned GetNumberOfDevices();
MODULE_API bool GetDeviceName(unsigned index, char* name, unsigned length);
MODULE_API bool GetDeviceType(const char* name, int* type);
MODULE_API bool GetDeviceDescription(const char* name, char* description, unsigned length);
}

// Adds a device to the module's list; a name already listed changes nothing.
void RegisterDevice(const char* name, MM::DeviceType type, const char* description);
