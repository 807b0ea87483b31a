// The GenICam camera object's shared part: the transport (Cam), parameter
// object (PlBase) and I/O-line interface (CIo) of a camera described by its
// GenICam node map, in which each operation becomes an access to a named
// feature. The GenTL (CtiImpl) and PCIe (PciImpl) camera objects derive from
// it: they supply the node map and its ports (TLAccess), open, close and
// stream, and the steps that differ between a camera behind a frame grabber
// and one on its own card.
//
// Thread-bound as Cam is: the camera object serialises settings and the
// life-cycle steps; access() hands each call its own references.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/cio.h"
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "genicam/cti_features.h"
#include "genicam/cti_slots.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

class TLImpl : public Cam, public PlBase, public CIo {
public:
    // xml: the camera's node map, whose DeviceID becomes the serial number
    // (none without one).
    TLImpl(const ModelEntry* model, Implcfg* cfg, const TLCamXml* xml);
    ~TLImpl() override;

    // This call's view of the node map and ports (empty after close).
    virtual TLAccess access() const = 0;
    // True while a stream engine exists.
    virtual bool streaming() const = 0;

    // The running engine's receive thread and pause gate, with a reference
    // that keeps the engine alive while the caller uses them; all empty
    // while no engine runs.
    struct StreamView {
        std::shared_ptr<void> engine;
        CPause* gate = nullptr;
        ThreadHolder thread;
    };
    virtual StreamView streamView() const = 0;
    // Pauses (enter) or resumes the engine's receive thread; false without
    // one, or on that very thread (it would wait for itself).
    bool bInterruptGrab(bool enter, const ParkWatch* watch) override;

    bool IsOpened() override { return true; }

    // ---- Geometry and format ----------------------------------------------
    HRESULT bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined) override;
    HRESULT bWriteRoi(const CamRect& rect) override;
    HRESULT RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    void bApplyMode(bool highBitDepth) override;
    void bApplyMode2(uint8_t previousFormat) override;
    // The camera's pixel format, as each transport sets it.
    virtual HRESULT ApplyPixelFormat() = 0;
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
    // The keys both transports answer: identity texts, "revision", "oemid".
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

protected:
    uint64_t camFlags() const { return Cam::modelFlags(); }
    // The slot's row through this call's access, its gate tested against
    // the feature word and user-set count as they are now.
    HRESULT slot(CamSlot s, uint64_t value, uint64_t value2 = 0, uint64_t offset = 0);
    // A camera-only 32-bit read into out.
    HRESULT readInto(const char* feature, uint32_t* out) const;
    // A camera-only 32-bit value; on failure fallback, or without one the
    // read's failure code.
    uint32_t valueOr(const char* feature, std::optional<uint32_t> fallback) const;
    HRESULT flashAction(const TLAccess& a, uint32_t zone, uint32_t action, uint32_t address, uint32_t length,
                        void* buffer);
    // A text answer cut to size bytes and always terminated.
    static HRESULT copyText(void* out, int32_t size, const std::string& text);
    static bool roiSet(const CamRect& r) { return r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0; }
    // The image the camera sends: the region when it is smaller than the
    // binned frame, else the binned frame.
    void imageSize(uint32_t* width, uint32_t* height);
};

// A GenICam transport part's references to its camera record and running
// engine, each handed out under a small lock, so a stop or close on another
// thread cannot free them during a call. Engine offers pauseGate(),
// thread() and SetPriority(). The parts set and drop the references under
// refMutex_ in their life-cycle steps.
template <typename Record, typename Engine>
class TLStreamPart : public TLImpl {
public:
    TLStreamPart(std::shared_ptr<Record> cam, const ModelEntry* model, Implcfg* cfg, const TLCamXml* xml)
        : TLImpl(model, cfg, xml), record_(std::move(cam))
    {
    }

    std::shared_ptr<Record> record() const
    {
        std::lock_guard lock(refMutex_);
        return record_;
    }
    std::shared_ptr<Engine> engine() const
    {
        std::lock_guard lock(refMutex_);
        return engine_;
    }
    bool streaming() const override { return engine() != nullptr; }

    StreamView streamView() const override
    {
        std::shared_ptr<Engine> eng = engine();
        if (!eng)
            return {};
        CPause* gate = &eng->pauseGate();
        ThreadHolder thread = eng->thread();
        return {std::move(eng), gate, std::move(thread)};
    }

    // The engine's receive thread follows the priority at once.
    void SetPriority(int32_t priority) override
    {
        PlBase::SetPriority(priority);
        if (const std::shared_ptr<Engine> eng = engine())
            eng->SetPriority(priority);
    }

protected:
    mutable std::mutex refMutex_;   // guards record_ and engine_ (the pointers, not their objects)
    std::shared_ptr<Record> record_;
    std::shared_ptr<Engine> engine_;
};

// BaseImpl with a GenICam transport part inside it, in one object whose
// ICam pointer is the handle. Part is built over the camera record (a
// Record) and offers StartStream and StopStream.
template <typename Part, typename Record>
class TLCameraObject final : public BaseImpl {
public:
    TLCameraObject(std::shared_ptr<Record> cam, const ModelEntry* model, Implcfg* cfg)
        : BaseImpl(model, cfg), part_(std::move(cam), model, cfg)
    {
        setParts(&part_, &part_, &part_);
    }

    Part& part() { return part_; }
    HRESULT StartStream(uint8_t resolution, HRESULT) override { return part_.StartStream(resolution); }
    void StopStream() override { part_.StopStream(); }

private:
    Part part_;
};

// Builds a GenICam camera object of class Object over the camera record cam
// and returns its handle, whatever its first open reported; null when it
// cannot be constructed. tag names the factory in the log.
template <typename Object, typename Record>
ICam* NewTLCamera(const char* tag, const std::shared_ptr<Record>& cam, const ModelV2& model, const std::string& serial,
                  const char* param, ImplcfgOptions (*options)(const ModelV2& model))
{
    PHARNOX_TRACE("%s: sn = %s, model = %s", tag, serial.c_str(), model.name != nullptr ? model.name : "");
    const ModelEntry* entry = modelRegistry().entryOf(&model);
    Object* object = nullptr;
    try {
        // The camera object owns the store from its construction on; nothing
        // here frees it again.
        object = new Object(cam, entry, new Implcfg(options(model), param != nullptr ? param : ""));
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: construct, %s", tag, e.what());
        return nullptr;
    }
    object->FirstOpenGuarded(tag);
    PHARNOX_TRACE("%s: h = %p", tag, static_cast<void*>(object->handle()));
    return object->handle();
}

}  // namespace pharnox
