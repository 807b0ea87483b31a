// Exports of the model registry: the list of every model and the look-up of
// a USB device's model by its ids.
#include "pharnox.h"
#include "sdk/model_registry.h"

using pharnox::modelRegistry;

PHARNOX_API const PharnoxModelV2* const* PHARNOX_CALL Pharnox_all_Model(void)
{
    try {
        return modelRegistry().list();
    } catch (...) {
        return nullptr;
    }
}

PHARNOX_API const PharnoxModelV2* PHARNOX_CALL Pharnox_get_Model(unsigned short vid, unsigned short pid)
{
    try {
        if (!pharnox::usbVendorAccepted(vid, pid))
            return nullptr;
        const pharnox::ModelEntry* entry = modelRegistry().findByProductId(pid);
        return entry ? &entry->v2 : nullptr;
    } catch (...) {
        return nullptr;
    }
}
