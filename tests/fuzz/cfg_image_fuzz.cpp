// The settings image a camera keeps in its EEPROM ("CFBZ", lengths, bzip2
// stream of INI text), read by the camera's store at open.
#include "fuzz_env.h"
#include "params/fake_eeprom.h"
#include "params/implcfg.h"
#include "params/implcfg_tree.h"
#include "sdk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    updateLogFlags(0, kFlagMinimalOpen);
    test::FakeEeprom eeprom(std::max<size_t>(size, 1), 0);
    std::copy(data, data + size, eeprom.memory.begin());
    ImplcfgOptions options;
    options.cfgEeprom = true;
    Implcfg cfg(options, nullptr);
    cfg.init_eeprom(eeprom);
    if (cfg.tree() == nullptr)
        fuzz::fail("EEPROM store without a tree");
    try {
        (void)treeText(*cfg.tree(), 'i');
    } catch (const boost::property_tree::ptree_error&) {
    }
    return 0;
}
