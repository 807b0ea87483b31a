// The PELMIRM cameras: a mono sensor reached through the FPGA's write
// port, line lengths in 72 MHz clocks and FPGA times in 50 MHz ticks.
// CPELMIRMV4 has three resolutions (full, binning 2, binning 3);
// CPELMIRMV5 adds a second full-readout resolution binned in the camera
// (index 1) and renumbers the others. In a trigger mode, exposures of 5 s
// and more run the sensor's long-exposure mode, in which the FPGA counts
// two per frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "usb/models/pel_bandwidth.h"

namespace pharnox {

class PlBase;

class CPelmirm : public CPelBandwidthModel {
public:
    CPelmirm(bool v5, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    uint64_t GetFeatures() override { return featuresWith(0x30000007); }
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bReapplyExpo() override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    void bSetRoi(const CamRect& rect) override;
    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT bSetBlackLevel(uint16_t level) override;
    HRESULT bLowNoise(uint8_t mode) override;
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain) override;
    HRESULT WriteTriggerSource(uint32_t value) override;

    HRESULT OpenUSB(PlBase& params);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);
    // The still grab's resolution switch (entering: 1 on entry, 0 on exit).
    void OnIdle(PlBase& params, uint8_t resolution, uint8_t entering);

    bool longExposure() const { return longExposure_.load(std::memory_order_relaxed); }
    uint8_t shortFlag() const { return shortFlag_.load(std::memory_order_relaxed); }

protected:
    HRESULT applyBandwidth(uint32_t percent, bool reapply, bool reset) override;
    bool doublesBurst() const override { return longExposure(); }
    uint32_t stopExposureUs() const override;

private:
    // How a resolution reads the sensor.
    enum class Kind { Full, FullBinned, Binning2, Binning3 };
    Kind kindOf(uint8_t index) const;
    // The resolution whose line count register holds the fixed 1442.
    uint8_t smallestIndex() const { return v5_ ? 3 : 2; }
    struct Timing {
        uint64_t ticks;
        uint64_t lines;
        uint64_t frame;   // VMAX
        uint64_t offset;  // n
        uint64_t shutter; // S
    };
    // Ticks, lines, frame length and shutter for T; evenFrame raises an odd
    // frame length to even.
    Timing timing(uint32_t us, bool evenFrame) const;
    bool lowNoise() const;
    bool oneLineShutter() const;
    uint16_t gainCode(uint16_t percent) const;
    // The gain held by the 8-bit pipeline object, else the 16-bit one.
    uint16_t heldGain() const;
    HRESULT sendShutterWrites(uint16_t shutter);
    // The long-exposure mode's leave and enter lists.
    HRESULT leaveLongExposure();
    HRESULT enterLongExposure();
    HRESULT writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    void writeFrameSize(uint32_t w, uint32_t h);
    void modeInit();
    void sendTable(usb::wire::pel::PelmirmTable table);
    HRESULT sensorInit();

    const bool v5_;
    std::atomic<uint32_t> shutter_{1};  // S, last written to sensor 0:0x18/0x19
    // Read by automatic exposure's exposure writes on the grab thread while
    // the trigger paths and setters write them.
    std::atomic<bool> longExposure_{false};
    std::atomic<uint8_t> shortFlag_{0};
    std::atomic<uint16_t> lastGain_{100};
};

class CPELMIRMV4 final : public CPelmirm {
public:
    CPELMIRMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CPelmirm(false, currentMode, model, cfg, path)
    {
    }
};

class CPELMIRMV5 final : public CPelmirm {
public:
    CPELMIRMV5(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CPelmirm(true, currentMode, model, cfg, path)
    {
    }
};

}  // namespace pharnox
