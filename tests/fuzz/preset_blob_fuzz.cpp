// The preset blob a camera's settings store hands back: any layout, cut or
// changed. A load either fills the table with whole records of the blob or
// leaves it as it was.
#include "fuzz_env.h"
#include "params/preset_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    std::vector<PresetRecord> table;
    const int hr = PgtParse(data, size, u"PHARNOXAC", table);
    if (hr != kPgtLoaded && !table.empty())
        fuzz::fail("a failed load changed the table");
    // Each loaded record comes from at least 376 bytes of the blob.
    if (hr == kPgtLoaded && table.size() * 376 > size)
        fuzz::fail("more records than the blob holds");
    return 0;
}
