// The TAMZEL mono camera (CTAMZELMV2): one 1920 x 1200 resolution, 8-bit or
// high-bit-depth output, behind an interface board of the TAMRIK V3 family
// programmed by single register writes. Its sensor's exposure, gain and
// black level change under a register hold, and its window is programmed in
// the board's transfer units of the current depth.
#pragma once

#include <cstdint>

#include "usb/models/sony_cmos.h"
#include "usb/usb_request.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// Thread-compatible like the TAMRIK cameras.
class CTAMZELMV2 final : public CSonyCmos {
public:
    CTAMZELMV2(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    // ---- Cam --------------------------------------------------------------
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bSetSpeed(uint16_t level, bool force) override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT bSoftTrigger(uint16_t count) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    HRESULT bSetBlackLevel(uint16_t level) override;
    uint32_t GetLineLength() override { return lineLength_; }
    HRESULT GetFpgaVersion(uint16_t* out) override;
    void bSetRoi(const CamRect& rect) override;

    // ---- The parameter object's USB operations (see usb/impl_usb.h) ----------
    HRESULT OpenUSB(PlBase& params);
    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

    uint16_t frameHeight() const { return frameHeight_; }

private:
    HRESULT SensorInit();
    HRESULT WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    HRESULT bSetFrameCount(uint16_t n);
    HRESULT writeExposure(uint32_t us);

    bool highDepth() const;
    HRESULT writeList(const RegPair* pairs, size_t count) { return bWriteRegList(pairs, uint32_t(2 * count)); }

    uint16_t lineLength_ = 1500;
    uint16_t frameHeight_ = 1200;
};

}  // namespace pharnox
