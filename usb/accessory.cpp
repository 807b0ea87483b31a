// The accessory command, register read and settings image.
#include "usb/accessory.h"

#include "params/eeprom_port.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "usb/wire/register_key.h"

namespace pharnox {

namespace {

// The settings image lives at raw EEPROM address 0 of the accessory.
class AccessoryEeprom final : public EepromPort {
public:
    // Keeps only a reference to the device, so a port must not outlive the CAccessory it was made
    // from.
    explicit AccessoryEeprom(CUsb& device) : device_(device) {}
    int32_t readEeprom(int32_t address, uint8_t* buffer, uint32_t length) override
    {
        // The mask clears the sign bit, so the device gets an address between 0 and 0x7FFFFFFF.
        return device_.bRdEEPROM(uint32_t(address) & 0x7FFFFFFFu, buffer, length);
    }
    int32_t writeEeprom(int32_t address, const uint8_t* data, uint32_t length) override
    {
        return device_.bWrEEPROM(uint32_t(address) & 0x7FFFFFFFu, data, length);
    }
    int32_t eepromSize() override { return device_.GetEEPROMSize(); }
    // Answers 0 and leaves the vector as it was.
    uint32_t readDefect(std::vector<uint8_t>&) override { return 0; }

private:
    CUsb& device_;
};

}  // namespace

// A null model passes a null ModelV2 to CUsb, which then computes no block size and marks the
// device shareable.
CAccessory::CAccessory(const CurrentMode* currentMode, uint8_t inEndpoint, bool legacyStop, const ModelEntry* model,
                       Implcfg* cfg, const char* path)
    : CUsb(currentMode, inEndpoint, model != nullptr ? &model->v2 : nullptr, cfg, path)
{
    setLegacyStop(legacyStop);
}

HRESULT CAccessory::accCommand(uint16_t code, uint16_t argument)
{
    // The key is fetched once, so code and argument are keyed alike within one request.
    const uint16_t key = registerKey();
    return bWriteRegRaw(kReqAccessoryCmd, usb::wire::applyKey(code, key), usb::wire::applyKey(argument, key));
}

HRESULT CAccessory::accRead(uint16_t reg, usb::wire::AccessoryReply* reply)
{
    usb::wire::AccessoryReply r{};
    const HRESULT hr = VenReq({1, kReqReadFpga, 0, reg}, r.data(), uint32_t(r.size()), nullptr, true);
    if (FAILED(hr))
        return hr;
    if (GetUsbFlag() == 0 && r[2] != usb::wire::kAccessoryStatusOk) {
        PHARNOX_LOG_ERROR("%s: err, 0x%02hhx", "bReadFPGA", r[0]);
        return E_FAIL;
    }
    // Reached only after the transfer and the status check passed, so a failed read leaves the
    // caller's reply unchanged. A null reply still runs both checks.
    if (reply != nullptr)
        *reply = r;
    return S_OK;
}

HRESULT CAccessory::accReadValue(uint16_t reg, uint16_t* value)
{
    usb::wire::AccessoryReply r{};
    const HRESULT hr = accRead(reg, &r);
    // On failure the caller's value stays as it was; a null value still performs the read and
    // returns its result.
    if (SUCCEEDED(hr) && value != nullptr)
        *value = usb::wire::accessoryReplyValue(r);
    return hr;
}

AccCfg CAccessory::loadSettings()
{
    AccessoryEeprom port(*this);
    return LoadEEPROMCfg(port);
}

void CAccessory::saveSettings(uint8_t version, const void* block, uint32_t length, uint32_t maxImage)
{
    AccessoryEeprom port(*this);
    SaveEEPROMCfg(port, version, block, length, maxImage);
}

void CAccessory::RestoreHZ(PlBase& params, uint8_t frequency)
{
    // Goes through the parameter object; this method itself sends nothing to the device.
    params.SetHZ(frequency);
}

}  // namespace pharnox
