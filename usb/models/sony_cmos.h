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
struct FrontBuffer;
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
    CSonyCmos(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);
    ~CSonyCmos() override;

    // The sensor power sequence: a speed above 0 turns the fan on, 0 takes
    // the board out of standby and powers the fan down.
    HRESULT bSetFanSpeed(uint16_t speed) override;
    // The cooler voltage latched and read back, or -1.
    HRESULT GetTecVoltage() override;

    // The parameter object's hooks every Sony model answers alike: white
    // balance and colour matrix of the camera's processor, and the mains
    // frequency handed back to the parameter object.
    void IspEnWBMatrix(PlBase& params);
    void RestoreHZ(PlBase& params, uint8_t frequency);
    // The whole frame of the current resolution (all zero when unknown).
    CamRect wholeFrame() const;

    // The camera object links its parameter object right after building it.
    void attachParams(PlBase& params) { params_ = &params; }
    PlBase* params() const { return params_; }
    uint16_t fpgaVersion() const { return fpgaVersion_; }
    // For tests and simulated boards that change the board generation.
    void setFpgaVersion(uint16_t v) { fpgaVersion_ = v; }
    // USB 3 timing: the USB 3 descriptor (bit 6) or a newer board (58, 59).
    bool usb3Timing() const;

protected:
    // The temperature request in tenths of a degree; E_FAIL when it failed.
    HRESULT sensorTemperature(int16_t* tenthsCelsius);
    // Describes the on-board frame buffer for a w x h frame in one bulk
    // request (the boards that keep one); the slots written are 0 in
    // real-time mode. Answers the slots the frame size allows.
    // The transfer size (0x5A00..0x5E00) goes in the same request, as three
    // single writes after it, or is left to the caller.
    enum class TransferForm { InList, AsWrites, Omitted };
    uint16_t bWriteFrameBuffer(uint32_t w, uint32_t h, bool highDepth, TransferForm transfer = TransferForm::InList);
    // Reads one frame of bytes (image and trailer) into the node: without a
    // limit in a trigger mode, else for the resolution's longest exposure
    // and 3 s. A frame that would not fit the node's record is not read.
    int grabFrame(PlBase& params, FrontBuffer* node, uint32_t bytes, plat::Event* cancel);
    // The sequence number (u32, 20 bytes before the end) and time stamp
    // (u64 device ticks, 12 bytes before the end) of a frame of bytes.
    static void readTrailer(FrontBuffer* node, uint32_t bytes, double ticksPerUs);
    // bOpenUSB, then the chip-id poll: 0 (or the version read's result) when
    // the board answered the expected id in time, kChipIdMismatch when not,
    // the open's failure when the device did not open.
    HRESULT openWithChipId(const ChipIdCheck& check);

    // One keyed write to a Sony sensor register (request 0x26).
    HRESULT sonySensorWrite(uint16_t reg, uint8_t value);
    // The FPGA boards' cooler, heater, fan and temperature bodies, shared
    // by the VESDORM and PEL models.
    // The temperature of FPGA register reg in tenths of a degree.
    HRESULT readBoardTemperature(uint16_t reg, bool writeFailureEnds, int16_t* tenths);
    // The heater's value for a level (0 for level 4, which still enables).
    static uint16_t heaterValue(uint16_t level);
    // First generation: cooler registers 0xB000, 0xD000, 0xA000, 0xF000.
    HRESULT tecSwitchFirstGen(uint32_t on);
    // Fourth generation: cooler 0x4200, 0x4900, 0x4400, 0x4800, 0x4500;
    // heater 0x4D00, 0x4E00; fan 0x4900, fan off also the cooler.
    HRESULT tecSwitchFourthGen(uint32_t on);
    HRESULT heatFourthGen(uint16_t level);
    HRESULT fanFourthGen(uint16_t speed);

    PlBase* params_ = nullptr;
    uint16_t fpgaVersion_ = 0;
};

}  // namespace pharnox
