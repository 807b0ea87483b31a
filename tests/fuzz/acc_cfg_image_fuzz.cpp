// The small settings image an accessory keeps at EEPROM address 0 ("QJ",
// version, length, bzip2 stream).
#include "fuzz_env.h"
#include "params/acc_cfg_image.h"
#include "params/fake_eeprom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    test::FakeEeprom eeprom(std::max<size_t>(size, 1), 0);
    std::copy(data, data + size, eeprom.memory.begin());
    const AccCfg cfg = LoadEEPROMCfg(eeprom);
    // A packed empty block is a valid image: its version with no bytes.
    if (cfg.block.size() > kAccCfgImageMax)
        fuzz::fail("accessory block out of its bounds");
    return 0;
}
