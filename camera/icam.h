// The camera object's interfaces: ICam, the primary interface behind every
// camera handle (one operation per exported call family, in a fixed order),
// the secondary interfaces with their interface ids, the two plain
// notification interfaces ImplCallback and IAF, and the callback types the
// operations take.
#pragma once

#include <cstdint>

#include "camera/cam.h"
#include "camera/frame_node.h"
#include "imaging/demosaic_context.h"
#include "imaging/histogram.h"
#include "platform/com.h"

namespace pharnox {

// Interface ids.
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_ICam = {0x66B8EAB5, 0xB594, 0x4141, {0x95, 0xFC, 0x69, 0x1A, 0x81, 0xB4, 0x45, 0xF6}};
inline constexpr GUID IID_IStillImage = {0xE978EEA0, 0xA0FF, 0x465F, {0xAB, 0x35, 0x65, 0x90, 0x7B, 0x8C, 0x62, 0xAC}};
inline constexpr GUID IID_ISerialNumber = {0xE12D4B13, 0x333F, 0x4EAE, {0xBC, 0x89, 0x04, 0x46, 0xD1, 0xFC, 0x63, 0x4D}};
inline constexpr GUID IID_IInternal = {0xF58A8E13, 0x175A, 0x40DB, {0xA2, 0xB2, 0x41, 0xCA, 0x34, 0x07, 0xCB, 0x96}};
inline constexpr GUID IID_IPreset = {0x6462E923, 0x5FB3, 0x449B, {0xBA, 0x1B, 0x48, 0xA7, 0x9F, 0xB8, 0x0A, 0x8A}};
inline constexpr GUID IID_IVersion = {0xFC69B0C7, 0x6140, 0x4FE7, {0xB3, 0x85, 0x47, 0x3E, 0x5E, 0xA8, 0x78, 0x87}};
inline constexpr GUID IID_IST4 = {0x29867037, 0x78A9, 0x432F, {0xBF, 0x33, 0xA3, 0xCF, 0xE0, 0xD6, 0xC9, 0xB3}};
inline constexpr GUID IID_IUpdate = {0x5C87A638, 0x4574, 0x40D4, {0x9E, 0x1D, 0x69, 0xD7, 0x0F, 0xCD, 0xB2, 0x32}};

// Application callbacks. Each runs on one of the camera object's worker
// threads or a transport's receive thread, never on the caller's thread.
// Those the exports take are the public header's own types: the library
// calls the application's function through the type it was given as (a
// call through another function type is undefined, and clang's function
// sanitizer stops at it).
using EventCallback = PharnoxEventCallback;
using EventCallbackEx = PharnoxEventCallbackEx;
using DataCallbackV1 = PharnoxDataCallbackV1;
using DataCallbackV2 = PharnoxDataCallbackV2;
using DataCallbackV4 = PharnoxDataCallbackV4;
using FrameCallbackEx = void (*)(const void* data, const FrameInfo* info, int32_t snap, void* ctx);
using BufferCallback = void* (*)(uint32_t bytes, void* ctx);
using RawFrameCallback = void (*)(const void* data, const FrameInfo* info, uint8_t pixelFormat, void* ctx);
using ExpoCallback = PharnoxExpoCallback;
using ChromeCallback = PharnoxChromeCallback;
using TempTintCallback = PharnoxTempTintCallback;
using WbGainCallback = PharnoxWbGainCallback;
using BlackLevelCallback = PharnoxBlackLevelCallback;

// The twelve arguments of start, in their order; the exports fill the ones
// their mode needs and leave the others zero.
struct StartArgs {
    DataCallbackV1 pushCallbackV1 = nullptr;
    DataCallbackV2 pushCallbackV2 = nullptr;
    DataCallbackV4 pushCallbackV4 = nullptr;
    void* unused = nullptr;
    FrameCallbackEx frameCallbackEx = nullptr;
    BufferCallback bufferCallback = nullptr;
    void* userData = nullptr;
    EventCallback eventCallback = nullptr;
    EventCallbackEx eventCallbackEx = nullptr;
    void* eventContext = nullptr;
    uint64_t hwnd = 0;
    uint32_t message = 0;
};

// The primary interface. Its pointer is the camera handle and the address of
// the whole object. Operations that return a count or a value instead of an
// HRESULT say so where they are implemented.
class ICam : public IUnknown {
public:
    virtual HRESULT put_Size(int32_t width, int32_t height) = 0;
    virtual HRESULT get_Size(int32_t* width, int32_t* height) = 0;
    virtual HRESULT put_eSize(uint32_t index) = 0;
    virtual HRESULT get_eSize(uint32_t* index) = 0;
    virtual HRESULT LevelRangeAuto() = 0;
    virtual HRESULT GetHistogram(HistogramCallback fn, void* ctx) = 0;
    virtual HRESULT put_ExpoCallback(ExpoCallback fn, void* ctx) = 0;
    virtual HRESULT get_AutoExpoEnable(int32_t* enable) = 0;
    virtual HRESULT put_AutoExpoEnable(int32_t enable) = 0;
    virtual HRESULT get_AutoExpoTarget(uint16_t* target) = 0;
    virtual HRESULT put_AutoExpoTarget(uint16_t target) = 0;
    virtual HRESULT AwbInit(WbGainCallback fn, void* ctx) = 0;
    virtual HRESULT put_AuxRect(const CamRect* rect) = 0;
    virtual HRESULT get_AuxRect(CamRect* rect) = 0;
    virtual HRESULT put_ShowAuxRect(int32_t show) = 0;
    virtual HRESULT get_ShowAuxRect(int32_t* show) = 0;
    virtual HRESULT put_VignetEnable(int32_t enable) = 0;
    virtual HRESULT get_VignetEnable(int32_t* enable) = 0;
    virtual HRESULT put_VignetAmount(double amount) = 0;
    virtual HRESULT get_VignetAmount(double* amount) = 0;
    virtual HRESULT put_VignetMidPoint(double midPoint) = 0;
    virtual HRESULT get_VignetMidPoint(double* midPoint) = 0;
    virtual HRESULT put_WhiteBalanceGain(const int32_t gain[3]) = 0;
    virtual HRESULT get_WhiteBalanceGain(int32_t gain[3]) = 0;
    virtual HRESULT put_Hue(int32_t hue) = 0;
    virtual HRESULT get_Hue(int32_t* hue) = 0;
    virtual HRESULT put_Saturation(int32_t saturation) = 0;
    virtual HRESULT get_Saturation(int32_t* saturation) = 0;
    virtual HRESULT put_Brightness(int32_t brightness) = 0;
    virtual HRESULT get_Brightness(int32_t* brightness) = 0;
    virtual HRESULT get_ExpoTime(uint32_t* us) = 0;
    virtual HRESULT put_ExpoTime(uint32_t us) = 0;
    virtual HRESULT get_ExpoAGain(uint16_t* gain) = 0;
    virtual HRESULT put_ExpoAGain(uint16_t gain) = 0;
    virtual HRESULT put_LevelRange(const uint16_t low[4], const uint16_t high[4]) = 0;
    virtual HRESULT get_LevelRange(uint16_t low[4], uint16_t high[4]) = 0;
    virtual HRESULT get_Contrast(int32_t* contrast) = 0;
    virtual HRESULT put_Contrast(int32_t contrast) = 0;
    virtual HRESULT get_Gamma(int32_t* gamma) = 0;
    virtual HRESULT put_Gamma(int32_t gamma) = 0;
    virtual HRESULT get_Chrome(int32_t* chrome) = 0;
    virtual HRESULT put_Chrome(int32_t chrome) = 0;
    virtual HRESULT get_VFlip(int32_t* flip) = 0;
    virtual HRESULT put_VFlip(int32_t flip) = 0;
    virtual HRESULT get_HFlip(int32_t* flip) = 0;
    virtual HRESULT put_HFlip(int32_t flip) = 0;
    virtual HRESULT put_Speed(uint16_t speed) = 0;
    virtual HRESULT get_Speed(uint16_t* speed) = 0;
    virtual HRESULT get_MaxSpeed() = 0;
    virtual HRESULT put_HZ(int32_t hz) = 0;
    virtual HRESULT get_HZ(int32_t* hz) = 0;
    virtual HRESULT put_Mode(int32_t skip) = 0;
    virtual HRESULT get_Mode(int32_t* skip) = 0;
    virtual HRESULT put_ChromeCallback(ChromeCallback fn, void* ctx) = 0;
    virtual HRESULT get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def) = 0;
    virtual HRESULT get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def) = 0;
    virtual HRESULT get_ResolutionNumber() = 0;
    virtual HRESULT get_Resolution(uint32_t index, int32_t* width, int32_t* height) = 0;
    virtual HRESULT put_TempTint(int32_t temp, int32_t tint) = 0;
    virtual HRESULT get_TempTint(int32_t* temp, int32_t* tint) = 0;
    virtual HRESULT put_VignetAmountInt(int32_t amount) = 0;
    virtual HRESULT get_VignetAmountInt(int32_t* amount) = 0;
    virtual HRESULT put_VignetMidPointInt(int32_t midPoint) = 0;
    virtual HRESULT get_VignetMidPointInt(int32_t* midPoint) = 0;
    virtual HRESULT AwbOnce(TempTintCallback fn, void* ctx) = 0;
    virtual HRESULT put_AWBAuxRect(const CamRect* rect) = 0;
    virtual HRESULT get_AWBAuxRect(CamRect* rect) = 0;
    virtual HRESULT put_AEAuxRect(const CamRect* rect) = 0;
    virtual HRESULT get_AEAuxRect(CamRect* rect) = 0;
    virtual HRESULT get_MonoMode() = 0;
    virtual HRESULT put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) = 0;
    virtual HRESULT get_RealExpoTime(uint32_t* us) = 0;
    virtual HRESULT get_MaxBitDepth() = 0;
    virtual HRESULT get_BitDepth(int32_t* depth) = 0;
    virtual HRESULT put_BitDepth(int32_t depth) = 0;
    virtual HRESULT get_Temperature(int16_t* temperature) = 0;
    virtual HRESULT put_Temperature(int16_t temperature) = 0;
    virtual HRESULT put_Roi(uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height) = 0;
    virtual HRESULT get_Roi(uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT get_Fan(uint8_t* fan) = 0;
    virtual HRESULT put_Fan(uint16_t fan) = 0;
    virtual HRESULT get_TEC(int32_t* on) = 0;
    virtual HRESULT put_TEC(int32_t on) = 0;
    virtual HRESULT get_ResolutionRatio(uint32_t index, int32_t* numerator, int32_t* denominator) = 0;
    virtual HRESULT get_TECTarget(int16_t* target) = 0;
    virtual HRESULT put_TECTarget(int16_t target) = 0;
    virtual HRESULT get_Field() = 0;
    virtual HRESULT get_PixelSize(uint32_t index, float* x, float* y) = 0;
    virtual HRESULT get_FanMaxSpeed() = 0;
    virtual HRESULT get_FrameRate(uint32_t* frames, uint32_t* timeMs, uint32_t* total) = 0;
    virtual HRESULT put_Option(uint32_t option, int32_t value) = 0;
    virtual HRESULT get_Option(uint32_t option, int32_t* value) = 0;
    virtual HRESULT put_Linear(const uint8_t* table8, const uint16_t* table16) = 0;
    virtual HRESULT put_Curve(const uint8_t* table8, const uint16_t* table16) = 0;
    virtual HRESULT put_ColorMatrix(const double matrix[9]) = 0;
    virtual HRESULT put_InitWBGain(const uint16_t gain[3]) = 0;
    virtual HRESULT put_BlackBalance(const uint16_t level[3]) = 0;
    virtual HRESULT get_BlackBalance(uint16_t level[3]) = 0;
    virtual HRESULT AbbOnce(BlackLevelCallback fn, void* ctx) = 0;
    virtual HRESULT put_ABBAuxRect(const CamRect* rect) = 0;
    virtual HRESULT get_ABBAuxRect(CamRect* rect) = 0;
    virtual HRESULT get_PixelFormat(uint32_t* format) = 0;
    virtual HRESULT put_PixelFormat(uint32_t format) = 0;
    virtual HRESULT FfcOnce() = 0;
    virtual HRESULT get_FfcStatus(int32_t* status) = 0;
    virtual HRESULT put_FfcStatus(int32_t status) = 0;
    virtual HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) = 0;
    virtual HRESULT DfcOnce() = 0;
    virtual HRESULT get_DfcStatus(int32_t* status) = 0;
    virtual HRESULT put_DfcStatus(int32_t status) = 0;
    virtual HRESULT put_RealTime(int32_t value) = 0;
    virtual HRESULT get_RealTime(int32_t* value) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT put_Negative(int32_t negative) = 0;
    virtual HRESULT get_Negative(int32_t* negative) = 0;
    virtual HRESULT put_LEDState(uint16_t index, uint16_t state, uint16_t period) = 0;
    virtual HRESULT read_EEPROM(int32_t address, uint8_t* buffer, uint32_t length) = 0;
    virtual HRESULT write_EEPROM(int32_t address, const uint8_t* data, uint32_t length) = 0;
    virtual HRESULT read_UART(uint8_t* buffer, uint32_t length) = 0;
    virtual HRESULT write_UART(const uint8_t* data, uint32_t length) = 0;
    virtual HRESULT DfcExport(const char* path) = 0;
    virtual HRESULT DfcImport(const char* path) = 0;
    virtual HRESULT FfcExport(const char* path) = 0;
    virtual HRESULT FfcImport(const char* path) = 0;
    virtual HRESULT read_Pipe(uint32_t pipe, void* buffer, uint32_t length) = 0;
    virtual HRESULT write_Pipe(uint32_t pipe, const void* data, uint32_t length) = 0;
    virtual HRESULT feed_Pipe(uint32_t pipe) = 0;
    virtual HRESULT get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) = 0;
    virtual HRESULT put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) = 0;
    virtual HRESULT get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) = 0;
    virtual HRESULT get_FocusMotor(void* info) = 0;
    virtual HRESULT get_FinalSize(int32_t* width, int32_t* height) = 0;
    virtual HRESULT put_LevelRangeV2(uint16_t mode, const CamRect* rect, const uint16_t low[4], const uint16_t high[4]) = 0;
    virtual HRESULT get_LevelRangeV2(uint16_t* mode, CamRect* rect, uint16_t low[4], uint16_t high[4]) = 0;
    virtual HRESULT get_RawFormat(uint32_t* fourCC, uint32_t* bitsPerPixel) = 0;
    virtual HRESULT trigger(uint16_t count) = 0;
    virtual HRESULT get_ModelFlags(uint64_t* flags) = 0;
    virtual HRESULT put_RoiN(const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num) = 0;
    virtual HRESULT put_AutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain) = 0;
    virtual HRESULT get_AutoExpoRange(uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain) = 0;
    virtual HRESULT get_EEPROMSize() = 0;
    virtual HRESULT put_SelfTrigger(const SelfTriggerParams* params) = 0;
    virtual HRESULT get_SelfTrigger(SelfTriggerParams* params) = 0;
    virtual HRESULT get_PixelFormatSupport(int8_t index, int32_t* format) = 0;
    virtual HRESULT put_XY(int32_t x, int32_t y) = 0;
    virtual HRESULT FpncOnce() = 0;
    virtual HRESULT get_FpncStatus(int32_t* status) = 0;
    virtual HRESULT put_FpncStatus(int32_t status) = 0;
    virtual HRESULT FpncExport(const char* path) = 0;
    virtual HRESULT FpncImport(const char* path) = 0;
    virtual HRESULT get_BinningNumber() = 0;
    virtual HRESULT get_BinningValue(uint32_t index, const char** text) = 0;
    virtual HRESULT get_BinningMethod(uint32_t index, const char** text) = 0;
    virtual HRESULT get_Binning(const char** value, const char** method) = 0;
    virtual HRESULT put_Binning(const char* value, const char* method) = 0;
    virtual HRESULT start(const StartArgs& args) = 0;
    // S_OK, or S_FALSE when called on a capture thread while another start
    // or stop is under way (it never waits for that one).
    virtual HRESULT stop(uint8_t closeFlag) = 0;
    // Refused (and logged) on the object's own capture threads; elsewhere it
    // waits for every call in flight on the handle, then frees the object.
    virtual void close() = 0;
    virtual HRESULT snap(uint32_t resolution, uint32_t count, uint8_t raw, uint64_t context) = 0;
    virtual HRESULT pause(uint8_t pause) = 0;
    virtual HRESULT put_RoiMode(int32_t mode, int32_t a, int32_t b) = 0;
    virtual HRESULT get_RoiMode(int32_t* mode, int32_t* a, int32_t* b) = 0;
    virtual void put_FrameCallback(RawFrameCallback fn, void* ctx) = 0;
    virtual HRESULT GetHistogramV2(HistogramCallbackV2 fn, void* ctx) = 0;
    virtual HRESULT put_Demosaic(DemosaicCallback fn, void* ctx) = 0;
    // direction non-zero: device to host; scramble: value and index are keyed
    // for the device; transferred (may be null) receives the bytes moved.
    virtual HRESULT VendorRequest(uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data, uint32_t length, uint32_t* transferred) = 0;
    virtual HRESULT get_FrameRateV2(uint32_t* frames, uint32_t* timeMs, uint32_t* total, uint32_t* frames2, uint32_t* total2) = 0;
    virtual HRESULT export_Cfg(const char* path) = 0;
    virtual const ModelV2* query_Model() = 0;
    virtual HRESULT rwc_Flash(uint32_t action, uint32_t address, uint32_t length, void* buffer) = 0;
    virtual HRESULT reset_Defect() = 0;
    virtual HRESULT ZRF(int32_t action, int32_t value, void* data) = 0;
    virtual HRESULT query_List(int8_t index, void* out) = 0;
    virtual HRESULT RdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) = 0;
    virtual HRESULT WrEEPROM(uint32_t address, const uint8_t* data, uint32_t length) = 0;
    virtual HRESULT get_LensInfo(void* info) = 0;
    virtual HRESULT get_AFState(void* state) = 0;
    virtual HRESULT put_AFMode(uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos) = 0;
    virtual HRESULT put_AFRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
    virtual HRESULT put_AFAperture(int32_t aperture) = 0;
    virtual HRESULT put_AFFMPos(int32_t position) = 0;
    virtual HRESULT pull_image(void* buffer, int32_t still, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) = 0;
    virtual HRESULT pull_stillimage(void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) = 0;
    virtual HRESULT trigger_sync(uint32_t timeoutMs, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info) = 0;
    virtual HRESULT SetHwEvent(uint16_t id, uint8_t on, uint32_t argument) = 0;
    virtual HRESULT get_AFRoi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) = 0;
    virtual HRESULT query_Caps(const char* key, int32_t argument) = 0;
    virtual HRESULT query_Name(const char* key, void* out, int32_t argument) = 0;
    virtual HRESULT set_Name(const char* key, const char* text, int32_t value) = 0;
    virtual HRESULT put_Process(ProcessCallback fn, void* ctx) = 0;
    virtual HRESULT PullImagePtr(void* buffer, int32_t bits, FrameInfo* info) = 0;
    virtual HRESULT PutImagePtr(void* buffer) = 0;
    virtual HRESULT get_CfgInt(const char* key, int32_t* value) = 0;
    virtual HRESULT put_CfgInt(const char* key, int32_t value) = 0;

    // Every exported call on the handle is bracketed by these: enterCall
    // false (close has begun) refuses the call; close waits until each call
    // that entered has left.
    virtual bool enterCall() = 0;
    virtual void leaveCall() = 0;

protected:
    ~ICam() = default;
};

// Secondary interfaces: each begins with QueryInterface, AddRef and Release,
// which act on the whole object.
class IStillImage : public IUnknown {
public:
    virtual HRESULT put_StillSize(int32_t width, int32_t height) = 0;
    virtual HRESULT get_StillSize(int32_t* width, int32_t* height) = 0;
    virtual HRESULT put_eStillSize(uint32_t index) = 0;
    virtual HRESULT get_eStillSize(uint32_t* index) = 0;
    // The model's number of still resolutions itself.
    virtual HRESULT get_StillResolutionNumber() = 0;
    virtual HRESULT get_StillResolution(uint32_t index, int32_t* width, int32_t* height) = 0;

protected:
    ~IStillImage() = default;
};

class ISerialNumber : public IUnknown {
public:
    virtual HRESULT get_SerialNumber(char sn[32]) = 0;
    virtual HRESULT get_ModelName(char name[64]) = 0;

protected:
    ~ISerialNumber() = default;
};

class IInternal : public IUnknown {
public:
    // The frame rate of the current resolution, and of resolution index.
    virtual HRESULT get_ResFrameRate() = 0;
    virtual HRESULT get_ResFrameRateN(uint32_t index) = 0;
    virtual HRESULT put_HistogramMode(HistogramCallback fn, void* ctx, uint32_t kind) = 0;
    virtual HRESULT put_ModeTime(int32_t trigger, uint32_t us) = 0;
    virtual HRESULT get_ModeTime(int32_t trigger, uint32_t* us) = 0;
    virtual HRESULT put_LutMode(uint8_t mode) = 0;
    virtual HRESULT get_LutMode(uint8_t* mode) = 0;

protected:
    ~IInternal() = default;
};

class IPreset : public IUnknown {
public:
    // The number of presets (not an HRESULT).
    virtual HRESULT get_PresetNumber() = 0;
    // The camera's preset name (the table's, not a preset's), UTF-8 with
    // its terminator, cut to fit 64 bytes.
    virtual HRESULT get_PresetName(char name[64]) = 0;
    // Preset index as its 520-byte record; zeros past the end.
    virtual HRESULT get_Preset(uint32_t index, void* record) = 0;
    // The current settings as a new preset named name (UTF-8, at most 127
    // UTF-16 code units): 0, -1 no pipeline, -2 empty name, -3 name in use.
    virtual HRESULT SavePreset(const char* name) = 0;
    // Loads preset index (-1: the factory preset), rebuilding a running
    // capture where the preset's format or the geometry asks for it.
    virtual HRESULT ApplyPreset(int32_t index) = 0;
    // The current settings into preset index, which keeps its name.
    virtual HRESULT UpdatePreset(uint32_t index) = 0;
    // Replaces the table with count 520-byte records (0: empties it).
    virtual HRESULT put_Presets(const void* records, uint32_t count) = 0;

protected:
    ~IPreset() = default;
};

class IVersion : public IUnknown {
public:
    virtual HRESULT get_FwVersion(char version[16]) = 0;
    virtual HRESULT get_HwVersion(char version[16]) = 0;
    virtual HRESULT get_ProductionDate(char date[10]) = 0;
    virtual HRESULT get_FpgaVersion(char version[16]) = 0;
    virtual HRESULT get_Revision(uint16_t* revision) = 0;

protected:
    ~IVersion() = default;
};

class IST4 : public IUnknown {
public:
    virtual HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) = 0;
    virtual HRESULT ST4PlusGuideState() = 0;

protected:
    ~IST4() = default;
};

// Progress of a device programming run, on the caller's thread: the whole
// percent (0..99) of the component being written and its frame count.
using FlashProgress = void (*)(int32_t percent, void* ctx, uint32_t frames);

class IUpdate : public IUnknown {
public:
    // Zones name the flash areas of transports other than USB.
    virtual HRESULT fw_ReqMem(uint32_t zone, const void* data, uint32_t length, uint32_t address) = 0;
    // S_OK when idle, E_PENDING while busy, or the request's failure.
    virtual HRESULT fw_ReqStatus(uint32_t zone) = 0;
    virtual HRESULT fw_SetMode(uint32_t mode) = 0;
    virtual HRESULT fw_Finish() = 0;
    virtual HRESULT fw_Reboot() = 0;
    // The bytes read, 0 on failure.
    virtual HRESULT fw_ReadBlock(uint32_t zone, void* data, uint32_t length, uint32_t address) = 0;
    virtual HRESULT fw_Erase(uint32_t zone, uint32_t sector) = 0;
    // The update memory from its start: length when every byte moved, 0 when not.
    virtual HRESULT fw_Write(uint32_t length, const void* data) = 0;
    virtual HRESULT fw_Read(uint32_t length, void* data) = 0;
    // Programs the camera's logic device from a programming image of length
    // bytes; the target is the programming action (4 writes the image).
    virtual HRESULT fw_Flash(uint32_t target, const void* image, uint32_t length, FlashProgress progress,
                             void* ctx) = 0;

protected:
    ~IUpdate() = default;
};

// Notifications from the image pipeline back to the camera object; no
// interface id, handed out as a plain pointer. Called on the pipeline thread.
class ImplCallback {
public:
    virtual void ExpoChanged() = 0;
    virtual void TempTintChanged(int32_t temp, int32_t tint) = 0;
    virtual void WbGainChanged(const int32_t gain[3]) = 0;
    virtual void ChromeChanged() = 0;
    virtual void BlackChanged(const uint16_t level[3]) = 0;
    virtual void FfcDone() = 0;
    virtual void DfcDone() = 0;
    virtual void FpncDone() = 0;

protected:
    ~ImplCallback() = default;
};

// Register and EEPROM access for the auto-focus controller; no interface id.
class IAF {
public:
    virtual HRESULT af_WriteReg(uint16_t reg, uint16_t value) = 0;
    virtual HRESULT af_ReadReg(uint16_t reg, uint16_t* value) = 0;
    virtual HRESULT af_WriteEEPROM(uint32_t address, const void* data, uint32_t length) = 0;
    virtual HRESULT af_ReadEEPROM(uint32_t address, void* buffer, uint32_t length) = 0;

protected:
    ~IAF() = default;
};

}  // namespace pharnox
