// The parameter items of a camera id (";ini=x;wb=rgb;usbblocksize=50"), as
// the configuration store takes them at open. The minimal-open flag keeps
// the store off the back end an item may name.
#include "fuzz_env.h"
#include "params/implcfg.h"
#include "sdk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    updateLogFlags(kFlagMinimalOpen, 0);
    ImplcfgOptions options;
    options.modelName = "PHARNOXAC";
    const std::string param = fuzz::text(data, size);
    Implcfg cfg(options, param.c_str());
    const ImplcfgSwitches& s = cfg.switches();
    if (s.usbblocksize < 10 || s.usbblocksize > 1000)
        fuzz::fail("usbblocksize out of its range");
    if (cfg.tree() != nullptr)
        fuzz::fail("a back end was opened in a minimal open");
    return 0;
}
