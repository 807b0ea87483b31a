// The PELVANM cameras: a large-format mono Sony CMOS sensor (the VESDORM
// sensor's register scheme) behind a PEL-group FPGA, in two generations.
// CPELVANM (the first) counts 20 ticks per microsecond, programs the sensor
// by single writes and runs the stream through the legacy start and stop
// requests; CPELVANMV4 (the fourth) counts 50, sends almost everything as
// bulk records, pauses the stream through the pause request and switches
// its sensor mode for a still grab. Both sequences are one body here, with
// each generation's registers.
#pragma once

#include <cstdint>

#include "usb/models/pel_group.h"
#include "usb/wire/pel.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

class CPelvanmBase : public CPelGroup {
public:
    CPelvanmBase(bool fourth, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    uint64_t GetFeatures() override;
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bSetSpeed(uint16_t level, bool force) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    void bSetRoi(const CamRect& rect) override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT bSoftTrigger(uint16_t count) override;
    HRESULT bSetGlobalReset(uint8_t on) override;
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT bSetTecTarget(int32_t target) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bSetRealTime(uint8_t mode) override;

    HRESULT OpenUSB(PlBase& params);
    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

    uint32_t roiWidth() const { return roiWidth_; }
    uint32_t roiHeight() const { return roiHeight_; }

protected:
    // The exposure's timing: ticks, lines, frame length and rows, shutter.
    struct Timing {
        uint64_t ticks;
        uint64_t lines;
        uint64_t frame;
        uint64_t rows;
        uint64_t shutter;
    };
    Timing timing(uint32_t us, bool globalResetHoldsShutter) const;
    // The base frame length and readout rows of the current index.
    void frameOf(uint64_t& frame, uint64_t& rows, uint64_t& minShutter) const;
    uint16_t gainCode(uint16_t percent) const;
    bool globalReset() const;
    bool doublesBurst() const override { return globalReset(); }
    // The stream stop and start: the legacy requests (first generation) or
    // the pause request (fourth).
    HRESULT streamStop();
    HRESULT streamStart();
    // The sensor start-up of the current index, ending with 0xEE00 = 1.
    HRESULT startup();
    HRESULT programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    // The transfer plan of the stored window.
    void transferPlan();
    usb::wire::pel::Size sizeOf(uint8_t index) const;
    // Sensor writes one at a time; the first failure ends them.
    HRESULT sensorWrites(const usb::wire::vesdorm::Row* rows, size_t count);

    const bool fourth_;
    uint32_t roiWidth_ = 8256;
    uint32_t roiHeight_ = 5616;
    uint16_t rate_ = 0;
};

class CPELVANM final : public CPelvanmBase {
public:
    CPELVANM(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);
};

class CPELVANMV4 final : public CPelvanmBase {
public:
    CPELVANMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT bSetBlackLevel(uint16_t level) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    // The still grab's resolution switch: the sensor restarts at resolution
    // with the exposure scaled to keep the brightness of the old mode.
    void OnIdle(PlBase& params, uint8_t resolution, uint8_t entering);
};

}  // namespace pharnox
