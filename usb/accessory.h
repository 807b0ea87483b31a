// The USB device base of the accessories (LED light source, firmware
// updater, auto-focuser, filter wheel): CUsb with the accessory command and
// register read, the settings image at EEPROM address 0, and the parts of
// the composite object's interface that are the same for every accessory
// (no frames, no stream).
#pragma once

#include <atomic>
#include <cstdint>

#include "params/acc_cfg_image.h"
#include "usb/cusb.h"
#include "usb/wire/accessory.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// Thread-compatible: the accessory operations run on the caller's thread;
// callers issue one at a time.
class CAccessory : public CUsb {
public:
    // inEndpoint: 1 or 2; legacyStop: whether close sends the older devices'
    // stop and close requests.
    CAccessory(const CurrentMode* currentMode, uint8_t inEndpoint, bool legacyStop, const ModelEntry* model,
               Implcfg* cfg, const char* path);

    // A command: keyed request 0x0D, code in the index, argument in the value.
    HRESULT accCommand(uint16_t code, uint16_t argument);
    // The 4-byte register reply. A status byte other than 8 (unless the
    // device flag says it carries none) is logged and answers E_FAIL.
    HRESULT accRead(uint16_t reg, usb::wire::AccessoryReply* reply);
    HRESULT accReadValue(uint16_t reg, uint16_t* value);

    // The settings image at EEPROM address 0.
    AccCfg loadSettings();
    void saveSettings(uint8_t version, const void* block, uint32_t length, uint32_t maxImage);
    // Set at open when a stored setting was restored from the image.
    bool configRestored() const { return configRestored_.load(std::memory_order_relaxed); }

    // ---- The parameter object's USB operations (see usb/impl_usb.h) ----------
    int DevGrabFrame(PlBase&, FrontBuffer*, uint32_t, uint32_t, plat::Event*) { return kGrabFailed; }
    void IspEnWBMatrix(PlBase&)
    {
        IspEnWB();
        IspEnMatrix();
    }
    // A preset's light frequency, as every USB camera takes it.
    void RestoreHZ(PlBase& params, uint8_t frequency);
    // Capture never starts on an accessory; these are not reached.
    HRESULT StartStream(PlBase&, uint8_t, HRESULT) { return E_NOTIMPL; }
    void StopStream(PlBase&) {}

protected:
    void setConfigRestored() { configRestored_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> configRestored_{false};
};

}  // namespace pharnox
