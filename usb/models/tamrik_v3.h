// The TAMRIK V3 cameras, colour (CTAMRIKCV3) and mono (CTAMRIKMV3): one
// 5440 x 3648 sensor with four resolutions, 8-bit or high-bit-depth output,
// behind the first interface-board generation, programmed by single register
// writes. The two classes share every body; what differs is one row of
// TamrikV3Variant.
#pragma once

#include <array>
#include <cstdint>

#include "usb/models/sony_cmos.h"
#include "usb/usb_request.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// Line lengths (sensor clocks per line) by USB generation (0 USB 3, 1 USB 2),
// speed level, resolution and depth (0 8-bit, 1 high bit depth).
using TamrikLineTable = std::array<std::array<std::array<std::array<uint16_t, 2>, 4>, 4>, 2>;

struct TamrikV3Variant {
    uint32_t frameLengthExtra;     // resolution 0: frame length base = frame height + this
    bool scaleLineLength;          // resolution 0: line length follows the window width
    bool boardCutInHighDepth;      // resolution 0, high bit depth: the board cuts the rows
    int32_t minWindowHeight;       // resolution 0
    const TamrikLineTable* lineLengths;
};

extern const TamrikV3Variant kTamrikCV3;
extern const TamrikV3Variant kTamrikMV3;

// Thread-compatible: settings run on the application's thread, the frame
// reader on the grab thread, exposure and gain also from the frame path;
// the timing fields are plain fields, as the camera object serialises the
// calls that change them.
class CTamrikV3 : public CSonyCmos {
public:
    CTamrikV3(const TamrikV3Variant& variant, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg,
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

    // ---- Timing state, for the camera object's reports and the tests ----------
    uint16_t windowWidth() const { return windowWidth_; }
    uint16_t windowHeight() const { return windowHeight_; }
    uint16_t frameHeight() const { return frameHeight_; }
    bool longExposure() const { return longExposure_ != 0; }

private:
    HRESULT SensorInit();
    HRESULT ApplyResolution();
    void WriteWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    HRESULT bSetFrameCount(uint16_t n);

    bool highDepth() const;
    bool usb3() const { return usb3Timing(); }
    uint32_t currentExposure() const;
    // One register write through the sensor port of bank 0.
    HRESULT sensorWrite(uint8_t reg, uint8_t data);
    HRESULT writeList(const RegPair* pairs, size_t count) { return bWriteRegList(pairs, uint32_t(2 * count)); }
    // Writes pairs in order and stops at the first failure, whose result is
    // not passed on.
    void writeListStopping(const RegPair* pairs, size_t count) { (void)writeList(pairs, count); }

    const TamrikV3Variant& variant_;
    uint32_t lineLength_ = 2320;
    // The window last programmed; before the first one, the full frame.
    uint16_t windowWidth_ = 5440;
    uint16_t windowHeight_ = 3648;
    uint16_t windowLeft_ = 0;
    uint16_t windowTop_ = 0;
    uint16_t frameHeight_ = 3728;
    uint8_t longExposure_ = 0;
};

class CTAMRIKCV3 final : public CTamrikV3 {
public:
    CTAMRIKCV3(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CTamrikV3(kTamrikCV3, currentMode, model, cfg, path)
    {
    }
};

class CTAMRIKMV3 final : public CTamrikV3 {
public:
    CTAMRIKMV3(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CTamrikV3(kTamrikMV3, currentMode, model, cfg, path)
    {
    }
};

}  // namespace pharnox
