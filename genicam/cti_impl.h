// The GenTL camera object: ImplCti is BaseImpl with the GenTL transport part
// CtiImpl inside it. CtiImpl is the camera object's transport (Cam), its
// parameter object (PlBase) and its I/O-line interface (CIo) at once; it
// keeps almost no device state: each operation becomes an access to a named
// feature of the camera (and, where the grabber must follow, of the
// producer's device module) through the ports of the opened device. Frames
// arrive through a CtiEng.
//
// Thread-bound as Cam is: the camera object serialises settings and the
// life-cycle steps. The camera record and the engine are taken by reference
// under a small lock at the start of each operation, so a stop or close on
// another thread cannot free them during a call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/cio.h"
#include "camera/engine_callbacks.h"
#include "genicam/cti_eng.h"
#include "genicam/cti_features.h"
#include "genicam/cti_slots.h"
#include "params/pl_base.h"

namespace pharnox {

class CtiCam;
class CtiModule;
struct ImplcfgOptions;

class CtiImpl final : public Cam, public PlBase, public CIo, public CtiEngHost {
public:
    CtiImpl(std::shared_ptr<CtiCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~CtiImpl() override;

    // ---- Life cycle ---------------------------------------------------------
    bool IsOpened() override { return true; }
    HRESULT bOpen(const EngineCallbacks& callbacks) override;
    HRESULT bPostOpen() override;
    void bClose() override;
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override;
    HRESULT cycle(FrontBuffer** buffers, uint32_t count) override;
    bool bInterruptGrab(bool enter) override;
    bool onReceiveThread() const override;
    HRESULT StartStream(uint8_t resolution);
    void StopStream();
    void SetPriority(int32_t priority) override;

    // ---- Geometry and format ----------------------------------------------
    HRESULT bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined) override;
    HRESULT bWriteRoi(const CamRect& rect) override;
    HRESULT RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    void bApplyMode(bool highBitDepth) override;
    void bApplyMode2(uint8_t previousFormat) override;
    HRESULT bApplyBinning() override;
    HRESULT ApplyPixelFormat();
    HRESULT WriteBinning();
    HRESULT WriteRoi(const CamRect& rect);

    // ---- Feature slots ------------------------------------------------------
    uint64_t GetFeatures() override;
    HRESULT bDeviceReset() override;
    HRESULT bIspEn(bool on) override;
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    uint32_t bReadDefect(std::vector<uint8_t>* out) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT bSoftTrigger(uint16_t count) override;
    HRESULT bSetLedState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT bRdEEPROM(uint32_t address, void* buffer, uint32_t length) override;
    HRESULT bWrEEPROM(uint32_t address, const void* buffer, uint32_t length) override;
    HRESULT GetEEPROMSize() override;
    HRESULT bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT bSetTecTarget(int32_t target) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT bSetBlackLevel(uint16_t level) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bSetLowNoise(uint8_t mode) override;
    HRESULT bIspSetWB(const int32_t gains[3]) override;
    HRESULT bIspSetBB(const uint16_t levels[3]) override;
    HRESULT bIspSetMatrix(const double matrix[9]) override;
    HRESULT bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetGamma(const void* table, uint8_t bitDepth) override;
    HRESULT bPause(uint8_t pause) override;
    HRESULT bFlush() override;
    HRESULT bSetRealTime(uint8_t mode) override;
    uint32_t GetMaxPrecise() override;
    uint32_t GetMinPrecise() override;
    HRESULT bSetPrecise(uint32_t rate) override;
    HRESULT bSetSharpen(uint16_t strength, uint8_t radius, uint8_t threshold) override;
    HRESULT bSetDenoise(uint8_t level) override;
    HRESULT bSetAePercent(uint8_t percent) override;
    HRESULT bSetAntiShutter(uint8_t mode) override;
    HRESULT bSetExpoPostDelay(uint32_t value) override;
    HRESULT bSetExpoPreDelay(uint32_t value) override;
    HRESULT bSetLinePostDelay(uint32_t value) override;
    HRESULT bSetLinePreDelay(uint32_t value) override;
    HRESULT GetPower(uint32_t* out) override;
    HRESULT bSetGlobalReset(uint8_t on) override;
    HRESULT GetSequencerOnOff(uint8_t* out) override;
    HRESULT bSetSequencerOnOff(uint8_t on) override;
    HRESULT bSetSequencerNumber(uint32_t steps) override;
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain) override;
    HRESULT GetHwEvent(uint16_t id) override;
    HRESULT bSetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override;
    HRESULT bSetTestPattern(uint32_t pattern) override;
    HRESULT GetChamberHT(int32_t* out) override;
    HRESULT GetEnvHT(int32_t* out) override;
    HRESULT GetTecVoltage() override;
    HRESULT bWriteTecVoltageMax(uint32_t limit) override;
    HRESULT bSetLightSource(uint16_t type) override;
    HRESULT bWriteUart(const void* data, uint16_t length) override;
    HRESULT bReadUart(void* buffer, uint16_t length) override;
    HRESULT bSetHdrKb(uint16_t k, int16_t b) override;
    HRESULT bSetHdrThreshold(uint16_t threshold) override;
    HRESULT bSetOverclock(uint8_t value) override;
    HRESULT bSetBitRange(uint8_t value) override;
    uint8_t GetOverclockMax() override;
    HRESULT bResetDefect() override;
    HRESULT bSetLowPower(uint8_t mode) override;
    HRESULT bSetDefectHW(uint8_t on) override;
    HRESULT bSetReadoutMode(uint8_t mode) override;
    HRESULT bSetTaillight(uint8_t on) override;
    HRESULT bSetFpncHw(uint32_t value) override;
    HRESULT QueryByName(const char* key, void* out, int32_t argument) override;
    HRESULT PutByName(const char* key, const char* text, int32_t value) override;
    HRESULT bSetCDS(uint8_t mode) override;
    HRESULT bSetMechanicalShutter(uint8_t mode) override;
    uint32_t GetLineTime() override;
    uint32_t GetLineLength() override;
    HRESULT bSetLineLength(uint32_t length) override;
    HRESULT GetUptime(uint32_t* out) override;
    uint32_t GetActualExpoTime(uint32_t us) override;
    TextList* GetBinList(TextList* list) override;
    TextList* GetBinMethodList(TextList* list) override;
    HRESULT bSetLane(uint8_t lanes) override;
    ByteList* GetLaneList(ByteList* list) override;
    HRESULT bSetVoltageBias(uint16_t bias) override;
    HRESULT bSetScanDirection(uint8_t direction) override;
    HRESULT GetScanDirection(uint8_t* out) override;
    HRESULT bSetBlacklevelAuto(uint8_t on) override;
    uint32_t GetUserSetCount() override;
    HRESULT bUserSetLoad(uint32_t set) override;
    HRESULT bUserSetSave(uint32_t set) override;
    HRESULT bSetAntiBlooming(uint8_t on) override;
    HRESULT bSetDynamicDefect(uint16_t t1, uint16_t t2) override;
    HRESULT bSetAEMode(uint8_t mode) override;
    HRESULT bSetAETarget(uint16_t target) override;
    HRESULT bSetAEPolicy(uint8_t policy) override;
    HRESULT bSetAETime(uint32_t minUs, uint32_t maxUs) override;
    HRESULT bSetAEGain(uint16_t minGain, uint16_t maxGain) override;
    HRESULT bSetAEThreshold(uint8_t threshold) override;
    HRESULT bSetAEPeak(uint8_t peak) override;
    HRESULT bSetAEDamp(uint16_t time, uint16_t gain) override;
    HRESULT bSetAEOverThreshold(uint16_t threshold) override;
    HRESULT bSetAEOverPolicy(uint16_t policy) override;
    HRESULT bSetHZ(uint8_t code) override;

    // ---- CIo ------------------------------------------------------------------
    HRESULT bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override;
    HRESULT bSetTriggerSource(uint8_t source) override;
    HRESULT bIoUartWrite(const uint8_t* data, uint32_t length) override;
    HRESULT bIoUartRead(uint16_t* out) override;

    // ---- CtiEngHost -----------------------------------------------------------
    const CtiApi& api() const override;
    void* deviceHandle() const override { return device_; }
    const EngineCallbacks& callbacks() const override { return callbacks_; }
    void OnRawFrame(FrontBuffer* node) override { PlBase::OnRawFrame(node); }
    void bEvtCallback(uint32_t code, uint32_t length = 0, const void* payload = nullptr) override
    {
        Cam::bEvtCallback(code, length, payload);
    }

    // This call's view of the node maps and ports (empty maps after close).
    TLAccess access() const;
    std::shared_ptr<CtiCam> record() const;
    std::shared_ptr<CtiEng> engine() const;
    const CtiModule& module() const { return *module_; }

private:
    uint64_t camFlags() const { return Cam::modelFlags(); }
    HRESULT slot(CamSlot s, uint64_t value, uint64_t value2 = 0, uint64_t offset = 0) const
    {
        return writeSlot(access(), s, value, value2, offset);
    }
    // A camera-only 32-bit read into out.
    HRESULT readInto(const char* feature, uint32_t* out) const;
    // A camera-only 32-bit value; on failure fallback, or without one the
    // read's failure code.
    uint32_t valueOr(const char* feature, std::optional<uint32_t> fallback) const;
    HRESULT flashAction(const TLAccess& a, uint32_t zone, uint32_t action, uint32_t address, uint32_t length,
                        void* buffer);
    // The image size the grabber is told after a binning change.
    void writeGrabberSize(const TLAccess& a);
    bool isCxp() const;

    // Shared: the library's shutdown may drop the manager while this object
    // is still open.
    const std::shared_ptr<CtiModule> module_;
    mutable std::mutex refMutex_;   // guards record_ and engine_ (the pointers, not their objects)
    std::shared_ptr<CtiCam> record_;
    std::shared_ptr<CtiEng> engine_;
    EngineCallbacks callbacks_;
    void* device_ = nullptr;   // also the port of the producer's device module
    void* port_ = nullptr;     // the remote camera's port
    bool holdsInterface_ = false;
    const std::string id_;
};

// BaseImpl with the GenTL part, in one object whose ICam pointer is the
// handle.
class ImplCti final : public BaseImpl {
public:
    ImplCti(std::shared_ptr<CtiCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~ImplCti() override;

    CtiImpl& part() { return cti_; }
    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override;
    void StopStream() override;

private:
    CtiImpl cti_;
};

// The producer's device id in a camera id: the text after the second '^',
// or the whole id when it has none.
std::string CtiDeviceId(const std::string& camId);

// The factory of GenTL camera objects: null without a GenTL manager or for
// an id no producer reports; otherwise the object, whatever its first open
// reported. options: the settings-store options for the camera's model.
using CtiStoreOptions = ImplcfgOptions (*)(const ModelV2& model);
ICam* NewCtiCam(const char* camId, const char* param, CtiStoreOptions options);
// E_INVALIDARG for a null id, without a manager or for an unknown id;
// E_NOTIMPL for a known one (a GenTL camera's busy state is not reported).
HRESULT cticam_busy(const char* camId);

}  // namespace pharnox
