// The factory defect record a camera carries (defect lists of versions 2, 3
// and 4 as a bzip2 body, serial number, reserved-EEPROM descriptor), read
// and then shifted for every resolution.
#include <cstring>

#include "fuzz_env.h"
#include "params/defect_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    DefectGeometry g;
    g.listCount = 2;
    g.previewCount = 2;
    g.resolutions[0] = {640, 480};
    g.resolutions[1] = {320, 240};
    DefectMap map(g);
    const bool ok = map.OnReadDefect(data, static_cast<uint32_t>(size));
    for (uint32_t l = 0; l < kDefectListSlots; ++l) {
        if (size_t(map.list(l).count) != map.list(l).entries.size() || (!ok && map.list(l).count != 0))
            fuzz::fail("defect list count disagrees with its entries");
    }
    if (map.serialLength() > 0 && std::strlen(map.serialNumber()) != size_t(map.serialLength()))
        fuzz::fail("serial number length");
    const uint16_t isp[] = {4, 2, 8, 6};
    for (uint32_t r = 0; r < 2; ++r)
        map.AdjustDefectList(r, isp, r == 1);
    return 0;
}
