// CZORBEL: the USB auto-focuser, a stepper motor on a telescope's or lens's
// focus drive. The motor has no encoder: the step position and the
// focuser's settings live in a 32-byte block in its EEPROM, loaded at open
// and written back at close when they changed. Everything is reached
// through one call, bZRF (action, value, output word).
#pragma once

#include <cstdint>

#include "camera/zrf.h"
#include "usb/accessory.h"

namespace pharnox {

// The settings block: its bytes are the payload of the settings image
// (version 2), little-endian.
struct ZrfParams {
    int32_t reserved = 0;       // always 0
    int32_t maxPosition = 60000;  // motor steps
    int32_t word8 = 1000;       // stored only
    int32_t word12 = 100;       // stored only
    int32_t word16 = 0;         // stored only
    int32_t word20 = 100;       // stored only, no action
    int32_t position = 0;       // motor steps, as last read from the device
    uint8_t reverse = 0;        // inverts the direction of every move
    uint8_t motion = 0;         // sent with every move
    uint8_t zero[2] = {0, 0};

    bool operator==(const ZrfParams&) const = default;
};
static_assert(sizeof(ZrfParams) == 32);

// The focuser's temperature from a 12-bit thermistor divider reading (10
// kilo-ohm thermistor against 10 kilo-ohm), in degrees Celsius, clamped to
// -30..+80.
double thermistorCelsius(uint16_t divider);

// Thread-compatible, as every accessory: one action at a time.
class CZORBEL final : public CAccessory, public IZRF {
public:
    CZORBEL(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    HRESULT OpenUSB(PlBase& params);
    // Writes the block back when it changed since open, then closes.
    void CloseUSB() override;

    // ---- IZRF ------------------------------------------------------------------
    HRESULT bZRF(int32_t action, int32_t value, int32_t* out) override;

    const ZrfParams& settings() const { return params_; }

private:
    HRESULT setNewPosition(int32_t target);
    // Reads the device's step counter into the stored position; a failed
    // read leaves it as it was.
    HRESULT readPosition();
    HRESULT setCounter(int32_t position);
    HRESULT temperature(int32_t* tenths);
    HRESULT limits(int32_t which, int32_t action, int32_t* out) const;

    ZrfParams params_;
    ZrfParams saved_;  // as loaded (or last written): close compares against it
    bool temperatureValid_ = false;
    uint32_t temperatureTime_ = 0;
    int32_t temperatureTenths_ = 0;
};

}  // namespace pharnox
