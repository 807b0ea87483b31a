// BaseImpl: the camera's settings written into its settings store and saved,
// to the store's own source or to a place the application names (a file,
// or the camera's EEPROM at an address).
#include <cstdlib>
#include <string>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/camera_eeprom.h"
#include "params/implcfg.h"
#include "params/pl_base.h"

namespace pharnox {

// Sizes and binning are stored only where the model offers a choice.
void BaseImpl::saveSettingsToCfg()
{
    Cam* c = cam();
    if (cfg() != nullptr && modelEntry() != nullptr && c != nullptr && params_ != nullptr) {
        Implcfg& store = *cfg();
        if (modelEntry()->v2.preview > 1)
            store.PutUInt("PreviewSize", params_->resolution_);
        if (modelEntry()->v2.still > 1)
            store.PutUChar("StillSize", stillResolution_);
        TextList bins{};
        c->GetBinList(&bins);
        if ((bins.count & 0x7FFF) > 1)
            store.PutUChar("BinValue", c->binning());
        TextList methods{};
        c->GetBinMethodList(&methods);
        if ((methods.count & 0x7FFF) > 1)
            store.PutUChar("BinMethod", uint8_t(c->binning() & 0xF0));
    }
    if (params_ != nullptr)
        params_->FlushCfg();
}

HRESULT BaseImpl::dumpCfg()
{
    if (cfg() == nullptr)
        return E_UNEXPECTED;
    CameraEeprom port(*this);
    return cfg()->dump(&port);
}

// "*": the store's own EEPROM place; "0x"/"0X" and hexadecimal digits: the
// EEPROM at that address; anything else: a file, JSON for a ".json" name.
HRESULT BaseImpl::export_Cfg(const char* target)
{
    Implcfg* store = cfg();
    if (store == nullptr || store->tree() == nullptr)
        return E_NOTIMPL;
    if (target == nullptr)
        return E_POINTER;
    if (target[0] == 0)
        return E_INVALIDARG;
    saveSettingsToCfg();
    if (target[0] == '*' || (target[0] == '0' && (target[1] == 'x' || target[1] == 'X'))) {
        const uint32_t address = target[0] == '*' ? 0xFFFFFFFFu : uint32_t(std::strtoul(target + 2, nullptr, 16));
        CameraEeprom port(*this);
        return store->dump_to_eeprom(port, address);
    }
    return store->dump_to_file(target);
}

}  // namespace pharnox
