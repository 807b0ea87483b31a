// The sensor base of every USB camera model: CSony (no operations, no data)
// and CSonyCmos over CUsb, with the fan and cooler-voltage bodies the Sony
// sensor boards share, the open step that identifies the board by its chip
// id, and the link to the camera's parameter object that the models read
// their timing state from.
#pragma once

#include <cstdint>

#include "usb/cusb.h"

namespace pharnox {

class PlBase;
struct ModelEntry;

class CSony {};

// What a model's open step checks: the chip-id register and the id it must
// answer, the extra pause some boards need between polls, and the register
// read into the FPGA version word after a match (0: none).
struct ChipIdCheck {
    uint16_t chipIdRegister;
    uint16_t chipId;
    uint32_t extraPauseMs;
    uint16_t versionRegister;
};


// Thread-compatible like CUsb.
class CSonyCmos : public CSony, public CUsb {
public:
    // A camera model: IN endpoint 1, the model's record, settings and path.
    CSonyCmos(const uint8_t* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);
    ~CSonyCmos() override;

    // The sensor power sequence: a speed above 0 turns the fan on, 0 takes
    // the board out of standby and powers the fan down.
    HRESULT bSetFanSpeed(uint16_t speed) override;
    // The cooler voltage latched and read back, or -1.
    HRESULT GetTecVoltage() override;

    // The camera object links its parameter object right after building it.
    void attachParams(PlBase& params) { params_ = &params; }
    PlBase* params() const { return params_; }
    uint16_t fpgaVersion() const { return fpgaVersion_; }

protected:
    // bOpenUSB, then the chip-id poll: 0 (or the version read's result) when
    // the board answered the expected id in time, kChipIdMismatch when not,
    // the open's failure when the device did not open.
    HRESULT openWithChipId(const ChipIdCheck& check);

    PlBase* params_ = nullptr;
    uint16_t fpgaVersion_ = 0;
};

}  // namespace pharnox
