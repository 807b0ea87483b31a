// BaseImpl: the camera object behind every handle. It implements ICam and
// the secondary interfaces on one object, owns the front queue, the pull
// pool, the still and event queues, the worker threads and the
// application's callbacks, and reaches the device through the transport
// part (Cam) and the parameter object (PlBase) that follow it in the
// concrete object (ImplUsb<T> for USB devices).
//
// Its bodies are spread by concern: base_impl.cpp (construction,
// interfaces, close, small operations), base_impl_front.cpp (the callables
// of own-engine transports), and one file per group of operations.
//
// Thread-safe: any number of application threads may call into one object.
// The steps that start, stop, pause, flush or rebuild capture are
// serialised by lifecycleMutex_; the capture threads never wait for it, nor
// does a call from any camera's callback while the holder starts, stops or
// parks capture (such a call that finds it taken answers at once). No call
// made inside a callback waits for a thread that is inside one: a stop
// there joins nothing (the stopper does), and a pause, flush or restart
// there gives up its park when a thread it waits for is in a callback
// (callbacksInside_). close refuses new calls, stops capture, waits until
// every call in flight has left and only then frees the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "camera/app_callbacks.h"
#include "camera/callback_count.h"
#include "camera/engine_callbacks.h"
#include "camera/front_queue.h"
#include "camera/icam.h"
#include "camera/join_thread.h"
#include "camera/pause_gate.h"
#include "camera/pull_frame.h"
#include "camera/use_count.h"
#include "platform/sync.h"
#include "sdk/app_calls.h"
#include "sdk/model_registry.h"

namespace pharnox {

class CIo;
class Implcfg;
class PlBase;
struct AfController;
class IFilterWheel;
class IZRF;

// ICam with every operation pure; the camera object's most-base part.
class ImplBase : public ICam {
protected:
    ~ImplBase() = default;
};

// The wait state of trigger_sync: the pending-trigger count under its mutex.
struct ImplTriggerSync {
    std::mutex triggerMutex;
    std::condition_variable triggerCond;
    int32_t triggerPending = 0;  // guarded by triggerMutex
};

// What a still-frame grab reports.
struct StillFrameResult {
    int32_t result = -1;
    uint8_t pixelFormat = kNoPixelFormat;
    FrameInfo info{};
};

class BaseImpl : public ImplBase,
                 public ImplTriggerSync,
                 public IStillImage,
                 public ISerialNumber,
                 public IInternal,
                 public IPreset,
                 public ImplCallback,
                 public IVersion,
                 public IST4,
                 public FrontBufferImpl,
                 public IUpdate,
                 public IAF {
public:
    // model: the camera's registry slot; cfg: its settings store, owned by
    // the object from here on.
    BaseImpl(const ModelEntry* model, Implcfg* cfg);
    BaseImpl(const BaseImpl&) = delete;
    BaseImpl& operator=(const BaseImpl&) = delete;

    // The camera handle: the ICam pointer, which is the object's address.
    ICam* handle() { return static_cast<ICam*>(this); }
    static BaseImpl* fromHandle(ICam* h) { return static_cast<BaseImpl*>(h); }

    // ---- IUnknown (every interface) ---------------------------------------
    HRESULT QueryInterface(REFIID iid, void** out) override;
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 2; }

    // ---- ICam ---------------------------------------------------------------
    HRESULT put_Size(int32_t width, int32_t height) override;
    HRESULT get_Size(int32_t* width, int32_t* height) override;
    HRESULT put_eSize(uint32_t index) override;
    HRESULT get_eSize(uint32_t* index) override;
    HRESULT LevelRangeAuto() override;
    HRESULT GetHistogram(HistogramCallback fn, void* ctx) override;
    HRESULT put_ExpoCallback(ExpoCallback fn, void* ctx) override;
    HRESULT get_AutoExpoEnable(int32_t* enable) override;
    HRESULT put_AutoExpoEnable(int32_t enable) override;
    HRESULT get_AutoExpoTarget(uint16_t* target) override;
    HRESULT put_AutoExpoTarget(uint16_t target) override;
    HRESULT AwbInit(WbGainCallback fn, void* ctx) override;
    HRESULT put_AuxRect(const CamRect* rect) override;
    HRESULT get_AuxRect(CamRect* rect) override;
    HRESULT put_ShowAuxRect(int32_t show) override;
    HRESULT get_ShowAuxRect(int32_t* show) override;
    HRESULT put_VignetEnable(int32_t enable) override;
    HRESULT get_VignetEnable(int32_t* enable) override;
    HRESULT put_VignetAmount(double amount) override;
    HRESULT get_VignetAmount(double* amount) override;
    HRESULT put_VignetMidPoint(double midPoint) override;
    HRESULT get_VignetMidPoint(double* midPoint) override;
    HRESULT put_WhiteBalanceGain(const int32_t gain[3]) override;
    HRESULT get_WhiteBalanceGain(int32_t gain[3]) override;
    HRESULT put_Hue(int32_t hue) override;
    HRESULT get_Hue(int32_t* hue) override;
    HRESULT put_Saturation(int32_t saturation) override;
    HRESULT get_Saturation(int32_t* saturation) override;
    HRESULT put_Brightness(int32_t brightness) override;
    HRESULT get_Brightness(int32_t* brightness) override;
    HRESULT get_ExpoTime(uint32_t* us) override;
    HRESULT put_ExpoTime(uint32_t us) override;
    HRESULT get_ExpoAGain(uint16_t* gain) override;
    HRESULT put_ExpoAGain(uint16_t gain) override;
    HRESULT put_LevelRange(const uint16_t low[4], const uint16_t high[4]) override;
    HRESULT get_LevelRange(uint16_t low[4], uint16_t high[4]) override;
    HRESULT get_Contrast(int32_t* contrast) override;
    HRESULT put_Contrast(int32_t contrast) override;
    HRESULT get_Gamma(int32_t* gamma) override;
    HRESULT put_Gamma(int32_t gamma) override;
    HRESULT get_Chrome(int32_t* chrome) override;
    HRESULT put_Chrome(int32_t chrome) override;
    HRESULT get_VFlip(int32_t* flip) override;
    HRESULT put_VFlip(int32_t flip) override;
    HRESULT get_HFlip(int32_t* flip) override;
    HRESULT put_HFlip(int32_t flip) override;
    HRESULT put_Speed(uint16_t speed) override;
    HRESULT get_Speed(uint16_t* speed) override;
    HRESULT get_MaxSpeed() override;
    HRESULT put_HZ(int32_t hz) override;
    HRESULT get_HZ(int32_t* hz) override;
    HRESULT put_Mode(int32_t skip) override;
    HRESULT get_Mode(int32_t* skip) override;
    HRESULT put_ChromeCallback(ChromeCallback fn, void* ctx) override;
    HRESULT get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def) override;
    HRESULT get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def) override;
    HRESULT get_ResolutionNumber() override;
    HRESULT get_Resolution(uint32_t index, int32_t* width, int32_t* height) override;
    HRESULT put_TempTint(int32_t temp, int32_t tint) override;
    HRESULT get_TempTint(int32_t* temp, int32_t* tint) override;
    HRESULT put_VignetAmountInt(int32_t amount) override;
    HRESULT get_VignetAmountInt(int32_t* amount) override;
    HRESULT put_VignetMidPointInt(int32_t midPoint) override;
    HRESULT get_VignetMidPointInt(int32_t* midPoint) override;
    HRESULT AwbOnce(TempTintCallback fn, void* ctx) override;
    HRESULT put_AWBAuxRect(const CamRect* rect) override;
    HRESULT get_AWBAuxRect(CamRect* rect) override;
    HRESULT put_AEAuxRect(const CamRect* rect) override;
    HRESULT get_AEAuxRect(CamRect* rect) override;
    HRESULT get_MonoMode() override;
    HRESULT put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) override;
    HRESULT get_RealExpoTime(uint32_t* us) override;
    HRESULT get_MaxBitDepth() override;
    HRESULT get_BitDepth(int32_t* depth) override;
    HRESULT put_BitDepth(int32_t depth) override;
    HRESULT get_Temperature(int16_t* temperature) override;
    HRESULT put_Temperature(int16_t temperature) override;
    HRESULT put_Roi(uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height) override;
    HRESULT get_Roi(uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height) override;
    HRESULT get_Fan(uint8_t* fan) override;
    HRESULT put_Fan(uint16_t fan) override;
    HRESULT get_TEC(int32_t* on) override;
    HRESULT put_TEC(int32_t on) override;
    HRESULT get_ResolutionRatio(uint32_t index, int32_t* numerator, int32_t* denominator) override;
    HRESULT get_TECTarget(int16_t* target) override;
    HRESULT put_TECTarget(int16_t target) override;
    HRESULT get_Field() override;
    HRESULT get_PixelSize(uint32_t index, float* x, float* y) override;
    HRESULT get_FanMaxSpeed() override;
    HRESULT get_FrameRate(uint32_t* frames, uint32_t* timeMs, uint32_t* total) override;
    HRESULT put_Option(uint32_t option, int32_t value) override;
    HRESULT get_Option(uint32_t option, int32_t* value) override;
    HRESULT put_Linear(const uint8_t* table8, const uint16_t* table16) override;
    HRESULT put_Curve(const uint8_t* table8, const uint16_t* table16) override;
    HRESULT put_ColorMatrix(const double matrix[9]) override;
    HRESULT put_InitWBGain(const uint16_t gain[3]) override;
    HRESULT put_BlackBalance(const uint16_t level[3]) override;
    HRESULT get_BlackBalance(uint16_t level[3]) override;
    HRESULT AbbOnce(BlackLevelCallback fn, void* ctx) override;
    HRESULT put_ABBAuxRect(const CamRect* rect) override;
    HRESULT get_ABBAuxRect(CamRect* rect) override;
    HRESULT get_PixelFormat(uint32_t* format) override;
    HRESULT put_PixelFormat(uint32_t format) override;
    HRESULT FfcOnce() override;
    HRESULT get_FfcStatus(int32_t* status) override;
    HRESULT put_FfcStatus(int32_t status) override;
    HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override;
    HRESULT DfcOnce() override;
    HRESULT get_DfcStatus(int32_t* status) override;
    HRESULT put_DfcStatus(int32_t status) override;
    HRESULT put_RealTime(int32_t value) override;
    HRESULT get_RealTime(int32_t* value) override;
    HRESULT Flush() override;
    HRESULT put_Negative(int32_t negative) override;
    HRESULT get_Negative(int32_t* negative) override;
    HRESULT put_LEDState(uint16_t index, uint16_t state, uint16_t period) override;
    HRESULT read_EEPROM(int32_t address, uint8_t* buffer, uint32_t length) override;
    HRESULT write_EEPROM(int32_t address, const uint8_t* data, uint32_t length) override;
    HRESULT read_UART(uint8_t* buffer, uint32_t length) override;
    HRESULT write_UART(const uint8_t* data, uint32_t length) override;
    HRESULT DfcExport(const char* path) override;
    HRESULT DfcImport(const char* path) override;
    HRESULT FfcExport(const char* path) override;
    HRESULT FfcImport(const char* path) override;
    HRESULT read_Pipe(uint32_t pipe, void* buffer, uint32_t length) override;
    HRESULT write_Pipe(uint32_t pipe, const void* data, uint32_t length) override;
    HRESULT feed_Pipe(uint32_t pipe) override;
    HRESULT get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) override;
    HRESULT put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) override;
    HRESULT get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) override;
    HRESULT get_FocusMotor(void* info) override;
    HRESULT get_FinalSize(int32_t* width, int32_t* height) override;
    HRESULT put_LevelRangeV2(uint16_t mode, const CamRect* rect, const uint16_t low[4], const uint16_t high[4]) override;
    HRESULT get_LevelRangeV2(uint16_t* mode, CamRect* rect, uint16_t low[4], uint16_t high[4]) override;
    HRESULT get_RawFormat(uint32_t* fourCC, uint32_t* bitsPerPixel) override;
    HRESULT trigger(uint16_t count) override;
    HRESULT get_ModelFlags(uint64_t* flags) override;
    HRESULT put_RoiN(const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num) override;
    HRESULT put_AutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain) override;
    HRESULT get_AutoExpoRange(uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain) override;
    HRESULT get_EEPROMSize() override;
    HRESULT put_SelfTrigger(const SelfTriggerParams* params) override;
    HRESULT get_SelfTrigger(SelfTriggerParams* params) override;
    HRESULT get_PixelFormatSupport(int8_t index, int32_t* format) override;
    HRESULT put_XY(int32_t x, int32_t y) override;
    HRESULT FpncOnce() override;
    HRESULT get_FpncStatus(int32_t* status) override;
    HRESULT put_FpncStatus(int32_t status) override;
    HRESULT FpncExport(const char* path) override;
    HRESULT FpncImport(const char* path) override;
    HRESULT get_BinningNumber() override;
    HRESULT get_BinningValue(uint32_t index, const char** text) override;
    HRESULT get_BinningMethod(uint32_t index, const char** text) override;
    HRESULT get_Binning(const char** value, const char** method) override;
    HRESULT put_Binning(const char* value, const char* method) override;
    HRESULT start(const StartArgs& args) override;
    HRESULT stop(uint8_t closeFlag) override;
    void close() override;
    HRESULT snap(uint32_t resolution, uint32_t count, uint8_t raw, uint64_t context) override;
    HRESULT pause(uint8_t pause) override;
    HRESULT put_RoiMode(int32_t mode, int32_t a, int32_t b) override;
    HRESULT get_RoiMode(int32_t* mode, int32_t* a, int32_t* b) override;
    void put_FrameCallback(RawFrameCallback fn, void* ctx) override;
    HRESULT GetHistogramV2(HistogramCallbackV2 fn, void* ctx) override;
    HRESULT put_Demosaic(DemosaicCallback fn, void* ctx) override;
    HRESULT VendorRequest(uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data, uint32_t length, uint32_t* transferred) override;
    HRESULT get_FrameRateV2(uint32_t* frames, uint32_t* timeMs, uint32_t* total, uint32_t* frames2, uint32_t* total2) override;
    HRESULT export_Cfg(const char* path) override;
    const ModelV2* query_Model() override;
    HRESULT rwc_Flash(uint32_t action, uint32_t address, uint32_t length, void* buffer) override;
    HRESULT reset_Defect() override;
    HRESULT ZRF(int32_t action, int32_t value, void* data) override;
    HRESULT query_List(int8_t index, void* out) override;
    HRESULT RdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override;
    HRESULT WrEEPROM(uint32_t address, const uint8_t* data, uint32_t length) override;
    HRESULT get_LensInfo(void* info) override;
    HRESULT get_AFState(void* state) override;
    HRESULT put_AFMode(uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos) override;
    HRESULT put_AFRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
    HRESULT put_AFAperture(int32_t aperture) override;
    HRESULT put_AFFMPos(int32_t position) override;
    HRESULT pull_image(void* buffer, int32_t still, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) override;
    HRESULT pull_stillimage(void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) override;
    HRESULT trigger_sync(uint32_t timeoutMs, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info) override;
    HRESULT SetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override;
    HRESULT get_AFRoi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) override;
    HRESULT query_Caps(const char* key, int32_t argument) override;
    HRESULT query_Name(const char* key, void* out, int32_t argument) override;
    HRESULT set_Name(const char* key, const char* text, int32_t value) override;
    HRESULT put_Process(ProcessCallback fn, void* ctx) override;
    HRESULT PullImagePtr(void* buffer, int32_t bits, FrameInfo* info) override;
    HRESULT PutImagePtr(void* buffer) override;
    HRESULT get_CfgInt(const char* key, int32_t* value) override;
    HRESULT put_CfgInt(const char* key, int32_t value) override;
    bool enterCall() override { return calls_.Enter(); }
    void leaveCall() override { calls_.Leave(); }

    // ---- IStillImage ----------------------------------------------------------
    HRESULT put_StillSize(int32_t width, int32_t height) override;
    HRESULT get_StillSize(int32_t* width, int32_t* height) override;
    HRESULT put_eStillSize(uint32_t index) override;
    HRESULT get_eStillSize(uint32_t* index) override;
    HRESULT get_StillResolutionNumber() override;
    HRESULT get_StillResolution(uint32_t index, int32_t* width, int32_t* height) override;
    // ---- ISerialNumber --------------------------------------------------------
    HRESULT get_SerialNumber(char sn[32]) override;
    HRESULT get_ModelName(char name[64]) override;
    // ---- IInternal ------------------------------------------------------------
    HRESULT get_ResFrameRate() override;
    HRESULT get_ResFrameRateN(uint32_t index) override;
    HRESULT put_HistogramMode(HistogramCallback fn, void* ctx, uint32_t kind) override;
    HRESULT put_ModeTime(int32_t trigger, uint32_t us) override;
    HRESULT get_ModeTime(int32_t trigger, uint32_t* us) override;
    HRESULT put_LutMode(uint8_t mode) override;
    HRESULT get_LutMode(uint8_t* mode) override;
    // ---- IPreset --------------------------------------------------------------
    HRESULT get_PresetNumber() override;
    HRESULT get_PresetName(char name[64]) override;
    HRESULT get_Preset(uint32_t index, void* record) override;
    HRESULT SavePreset(const char* name) override;
    HRESULT ApplyPreset(int32_t index) override;
    HRESULT UpdatePreset(uint32_t index) override;
    HRESULT put_Presets(const void* records, uint32_t count) override;
    // ---- ImplCallback (pipeline thread) ---------------------------------------
    void ExpoChanged() override;
    void TempTintChanged(int32_t temp, int32_t tint) override;
    void WbGainChanged(const int32_t gain[3]) override;
    void ChromeChanged() override;
    void BlackChanged(const uint16_t level[3]) override;
    void FfcDone() override;
    void DfcDone() override;
    void FpncDone() override;
    // ---- IVersion -------------------------------------------------------------
    HRESULT get_FwVersion(char version[16]) override;
    HRESULT get_HwVersion(char version[16]) override;
    HRESULT get_ProductionDate(char date[10]) override;
    HRESULT get_FpgaVersion(char version[16]) override;
    HRESULT get_Revision(uint16_t* revision) override;
    // ---- IST4 -----------------------------------------------------------------
    HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) override;
    HRESULT ST4PlusGuideState() override;
    // ---- IUpdate --------------------------------------------------------------
    HRESULT fw_ReqMem(uint32_t zone, const void* data, uint32_t length, uint32_t address) override;
    HRESULT fw_ReqStatus(uint32_t zone) override;
    HRESULT fw_SetMode(uint32_t mode) override;
    HRESULT fw_Finish() override;
    HRESULT fw_Reboot() override;
    HRESULT fw_ReadBlock(uint32_t zone, void* data, uint32_t length, uint32_t address) override;
    HRESULT fw_Erase(uint32_t zone, uint32_t sector) override;
    HRESULT fw_Write(uint32_t length, const void* data) override;
    HRESULT fw_Read(uint32_t length, void* data) override;
    HRESULT fw_Flash(uint32_t target, const void* image, uint32_t length, FlashProgress progress,
                     void* ctx) override;
    // ---- IAF ------------------------------------------------------------------
    HRESULT af_WriteReg(uint16_t reg, uint16_t value) override;
    HRESULT af_ReadReg(uint16_t reg, uint16_t* value) override;
    HRESULT af_WriteEEPROM(uint32_t address, const void* data, uint32_t length) override;
    HRESULT af_ReadEEPROM(uint32_t address, void* buffer, uint32_t length) override;

    // ---- Operations BaseImpl adds after ICam ------------------------------------
    virtual ~BaseImpl();
    virtual HRESULT StartStream(uint8_t resolution, HRESULT openStatus) = 0;
    virtual void StopStream() = 0;
    virtual void PrepareStillResolution(uint8_t resolution, uint8_t entering, uint8_t raw);
    virtual void GrabStillFrame(StillFrameResult* result, void* processed, void* raw, uint8_t process, int32_t bits,
                                plat::Event* abort, uint8_t resolution);

    // ---- Transport open (first_open.cpp, lazy_open.cpp, log_caps.cpp) ---------
    // Run once by each factory right after construction: opens the transport
    // and restores the saved settings; the open status tells how it went.
    HRESULT FirstOpen();
    // FirstOpen for the factories: an exception it throws becomes the open
    // status (E_OUTOFMEMORY or E_FAIL), so the caller still gets a handle
    // that reports the failure; tag names the factory in the log.
    void FirstOpenGuarded(const char* tag);
    // Opens the transport unless an open was tried already; the open status.
    HRESULT LazyOpen();
    HRESULT GigeHeartbeat();
    void LogCaps();
    // The lens controller (lens_ops.cpp): created by the first successful
    // open of a model with an auto-focus lens; parked in its idle mode by
    // stop; stopped, joined and deleted by close.
    void createAfController();
    void parkAfController();
    void deleteAfController();
    AfController* afController() const { return af_; }
    // What a lens put operation answers before it may act: E_NOTIMPL
    // without a controller, E_UNEXPECTED while stopped, else S_OK.
    HRESULT afPutRefusal() const;
    HRESULT afEepromReady(const void* buffer, uint32_t length);
    // The transport's open status (E_UNEXPECTED before the first attempt).
    HRESULT openStatus() const;

    // ---- Capture life cycle (capture.cpp) ---------------------------------------
    // ERROR_BUSY as an HRESULT: a call that would wait for what may wait
    // for its caller (a start, stop, pause, flush or restart under way, a
    // capture thread inside a callback) answers it instead.
    static constexpr HRESULT kBusy = HRESULT_FROM_WIN32(170);
    // Buffers, device start (startCamera 1) and worker threads of one run;
    // 0 or the failure.
    HRESULT startStep(uint8_t startCamera);
    // Takes the buffers back from the transport, stops and joins every
    // worker, resets the pools. Safe twice.
    void stopStep();
    // Stops both gates and releases every wait a worker may be blocked in.
    void stopThread();
    // flags: 1 also the camera's frame memory, 2 discard buffered frames;
    // the number discarded or 0x800700AA while a pause or flush runs.
    HRESULT flush(uint32_t flags);
    // Park (enter 1) or release (0) the grab thread; 1 done, 0 ignored.
    uint8_t interrupt_grab(uint8_t enter);
    void interrupt_pipeline(uint8_t enter);
    // The parks of the two above. With a watch (a call made inside a
    // callback) a park gives up as soon as the watch does: its own pause is
    // undone, and what the caller parked before is the caller's to resume.
    enum class Park { Done, Ignored, GaveUp };
    Park parkGrab(const ParkWatch* watch);
    Park parkPipeline(const ParkWatch* watch);
    // A pause or flush: what its parks watch when it is made inside a
    // callback, in watch (null elsewhere). The calling thread itself, when
    // it is one of the threads a park waits for and inside a callback, is
    // not counted against it.
    class ParkFromCallback {
    public:
        explicit ParkFromCallback(BaseImpl& owner);
        const ParkWatch* watch() const { return active_ ? &watch_ : nullptr; }

    private:
        ParkWatch watch_;
        bool active_;
    };
    // A restart or preset made inside a callback, before it joins the
    // capture threads: parks them as a flush does and holds back the
    // callbacks of the threads it does not park. refused(): a thread was in,
    // or entered, a callback; nothing is parked then. Made while capture
    // runs; what is still parked when it goes (the threads were not joined)
    // runs on, and the callbacks held back go on.
    class CaptureParked {
    public:
        explicit CaptureParked(BaseImpl& owner);
        ~CaptureParked();
        CaptureParked(const CaptureParked&) = delete;
        CaptureParked& operator=(const CaptureParked&) = delete;
        bool refused() const { return refused_; }

    private:
        BaseImpl& owner_;
        bool parked_ = false;
        bool refused_ = false;
    };
    // The pipeline's request to abandon the frame in progress (on 1 the
    // stages still to run are skipped): set by a pause or flush while they
    // park the pipeline thread, and from a stop on until the next start.
    void setFrameStop(uint8_t on);
    HRESULT SetDdrRealtime();
    // 0 normal, 1 above normal, 2 highest, 3 time-critical, on the calling
    // thread (or the thread of that OS id); other values change nothing.
    static void ApplyThreadPriority(int32_t priority);
    static void ApplyThreadPriority(int32_t priority, uint32_t threadId);
    // Gives the running grab and pipeline threads the parameter object's
    // thread priority.
    void applyWorkerPriority();
    // No data callback, and an event callback or a window to post to.
    bool pullMode() const { return appCallbacks()->pullMode(); }
    // A data callback of version 1, 2 or 4 is set.
    bool pushCallbackSet() const { return appCallbacks()->pushSet(); }
    // The application's callbacks as they are now; a delivery calls
    // through this one record.
    std::shared_ptr<const AppCallbacks> appCallbacks() const
    {
        std::lock_guard<std::mutex> lock(appCallbacksMutex_);
        return appCallbacks_;
    }
    // Publishes a copy of the current record with change applied.
    void changeAppCallbacks(const std::function<void(AppCallbacks&)>& change);
    // Raw output (option 4) is on.
    bool rawOutput() const;
    // The transport is in one of its trigger modes.
    bool triggerMode() const;
    // A camera without a trigger of its own (neither ModelFlags bit 19 nor
    // 20) streams on in a trigger mode; the library lets one of its frames
    // through per credit that trigger handed out, whichever thread receives
    // them (the grab thread, or a transport's own receive thread).
    enum class TriggerCredit { NotCounted, Taken, NoneLeft };
    // Takes a credit for the next frame: NotCounted outside a trigger mode
    // or on a camera that counts its triggers itself.
    TriggerCredit takeTriggerCredit();
    // Gives a taken credit back for a frame that did not come.
    void returnTriggerCredit(TriggerCredit credit);
    // 0, or RPC_E_WRONG_THREAD (logged) when capture runs and the caller is
    // one of this object's worker threads or a receive thread of the
    // transport: an operation that stops capture would join its own thread.
    HRESULT CheckWrongThread() const;
    // The raw output's FourCC for a window at (x, y) of the current pixel
    // format, 0 when the format has none; rawFourCC for a given format.
    uint32_t RawFourCC(int32_t x, int32_t y) const;
    uint32_t rawFourCC(uint8_t format, uint32_t x, uint32_t y) const;
    // The one description of a raw image of width x height samples in
    // format, wherever one is handed out (a live frame, a still from the
    // stream or from a still grab): the format's bits per sample, its FourCC
    // for an image whose origin is (x, y) on the sensor, and bytes per sample
    // x width x height. The samples lie as the sensor sent them, so a turn
    // of the processed images never swaps its sides.
    BITMAPINFOHEADER rawImageHeader(uint8_t format, uint32_t width, uint32_t height, uint32_t x, uint32_t y) const;
    // The restart around a change (caller holds the lifecycle lock and has
    // passed CheckWrongThread): stopStep when running, apply (told whether
    // capture ran), startStep(0) when running, which writes the region
    // again when the change set the device's mode up again. A restart that
    // fails stops the object as a failed start does and answers its
    // failure; the change stays applied.
    HRESULT restartAround(const std::function<void(bool running)>& apply);
    // Writes the current sizes, binning and parameter settings into the
    // settings store; dumpCfg saves the store to its own source.
    void saveSettingsToCfg();
    // A calibration status read through its option.
    HRESULT dumpCfg();

    // ---- Device access and presets (device_access.cpp, presets.cpp) -----------
    // The device address of a read_EEPROM/write_EEPROM address: a negative
    // one is raw (bit 31 cleared); USB cameras start the area at byte 192.
    uint32_t eepromDeviceAddress(int32_t address) const;
    // The serial port goes through the I/O lines on models that have them:
    // true then, with refusal E_NOTIMPL when the transport offers no UART.
    bool uartOnIoLines(HRESULT* refusal) const;
    // After the factory preset: the default geometry, no ROI or binning, no
    // calibration data, video mode; ends with event 0x8001. Caller holds
    // the lifecycle lock.
    void FactoryDefaults();
    // ApplyPreset's decision for preset index: rebuild the whole capture
    // (full) or only the buffers and threads (reinit).
    void rebuildNeeded(int32_t index, bool* full, bool* reinit);
    // A start from stopped, as start runs it after its checks (the
    // callbacks stay as the last start set them): 0 or the failure, after
    // which the object is stopped.
    HRESULT restartStopped();
    // start's steps around its callbacks: the run's counters and started
    // flag; then startStep(1) and the pull pool (a failure stops the object).
    void beginRun();
    HRESULT startRun();

    // ---- Geometry (geometry.cpp) ---------------------------------------------------
    // Re-applies the region kept for the current resolution and binning.
    void RestoreRoi();
    // put_eSize with the lifecycle lock held.
    HRESULT putESizeLocked(uint32_t index);
    // put_Roi with the lifecycle lock held.
    HRESULT putRoiLocked(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    // Stores a new region through store: with capture stopped around it when
    // it runs, written at once on an idle frame grabber, else at the next start.
    HRESULT applyRoi(const std::function<void()>& store);
    // A settings key of the region of the current resolution (and binning,
    // when the transport offers several bin entries): name then the numbers.
    std::string roiKey(const char* name) const;
    // The size of resolution index into the optional outputs; S_OK.
    HRESULT writeResolution(uint32_t index, int32_t* width, int32_t* height) const;
    // put_Size and put_StillSize: the preview index of a size, then put.
    HRESULT putBySize(int32_t width, int32_t height, const char* tag, HRESULT (BaseImpl::*put)(uint32_t));
    static HRESULT binListEntry(const TextList& list, uint32_t index, const char** text);
    // Writes the transport's region (its list of rectangles when it has
    // one) to the device.
    void writeRoi();
    // The camera object programs the device's window itself (a transport
    // without its own engine) and a region is set: a stream start, or the
    // device's mode set up again, may leave the device reading its whole
    // frame until the region is written again.
    bool regionToWrite();
    // The started flag is set or a worker thread still exists.
    bool captureActive() const;

    // ---- Worker threads (grab_thread.cpp, pipeline_thread.cpp) ----------------
    void thread_grab();
    // 1 a frame read, 0 nothing this time, negative a failure.
    int PriPreviewFrame(FrontBuffer* node, plat::Event* abort);
    void thread_pipeline();
    // False when a callback on the way (the raw frame's, or one inside the
    // pipeline) stopped capture from this thread: the frame went nowhere,
    // and node and out's buffer are the caller's to give back.
    bool DeliverFrame(FrontBuffer* node, PullFrame& out, uint8_t* buffer, bool still);
    void DoCallback(FrontBuffer* node, PullFrame& out, uint8_t* buffer, const BITMAPINFOHEADER& header, bool still);
    void DoPipeLine(uint8_t* data, FrameInfo* info, uint8_t format, uint8_t* dst, uint8_t* dst2, const uint32_t* rect,
                    uint32_t binFactor, bool still);
    // The image pipeline calls the application (process, demosaic or
    // histogram callbacks) on the thread that runs it and on its bands: a
    // run of it counts as one call into the application.
    bool pipelineCallsApplication() const;
    // rect receives the record's ROI (null when not cropped); handedOutRaw:
    // the samples go out raw, aligned as zero padding asks.
    void PrepareRawOutput(FrontBuffer* node, BITMAPINFOHEADER& header, const uint32_t*& rect, bool handedOutRaw);
    void DeliverRawStill(FrontBuffer* node);
    void RawFrameOnly(FrontBuffer* node);
    // Bytes of one processed output image for the current output format
    // and binned size, room for a 90 degree turn included.
    uint32_t OutputBufferSize() const;
    uint32_t sequenceGap() const { return sequenceGap_; }
    uint32_t grabOk() const { return grabOk_; }
    uint32_t grabRetry() const { return grabRetry_; }
    uint32_t grabErr() const { return grabErr_; }
    int32_t grabState() const { return grabState_.load(); }
    // Runs a worker body; an exception ends capture as a grab failure would.
    void runWorker(const char* tag, void (BaseImpl::*body)());
    // stopStep's statistics line of the transport's own counters.
    void logTransportCounters();
    // Pipeline thread: one taken record through the frame-rate limit and the
    // push or pull hand-over; fromStream and remaining track a still request
    // served from the live stream.
    void handleFrame(FrontBuffer* node, PullFrame& out, bool& fromStream, uint32_t& remaining, bool rawStill);
    // A taken record made ready for its hand-over, in place: unpacked, cut
    // to its region (rect, when cropped), pre-processed and software-binned;
    // width and height are those of the image it now holds. Samples handed
    // out raw are aligned as zero padding asks; the pipeline's are not.
    void prepareFrame(FrontBuffer* node, uint32_t& width, uint32_t& height, uint32_t rect[4], bool& cropped,
                      bool handedOutRaw);
    void unpackAndCrop(FrontBuffer* node, uint32_t& width, uint32_t& height, uint32_t rect[4], bool& cropped);
    // Pipeline thread (raw_conversion.cpp): a frame of width x height made
    // plain in place: packed samples unpacked and then defect-corrected,
    // complementary-colour frames turned into a Bayer mosaic.
    void prepareRawFrame(FrontBuffer* node, uint32_t width, uint32_t height);
    void GmcyToBayer(uint8_t* data, uint32_t width, uint32_t height, uint8_t format);
    // The active pipeline turns images by 90 or 270 degrees.
    bool rotatedQuarter() const;

    // ---- Still images and triggers (still_image.cpp, trigger.cpp) -------------
    // The transport reads stills of its own (GrabStillFrame and
    // PrepareStillResolution do something).
    virtual bool grabsStills() const { return false; }
    // A still request wants the camera's image processor: all do but a raw
    // one on a camera whose processor can be left out.
    bool stillWantsIsp(const StillRequest& request) const;
    // A still request is served from the live frames: it is at the live
    // resolution and the live frames have the processing it wants.
    bool stillFromStream(const StillRequest& request, uint8_t live) const;
    // Pipeline thread: serves a still request with reads of its own at the
    // request's resolution, then restores the live resolution.
    void still_grab(const StillRequest& request);
    void end_to_still_grab(uint8_t oldRes, bool flush);
    // The preview resolution the application's geometry calls speak of. A
    // still grab at another resolution has the parameter object and the
    // transport at the still's for a while; a region set meanwhile belongs
    // to the live resolution that capture goes back to.
    uint8_t liveResolution() const;
    // One grabbed still to the data callback, or to the still queue with
    // event 5 in pull mode.
    void DeliverStill(const BITMAPINFOHEADER& header, uint8_t* buffer, uint8_t* rawBuffer, uint8_t* second,
                      uint8_t format, const FrameInfo& info, uint8_t raw, uint64_t context);
    // A still buffer of at least bytes: a queued one that is big enough, else
    // a new, zero-filled one; null when out of memory. A reused one gets its
    // first clearBytes zeroed (what the grab leaves unwritten: the fourth
    // samples of a four-sample image).
    uint8_t* takeStillBuffer(uint64_t bytes, uint64_t clearBytes);
    // Waits while a trigger_sync is pending: S_OK (also after the time-out,
    // 0xFFFFFFFF waits forever) or 0x800704C7 when cancelled.
    HRESULT waitTriggerSync(uint32_t timeoutMs);

    // ---- Pull pool and pulling (pull_pool.cpp, pull_image.cpp) ---------------
    // Bytes of one pool buffer: the output image in either orientation, so a
    // 90 or 270 degree turn always fits.
    uint32_t BackBufferSize();
    // Fills the pool of free records for this run (pull mode only; start,
    // after a successful startStep).
    void init_backbuffer();
    // Gives every ready and still image back (stopStep) and wakes the
    // pipeline thread if it waits for a record.
    void reset_backbuffer();
    // Pipeline thread: a free record, waiting while none is free (one
    // overflow counted per run without); false once the pipeline gate stops,
    // and with yieldToStill also once a snap request waits (the pipeline
    // then drops its live image and serves the still).
    bool pop_backbuffer(PullFrame* out, bool yieldToStill = false);
    // Pipeline thread, pull mode: queues a delivered live image. With
    // dropOlder the images still waiting go back to the pool first.
    void push_backbuffer(const PullFrame& frame, bool dropOlder);
    // Queues a still image: the record refers to node (raw output or a raw
    // still), else carries buffer.
    void PushStillFrame(uint8_t* buffer, FrontBuffer* node, const FrameInfo& info, uint8_t format, uint8_t origin,
                        uint8_t raw);
    // A separately allocated still buffer back to the front of its queue.
    void PushStillBuffer(void* buffer);
    // bits 0 becomes the output format's own depth; E_INVALIDARG for a depth
    // the current output format cannot be pulled in.
    HRESULT CheckBits(int32_t& bits);
    uint32_t backOverflow();
    // The information of the queue's oldest image, left queued; E_PENDING
    // when none is.
    HRESULT peekbuffer(std::deque<PullFrame>& queue, FrameInfo* info, bool log);
    // Takes the queue's oldest image into out (taken tells) and copies it
    // out; a bad bit depth or row pitch leaves it queued.
    HRESULT pullbuffer(std::deque<PullFrame>& queue, PullFrame* out, bool* taken, void* buffer, int32_t bits,
                       int32_t rowPitch, FrameInfo* info, bool log);
    // One pull of a live (still false) or still image, waiting up to waitMs
    // (1 ms retries) while none is ready.
    HRESULT pullWait(bool still, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info);
    HRESULT pullOnce(bool still, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, bool log);

    // ---- Events and callbacks (events.cpp, callback_thread.cpp, event_thread.cpp)
    // Hands one event to the application, on the calling thread: the
    // extended callback, else the callback thread's queue, else the plain
    // callback (or window-message poster). Raised inside a call that holds
    // the lifecycle lock, the settings lock or the rebuild gate, it goes out
    // on the same thread once the call has let go of them (AppCallHold).
    void EvtCallback(uint32_t code, uint32_t length = 0, const void* payload = nullptr);
    void deliverEvent(const AppCallbacks& cb, uint32_t code, uint32_t length, const void* payload);
    // Runs call, an application callback of this object's, marking the
    // calling thread as inside it (a close from there would wait for the
    // very call that raised the callback), and counting it on this object's
    // own threads.
    template <typename Call> void inCallback(Call&& call)
    {
        const AppCall counted(*this);
        if (!counted.entered())
            return;
        const BaseImpl* const outer = std::exchange(tlsThread_.callbackOwner, this);
        const BaseImpl* const stopped = tlsThread_.stopped;
        call();
        tlsThread_.callbackOwner = outer;
        tlsThread_.stopped = stopped;
    }
    // Calls the application (through inCallback) now, or, raised inside a
    // call that holds one of this camera's locks, once the calling thread
    // has let go of them (deferToApplication).
    template <typename Call> void callApplication(Call&& call)
    {
        if (appCallsHeld())
            deferToApplication(std::function<void()>(std::forward<Call>(call)));
        else
            inCallback(call);
    }
    // Queues call, in the order asked, for the moment the calling thread
    // lets go of its last lock (AppCallHold). It then runs as what the
    // thread was when the call was raised: a transport's hand-over may end
    // inside the engine's own lock, before the deferred calls run, and the
    // thread is marked again as this object's transport thread for them
    // (dropped when a close has begun meanwhile).
    void deferToApplication(std::function<void()> call);
    // The parameter object's notifications and the transport's event sink,
    // each forwarding to this object. Installed once, with the parts, before
    // any other thread can reach them: they call through appCallbacks(), so
    // a start has nothing to change in them.
    void SetCallbacks();
    // An event the transport raised: a lost device (0x81) also ends the
    // pulls of this run at once, as a USB unplug does, then it is delivered.
    void TransportEvent(uint32_t code, uint32_t length, const void* payload);
    // startStep: create the callback thread (network cameras with an event
    // callback) and the hardware-event thread (option "event hardware" on a
    // model with hardware events) when this run needs them; S_OK started,
    // S_FALSE not needed, E_OUTOFMEMORY when the thread could not be made.
    HRESULT startCallbackThread();
    HRESULT startEventThread();
    // stopStep, after stopThread, in this order: join them (a pending
    // hardware-event read is woken first). Safe when not started.
    void joinCallbackThread();
    void joinEventThread();
    // Thread entries (the object is their only argument) and the
    // hardware-event loop they run.
    static void CallbackThread(BaseImpl* self);
    static void ThreadEvent(BaseImpl* self);
    void thread_event();
    // The plain event callback of window-message mode: posts the code to the
    // window the capture was started with.
    static void HWND_CALLBACK(uint32_t code, void* object);

    // ---- Callables of own-engine transports -----------------------------------
    int BackCount();
    FrontBuffer* get_front(FrontBuffer* node);
    void OnFrame(FrontBuffer* node, bool ok);
    EngineCallbacks engineCallbacks();
    // Ready frames older than a new one are dropped: real-time mode outside
    // the trigger modes.
    bool dropOlder() const;

    // ---- Parts -----------------------------------------------------------------
    PlBase* params() const { return params_; }
    CIo* io() const { return io_; }
    // The filter-wheel interface of a filter-wheel accessory, else null.
    IFilterWheel* filterWheel() const { return wheel_; }
    uint64_t modelFlags() const;
    bool modelFlag(unsigned bit) const { return ((modelFlags() >> bit) & 1) != 0; }
    bool isAccessory() const { return (modelFlags() & kAccessoryMask) != 0; }
    uint32_t frontOverflow() const { return frontOverflow_.load(std::memory_order_relaxed); }
    plat::Event* abortEvent() const { return abortEvent_.get(); }
    plat::Event* triggerEvent() const { return triggerEvent_.get(); }
    bool started() const { return started_.load() != 0; }
    // Colour properties (base_impl_color.cpp): a mono model; white balance
    // as temperature and tint rather than RGB gains.
    bool monoModel() const;
    // The model has a gain range (its minimum gain is below its maximum).
    bool gainRange() const;
    // which: 0 AE, 1 AWB, 2 ABB rectangle.
    HRESULT putStatRect(int which, const CamRect* r);
    HRESULT getStatRect(int which, CamRect* r);
    // The cooler's state as the properties report it (0 without a switch).
    int32_t tecState() const;
    // The last temperature read that counted, and when (steady ms, 0 none).
    std::mutex temperatureMutex_;
    int16_t lastTemperature_ = 0;
    int64_t lastTemperatureMs_ = 0;
    bool tempTintMode() const;
    HRESULT wbGainRefusal(const int32_t* gain) const;
    // which: 0 hue, 1 saturation, 2 brightness.
    HRESULT setHsb(int which, int32_t value);
    // The pipeline's one-shot white balance, in the mode AwbOnce (once) or
    // AwbInit asks for; keepCallback stores the application's callback.
    HRESULT requestAwb(bool once, const std::function<void()>& keepCallback);
    // No worker thread of this object is left (all joined, or none started).
    bool workersJoined() const
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        return !grabThread_ && !pipelineThread_ && !callbackThread_ && !eventThread_;
    }

protected:
    // Filled by the concrete object right after its parts are built.
    void setParts(Cam* cam, PlBase* params, CIo* io)
    {
        setCam(cam);
        params_ = params;
        io_ = io;
        SetCallbacks();
    }
    // close, accessory objects: the device's own close sequence instead of stop.
    virtual void closeAccessoryDevice() {}
    // A setting stored in the device was restored at open (accessories).
    virtual bool configRestored() const { return false; }
    // put_Option and get_Option on an accessory object.
    HRESULT putAccessoryOption(uint32_t code, int32_t value);
    HRESULT getAccessoryOption(uint32_t code, int32_t* value);
    // close, last device step: give the device up (the transport's bClose
    // unless the concrete object knows better).
    virtual void releaseDevice();
    // Device steps of the capture life cycle that only a USB device has; the
    // USB object overrides them. startDevice: the start word and start
    // request after the stream start (0 or the failure); stopDevice: the
    // stop request or the close sequence after the stream stop;
    // resetGrabPipe: the bulk-in pipe reset when the grab thread begins;
    // receivedFrames: the device's received-frame counter.
    virtual HRESULT startDevice() { return 0; }
    virtual void stopDevice() {}
    virtual void resetGrabPipe() {}
    virtual uint32_t receivedFrames() { return 0; }
    virtual void clearReceivedFrames() {}
    // end_to_still_grab, models with ModelFlags bit 3: write the ROI of the
    // binned live resolution again (USB devices; others have nothing to do).
    virtual void reapplyLiveRoi() {}
    // The USB device's direct-retry and bad-packet counters (statistics).
    virtual uint32_t usbRetryCount() { return 0; }
    virtual uint32_t usbBadPacketCount() { return 0; }
    // The USB part's count of vendor requests that timed out (non-zero: the
    // device stopped answering) and its frame reader's count of blocks that
    // brought data; objects without a USB part have neither.
    virtual uint32_t usbRequestTimeouts() { return 0; }
    virtual uint32_t usbPacketCount() { return 0; }
    // The USB part's FPGA version word; objects without one answer E_NOTIMPL.
    virtual HRESULT usbFpgaVersion(uint16_t* word) { (void)word; return E_NOTIMPL; }
    // One vendor request of the USB part (in: device to host; scrambled:
    // value and index keyed as the device expects), and the USB part's
    // firmware block upload; E_NOTIMPL without a USB part.
    struct UsbVendorRequest {
        uint8_t in;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        bool scrambled;
    };
    virtual HRESULT usbVendorRequest(const UsbVendorRequest& req, void* data, uint32_t length, uint32_t* transferred)
    {
        (void)req, (void)data, (void)length, (void)transferred;
        return E_NOTIMPL;
    }
    virtual HRESULT usbFwUpload(const void* data, uint32_t length, uint32_t address)
    {
        (void)data, (void)length, (void)address;
        return E_NOTIMPL;
    }
    // The USB part's device programming engine.
    virtual HRESULT usbFlashProgram(uint32_t action, const void* image, uint32_t length, FlashProgress progress,
                                    void* ctx)
    {
        (void)action, (void)image, (void)length, (void)progress, (void)ctx;
        return E_NOTIMPL;
    }
    HRESULT updateTransfer(bool write, uint32_t length, uint8_t* data);
    // The records handed to the transport for this run (bEng).
    std::vector<FrontBuffer*> engineBuffers_;
    uint32_t rawRect_[4] = {};  // pipeline thread: the rectangle of a raw output

    // Parts of the concrete object (not owned unless said).
    void* usb_ = nullptr;        // the USB device of USB objects
    PlBase* params_ = nullptr;
    CIo* io_ = nullptr;
    IFilterWheel* wheel_ = nullptr;
    IZRF* zrf_ = nullptr;  // the auto-focuser accessory's command interface
    AfController* af_ = nullptr;  // owned; created by the transport open

    // Capture state (the capture life cycle drives these).
    std::atomic<uint8_t> started_{0};  // written under lifecycleMutex_
    std::atomic<uint8_t> grabRunning_{0};
    std::atomic<uint8_t> eventRunning_{0};
    std::atomic<uint8_t> paused_{0};  // read by the grab and pipeline threads
    std::atomic<int32_t> triggerCredit_{0};
    uint8_t useCallbackThread_ = 0;
    uint8_t hwEvent_ = 0;
    uint8_t dumpAtStop_ = 1;
    uint32_t noFrameTimeout_ = 0;
    std::atomic<int32_t> grabState_{1};
    // The transport reported the device gone during this run (own-engine
    // transports; USB ends the run through its grab thread).
    std::atomic<bool> deviceLost_{false};
    uint8_t stillResolution_ = 0;
    uint32_t heartbeatMode_ = 0;  // 0 automatic, 1 normal, 2 long time-out
    // Serialises transport opens: a close resets the open status, after
    // which several threads may ask for the device at once.
    std::mutex openMutex_;
    std::unique_ptr<plat::Event> abortEvent_;   // manual reset
    CUseCount useCount_;
    std::unique_ptr<plat::Event> triggerEvent_;  // auto reset; models with a trigger mode have none
    uint8_t histogramFlag_ = 0;
    void* pushBuffer_ = nullptr;
    void* unpackBuffer_ = nullptr;
    size_t unpackBytes_ = 0;  // unpackBuffer_'s size; grows for a larger frame

    std::mutex stillMutex_;  // guards stillRequests_ and stillPending_
    std::deque<StillRequest> stillRequests_;
    uint8_t stillPending_ = 0;
    // The live resolution while a still grab has the transport away from it
    // (-1: none): set before the grab leaves it, cleared once it is back.
    mutable std::mutex stillHoldMutex_;
    int16_t stillHeldResolution_ = -1;

    uint16_t focusPosition_ = 0;
    int16_t cachedTemperature_ = 1001;  // 1001: no reading yet
    uint32_t cachedTemperatureTime_ = 0;
    uint32_t grabOk_ = 0, grabRetry_ = 0, grabErr_ = 0;
    uint32_t sequenceGap_ = 0;
    uint32_t lastSequence_ = 0xFFFFFFFFu;
    std::atomic<uint32_t> frontOverflow_{0};  // also counted on transport receive threads
    uint32_t backOverflow_ = 0;
    uint32_t pipelineCount_ = 0, callbackCount_ = 0;
    uint32_t imageEvents_ = 0, pullImageOk_ = 0, stillEvents_ = 0, pullStillOk_ = 0;
    uint32_t pipelineMicros_ = 0;
    std::atomic<int32_t> busy_{0};
    CPause grabGate_;
    CPause pipelineGate_;

    std::mutex poolMutex_;  // guards the four queues below
    std::condition_variable poolCond_;
    std::deque<void*> stillBuffers_;
    std::deque<PullFrame> stillFrames_;
    std::deque<PullFrame> freeFrames_;
    std::deque<PullFrame> readyFrames_;

    // The application's callbacks as the latest start or callback setter
    // published them: replaced whole, never changed in place, read as one
    // record by every delivery (appCallbacks()).
    mutable std::mutex appCallbacksMutex_;  // guards appCallbacks_ (the pointer)
    std::shared_ptr<const AppCallbacks> appCallbacks_ = std::make_shared<const AppCallbacks>();
    // Replaced by start and stop while other application threads (interrupts,
    // options) ask whether they run on one: read and written through the
    // three helpers below, under threadsMutex_; joins happen outside it.
    ThreadHolder grabThread_, pipelineThread_, eventThread_, callbackThread_;
    // OS ids of the grab and pipeline threads while their bodies run (0
    // otherwise), for priority changes from the application's thread.
    std::atomic<uint32_t> grabThreadId_{0}, pipelineThreadId_{0};
    mutable std::mutex threadsMutex_;
    ThreadHolder workerThread(const ThreadHolder& holder) const
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        return holder;
    }
    void setWorkerThread(ThreadHolder& holder, ThreadHolder thread)
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        holder = std::move(thread);
    }
    ThreadHolder takeWorkerThread(ThreadHolder& holder)
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        return std::exchange(holder, ThreadHolder{});
    }
    // What the calling thread is to this object: the one answer every call
    // that depends on it goes by. It holds for as long as the thread runs
    // on the object's behalf: a capture thread's whole body (WorkerScope in
    // runWorker), a transport thread's hand-over and the calls into the
    // application that the hand-over deferred (deferToApplication).
    enum class ThreadKind : uint8_t {
        Application,  // not one of this object's threads (another camera's may be)
        Capture,      // its grab, pipeline, callback or event thread
        Transport,    // a transport's receive or event thread, handing over
    };
    struct CallingThread {
        ThreadKind kind = ThreadKind::Application;
        // Inside one of this object's application callbacks (a close from
        // there would wait for the very call that raised it).
        bool inCallback = false;
        // This object's callback that the thread runs has stopped it: a
        // start from there is refused, whichever thread runs the callback.
        bool stoppedHere = false;
        // One of this object's own threads: a call that would join it or
        // wait for a stop that joins it must not wait there.
        bool own() const { return kind != ThreadKind::Application; }
    };
    CallingThread callingThread() const
    {
        CallingThread t;
        if (tlsThread_.owner == this)
            t.kind = tlsThread_.kind;
        t.inCallback = tlsThread_.callbackOwner == this;
        t.stoppedHere = tlsThread_.stopped == this;
        return t;
    }
    // The calling thread runs on behalf of some camera object (its own
    // thread, or inside its application callback): it is inside a callback
    // of the application's, whichever camera raised it.
    static bool inAnyCallback() { return tlsThread_.owner != nullptr || tlsThread_.callbackOwner != nullptr; }

    // Serialises start, stop, pause, flush, trigger, the options that
    // restart capture and close's stop. Guards started_ and the callback
    // fields start sets. Taken before threadsMutex_, poolMutex_ and the
    // gates' mutexes; never held while a capture thread is waited for
    // except by the stop that joins them (and a pause, flush or restart
    // that parks them: made inside a callback, its park gives up rather
    // than wait for a thread inside one). Lock order: lifecycleMutex_, then
    // lifecycleStateMutex_ or stopperMutex_ (those two are never held
    // together), or the CallbackCount's mutex and then a gate's. A callback
    // that waits for the lock waits on lifecycleStateMutex_, and tries
    // lifecycleMutex_ only once it has let that go.
    std::mutex lifecycleMutex_;
    // The thread that holds lifecycleMutex_ (none: a default id).
    std::atomic<std::thread::id> lifecycleHolder_{};
    // The lifecycle lock as the calling thread may take it: application
    // threads wait for it, the object's own threads only try (owns_lock()
    // false: another start or stop, or the stopper's, is under way, and
    // waiting could deadlock with the stop that joins this very thread).
    // Never owned by a thread that holds it already, nor once close has
    // begun (closing() tells); close's own stop (For::Close) waits for it
    // even then.
    //
    // An application thread first waits for the stopper (which completes a
    // stop made inside a callback: start, close and a stop from outside
    // every callback thus return only once the threads it joins are gone),
    // and takes the lock; a stop the stopper took up meanwhile makes it let
    // go and wait again.
    //
    // Inside any camera's callback (on a thread of another camera's, or in
    // a callback raised on an application thread), a call that starts
    // nothing (For::Call) waits neither for the stopper (a stop is under
    // way, which the stopper completes) nor for a holder that starts,
    // stops, restarts or parks capture (lifecycleChangesCapture): either
    // may be joining the thread whose callback made this call, or waiting
    // for a thread that waits for this one. A holder that does nothing of
    // the kind (a trigger without a flush, an option that restarts nothing)
    // never waits for a capture thread, and is waited for. A stop made
    // there takes no lock (stopElsewhere).
    enum class For {
        Call,     // starts and stops nothing
        Capture,  // a start, or a stop from outside every callback
        Close,    // close's own stop
    };
    class LifecycleLock {
    public:
        LifecycleLock(BaseImpl& owner, For purpose);
        ~LifecycleLock() { unlock(); }
        LifecycleLock(const LifecycleLock&) = delete;
        LifecycleLock& operator=(const LifecycleLock&) = delete;
        bool owns_lock() const { return owns_; }
        void unlock();

    private:
        // Inside a callback: tries the lock, waiting only while no stop is
        // under way on the stopper and its holder does not change capture.
        // True when it was taken.
        bool takeInCallback();

        BaseImpl& owner_;
        bool owns_ = false;
        std::optional<AppCallHold> hold_;  // while owns_
    };
    LifecycleLock lockLifecycle(For purpose = For::Call) { return LifecycleLock(*this, purpose); }
    bool holdsLifecycle() const { return lifecycleHolder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    bool closing() const { return calls_.closing(); }
    // The holder of the lifecycle lock (when the calling thread holds it)
    // is about to start, stop, restart or park capture, and so may wait for
    // a capture thread: callbacks that ask for the lock stop waiting for it.
    void lifecycleChangesCapture();
    // Lets lifecycleMutex_ go and wakes the callbacks that wait for it.
    void releaseLifecycleMutex();
    // The unlocked bodies of the operations above (caller holds the lock).
    HRESULT stopLocked(uint8_t closeFlag);
    // A stop made inside a callback while a call held the lifecycle lock
    // (or by the holder's own thread): its capture threads were stopped at
    // once, and the holder completes the stop before it lets the lock go,
    // through the stopper when the holder is inside a callback itself.
    std::mutex lifecycleStateMutex_;  // guards the four below; lifecycleTurned_ waits on it
    bool lifecycleHeld_ = false;      // the holder of the lifecycle lock looks at stopPending_ before it lets go
    bool stopPending_ = false;
    bool lifecycleChanging_ = false;  // the holder starts, stops, restarts or parks capture
    uint64_t lifecycleTurn_ = 0;      // counts releases of the lock and holders that began changing capture
    std::condition_variable lifecycleTurned_;  // signalled when lifecycleTurn_ grows
    // Leaves a stop to the holder of the lifecycle lock: false when nobody
    // holds it.
    bool leavePendingStop();
    // What a call answers that could not take the lifecycle lock:
    // E_UNEXPECTED once close has begun, RPC_E_WRONG_THREAD when the
    // calling thread holds the rebuild gate (the lock comes before the
    // gate: taking it there could wait for a rebuild that waits for this
    // thread), else 0x800700AA (busy).
    HRESULT lifecycleRefused(const char* tag);
    HRESULT flushLocked(uint32_t flags);
    HRESULT triggerLocked(uint16_t count);
    // Calls in flight on the handle (exports and the capture threads).
    CUseCount calls_;
    // The calling thread's marks (callingThread() reads them).
    struct ThreadMark {
        const BaseImpl* owner = nullptr;  // whose thread it is (WorkerScope), else null
        ThreadKind kind = ThreadKind::Application;
        // A park of owner's waits for it: a grab or pipeline thread, or a
        // transport's thread handing over (not a callback or event thread).
        bool parkable = false;
        int appCalls = 0;                         // owner's callbacks it runs, nested (AppCall)
        const BaseImpl* callbackOwner = nullptr;  // whose application callback it runs, if any
        // The object a callback on this thread stopped (it is that object's
        // callback, or runs on that object's thread); cleared as the
        // callback, or the thread's scope, ends.
        const BaseImpl* stopped = nullptr;
    };
    static thread_local ThreadMark tlsThread_;
    // Marks the calling thread as one of this object's threads of kind
    // (Capture for a capture thread's whole body, Transport for one
    // hand-over of a transport's thread; parkable unless it is the callback
    // or event thread) and counts it as a call in flight; false: close has
    // begun, the body must not run. Scopes nest: the marks in force before
    // come back at the end (a capture thread stays one inside a hand-over
    // it makes).
    class WorkerScope {
    public:
        explicit WorkerScope(BaseImpl* owner, ThreadKind kind = ThreadKind::Capture, bool parkable = true);
        ~WorkerScope();
        WorkerScope(const WorkerScope&) = delete;
        WorkerScope& operator=(const WorkerScope&) = delete;
        bool entered() const { return entered_; }

    private:
        BaseImpl* owner_;
        bool entered_;
        ThreadMark previous_;
    };
    // A stop made inside any callback (on a thread of this camera's or of
    // another's, a transport's thread among them, or in a callback raised
    // on an application thread), or inside the rebuild gate: joining a
    // thread there could wait for a thread that is inside a callback, or
    // for the very one that asks, and a transport's thread could not free
    // the engine it runs in. Capture ends at once; the holder of the
    // lifecycle lock completes the stop as it lets go, else a thread of
    // this object's own (the stopper) does. The calls that take the
    // lifecycle lock on an application thread first wait for the stopper.
    HRESULT stopElsewhere();
    void runStopper();
    // Leaves a stop to the stopper: starts it, or, while it runs, has it
    // stop once more after the calls its stop deferred (one of them may
    // have started capture again), also when asked on the stopper itself.
    void leaveToStopper();
    // Joins a capture thread (stopStep, which never runs on one of them).
    void joinCaptureThread(ThreadHolder thread, const char* name);
    // The stop of a stopper still pending (not on the stopper itself).
    bool stopsLeft();
    // Waits until stopsLeft() is false.
    void awaitStopsLeft();
    // The buffers the capture threads of a run use: the front queue's
    // records, the push and unpack buffers; stopStep frees them once the
    // threads are joined.
    void releaseRunBuffers();
    // Waits until no stop is pending on the stopper, then joins the
    // stopper's thread (close).
    void joinStopper();
    std::mutex stopperMutex_;                // guards the three below
    std::thread stopper_;
    bool stopperPending_ = false;            // the stopper has not finished its stop
    bool stopperAgain_ = false;              // a stop left to the stopper while it ran
    std::condition_variable stopperCond_;    // signalled when stopperPending_ falls
    // This object's own threads inside the application's callbacks now,
    // which a pause, flush or restart made inside a callback watches.
    CallbackCount callbacksInside_;
    // A call into the application on one of this object's own threads,
    // counted in callbacksInside_ while it runs (nested calls count once);
    // on any other thread nothing is counted. entered() false: a restart
    // is joining this thread, and the call is not made.
    class AppCall {
    public:
        // calls false: the code it spans calls the application nowhere.
        explicit AppCall(BaseImpl& owner, bool calls = true);
        ~AppCall();
        AppCall(const AppCall&) = delete;
        AppCall& operator=(const AppCall&) = delete;
        bool entered() const { return entered_; }

    private:
        BaseImpl* counted_ = nullptr;  // the owner, when this call counts
        bool nested_ = false;          // inside another counted call
        bool entered_ = true;
    };
    // The option rows reach the fields options own.
    friend struct OptionAccess;
    friend struct OptionFields;
    std::atomic<uint32_t> lastReadTime_{0}, lastFrameTime_{0};  // grab thread; reset by pause

    std::mutex eventMutex_;  // guards events_
    std::deque<uint32_t> events_;
    std::unique_ptr<plat::Event> callbackEvent_;  // auto reset, made by the first start that needs it
    // Set while this run's callback thread exists: events are queued for it.
    std::atomic<uint8_t> callbackThreadOn_{0};
    // Bytes of each pool record's own buffer in this run (0 in raw output).
    uint32_t backBufferBytes_ = 0;  // guarded by poolMutex_
    // Bytes of each still buffer still_grab allocated, so a buffer too small
    // for another still resolution is never reused.
    std::unordered_map<void*, uint64_t> stillBufferBytes_;  // guarded by poolMutex_

private:
    std::unique_ptr<Implcfg> cfgOwner_;
};

}  // namespace pharnox
