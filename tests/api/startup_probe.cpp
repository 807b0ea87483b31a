// A host program for the start-up scenarios: loads the library given as its
// first argument (its load hook runs start-up), then runs the commands that
// follow and prints their results, one per line, on standard output. The
// library's debugger output goes to standard error (PHARNOX_DEBUG_STDERR=1).
//
//   flags              the library's flag word, in hexadecimal
//   read:<name>        DllReadPtr without a handle
//   log:<text>         Pharnox_log_str at level 0
//   logfile:<path>     Pharnox_log_File
//   dlclose            unloads the library and checks that it stays usable
//   enable:pci         Pharnox_PciEnable without a callback
//   enable:cti:<path>  Pharnox_CtiEnable without a callback, naming the
//                      producer file at path
//
// Returning from main ends the process normally, so the unload hook runs.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pharnox.h"

namespace {

template <typename Fn>
Fn lookup(void* library, const char* name)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        std::printf("missing %s\n", name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("dlopen: %s\n", ::dlerror());
        return 3;
    }
    const auto getFlags = lookup<uint32_t (*)()>(library, "DllgetPrivateFlag");
    const auto readPtr = lookup<HRESULT (*)(HPharnox, const char*, int, void*)>(library, "DllReadPtr");
    const auto logStr = lookup<void (*)(unsigned, const char*)>(library, "Pharnox_log_str");
    const auto logFile = lookup<HRESULT (*)(const char*)>(library, "Pharnox_log_File");
    const auto pciEnable = lookup<HRESULT (*)(PharnoxHotplugCallback, void*)>(library, "Pharnox_PciEnable");
    const auto ctiEnable =
        lookup<HRESULT (*)(PharnoxHotplugCallback, void*, const char**)>(library, "Pharnox_CtiEnable");
    if (!getFlags || !readPtr || !logStr || !logFile || !pciEnable || !ctiEnable)
        return 4;

    for (int i = 2; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "flags") {
            std::printf("flags=%x\n", unsigned(getFlags()));
        } else if (command.rfind("read:", 0) == 0) {
            int value = 0;
            const HRESULT hr = readPtr(nullptr, command.c_str() + 5, 0, &value);
            std::printf("%s=%d hr=%x\n", command.c_str() + 5, value, unsigned(hr));
        } else if (command.rfind("log:", 0) == 0) {
            logStr(0, command.c_str() + 4);
        } else if (command.rfind("logfile:", 0) == 0) {
            std::printf("logfile=%x\n", unsigned(logFile(command.c_str() + 8)));
        } else if (command == "enable:pci") {
            std::printf("pci=%x\n", unsigned(pciEnable(nullptr, nullptr)));
        } else if (command.rfind("enable:cti:", 0) == 0) {
            const char* producers[] = {command.c_str() + 11, nullptr};
            std::printf("cti=%x\n", unsigned(ctiEnable(nullptr, nullptr, producers)));
        } else if (command == "dlclose") {
            std::printf("dlclose=%d\n", ::dlclose(library));
            // Linked never to unload: the code is still there.
            std::printf("after=%x\n", unsigned(getFlags()));
        } else {
            std::printf("unknown %s\n", command.c_str());
            return 5;
        }
    }
    std::fflush(stdout);
    return 0;
}
