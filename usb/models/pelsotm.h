// The PELSOTM camera: a global-shutter mono sensor of one resolution
// (1600 x 1100) behind a PEL-group FPGA whose line period counts at 50 MHz.
// Exposure and gain writes stand inside the sensor's hold (page 2, 0x34);
// the frame length follows the precise frame rate.
#pragma once

#include <cstdint>

#include "usb/models/pel_bandwidth.h"

namespace pharnox {

class PlBase;

class CPELSOTMV4 final : public CPelBandwidthModel {
public:
    CPELSOTMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    uint64_t GetFeatures() override;
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bReapplyExpo() override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    void bSetRoi(const CamRect& rect) override;
    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT GetTecVoltage() override;
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain) override;
    // The plain counter: 0xEC03 = count, no doubling (no long exposures).
    HRESULT SetBurstCounter(uint32_t value) override { return CIoUsb::SetBurstCounter(value); }
    // The transport's flush: this board has no pulse of its own.
    HRESULT bFlush() override { return CUsb::bFlush(); }

    HRESULT OpenUSB(PlBase& params);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

protected:
    HRESULT applyBandwidth(uint32_t percent, bool reapply, bool reset) override;
    // The burst is loaded whatever becomes of its pulse.
    bool reportsPulseFailure() const override { return false; }

private:
    struct Timing {
        uint64_t ticks;
        uint64_t lines;  // at least 1
        uint64_t frame;  // VMAX
        uint64_t offset; // m
    };
    Timing timing(uint32_t us) const;
    static uint16_t gainCode(uint16_t percent);
    HRESULT writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    void writeFrameSize(uint32_t w, uint32_t h);
    HRESULT sensorInit();
};

}  // namespace pharnox
