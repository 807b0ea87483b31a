// The device-enumeration entry points, loaded by name at start-up. Each one
// is null when the library or the entry is missing, and every user tests it
// before the call. This platform has no such library, so all stay null until
// a device-enumeration back end is provided.
#pragma once

namespace pharnox {

struct SetupApiEntries {
    void* SetupDiCreateDeviceInfoList = nullptr;
    void* SetupDiGetClassDevsW = nullptr;
    void* SetupDiEnumDeviceInfo = nullptr;
    void* SetupDiEnumDeviceInterfaces = nullptr;
    void* SetupDiGetDeviceInterfaceDetailW = nullptr;
    void* SetupDiDestroyDeviceInfoList = nullptr;
    void* SetupDiOpenDeviceInfoW = nullptr;
    void* SetupDiGetDevicePropertyW = nullptr;
};

// Loads the library and looks up the entries, unless that was done already.
void bindSetupApi();
// The entries; all null before bindSetupApi or when the library is missing.
const SetupApiEntries& setupApi();

}  // namespace pharnox
