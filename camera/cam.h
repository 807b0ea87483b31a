// The transport interface: the one set of operations through which the camera
// object and the parameter object drive a device, whatever carries it (USB,
// network, GenTL, PCIe), and the small state every transport shares. Most
// operations have a default body, so a transport overrides only what its
// devices can do; a caller learns that a feature is missing from the default
// answer (E_NOTIMPL, -1, an empty list, a missing feature bit).
//
// This header names no USB type: network and GenICam transports include it
// without reaching the USB code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pharnox.h"

namespace pharnox {

class Implcfg;
using ModelV2 = PharnoxModelV2;

// The camera object's current-mode record: the current preview resolution,
// which the parameter object changes while any thread may read it.
using CurrentMode = std::atomic<uint8_t>;

// The camera object's callables handed to a transport with its own receive
// engine, and the frame records such an engine cycles; both belong to the
// camera object.
struct EngineCallbacks;
struct FrontBuffer;
class ParkWatch;
struct SelfTriggerParams;

// A rectangle in pixels, right and bottom exclusive; all zero means the full
// current resolution.
struct CamRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const CamRect&) const = default;
};

// A {start, end} pair of the frame grabbers' column and row lists.
struct CamSpan {
    uint32_t start = 0;
    uint32_t end = 0;
};

// List records the caller owns; the transport fills the items and the count.
struct IspItemList {
    uint16_t items[32];
    uint16_t count;   // low 15 bits
};
struct ByteList {
    uint8_t items[8];
    uint16_t count;
};
struct TextList {
    const char* items[64];
    uint16_t count;
};

// Receives transport events: (event code, payload length, payload).
using CamEventSink = std::function<void(uint32_t code, uint32_t length, const void* payload)>;

// The event code raised after a region of interest was written.
inline constexpr uint32_t kEvtRoiWritten = 11;

// Not thread-safe and holds no lock: its operations run on the application's
// thread or on the camera object's worker threads (grab thread for frames,
// event thread for focus events and pipe reads), and the camera object
// serialises calls that conflict.
class Cam {
public:
    // currentMode: the camera object's current-mode record (its first byte is
    // the current preview resolution); model: the device's public model
    // record; cfg: the per-camera settings. Any may be null for short-lived
    // objects that only read a device.
    Cam(const CurrentMode* currentMode, const ModelV2* model, Implcfg* cfg);
    virtual ~Cam();
    Cam(const Cam&) = delete;
    Cam& operator=(const Cam&) = delete;

    // ---- Operations, with their defaults -------------------------------
    virtual HRESULT bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined);
    virtual HRESULT bWriteRoi(const CamRect& rect);
    virtual uint64_t GetFeatures();
    virtual bool IsOpened() = 0;
    virtual HRESULT bOpen(const EngineCallbacks& callbacks);
    virtual HRESULT bPostOpen() { return 0; }
    virtual void bClose() {}
    virtual HRESULT bEng(FrontBuffer** buffers, uint32_t count);
    virtual HRESULT cycle(FrontBuffer** buffers, uint32_t count);
    // Parks (enter) or releases the transport's receive threads, as
    // interrupt_grab does the grab thread; false when ignored (asked on a
    // receive thread, or no engine runs). With a watch the park gives up as
    // soon as the watch does: its pause is undone and it answers false.
    virtual bool bInterruptGrab(bool enter, const ParkWatch* watch);
    virtual HRESULT bDeviceReset() = 0;
    virtual HRESULT bIspEn(bool on) = 0;
    virtual HRESULT bSetExpoTime(uint32_t us, uint32_t flags);
    virtual HRESULT bSetExpoGain(uint16_t percent);
    virtual HRESULT bSetExpoBoth(uint32_t us, uint16_t percent);
    virtual HRESULT bSetSpeed(uint16_t level, bool force);
    virtual HRESULT bReadDefectN(uint32_t bytes, void* buffer);
    virtual uint32_t bReadDefect(std::vector<uint8_t>* out) = 0;
    virtual HRESULT bReapplyExpo() { return 1; }
    virtual void bApplyMode(bool highBitDepth);
    virtual void bApplyMode2(uint8_t previousFormat);
    virtual void bSetTriggerMode(uint8_t previousMode);
    virtual HRESULT bSoftTrigger(uint16_t count);
    virtual HRESULT RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n);
    virtual CamRect* RealRoi(CamRect* out, const CamRect& requested) = 0;
    virtual HRESULT bSetLedState(uint16_t index, uint16_t state, uint16_t period) = 0;
    virtual HRESULT bRdEEPROM(uint32_t address, void* buffer, uint32_t length) = 0;
    virtual HRESULT bWrEEPROM(uint32_t address, const void* buffer, uint32_t length) = 0;
    virtual HRESULT GetEEPROMSize() = 0;
    virtual HRESULT bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer);
    virtual HRESULT bSetBinSkipMode(uint32_t mode);
    virtual HRESULT bSetHeat(uint16_t level);
    virtual HRESULT bSetTec(uint32_t on);
    virtual HRESULT bSetTecTarget(int32_t target);
    // The device's own cooler target, tenths of a degree; E_NOTIMPL when it keeps none.
    virtual HRESULT GetTecTarget(int32_t* target);
    virtual HRESULT bSetFanSpeed(uint16_t speed);
    virtual HRESULT bSetConversionGain(uint8_t gain);
    virtual HRESULT bSetBlackLevel(uint16_t level);
    virtual HRESULT GetSensorTemperature(int16_t* tenthsCelsius);
    virtual HRESULT bSetLowNoise(uint8_t mode);
    virtual HRESULT bSetHighFullwell(uint8_t on);
    virtual HRESULT bIspSetWB(const int32_t gains[3]) = 0;
    virtual HRESULT bIspSetBB(const uint16_t levels[3]) = 0;
    virtual HRESULT bIspSetMatrix(const double matrix[9]) = 0;
    virtual HRESULT bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) = 0;
    virtual HRESULT bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) = 0;
    virtual HRESULT bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) = 0;
    virtual HRESULT bIspSetGamma(const void* table, uint8_t bitDepth) = 0;
    virtual HRESULT bPause(uint8_t pause) = 0;
    virtual HRESULT bFlush() = 0;
    virtual HRESULT bSetRealTime(uint8_t mode) = 0;
    virtual uint32_t GetMaxPrecise() { return 0; }
    virtual uint32_t GetMinPrecise() { return 1; }
    virtual HRESULT bSetPrecise(uint32_t rate);
    virtual HRESULT bSetBandwidth(uint32_t percent, uint8_t precise);
    virtual HRESULT bSetSharpen(uint16_t strength, uint8_t radius, uint8_t threshold);
    virtual HRESULT bSetDenoise(uint8_t level);
    virtual HRESULT bReload();
    virtual HRESULT bSetAePercent(uint8_t percent);
    virtual HRESULT bSetAntiShutter(uint8_t mode);
    virtual HRESULT bSetExpoPostDelay(uint32_t value);
    virtual HRESULT bSetExpoPreDelay(uint32_t value);
    virtual HRESULT bSetLinePostDelay(uint32_t value);
    virtual HRESULT bSetLinePreDelay(uint32_t value);
    virtual IspItemList* GetIspList(IspItemList* list);
    virtual HRESULT GetPower(uint32_t* out);
    virtual HRESULT bSetGlobalReset(uint8_t on);
    virtual HRESULT GetSequencerOnOff(uint8_t* out);
    virtual HRESULT bSetSequencerOnOff(uint8_t on);
    virtual HRESULT bSetSequencerNumber(uint32_t steps) = 0;
    virtual HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us);
    virtual HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain);
    virtual HRESULT GetHeartbeat(uint32_t* out);
    virtual HRESULT bSetHeartbeat(uint32_t period);
    virtual HRESULT GetHwEvent(uint16_t id) = 0;
    virtual HRESULT bSetHwEvent(uint16_t id, uint8_t on, uint32_t argument) = 0;
    virtual HRESULT bSetTestPattern(uint32_t pattern) = 0;
    virtual HRESULT bEnableLevelRange(uint8_t on);
    virtual void GetLevelRangeAux(const CamRect& rect, uint8_t out[8]);
    virtual uint16_t GetLevelRangeStep(int16_t mode, const CamRect* rect, const uint16_t* low);
    virtual HRESULT bWriteLevelRange(int16_t mode, const CamRect* rect, const uint16_t* low, const uint16_t* high);
    virtual HRESULT GetChamberHT(int32_t* out);
    virtual HRESULT GetEnvHT(int32_t* out);
    virtual HRESULT GetTecVoltage();
    virtual HRESULT bWriteTecVoltageMax(uint32_t limit);
    virtual HRESULT bSetLightSource(uint16_t type);
    virtual HRESULT bFeedPipe(uint32_t pipe);
    virtual HRESULT bReadPipe(uint32_t pipe, void* buffer, uint32_t size, void* wakeEvent);
    virtual HRESULT bWritePipe(uint32_t pipe, const void* data, uint32_t size);
    virtual HRESULT bWriteUart(const void* data, uint16_t length);
    virtual HRESULT bReadUart(void* buffer, uint16_t length);
    virtual HRESULT bST4PlusGuide(uint32_t direction, uint32_t duration);
    virtual HRESULT bST4PlusGuideState() { return 0; }
    virtual HRESULT bSetFocusPos(int32_t position);
    virtual HRESULT GetFocusPos(int32_t* out);
    virtual uint16_t CheckFocusPos(const uint8_t* payload) { (void)payload; return 0; }
    virtual HRESULT GetDigitalGain(uint32_t* out);
    virtual HRESULT bSetDigitalGain(uint32_t gain);
    virtual HRESULT bSetHdrKb(uint16_t k, int16_t b);
    virtual HRESULT bSetHdrThreshold(uint16_t threshold);
    virtual HRESULT bSetHdrGain(uint16_t high, uint16_t low);
    virtual HRESULT bSetAdOffset(int16_t offset);
    virtual HRESULT bWriteDefect(uint32_t bytes, const void* data);
    virtual HRESULT bSetOverclock(uint8_t value);
    virtual HRESULT bSetBitRange(uint8_t value);
    virtual HRESULT bSetModeSeqTimestamp(uint8_t mode);
    virtual uint8_t GetOverclockMax() { return 0; }
    virtual HRESULT bResetSensor();
    virtual HRESULT bResetSeqTimestamp(uint32_t value);
    virtual ByteList* GetFormatList(uint32_t resolution, ByteList* list);
    virtual ByteList* GetSupportList(ByteList* list);
    virtual HRESULT bSetMotorNumber(uint32_t count);
    virtual HRESULT bSetMotorPos(uint32_t index, uint32_t position);
    virtual HRESULT bSetSelfTrigger(const SelfTriggerParams* params);
    virtual HRESULT bSetXY(int32_t x, int32_t y);
    virtual HRESULT bResetDefect();
    virtual HRESULT bSetLowPower(uint8_t mode);
    virtual HRESULT bWriteReg(uint16_t reg, uint16_t value);
    virtual HRESULT bReadReg(uint16_t reg, uint16_t* value);
    virtual HRESULT bSetDefectHW(uint8_t on);
    virtual HRESULT bSetReadoutMode(uint8_t mode);
    virtual HRESULT bSetTaillight(uint8_t on);
    virtual HRESULT GetRoiMode(uint32_t a, uint32_t b, uint32_t c);
    virtual HRESULT bSetRoiMode(uint32_t a, uint32_t b, uint32_t c);
    virtual HRESULT bSetFpncHw(uint32_t value);
    virtual HRESULT QueryByName(const char* key, void* out, int32_t argument);
    virtual HRESULT PutByName(const char* key, const char* text, int32_t value);
    virtual HRESULT bSetCDS(uint8_t mode);
    virtual HRESULT bSetZeroOffset(uint8_t on);
    virtual HRESULT bSetTriggerCancelMode(uint8_t mode);
    virtual HRESULT bSetMechanicalShutter(uint8_t mode);
    virtual uint32_t GetLineTime() { return 0; }
    virtual uint32_t GetLineLength() { return 0; }
    virtual HRESULT bSetLineLength(uint32_t length);
    virtual HRESULT GetUptime(uint32_t* out);
    virtual uint32_t GetActualExpoTime(uint32_t us) { return us; }
    virtual TextList* GetBinList(TextList* list);
    virtual TextList* GetBinMethodList(TextList* list);
    virtual HRESULT bApplyBinning();
    virtual HRESULT bSetTimedTriggerNum(uint32_t count);
    virtual HRESULT bSetTimedTrigger(uint32_t index, const uint16_t time[9]);
    virtual HRESULT bSetLane(uint8_t lanes);
    virtual ByteList* GetLaneList(ByteList* list);
    virtual HRESULT bSetVoltageBias(uint16_t bias);
    virtual int32_t GetOption129() { return -1; }
    virtual int32_t GetOption130() { return -1; }
    virtual int32_t GetOption131() { return -1; }
    virtual int32_t GetOption134() { return 0; }
    virtual uint32_t GetExtraBytes() { return 0; }
    virtual HRESULT bSetScanDirection(uint8_t direction);
    virtual HRESULT GetScanDirection(uint8_t* out);
    virtual HRESULT bSetBlacklevelAuto(uint8_t on);
    virtual uint32_t GetUserSetCount() { return 0; }
    virtual HRESULT bUserSetLoad(uint32_t set);
    virtual HRESULT bUserSetSave(uint32_t set);
    virtual HRESULT bSetAntiBlooming(uint8_t on);
    virtual HRESULT bSetDynamicDefect(uint16_t t1, uint16_t t2);
    virtual HRESULT bSetAEMode(uint8_t mode);
    virtual HRESULT bSetAETarget(uint16_t target);
    virtual HRESULT bSetAEPolicy(uint8_t policy);
    virtual HRESULT bSetAETime(uint32_t minUs, uint32_t maxUs);
    virtual HRESULT bSetAEGain(uint16_t minGain, uint16_t maxGain);
    virtual HRESULT bSetAEThreshold(uint8_t threshold);
    virtual HRESULT bSetAEPeak(uint8_t peak);
    virtual HRESULT bSetAEDamp(uint16_t time, uint16_t gain);
    virtual HRESULT bSetAEOverThreshold(uint16_t threshold);
    virtual HRESULT bSetAEOverPolicy(uint16_t policy);
    virtual HRESULT bSetHZ(uint8_t code);
    // A one-shot device job (EEPROM, flash, pipe) holds the device: the
    // temperature is not read meanwhile.
    virtual bool busyWithJob() const { return false; }

    // ---- State the camera object reads and sets without a virtual call --
    uint8_t GetOpenFlag() const { return triggerMode_; }   // the trigger mode
    int32_t GetOpenMode() const { return openMode_; }
    void setTriggerMode(uint8_t mode) { triggerMode_ = mode; }
    void setOpenMode(int32_t value) { openMode_ = value; }
    void setNoPacketTimeout(int32_t ms) { noPacketTimeout_ = ms; }
    int32_t noPacketTimeout() const { return noPacketTimeout_; }
    uint8_t triggerSource() const { return triggerSource_; }
    void setTriggerSource(uint8_t source) { triggerSource_ = source; }
    uint8_t triggerMix() const { return triggerMix_; }
    void setTriggerMix(uint8_t mix) { triggerMix_ = mix; }
    uint8_t realTime() const { return realTime_; }
    void setRealTimeFlag(uint8_t mode) { realTime_ = mode; }
    uint8_t binning() const { return binning_; }
    void setBinning(uint8_t value) { binning_ = value; }
    void setBinFactors(uint8_t horizontal, uint8_t vertical);
    // The current resolution's size divided by the bin factors, rounded down
    // to even (the size itself at factor 1); 0 without a model record.
    uint32_t binnedWidth() const { return binnedWidth(currentResolution()); }
    uint32_t binnedHeight() const { return binnedHeight(currentResolution()); }
    // The same for a given preview resolution.
    uint32_t binnedWidth(uint8_t resolution) const;
    uint32_t binnedHeight(uint8_t resolution) const;

    HRESULT openStatus() const { return hropen_; }
    void setOpenStatus(HRESULT hr) { hropen_ = hr; }

    uint8_t hBin() const { return hBin_; }
    uint8_t vBin() const { return vBin_; }
    // Current entries of the hardware bin list and its method list.
    uint8_t binIndex() const { return binIndex_; }
    void setBinIndex(uint8_t index) { binIndex_ = index; }
    uint8_t binMethodIndex() const { return binMethodIndex_; }
    void setBinMethodIndex(uint8_t index) { binMethodIndex_ = index; }

    // The region still to be written to the device: set by the camera
    // object's region changes (with capture stopped), taken by whoever
    // writes it (a start, or the grab thread between two frames).
    void setRoiChanged() { roiChanged_.store(1, std::memory_order_release); }
    bool takeRoiChanged() { return roiChanged_.exchange(0, std::memory_order_acq_rel) != 0; }
    bool roiChanged() const { return roiChanged_.load(std::memory_order_acquire) != 0; }
    // Full frame again: both rectangles zero, nothing pending, no lists.
    // Takes the geometry lock.
    void ClearRoi();

    // Guards the region rectangles and lists: the camera object changes
    // them under it (with capture stopped), and a reader on another thread
    // (the application's getters) takes a consistent copy under it. The
    // resolution and the bin factors are single values each.
    std::unique_lock<std::mutex> lockGeometry() const { return std::unique_lock<std::mutex>(geometryMutex_); }

    CamRect& requestedRoi() { return roiRequested_; }
    CamRect& currentRoi() { return roiCurrent_; }
    std::vector<CamRect>& roiList() { return roiList_; }
    std::vector<CamSpan>& columnList() { return columnList_; }
    std::vector<CamSpan>& rowList() { return rowList_; }

    uint32_t expoPreDelay() const { return expoPreDelay_; }
    uint32_t expoPostDelay() const { return expoPostDelay_; }
    uint32_t linePreDelay() const { return linePreDelay_; }
    uint32_t linePostDelay() const { return linePostDelay_; }
    void setDelays(uint32_t expoPre, uint32_t expoPost, uint32_t linePre, uint32_t linePost);

    // The camera object installs its forwarder at start; empty until then.
    void setEventSink(CamEventSink sink) { eventSink_ = std::move(sink); }

    const ModelV2* model() const { return model_; }
    const CurrentMode* currentMode() const { return currentMode_; }
    // For a camera object whose mode record is built after the device: it
    // hands the record over once the record exists.
    void setCurrentMode(const CurrentMode* currentMode) { currentMode_ = currentMode; }
    Implcfg* settings() const { return cfg_; }
    // The index of the current preview resolution (0 without a record).
    uint8_t currentResolution() const { return currentMode_ != nullptr ? currentMode_->load() : 0; }

    // Raises a transport event through the sink: logs "bEvtCallback" with
    // the code when tracing, and calls the sink when one is set.
    void bEvtCallback(uint32_t code, uint32_t length = 0, const void* payload = nullptr);

protected:
    uint64_t modelFlags() const;
    bool modelFlag(unsigned bit) const { return (modelFlags() >> bit) & 1; }

    std::atomic<uint8_t> binning_{1};
    std::atomic<uint8_t> hBin_{1};
    std::atomic<uint8_t> vBin_{1};
    // Single values set by the option calls and read by any thread (the
    // application's own calls as well as the capture threads): each one
    // stands alone.
    std::atomic<uint8_t> triggerMode_{0};     // 0 video; other values: trigger modes
    std::atomic<uint8_t> triggerSource_{5};
    std::atomic<uint8_t> triggerMix_{0};      // external plus software triggering
    std::atomic<uint8_t> realTime_{0};
    std::atomic<int32_t> openMode_{0};        // the second trigger-related value
    std::atomic<int32_t> noPacketTimeout_{0}; // ms, 0 = off
    HRESULT hropen_ = E_UNEXPECTED;
    uint8_t binIndex_ = 0;
    uint8_t binMethodIndex_ = 0;
    std::atomic<uint8_t> roiChanged_{0};
    mutable std::mutex geometryMutex_;  // guards the five below against readers on other threads
    CamRect roiRequested_;
    CamRect roiCurrent_;
    std::vector<CamRect> roiList_;
    std::vector<CamSpan> columnList_;
    std::vector<CamSpan> rowList_;
    uint32_t expoPreDelay_ = 0;
    uint32_t expoPostDelay_ = 0;
    uint32_t linePreDelay_ = 0;
    uint32_t linePostDelay_ = 0;
    CamEventSink eventSink_;
    const CurrentMode* currentMode_;
    const ModelV2* const model_;
    Implcfg* const cfg_;
};

}  // namespace pharnox
