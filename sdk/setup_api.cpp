// Binding the device-enumeration entry points by name.
#include "sdk/setup_api.h"

#include <mutex>

#include "platform/module.h"

namespace pharnox {

namespace {

struct Binding {
    std::once_flag once;
    plat::SharedLibrary library;  // kept loaded while the entries are used
    SetupApiEntries entries;
};

Binding& binding()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static Binding& b = *new Binding;
    return b;
}

}  // namespace

void bindSetupApi()
{
    Binding& b = binding();
    std::call_once(b.once, [&b] {
        b.library = plat::SharedLibrary("SetupAPI.dll");
        if (!b.library)
            return;
        SetupApiEntries& e = b.entries;
        e.SetupDiCreateDeviceInfoList = b.library.symbol("SetupDiCreateDeviceInfoList");
        e.SetupDiGetClassDevsW = b.library.symbol("SetupDiGetClassDevsW");
        e.SetupDiEnumDeviceInfo = b.library.symbol("SetupDiEnumDeviceInfo");
        e.SetupDiEnumDeviceInterfaces = b.library.symbol("SetupDiEnumDeviceInterfaces");
        e.SetupDiGetDeviceInterfaceDetailW = b.library.symbol("SetupDiGetDeviceInterfaceDetailW");
        e.SetupDiDestroyDeviceInfoList = b.library.symbol("SetupDiDestroyDeviceInfoList");
        e.SetupDiOpenDeviceInfoW = b.library.symbol("SetupDiOpenDeviceInfoW");
        e.SetupDiGetDevicePropertyW = b.library.symbol("SetupDiGetDevicePropertyW");
    });
}

const SetupApiEntries& setupApi()
{
    return binding().entries;
}

}  // namespace pharnox
