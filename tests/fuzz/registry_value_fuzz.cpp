// A value file of the registry store, as any process with access to the
// store could have left it, read by the store and by a camera's settings
// through the registry back end.
#include <fstream>

#include "fuzz_env.h"
#include "params/implcfg.h"
#include "platform/registry.h"
#include "sdk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    fuzz::scratchDir();
    updateLogFlags(0, kFlagMinimalOpen);
    static const auto key = plat::RegKey::create(plat::RegHive::CurrentUser, "Fuzz");
    if (!key)
        fuzz::fail("no registry key");
    // Value "v" lives in v.v in the key's directory.
    std::ofstream(plat::registryRoot() + "/hkcu/fuzz/v.v", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    if (const auto value = key->query("v"); value && value->data.size() + 12 != size)
        fuzz::fail("value length disagrees with the file");
    (void)key->queryDword("v");
    (void)key->queryString("v");

    ImplcfgOptions options;
    options.modelName = "PHARNOXAC";
    Implcfg cfg(options, "registry=Fuzz");
    (void)cfg.GetUInt("v", 0);
    (void)cfg.GetBlob("v");
    return 0;
}
