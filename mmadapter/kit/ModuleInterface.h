// The functions by which the microscope host learns a module's devices,
// creates and deletes them and checks the interface versions. A module
// defines InitializeModuleData, CreateDevice and DeleteDevice; the others
// answer from the devices it registered.
#pragma once

#include "MMDevice.h"

// The host refuses a module whose module functions are of another version.
#define MODULE_INTERFACE_VERSION 10

#define MODULE_API __attribute__((visibility("default")))

extern "C" {
MODULE_API void InitializeModuleData();
MODULE_API MM::Device* CreateDevice(const char* name);
MODULE_API void DeleteDevice(MM::Device* device);
MODULE_API long GetModuleVersion();
MODULE_API long GetDeviceInterfaceVersion();
MODULE_API unsigned GetNumberOfDevices();
// False when the index is past the list or the name does not fit `length`
// bytes with its terminator.
MODULE_API bool GetDeviceName(unsigned index, char* name, unsigned length);
MODULE_API bool GetDeviceType(const char* name, int* type);
// The description cut to fit `length` bytes.
MODULE_API bool GetDeviceDescription(const char* name, char* description, unsigned length);
}

// Adds a device to the module's list; a name already listed changes nothing,
// and a missing description reads "(Null description)".
void RegisterDevice(const char* name, MM::DeviceType type, const char* description);
