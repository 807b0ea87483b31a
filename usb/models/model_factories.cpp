// The USB camera models' factories and their binding to the registry.
#include "usb/models/model_factories.h"

#include <mutex>

#include "usb/filter_wheel.h"
#include "usb/led_light_source.h"
#include "usb/models/new_usb.h"
#include "usb/models/pelmirm.h"
#include "usb/models/pelsotm.h"
#include "usb/models/pelvanm.h"
#include "usb/models/tamrik_v3.h"
#include "usb/models/tamrik_v5.h"
#include "usb/models/tamzel.h"
#include "usb/models/vesdorm.h"
#include "usb/zorbel_focuser.h"

namespace pharnox {

// Gives this instantiation of newUsb a plain function name that the header can declare, so code
// outside the registry can call it without including the model class. The arguments pass through
// unchanged, and cfg ends up owned by the ImplUsb built there.
ICam* newTamrikCV3(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    return newUsb<CTAMRIKCV3>(camId, cfg, model);
}

ICam* newTamrikMV3(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    return newUsb<CTAMRIKMV3>(camId, cfg, model);
}

ICam* newTamrikCV5(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    return newUsb<CTAMRIKCV5>(camId, cfg, model);
}

ICam* newTamrikMV5(const char* camId, Implcfg* cfg, const ModelV2* model)
{
    return newUsb<CTAMRIKMV5>(camId, cfg, model);
}

// The first caller runs the whole table inside call_once. A concurrent caller blocks until it has
// finished, so no caller returns with only some of the names bound. If a bind throws, the flag
// stays unset and the next call runs the table again.
void bindUsbModelFactories()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ModelRegistry& registry = modelRegistry();
        registry.bindFactory("TAMRIKCV3", newTamrikCV3);
        registry.bindFactory("TAMRIKMV3", newTamrikMV3);
        registry.bindFactory("TAMRIKCV5", newTamrikCV5);
        registry.bindFactory("TAMRIKMV5", newTamrikMV5);
        // From here on the template instantiation is bound directly, since these models have no
        // named factory in the header.
        registry.bindFactory("TAMZELMV2", newUsb<CTAMZELMV2>);
        registry.bindFactory("VESDORM", newUsb<CVESDORM>);
        registry.bindFactory("VESDORMV4", newUsb<CVESDORMV4>);
        registry.bindFactory("PELVANM", newUsb<CPELVANM>);
        registry.bindFactory("PELVANMV4", newUsb<CPELVANMV4>);
        registry.bindFactory("PELMIRMV4", newUsb<CPELMIRMV4>);
        registry.bindFactory("PELMIRMV5", newUsb<CPELMIRMV5>);
        registry.bindFactory("PELSOTMV4", newUsb<CPELSOTMV4>);
        registry.bindFactory("FILTERWHEEL", newUsb<CFILTERWHEEL>);
        registry.bindFactory("ZORBEL", newUsb<CZORBEL>);
        registry.bindFactory("LEDLIGHTSOURCE", newUsb<CLEDLIGHTSOURCE>);
        registry.bindFactory("FwUpdater", newUsb<CFwUpdater>);
    });
}

}  // namespace pharnox
