// The library's global settings file (INI beside the library), applied to
// the process-wide settings, and its values as number texts, which registry
// texts are read as too.
#include <boost/property_tree/ptree.hpp>

#include "fuzz_env.h"
#include "params/implcfg.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/settings_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    const uint32_t flags = logFlags();
    resetDllCfgForTest();
    Implcfg::Tree tree;
    if (Implcfg::CfgStr(fuzz::text(data, size), 'i', tree)) {
        DllCfg(tree);
        for (const auto& entry : tree)
            (void)parseCfgNumber(entry.second.data());
    }
    resetDllCfgForTest();
    LogFlags.store(flags);  // a LogLevel in the input must not slow later runs
    return 0;
}
