// The stand-alone guide-port exports: connect to the first camera with an
// ST4 port that opens, or else to the guide bridge, and send guide pulses
// there without opening a camera.
#include <string>
#include <vector>

#include "api/enumeration.h"
#include "api/export_guard.h"
#include "pharnox.h"
#include "usb/st4_guide_port.h"

using namespace pharnox;

namespace {

std::vector<std::string> st4Cameras()
{
    std::vector<PharnoxDeviceV2> records(PHARNOX_MAX_DEVICES);
    const unsigned count = EnumAll(records.data());
    std::vector<std::string> ids;
    for (unsigned i = 0; i < count; ++i) {
        if (records[i].model != nullptr && (records[i].model->flags & PHARNOX_FLAG_ST4) != 0)
            ids.emplace_back(records[i].id);
    }
    return ids;
}

}  // namespace

PHARNOX_API int32_t PHARNOX_CALL DllST4Connect(int32_t connect)
{
    return guardedZero("DllST4Connect", [&] { return st4GuidePort().connect(connect != 0, st4Cameras); });
}

PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuide(uint32_t direction, uint32_t duration)
{
    return guardedZero("DllST4PlusGuide", [&] { return st4GuidePort().pulse(direction, duration); });
}

PHARNOX_API int32_t PHARNOX_CALL DllST4PlusGuideState(void)
{
    return guardedZero("DllST4PlusGuideState", [&] { return st4GuidePort().state(); });
}
