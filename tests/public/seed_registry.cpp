// A setup step for public test programs: writes process-wide settings into
// the settings registry a program will read at start-up, before the program
// loads the library (which reads them in its load hook, before main).
//
//   public_seed_registry <root>... <Name>=<number>...
//
// Every argument with an '=' is a value written as a number under
// HKLM\SYSTEM of each root; every other argument is a registry root. Exits
// non-zero when a write fails, so the tests that need the values do not run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

int main(int argc, char** argv)
{
    using namespace pharnox::plat;
    std::vector<std::string> roots;
    std::vector<std::pair<std::string, uint32_t>> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            roots.push_back(arg);
            continue;
        }
        char* end = nullptr;
        const unsigned long v = std::strtoul(arg.c_str() + eq + 1, &end, 10);
        if (eq == 0 || end == arg.c_str() + eq + 1 || *end != '\0' || v > UINT32_MAX) {
            std::fprintf(stderr, "not a value: %s\n", arg.c_str());
            return 2;
        }
        values.emplace_back(arg.substr(0, eq), uint32_t(v));
    }
    if (roots.empty() || values.empty()) {
        std::fprintf(stderr, "usage: %s <root>... <Name>=<number>...\n", argv[0]);
        return 2;
    }
    for (const std::string& root : roots) {
        setRegistryRootForTest(root);
        std::optional<RegKey> key = RegKey::create(RegHive::LocalMachine, "SYSTEM");
        for (const auto& [name, v] : values) {
            if (!key || !key->setDword(name, v)) {
                std::fprintf(stderr, "%s: cannot write %s\n", root.c_str(), name.c_str());
                return 1;
            }
        }
    }
    return 0;
}
