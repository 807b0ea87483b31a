// The TAMRIK V5 cameras, colour (CTAMRIKCV5) and mono (CTAMRIKMV5): the V3
// cameras' sensor behind the second interface-board generation, which takes
// its programming as bulk records, keeps an on-board frame buffer the host
// describes, and ends every frame with a sequence number and time stamp.
// The two classes share every body; the mono start list ends by setting
// the frame count.
#pragma once

#include <cstdint>

#include "usb/models/sony_cmos.h"
#include "usb/usb_request.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// Thread-compatible like the V3 cameras: the camera object serialises the
// calls that change the timing fields.
class CTamrikV5 : public CSonyCmos {
public:
    CTamrikV5(bool startListSetsFrameCount, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg,
              const char* path);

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
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    uint32_t GetLineLength() override { return lineLength_; }
    HRESULT GetFpgaVersion(uint16_t* out) override;
    void bSetRoi(const CamRect& rect) override;

    // ---- The parameter object's USB operations (see usb/impl_usb.h) ----------
    HRESULT OpenUSB(PlBase& params);
    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

    // ---- Timing state, for the tests ------------------------------------------
    uint16_t windowWidth() const { return windowWidth_; }
    uint16_t windowHeight() const { return windowHeight_; }
    bool longExposure() const { return longExposure_ != 0; }

private:
    HRESULT SensorInit();
    HRESULT ApplyResolution();
    HRESULT WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    HRESULT bSetFrameCount(uint16_t n);
    HRESULT restartPulse();

    bool highDepth() const;
    uint32_t currentExposure() const;
    HRESULT sendRecords(const HwBulkRecord* records, size_t count)
    {
        return bWriteHwBulk(uint32_t(count * sizeof(HwBulkRecord)), records);
    }

    const bool startListSetsFrameCount_;
    uint32_t lineLength_ = 2320;
    uint8_t longExposure_ = 0;
    uint16_t windowWidth_ = 5440;
    uint16_t windowHeight_ = 3728;
    uint16_t windowLeft_ = 0;
    uint16_t windowTop_ = 0;
};

class CTAMRIKCV5 final : public CTamrikV5 {
public:
    CTAMRIKCV5(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CTamrikV5(false, currentMode, model, cfg, path)
    {
    }
};

class CTAMRIKMV5 final : public CTamrikV5 {
public:
    CTAMRIKMV5(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CTamrikV5(true, currentMode, model, cfg, path)
    {
    }
};

}  // namespace pharnox
