// The shared library's load and unload hooks: start-up when the library is
// loaded, shut-down at process exit. Only libpharnox.so compiles this file;
// the test executables call InitDll and FiniDll themselves where they need to.
#include "platform/module.h"
#include "api/startup.h"

PHARNOX_MODULE_HOOKS(pharnox::InitDll, pharnox::FiniDll)
