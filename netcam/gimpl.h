// The network camera's transport part: the transport interface and the
// I/O-line interface of one opened network camera, mapped onto its control
// channel. Nearly every operation is one parameter command, a read of the
// descriptor discovery delivered, or an option of the stream engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "camera/cam.h"
#include "camera/cio.h"
#include "camera/engine_callbacks.h"
#include "netcam/gcam.h"

namespace pharnox {
class PlBase;
struct ModelEntry;
}  // namespace pharnox

namespace pharnox::net {

// The engine options a camera object sets through setpara; they never go on
// the wire.
inline constexpr uint32_t kOptWaitPercent = 0x40000001;
inline constexpr uint32_t kOptFlush = 0x40000002;
inline constexpr uint32_t kOptPause = 0x40000003;
inline constexpr uint32_t kOptStreamLost = 0x40000004;
inline constexpr uint32_t kOptPriority = 0x40000008;
inline constexpr uint32_t kOptRealTime = 0x40000009;

// One command slot: what it sends and what the camera must offer first.
enum class Send : uint8_t { Put, SetPara, Block, Get };
struct SlotRow {
    std::string_view name;
    uint32_t para;
    Send send;
    int32_t cap = -1;          // capability that must be listed (-1: none)
    bool range = false;        // and the value must lie in its range
    uint64_t modelAny = 0;     // model flag bits, any of them (0: none)
    uint64_t descAll = 0;      // descriptor flag bits, all of them
    uint64_t feature = 0;      // feature bits, any of them
};

// Not thread-safe, like every transport: the camera object serialises its
// calls. Commands themselves are serialised by the camera's queue.
class GImpl final : public Cam, public CIo {
public:
    GImpl(std::shared_ptr<GCam> cam, const ModelEntry* model, Implcfg* cfg);
    ~GImpl() override;

    // The parameter object of the same camera object; its mode record is
    // this transport's current mode. Applies the descriptor's defaults.
    void attachParams(PlBase& params);

    const GDesc* desc() const { return desc_; }
    const std::shared_ptr<GCam>& gcam() const { return gcam_; }

    // The wait percent a stream start would use now.
    int32_t waitPercent() const;

    // The frame callable of the stream engines: a received record (claim 0:
    // the engine took it and checked its length; 1: filled in place while
    // free) goes to the camera object's queue, or back unfilled.
    void onFrameFromEngine(FrontBuffer* node, uint32_t length, int claim);
    // Frames the packet driver reported in a record that was not free (each
    // logged), since construction.
    uint32_t refusedClaims() const { return refusedClaims_.load(std::memory_order_acquire); }
    // Decodes the trailer, logs, processes and queues one frame.
    void onframe(FrontBuffer* node, uint32_t length);

    // ---- Slots with more logic ------------------------------------------
    HRESULT bWriteRoi(const CamRect& rect) override;
    uint64_t GetFeatures() override;
    bool IsOpened() override { return true; }
    HRESULT bOpen(const EngineCallbacks& callbacks) override;
    void bClose() override;
    HRESULT bEng(FrontBuffer** buffers, uint32_t count) override;
    HRESULT cycle(FrontBuffer** buffers, uint32_t count) override;
    bool bInterruptGrab(bool enter, const ParkWatch* watch) override;
    void bSetTriggerMode(uint8_t previousMode) override;
    HRESULT RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n) override;
    CamRect* RealRoi(CamRect* out, const CamRect& requested) override;
    HRESULT GetSensorTemperature(int16_t* tenthsCelsius) override;
    HRESULT bSetLowNoise(uint8_t mode) override;
    HRESULT bIspSetMatrix(const double matrix[9]) override;
    HRESULT bIspSetGamma(const void* table, uint8_t bitDepth) override;
    HRESULT bPause(uint8_t pause) override;
    HRESULT bFlush() override;
    HRESULT bSetRealTime(uint8_t mode) override;
    uint32_t GetMaxPrecise() override;
    uint32_t GetMinPrecise() override;
    HRESULT bSetPrecise(uint32_t rate) override;
    HRESULT bSetBandwidth(uint32_t percent, uint8_t precise) override;
    IspItemList* GetIspList(IspItemList* list) override;
    ByteList* GetFormatList(uint32_t resolution, ByteList* list) override;
    ByteList* GetSupportList(ByteList* list) override;
    ByteList* GetLaneList(ByteList* list) override;
    uint8_t GetOverclockMax() override;
    HRESULT bSetOverclock(uint8_t value) override;
    HRESULT bWriteUart(const void* data, uint16_t length) override;
    HRESULT bReadUart(void* buffer, uint16_t length) override;
    int32_t GetOption134() override;
    uint32_t GetExtraBytes() override;
    HRESULT bReadReg(uint16_t reg, uint16_t* value) override;
    HRESULT GetSequencerOnOff(uint8_t* out) override;
    HRESULT GetHwEvent(uint16_t id) override;
    HRESULT GetTecVoltage() override;
    uint32_t GetLineTime() override;
    uint32_t GetLineLength() override;
    HRESULT bSetHdrKb(uint16_t k, int16_t b) override;

    // ---- One-command slots --------------------------------------------
    HRESULT bDeviceReset() override;
    HRESULT bIspEn(bool on) override;
    HRESULT bSetExpoTime(uint32_t us, uint32_t flags) override;
    HRESULT bSetExpoGain(uint16_t percent) override;
    HRESULT bSetExpoBoth(uint32_t us, uint16_t percent) override;
    HRESULT bSetSpeed(uint16_t level, bool force) override;
    HRESULT bReapplyExpo() override;
    HRESULT bSoftTrigger(uint16_t count) override;
    HRESULT bSetLedState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT bSetBinSkipMode(uint32_t mode) override;
    HRESULT bSetHeat(uint16_t level) override;
    HRESULT bSetTec(uint32_t on) override;
    HRESULT bSetTecTarget(int32_t target) override;
    HRESULT bSetFanSpeed(uint16_t speed) override;
    HRESULT bSetConversionGain(uint8_t gain) override;
    HRESULT bSetBlackLevel(uint16_t level) override;
    HRESULT bIspSetWB(const int32_t gains[3]) override;
    HRESULT bIspSetBB(const uint16_t levels[3]) override;
    HRESULT bIspSetAWBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetAERect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
    HRESULT bIspSetABBRect(uint16_t x, uint16_t width, uint16_t y, uint16_t height) override;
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
    HRESULT bSetSequencerOnOff(uint8_t on) override;
    HRESULT bSetSequencerNumber(uint32_t steps) override;
    HRESULT bSetSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT bSetSequencerExpoGain(uint32_t step, uint16_t gain) override;
    HRESULT bSetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override;
    HRESULT bSetTestPattern(uint32_t pattern) override;
    HRESULT GetChamberHT(int32_t* out) override;
    HRESULT GetEnvHT(int32_t* out) override;
    HRESULT bWriteTecVoltageMax(uint32_t limit) override;
    HRESULT bSetLightSource(uint16_t type) override;
    HRESULT bSetHdrThreshold(uint16_t threshold) override;
    HRESULT bSetHdrGain(uint16_t high, uint16_t low) override;
    HRESULT bSetBitRange(uint8_t value) override;
    HRESULT bSetModeSeqTimestamp(uint8_t mode) override;
    HRESULT bResetSensor() override;
    HRESULT bResetSeqTimestamp(uint32_t value) override;
    HRESULT bSetXY(int32_t x, int32_t y) override;
    HRESULT bResetDefect() override;
    HRESULT bSetLowPower(uint8_t mode) override;
    HRESULT bWriteReg(uint16_t reg, uint16_t value) override;
    HRESULT bSetDefectHW(uint8_t on) override;
    HRESULT bSetReadoutMode(uint8_t mode) override;
    HRESULT bSetTaillight(uint8_t on) override;
    HRESULT bSetCDS(uint8_t mode) override;
    HRESULT bSetTriggerCancelMode(uint8_t mode) override;
    HRESULT bSetMechanicalShutter(uint8_t mode) override;
    HRESULT bSetLineLength(uint32_t length) override;
    HRESULT GetUptime(uint32_t* out) override;
    HRESULT bSetLane(uint8_t lanes) override;
    HRESULT bSetVoltageBias(uint16_t bias) override;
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

    // ---- Memory, defect table, names (gimpl_memory.cpp, gimpl_names.cpp) --
    HRESULT bRdEEPROM(uint32_t address, void* buffer, uint32_t length) override;
    HRESULT bWrEEPROM(uint32_t address, const void* buffer, uint32_t length) override;
    HRESULT GetEEPROMSize() override;
    HRESULT bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer) override;
    uint32_t bReadDefect(std::vector<uint8_t>* out) override;
    HRESULT bReadDefectN(uint32_t bytes, void* buffer) override;
    HRESULT bWriteDefect(uint32_t bytes, const void* data) override;
    HRESULT QueryByName(const char* key, void* out, int32_t size) override;
    HRESULT PutByName(const char* key, const char* text, int32_t value) override;
    // The parameter object's copy of the raw defect table.
    void putDefectData(const uint8_t* data, uint32_t length);

    // ---- I/O lines (gimpl_io.cpp) ---------------------------------------
    HRESULT bIoControl(uint32_t line, uint32_t code, int32_t value, int32_t* out) override;
    HRESULT bSetTriggerSource(uint8_t source) override;
    HRESULT bIoUartWrite(const uint8_t* data, uint32_t length) override;
    HRESULT bIoUartRead(uint16_t* out) override;

    // ---- Command forms ----------------------------------------------------
    // Each answers E_UNEXPECTED once the camera is closed.
    HRESULT put(uint32_t para, int32_t value, uint32_t extraMs = 0);
    HRESULT setpara(uint32_t para, int32_t value);
    HRESULT setblock(uint32_t para, int32_t v0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0);
    HRESULT getpara(uint32_t para, int32_t* value);
    HRESULT queryint(uint32_t para, int32_t arg, int32_t* value);
    // A query; out receives the answer cut by para.
    HRESULT get(uint32_t para, int32_t v0, int32_t v1, std::vector<uint8_t>& out, uint16_t expected,
                uint32_t extraMs);
    // A command with a payload: one waited command up to 1024 bytes, else
    // waited chunks (index, count), the first failure returned.
    HRESULT putdata(uint32_t para, const void* data, size_t length, uint32_t extraMs);

private:
    // The capability with this id, or null.
    const GPara* cap(int32_t id) const;
    bool hasCap(int32_t id) const { return cap(id) != nullptr; }
    bool descFlag(unsigned bit) const;
    // Gate of a slot: 0, E_UNEXPECTED, E_NOTIMPL or E_INVALIDARG.
    HRESULT gate(const SlotRow& row, int32_t value);
    // Checks the gate and sends the row's command.
    HRESULT run(const SlotRow& row, int32_t v0 = 0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0,
                int32_t* out = nullptr);

    // The descriptor's entry of the current resolution, or null when the
    // camera has fewer resolutions than its model record.
    const GResolution* resolution() const;
    // Precise frame rate: the clock, the line length and an entry of a
    // per-format list (0 when the list lacks it).
    uint64_t clock() const;
    uint64_t lineLength(const GResolution& r) const;
    // The current region, copied under the geometry lock: the region setters
    // change it from other threads.
    CamRect currentRegion() const;
    uint64_t pick(const std::vector<uint32_t>& list) const;
    bool wideFormat() const;

    HRESULT uartWrite(const void* data, size_t length);
    HRESULT uartRead(void* buffer, size_t length);
    // The EEPROM's size; E_NOTIMPL (logged under tag) when it has none.
    HRESULT eepromSize(const char* tag, uint32_t* size) const;
    // Reads a value slot into out.
    template <typename T> HRESULT readSlot(const SlotRow& row, T* out);
    bool defectInFlash() const;
    uint32_t readDefectFlash(std::vector<uint8_t>* out);
    uint32_t readDefectEeprom(std::vector<uint8_t>* out);
    HRESULT copyCameraText(std::string_view text, void* out, int32_t size) const;

    std::shared_ptr<GCam> gcam_;   // null after close
    const GDesc* desc_;            // inside *gcam_; null after close
    PlBase* params_ = nullptr;
    EngineCallbacks callbacks_;
    int32_t waitPercentOverride_ = -1;
    bool session_ = false;         // this object opened the camera's session
    std::atomic<uint32_t> refusedClaims_{0};   // counted on the driver engine's thread
};

}  // namespace pharnox::net
