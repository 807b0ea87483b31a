// The VESDORM cameras: a mono Sony CMOS sensor behind the camera's FPGA, in
// two board generations. CVESDORM (the first) programs the sensor by single
// writes and register-pair lists, runs the stream through the start and
// stop requests and stops it after each triggered frame; CVESDORMV4 (the
// fourth) sends almost everything as bulk records, keeps the frame length
// and line length in the FPGA and runs the stream through its frame-count
// register. What both share: the sensor's exposure hold, gain code, black
// level, conversion gain, line-length table, window scheme and temperature.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>
#include <mutex>

#include "usb/models/sony_cmos.h"
#include "usb/usb_request.h"
#include "usb/wire/vesdorm.h"

namespace pharnox {

class PlBase;
struct FrontBuffer;

// The buffer reset pulse of the boards that keep frames (the fourth
// generation and the PEL boards): 0xB200 = 1, the USB flush request,
// 0xB200 = 0, with the board's pauses. The first failing step ends it and
// is returned: nothing after it goes out.
HRESULT bufferResetPulse(CUsb& usb);

// A device-data table of the Sony sensor as bulk records (its pause rows
// as device pauses) or as register pairs.
template <typename Rows> std::vector<HwBulkRecord> sonyRecords(const Rows& rows)
{
    namespace vd = usb::wire::vesdorm;
    std::vector<HwBulkRecord> out;
    for (const vd::Row& r : rows)
        out.push_back(r.reg == vd::kPauseRow ? HwBulkRecord{vd::kTargetPause, 0xFFFF, r.value}
                                             : HwBulkRecord{vd::kTargetSensor, r.reg, r.value});
    return out;
}
template <typename Rows> std::vector<RegPair> sonyPairs(const Rows& rows)
{
    std::vector<RegPair> out;
    for (const usb::wire::vesdorm::Row& r : rows)
        out.push_back({r.reg, r.value});
    return out;
}

// The start-up's first steps on the Sony-sensor boards that begin with a
// hardware reset (VESDORM fourth generation, PELVANM first): request 0x25,
// then after 50 ms the readout register and after 10 ms the pixel depth,
// the sensor held in standby, then list A, as records or as pairs. A
// failing reset, board write or list A ends it; the sensor writes' results
// are not used.
struct SonyBoardReset {
    uint16_t readoutRegister;
    uint16_t readout;
    bool highDepth;
    bool listAAsRecords;
};
HRESULT sonyBoardReset(CUsb& usb, const SonyBoardReset& steps,
                       const std::function<HRESULT(uint16_t reg, uint8_t value)>& sensorWrite);

// What the two generations share. Thread-compatible apart from what the
// first generation's trigger needs (see CVESDORM).
class CVesdormBase : public CSonyCmos {
public:
    CVesdormBase(uint16_t tecTargetRegister, const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg,
                 const char* path);

    HRESULT bSetBlackLevel(uint16_t level) override;
    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT bSetTecTarget(int32_t target) override;
    uint32_t GetLineLength() override { return uint32_t(lineLength_); }
    HRESULT GetFpgaVersion(uint16_t* out) override;
    void bSetRoi(const CamRect& rect) override;


protected:
    bool highDepth() const;
    // The line length of the table for a speed level and sensor mode.
    uint32_t tableLineLength(uint16_t level, usb::wire::vesdorm::Mode mode) const;
    // The analogue gain code for a factor x (2048 - 2048 / x, 11 bits).
    static uint16_t analogCode(double x);
    // Sensor register writes by the single request, in order; the first
    // failure ends them and is returned.
    HRESULT sensorWrites(const usb::wire::vesdorm::Row* rows, size_t count);
    // One keyed sensor register write (request 0x26).
    HRESULT sensorWrite(uint16_t reg, uint8_t value);
    // A window (x, y, w, h) of the current resolution; w = h = 0 for the
    // whole frame.
    virtual HRESULT programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) = 0;
    virtual usb::wire::vesdorm::Size resolutionSize(uint8_t index) const = 0;

    int32_t lineLength_ = 2320;

private:
    const uint16_t tecTargetRegister_;
};

// The first generation. The grab thread stops the stream after each
// triggered frame while the application's thread may restart it with a
// software trigger: the two are serialised by triggerMutex_, and a restart
// that has not yet produced its frame keeps the stream running.
class CVESDORM final : public CVesdormBase {
public:
    CVESDORM(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bSetSpeed(uint16_t level, bool force) override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT bSoftTrigger(uint16_t count) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bFlush() override;
    HRESULT bSetRealTime(uint8_t mode) override;

    HRESULT OpenUSB(PlBase& params);
    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

    uint16_t roiHeight() const { return roiHeight_; }

private:
    HRESULT SensorStartup();
    // Stop, start-up, region, buffer reset and start: the restart of the
    // video, trigger and mode paths.
    HRESULT restartStream();
    HRESULT programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override;
    usb::wire::vesdorm::Size resolutionSize(uint8_t index) const override;
    usb::wire::vesdorm::Mode mode() const { return usb::wire::vesdorm::modeV1(currentResolution()); }
    bool newTransfer() const { return fpgaVersion_ >= usb::wire::vesdorm::kV1NewTransfer; }
    void bufferReset();
    // The depth word of the trigger paths, the inverse of the start-up's.
    uint16_t triggerDepthWord() const { return highDepth() ? 0 : 1; }

    uint16_t roiHeight_ = 2808;
    bool restart_ = false;          // a software trigger runs the start-up
    std::mutex triggerMutex_;       // software trigger against the stop after a frame
    uint32_t restartsPending_ = 0;  // software restarts whose frame has not come yet
};

// The fourth generation.
class CVESDORMV4 final : public CVesdormBase {
public:
    CVESDORMV4(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    uint64_t GetFeatures() override;
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bSetSpeed(uint16_t level, bool force) override;
    void bApplyMode(bool highBitDepth) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT bSoftTrigger(uint16_t count) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bFlush() override;
    HRESULT bSetRealTime(uint8_t mode) override;
    HRESULT bSetLedState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT bSetTaillight(uint8_t on) override;

    HRESULT OpenUSB(PlBase& params);
    int DevGrabFrame(PlBase& params, FrontBuffer* node, uint32_t width, uint32_t height, plat::Event* cancel);
    HRESULT StartStream(PlBase& params, uint8_t resolution, HRESULT openStatus);
    void StopStream(PlBase& params);

    uint32_t roiWidth() const { return roiWidth_; }
    uint32_t roiHeight() const { return roiHeight_; }

private:
    HRESULT HardwareStartup();
    HRESULT sendModeList();
    HRESULT programWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override;
    usb::wire::vesdorm::Size resolutionSize(uint8_t index) const override;
    HRESULT sendRecords(const HwBulkRecord* records, size_t count)
    {
        return bWriteHwBulk(uint32_t(count * sizeof(HwBulkRecord)), records);
    }
    // Frame count 0, flush, buffer reset pulse, then frame count n: the
    // run-register chain of the trigger paths; the first failure ends it.
    HRESULT runChain(uint16_t n);
    HRESULT ledWord(uint16_t state);

    uint32_t roiWidth_ = 4128;
    uint32_t roiHeight_ = 2808;
    uint16_t rate_ = 0;
};

}  // namespace pharnox
