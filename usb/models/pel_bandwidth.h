// What the PEL cameras with a bandwidth-driven line length share (PELMIRM,
// PELSOTM): the line length follows the bandwidth percentage, the frame
// length follows the precise frame rate, the FPGA buffers whole frames,
// and the sensor is reached through the FPGA's write port.
#pragma once

#include <cstdint>

#include "usb/models/pel_group.h"
#include "usb/wire/frame_buffer.h"
#include "usb/wire/pel.h"

namespace pharnox {

// A sensor write through the port, in a bulk list.
constexpr HwBulkRecord portRecord(uint8_t page, uint8_t reg, uint8_t data)
{
    return {usb::wire::pel::kTargetFpga, usb::wire::pel::portRegister(page), usb::wire::pel::portValue(reg, data)};
}
constexpr HwBulkRecord fpgaRecord(uint16_t reg, uint16_t value) { return {usb::wire::pel::kTargetFpga, reg, value}; }

// The clock facts of a model: its precise-rate numerator (line clock x 10)
// and the largest frame length its minimum rate allows, the trailer's
// time-stamp ticks per microsecond and the cooler target's pauses.
struct PelBandwidthClock {
    uint64_t preciseNumerator;
    uint32_t maxFrameLines;
    double stampTicksPerUs;
    int targetPauses;
};

// Thread-compatible like CUsb.
class CPelBandwidthModel : public CPelGroup {
public:
    CPelBandwidthModel(const PelBandwidthClock& clock, uint32_t lineLength, uint32_t width, uint32_t height,
                       uint32_t vmin, uint32_t base, const CurrentMode* currentMode, const ModelEntry* model,
                       Implcfg* cfg, const char* path);

    uint32_t GetMaxPrecise() override;
    uint32_t GetMinPrecise() override;
    HRESULT bSetBandwidth(uint32_t percent, uint8_t precise) override;
    // 0xFFFF: free run. 0: the stream stopped, cleared and armed again.
    // Otherwise the burst count, released by the pulse where software
    // triggers count. The first failure ends it.
    HRESULT bSoftTrigger(uint16_t count) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT bSetTecTarget(int32_t target) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bSetRealTime(uint8_t mode) override;

    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);

    uint32_t roiWidth() const { return roiWidth_; }
    uint32_t roiHeight() const { return roiHeight_; }
    uint32_t minFrameLines() const { return vmin_; }

protected:
    // The line length for a bandwidth, and with reapply the precise rate
    // applied again (reset: the fastest rate first, see PELMIRM).
    virtual HRESULT applyBandwidth(uint32_t percent, bool reapply, bool reset) = 0;
    // The exposure the stop runs with while the stream is armed again (0:
    // the current one), after which both exposure and gain are applied
    // again: a long exposure would hold the re-arm up.
    virtual uint32_t stopExposureUs() const { return 0; }
    // Whether a failed trigger pulse is the software trigger's failure.
    virtual bool reportsPulseFailure() const { return true; }
    // L = base x 100 / percent (0 counts as 1), at most 65534, even.
    uint32_t lineLengthFor(uint32_t percent) const;
    // The frame length in lines for line length L at the held precise rate;
    // the minimum frame while no rate is held yet.
    uint64_t frameLinesFor(uint32_t L) const;
    // The frame buffer's slots for a w x h frame (0xB600..0xBE00).
    void writeFrameSlots(uint32_t w, uint32_t h);
    // On: run = 0, buffer reset; off: buffer reset, run = 0xFFFF; then
    // 0xEC00 = on. The first failure ends it.
    HRESULT streamSwitch(bool triggered);
    uint32_t precise() const;
    // The model's feature constant, with 0x10000 for model flag 56 and
    // 0x20000 from protocol level 56 on.
    uint64_t featuresWith(uint64_t base);
    // The fast link: USB 3 descriptor or a newer board.
    bool fastLink() const { return usb3Timing(); }

    const PelBandwidthClock clock_;
    uint32_t roiWidth_;
    uint32_t roiHeight_;
    uint32_t vmin_;
    uint32_t base_;
    uint16_t depth_ = 0;
};

}  // namespace pharnox
