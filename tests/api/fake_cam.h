// A camera object for the export tests: every ICam operation records its
// name and arguments (numbers and pointer values) and answers `result`; it
// offers no secondary interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "camera/icam.h"

namespace pharnox::test {

// Stands in for a camera so that a test can see which operation was reached and with what, without
// a device. An operation hands its name and parameters to the private template record, which turns
// them into integers through number, appends a Call to calls, runs thrower if one is set and gives
// back result. A test sets result, model, thrower and closing beforehand and reads calls, started,
// entered and left afterwards. enterCall and leaveCall only count and leave no entry in calls.
// Recording operations write no output parameter and invoke no callback, so the return value or an
// exception is all that comes back.
class FakeCam final : public ICam {
public:
    // One logged operation. args follows the parameter order of the method, so put_Roi(8, 16, 640,
    // 480) gives the op "put_Roi" with args {8, 16, 640, 480}, and an operation without parameters
    // leaves args empty.
    struct Call {
        std::string op;
        // int64_t covers the full uint32_t range as well as negative int32_t values, so 4294967295
        // and -1 stay distinct entries.
        std::vector<int64_t> args;
    };

    // Grows in call order and is never cleared here, so a test that reuses the object clears it or
    // looks at the last entry. A reference to an entry may dangle after the next recorded
    // operation, because push_back can reallocate.
    std::vector<Call> calls;
    // One value shared by the recording operations, not one per operation. It stays in force until
    // the test changes it, so a test that needs two different answers sets it again between the
    // calls.
    HRESULT result = S_OK;
    // When set, every operation throws what it throws instead of answering.
    std::function<void()> thrower;
    // Copy of the argument of the latest start call, needed because the entry in calls holds just
    // a 0 in its place. It is assigned before thrower runs, so it is current even when start
    // throws.
    StartArgs started;
    // Handed back by query_Model unchanged. The object does not own it, so the test keeps the
    // pointee alive for as long as a caller may use it; left alone, query_Model answers null.
    const ModelV2* model = nullptr;
    // The in-flight bracket every export puts around its call: how often it
    // was entered and left, and whether entering is refused (close began).
    int entered = 0;
    // Equals entered again once each accepted enterCall has had its leaveCall. A refused enterCall
    // takes no leaveCall: after one accepted and one refused attempt, both counters should read 1.
    int left = 0;
    // Only the test changes this flag. close() logs itself and leaves the flag alone, so enterCall
    // keeps accepting after a close until the test sets it.
    bool closing = false;

    // Answers for the two identities this object has and leaves no entry in calls, nor does it
    // consult result or thrower. out must point to writable storage because both paths store
    // through it.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // Both ids get the same ICam pointer, so a caller that compares the two results sees one
        // object.
        if (iid == IID_IUnknown || iid == IID_ICam) {
            *out = static_cast<ICam*>(this);
            return S_OK;
        }
        *out = nullptr;
        // The null stored just before goes with the failure code, so a caller that looks only at
        // the pointer also sees that it got nothing.
        return E_NOINTERFACE;
    }
    // The constant 1 means there is no real count: AddRef and Release are not logged, and Release
    // never destroys the object. The test owns the lifetime, so the object may live on the stack
    // but must outlast whoever holds a pointer to it.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    HRESULT put_Size(int32_t width, int32_t height) override
    {
        return record("put_Size", width, height);
    }
    // Logs the addresses of width and height and leaves both variables as they were, even when
    // result is S_OK. A test therefore checks that its own pointers arrived, not that a size came
    // back. The other operations with output pointers behave the same way.
    HRESULT get_Size(int32_t* width, int32_t* height) override
    {
        return record("get_Size", width, height);
    }
    HRESULT put_eSize(uint32_t index) override
    {
        return record("put_eSize", index);
    }
    HRESULT get_eSize(uint32_t* index) override
    {
        return record("get_eSize", index);
    }
    HRESULT LevelRangeAuto() override
    {
        return record("LevelRangeAuto");
    }
    // Logs the function pointer and the context as two addresses, in that order. fn is never
    // called, so a test that wants the callback to run has to call it itself.
    HRESULT GetHistogram(HistogramCallback fn, void* ctx) override
    {
        return record("GetHistogram", fn, ctx);
    }
    HRESULT put_ExpoCallback(ExpoCallback fn, void* ctx) override
    {
        return record("put_ExpoCallback", fn, ctx);
    }
    HRESULT get_AutoExpoEnable(int32_t* enable) override
    {
        return record("get_AutoExpoEnable", enable);
    }
    HRESULT put_AutoExpoEnable(int32_t enable) override
    {
        return record("put_AutoExpoEnable", enable);
    }
    HRESULT get_AutoExpoTarget(uint16_t* target) override
    {
        return record("get_AutoExpoTarget", target);
    }
    HRESULT put_AutoExpoTarget(uint16_t target) override
    {
        return record("put_AutoExpoTarget", target);
    }
    HRESULT AwbInit(WbGainCallback fn, void* ctx) override
    {
        return record("AwbInit", fn, ctx);
    }
    // The rectangle is logged by address and its fields are not read. A null rect is therefore
    // accepted and appears as 0 on the usual platforms.
    HRESULT put_AuxRect(const CamRect* rect) override
    {
        return record("put_AuxRect", rect);
    }
    HRESULT get_AuxRect(CamRect* rect) override
    {
        return record("get_AuxRect", rect);
    }
    HRESULT put_ShowAuxRect(int32_t show) override
    {
        return record("put_ShowAuxRect", show);
    }
    HRESULT get_ShowAuxRect(int32_t* show) override
    {
        return record("get_ShowAuxRect", show);
    }
    HRESULT put_VignetEnable(int32_t enable) override
    {
        return record("put_VignetEnable", enable);
    }
    HRESULT get_VignetEnable(int32_t* enable) override
    {
        return record("get_VignetEnable", enable);
    }
    // The amount is cut to an integer in the log, towards zero: 0.75 is stored as 0 and -1.5 as
    // -1. Tests should pass whole numbers such as 3.0 if they want to recognise the value.
    HRESULT put_VignetAmount(double amount) override
    {
        return record("put_VignetAmount", amount);
    }
    // Here the parameter is a pointer, so the log holds its address and the truncation that
    // put_VignetAmount meets does not apply.
    HRESULT get_VignetAmount(double* amount) override
    {
        return record("get_VignetAmount", amount);
    }
    HRESULT put_VignetMidPoint(double midPoint) override
    {
        return record("put_VignetMidPoint", midPoint);
    }
    HRESULT get_VignetMidPoint(double* midPoint) override
    {
        return record("get_VignetMidPoint", midPoint);
    }
    // An array parameter is really a pointer in C++, so this logs one address rather than three
    // gains. To check the gains, a test reads them through its own array.
    HRESULT put_WhiteBalanceGain(const int32_t gain[3]) override
    {
        return record("put_WhiteBalanceGain", gain);
    }
    HRESULT get_WhiteBalanceGain(int32_t gain[3]) override
    {
        return record("get_WhiteBalanceGain", gain);
    }
    HRESULT put_Hue(int32_t hue) override
    {
        return record("put_Hue", hue);
    }
    HRESULT get_Hue(int32_t* hue) override
    {
        return record("get_Hue", hue);
    }
    HRESULT put_Saturation(int32_t saturation) override
    {
        return record("put_Saturation", saturation);
    }
    HRESULT get_Saturation(int32_t* saturation) override
    {
        return record("get_Saturation", saturation);
    }
    HRESULT put_Brightness(int32_t brightness) override
    {
        return record("put_Brightness", brightness);
    }
    HRESULT get_Brightness(int32_t* brightness) override
    {
        return record("get_Brightness", brightness);
    }
    HRESULT get_ExpoTime(uint32_t* us) override
    {
        return record("get_ExpoTime", us);
    }
    HRESULT put_ExpoTime(uint32_t us) override
    {
        return record("put_ExpoTime", us);
    }
    HRESULT get_ExpoAGain(uint16_t* gain) override
    {
        return record("get_ExpoAGain", gain);
    }
    HRESULT put_ExpoAGain(uint16_t gain) override
    {
        return record("put_ExpoAGain", gain);
    }
    // Gives two entries, the address of low and then that of high, so swapped arrays show up as
    // swapped values.
    HRESULT put_LevelRange(const uint16_t low[4], const uint16_t high[4]) override
    {
        return record("put_LevelRange", low, high);
    }
    HRESULT get_LevelRange(uint16_t low[4], uint16_t high[4]) override
    {
        return record("get_LevelRange", low, high);
    }
    HRESULT get_Contrast(int32_t* contrast) override
    {
        return record("get_Contrast", contrast);
    }
    HRESULT put_Contrast(int32_t contrast) override
    {
        return record("put_Contrast", contrast);
    }
    HRESULT get_Gamma(int32_t* gamma) override
    {
        return record("get_Gamma", gamma);
    }
    HRESULT put_Gamma(int32_t gamma) override
    {
        return record("put_Gamma", gamma);
    }
    HRESULT get_Chrome(int32_t* chrome) override
    {
        return record("get_Chrome", chrome);
    }
    HRESULT put_Chrome(int32_t chrome) override
    {
        return record("put_Chrome", chrome);
    }
    HRESULT get_VFlip(int32_t* flip) override
    {
        return record("get_VFlip", flip);
    }
    HRESULT put_VFlip(int32_t flip) override
    {
        return record("put_VFlip", flip);
    }
    HRESULT get_HFlip(int32_t* flip) override
    {
        return record("get_HFlip", flip);
    }
    HRESULT put_HFlip(int32_t flip) override
    {
        return record("put_HFlip", flip);
    }
    // The log shows the value after conversion to the parameter type. A caller that passes 65536
    // arrives here with 0, and 0 is what gets recorded.
    HRESULT put_Speed(uint16_t speed) override
    {
        return record("put_Speed", speed);
    }
    HRESULT get_Speed(uint16_t* speed) override
    {
        return record("get_Speed", speed);
    }
    // With no output parameter, the return value is the only channel back. A test can set result
    // to a number such as 5 and check that the same 5 comes out at the far end.
    HRESULT get_MaxSpeed() override
    {
        return record("get_MaxSpeed");
    }
    HRESULT put_HZ(int32_t hz) override
    {
        return record("put_HZ", hz);
    }
    HRESULT get_HZ(int32_t* hz) override
    {
        return record("get_HZ", hz);
    }
    HRESULT put_Mode(int32_t skip) override
    {
        return record("put_Mode", skip);
    }
    HRESULT get_Mode(int32_t* skip) override
    {
        return record("get_Mode", skip);
    }
    HRESULT put_ChromeCallback(ChromeCallback fn, void* ctx) override
    {
        return record("put_ChromeCallback", fn, ctx);
    }
    HRESULT get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def) override
    {
        return record("get_ExpTimeRange", min, max, def);
    }
    HRESULT get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def) override
    {
        return record("get_ExpoAGainRange", min, max, def);
    }
    HRESULT get_ResolutionNumber() override
    {
        return record("get_ResolutionNumber");
    }
    HRESULT get_Resolution(uint32_t index, int32_t* width, int32_t* height) override
    {
        return record("get_Resolution", index, width, height);
    }
    HRESULT put_TempTint(int32_t temp, int32_t tint) override
    {
        return record("put_TempTint", temp, tint);
    }
    HRESULT get_TempTint(int32_t* temp, int32_t* tint) override
    {
        return record("get_TempTint", temp, tint);
    }
    // Logged under its own name, so a test can tell the integer form from put_VignetAmount even
    // when both leave the same number in args.
    HRESULT put_VignetAmountInt(int32_t amount) override
    {
        return record("put_VignetAmountInt", amount);
    }
    HRESULT get_VignetAmountInt(int32_t* amount) override
    {
        return record("get_VignetAmountInt", amount);
    }
    HRESULT put_VignetMidPointInt(int32_t midPoint) override
    {
        return record("put_VignetMidPointInt", midPoint);
    }
    HRESULT get_VignetMidPointInt(int32_t* midPoint) override
    {
        return record("get_VignetMidPointInt", midPoint);
    }
    HRESULT AwbOnce(TempTintCallback fn, void* ctx) override
    {
        return record("AwbOnce", fn, ctx);
    }
    HRESULT put_AWBAuxRect(const CamRect* rect) override
    {
        return record("put_AWBAuxRect", rect);
    }
    HRESULT get_AWBAuxRect(CamRect* rect) override
    {
        return record("get_AWBAuxRect", rect);
    }
    HRESULT put_AEAuxRect(const CamRect* rect) override
    {
        return record("put_AEAuxRect", rect);
    }
    HRESULT get_AEAuxRect(CamRect* rect) override
    {
        return record("get_AEAuxRect", rect);
    }
    HRESULT get_MonoMode() override
    {
        return record("get_MonoMode");
    }
    HRESULT put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) override
    {
        return record("put_MaxAutoExpoTimeAGain", maxTime, maxGain);
    }
    HRESULT get_RealExpoTime(uint32_t* us) override
    {
        return record("get_RealExpoTime", us);
    }
    HRESULT get_MaxBitDepth() override
    {
        return record("get_MaxBitDepth");
    }
    HRESULT get_BitDepth(int32_t* depth) override
    {
        return record("get_BitDepth", depth);
    }
    HRESULT put_BitDepth(int32_t depth) override
    {
        return record("put_BitDepth", depth);
    }
    HRESULT get_Temperature(int16_t* temperature) override
    {
        return record("get_Temperature", temperature);
    }
    // The signed type keeps its sign when widened, so -100 is logged as -100 and not as 65436.
    HRESULT put_Temperature(int16_t temperature) override
    {
        return record("put_Temperature", temperature);
    }
    HRESULT put_Roi(uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height) override
    {
        return record("put_Roi", xOffset, yOffset, width, height);
    }
    HRESULT get_Roi(uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height) override
    {
        return record("get_Roi", xOffset, yOffset, width, height);
    }
    HRESULT get_Fan(uint8_t* fan) override
    {
        return record("get_Fan", fan);
    }
    HRESULT put_Fan(uint16_t fan) override
    {
        return record("put_Fan", fan);
    }
    HRESULT get_TEC(int32_t* on) override
    {
        return record("get_TEC", on);
    }
    HRESULT put_TEC(int32_t on) override
    {
        return record("put_TEC", on);
    }
    HRESULT get_ResolutionRatio(uint32_t index, int32_t* numerator, int32_t* denominator) override
    {
        return record("get_ResolutionRatio", index, numerator, denominator);
    }
    HRESULT get_TECTarget(int16_t* target) override
    {
        return record("get_TECTarget", target);
    }
    HRESULT put_TECTarget(int16_t target) override
    {
        return record("put_TECTarget", target);
    }
    HRESULT get_Field() override
    {
        return record("get_Field");
    }
    HRESULT get_PixelSize(uint32_t index, float* x, float* y) override
    {
        return record("get_PixelSize", index, x, y);
    }
    HRESULT get_FanMaxSpeed() override
    {
        return record("get_FanMaxSpeed");
    }
    HRESULT get_FrameRate(uint32_t* frames, uint32_t* timeMs, uint32_t* total) override
    {
        return record("get_FrameRate", frames, timeMs, total);
    }
    HRESULT put_Option(uint32_t option, int32_t value) override
    {
        return record("put_Option", option, value);
    }
    HRESULT get_Option(uint32_t option, int32_t* value) override
    {
        return record("get_Option", option, value);
    }
    // The two tables are told apart by position alone: table8 is args[0] and table16 is args[1]. A
    // caller that supplies one table and null for the other leaves a 0 in the unused place on the
    // usual platforms.
    HRESULT put_Linear(const uint8_t* table8, const uint16_t* table16) override
    {
        return record("put_Linear", table8, table16);
    }
    HRESULT put_Curve(const uint8_t* table8, const uint16_t* table16) override
    {
        return record("put_Curve", table8, table16);
    }
    HRESULT put_ColorMatrix(const double matrix[9]) override
    {
        return record("put_ColorMatrix", matrix);
    }
    HRESULT put_InitWBGain(const uint16_t gain[3]) override
    {
        return record("put_InitWBGain", gain);
    }
    HRESULT put_BlackBalance(const uint16_t level[3]) override
    {
        return record("put_BlackBalance", level);
    }
    HRESULT get_BlackBalance(uint16_t level[3]) override
    {
        return record("get_BlackBalance", level);
    }
    HRESULT AbbOnce(BlackLevelCallback fn, void* ctx) override
    {
        return record("AbbOnce", fn, ctx);
    }
    HRESULT put_ABBAuxRect(const CamRect* rect) override
    {
        return record("put_ABBAuxRect", rect);
    }
    HRESULT get_ABBAuxRect(CamRect* rect) override
    {
        return record("get_ABBAuxRect", rect);
    }
    HRESULT get_PixelFormat(uint32_t* format) override
    {
        return record("get_PixelFormat", format);
    }
    HRESULT put_PixelFormat(uint32_t format) override
    {
        return record("put_PixelFormat", format);
    }
    HRESULT FfcOnce() override
    {
        return record("FfcOnce");
    }
    HRESULT get_FfcStatus(int32_t* status) override
    {
        return record("get_FfcStatus", status);
    }
    HRESULT put_FfcStatus(int32_t status) override
    {
        return record("put_FfcStatus", status);
    }
    // Numbers and addresses share one list. IoControl(1, 2, -3, &v) is logged as {1, 2, -3,
    // address of v}, and v keeps its old value.
    HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override
    {
        return record("IoControl", line, type, value, out);
    }
    HRESULT DfcOnce() override
    {
        return record("DfcOnce");
    }
    HRESULT get_DfcStatus(int32_t* status) override
    {
        return record("get_DfcStatus", status);
    }
    HRESULT put_DfcStatus(int32_t status) override
    {
        return record("put_DfcStatus", status);
    }
    HRESULT put_RealTime(int32_t value) override
    {
        return record("put_RealTime", value);
    }
    HRESULT get_RealTime(int32_t* value) override
    {
        return record("get_RealTime", value);
    }
    HRESULT Flush() override
    {
        return record("Flush");
    }
    HRESULT put_Negative(int32_t negative) override
    {
        return record("put_Negative", negative);
    }
    HRESULT get_Negative(int32_t* negative) override
    {
        return record("get_Negative", negative);
    }
    HRESULT put_LEDState(uint16_t index, uint16_t state, uint16_t period) override
    {
        return record("put_LEDState", index, state, period);
    }
    // address is signed here, so a bit pattern of all ones is logged as -1. The buffer is not
    // filled, whatever length says.
    HRESULT read_EEPROM(int32_t address, uint8_t* buffer, uint32_t length) override
    {
        return record("read_EEPROM", address, buffer, length);
    }
    HRESULT write_EEPROM(int32_t address, const uint8_t* data, uint32_t length) override
    {
        return record("write_EEPROM", address, data, length);
    }
    HRESULT read_UART(uint8_t* buffer, uint32_t length) override
    {
        return record("read_UART", buffer, length);
    }
    HRESULT write_UART(const uint8_t* data, uint32_t length) override
    {
        return record("write_UART", data, length);
    }
    // The path is logged as an address, not as text, and no file is touched. A test compares it
    // with the very pointer it passed in; an equal string in another buffer would not match.
    HRESULT DfcExport(const char* path) override
    {
        return record("DfcExport", path);
    }
    HRESULT DfcImport(const char* path) override
    {
        return record("DfcImport", path);
    }
    HRESULT FfcExport(const char* path) override
    {
        return record("FfcExport", path);
    }
    HRESULT FfcImport(const char* path) override
    {
        return record("FfcImport", path);
    }
    HRESULT read_Pipe(uint32_t pipe, void* buffer, uint32_t length) override
    {
        return record("read_Pipe", pipe, buffer, length);
    }
    HRESULT write_Pipe(uint32_t pipe, const void* data, uint32_t length) override
    {
        return record("write_Pipe", pipe, data, length);
    }
    HRESULT feed_Pipe(uint32_t pipe) override
    {
        return record("feed_Pipe", pipe);
    }
    HRESULT get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) override
    {
        return record("get_MaxAutoExpoTimeAGain", maxTime, maxGain);
    }
    HRESULT put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) override
    {
        return record("put_MinAutoExpoTimeAGain", minTime, minGain);
    }
    HRESULT get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) override
    {
        return record("get_MinAutoExpoTimeAGain", minTime, minGain);
    }
    HRESULT get_FocusMotor(void* info) override
    {
        return record("get_FocusMotor", info);
    }
    HRESULT get_FinalSize(int32_t* width, int32_t* height) override
    {
        return record("get_FinalSize", width, height);
    }
    HRESULT put_LevelRangeV2(uint16_t mode, const CamRect* rect, const uint16_t low[4], const uint16_t high[4]) override
    {
        return record("put_LevelRangeV2", mode, rect, low, high);
    }
    HRESULT get_LevelRangeV2(uint16_t* mode, CamRect* rect, uint16_t low[4], uint16_t high[4]) override
    {
        return record("get_LevelRangeV2", mode, rect, low, high);
    }
    HRESULT get_RawFormat(uint32_t* fourCC, uint32_t* bitsPerPixel) override
    {
        return record("get_RawFormat", fourCC, bitsPerPixel);
    }
    HRESULT trigger(uint16_t count) override
    {
        return record("trigger", count);
    }
    HRESULT get_ModelFlags(uint64_t* flags) override
    {
        return record("get_ModelFlags", flags);
    }
    // Whatever num is, args has five entries: four array addresses and then num itself. The arrays
    // are not walked, so num does not have to match their length here.
    HRESULT put_RoiN(const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num) override
    {
        return record("put_RoiN", xOffset, yOffset, width, height, num);
    }
    // The maximum comes before the minimum in both pairs. A range of 10 to 500 with gains 100 to
    // 300 is logged as {500, 10, 300, 100}.
    HRESULT put_AutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain) override
    {
        return record("put_AutoExpoRange", maxTime, minTime, maxGain, minGain);
    }
    HRESULT get_AutoExpoRange(uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain) override
    {
        return record("get_AutoExpoRange", maxTime, minTime, maxGain, minGain);
    }
    HRESULT get_EEPROMSize() override
    {
        return record("get_EEPROMSize");
    }
    HRESULT put_SelfTrigger(const SelfTriggerParams* params) override
    {
        return record("put_SelfTrigger", params);
    }
    HRESULT get_SelfTrigger(SelfTriggerParams* params) override
    {
        return record("get_SelfTrigger", params);
    }
    // The one-byte index is logged as a number, not as a character, and negative values survive:
    // -1 is stored as -1.
    HRESULT get_PixelFormatSupport(int8_t index, int32_t* format) override
    {
        return record("get_PixelFormatSupport", index, format);
    }
    HRESULT put_XY(int32_t x, int32_t y) override
    {
        return record("put_XY", x, y);
    }
    HRESULT FpncOnce() override
    {
        return record("FpncOnce");
    }
    HRESULT get_FpncStatus(int32_t* status) override
    {
        return record("get_FpncStatus", status);
    }
    HRESULT put_FpncStatus(int32_t status) override
    {
        return record("put_FpncStatus", status);
    }
    HRESULT FpncExport(const char* path) override
    {
        return record("FpncExport", path);
    }
    HRESULT FpncImport(const char* path) override
    {
        return record("FpncImport", path);
    }
    HRESULT get_BinningNumber() override
    {
        return record("get_BinningNumber");
    }
    // text is a pointer to a pointer, and the string pointer behind it is not set. A caller must
    // not read the string after this answers S_OK unless it initialised the pointer itself.
    HRESULT get_BinningValue(uint32_t index, const char** text) override
    {
        return record("get_BinningValue", index, text);
    }
    HRESULT get_BinningMethod(uint32_t index, const char** text) override
    {
        return record("get_BinningMethod", index, text);
    }
    HRESULT get_Binning(const char** value, const char** method) override
    {
        return record("get_Binning", value, method);
    }
    HRESULT put_Binning(const char* value, const char* method) override
    {
        return record("put_Binning", value, method);
    }
    // The one operation whose argument is a structure. record copies it to started, and its entry
    // in calls has a single 0 as a placeholder, so a test looks in started for the contents.
    HRESULT start(const StartArgs& args) override
    {
        return record("start", args);
    }
    HRESULT stop(uint8_t closeFlag) override
    {
        return record("stop", closeFlag);
    }
    // With no return value, result has no effect here, but the call is still logged and thrower
    // still runs, so close can throw.
    void close() override
    {
        record("close");
    }
    // context is the one 64-bit unsigned number passed by value. With its top bit set it appears
    // negative in the log: all ones reads back as -1, so a test casts its expected value to
    // int64_t before comparing.
    HRESULT snap(uint32_t resolution, uint32_t count, uint8_t raw, uint64_t context) override
    {
        return record("snap", resolution, count, raw, context);
    }
    HRESULT pause(uint8_t pause) override
    {
        return record("pause", pause);
    }
    HRESULT put_RoiMode(int32_t mode, int32_t a, int32_t b) override
    {
        return record("put_RoiMode", mode, a, b);
    }
    HRESULT get_RoiMode(int32_t* mode, int32_t* a, int32_t* b) override
    {
        return record("get_RoiMode", mode, a, b);
    }
    // Drops the value that record returns, as close does. The callback is only logged, so no
    // frames are delivered.
    void put_FrameCallback(RawFrameCallback fn, void* ctx) override
    {
        record("put_FrameCallback", fn, ctx);
    }
    HRESULT GetHistogramV2(HistogramCallbackV2 fn, void* ctx) override
    {
        return record("GetHistogramV2", fn, ctx);
    }
    HRESULT put_Demosaic(DemosaicCallback fn, void* ctx) override
    {
        return record("put_Demosaic", fn, ctx);
    }
    // index comes before value, which is easy to swap. VendorRequest(0, 1, 2, 3, 4, p, 8, &n) puts
    // 3 for index at args[3] and 4 for value at args[4]; the variable behind transferred is not
    // updated.
    HRESULT VendorRequest(uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data, uint32_t length, uint32_t* transferred) override
    {
        return record("VendorRequest", scramble, request, direction, index, value, data, length, transferred);
    }
    HRESULT get_FrameRateV2(uint32_t* frames, uint32_t* timeMs, uint32_t* total, uint32_t* frames2, uint32_t* total2) override
    {
        return record("get_FrameRateV2", frames, timeMs, total, frames2, total2);
    }
    HRESULT export_Cfg(const char* path) override
    {
        return record("export_Cfg", path);
    }
    const ModelV2* query_Model() override
    {
        // Called for the log entry and for thrower; the HRESULT is dropped because the answer is a
        // pointer. A failing result therefore does not make this return null, only the model field
        // decides that.
        record("query_Model");
        return model;
    }
    HRESULT rwc_Flash(uint32_t action, uint32_t address, uint32_t length, void* buffer) override
    {
        return record("rwc_Flash", action, address, length, buffer);
    }
    HRESULT reset_Defect() override
    {
        return record("reset_Defect");
    }
    HRESULT ZRF(int32_t action, int32_t value, void* data) override
    {
        return record("ZRF", action, value, data);
    }
    HRESULT query_List(int8_t index, void* out) override
    {
        return record("query_List", index, out);
    }
    // Takes an unsigned address, unlike read_EEPROM, so all ones is logged as 4294967295 instead
    // of -1. The different op string shows which of the two was reached.
    HRESULT RdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length) override
    {
        return record("RdEEPROM", address, buffer, length);
    }
    HRESULT WrEEPROM(uint32_t address, const uint8_t* data, uint32_t length) override
    {
        return record("WrEEPROM", address, data, length);
    }
    HRESULT get_LensInfo(void* info) override
    {
        return record("get_LensInfo", info);
    }
    HRESULT get_AFState(void* state) override
    {
        return record("get_AFState", state);
    }
    HRESULT put_AFMode(uint32_t mode, uint8_t flag, uint16_t nearPos, uint16_t farPos) override
    {
        return record("put_AFMode", mode, flag, nearPos, farPos);
    }
    HRESULT put_AFRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override
    {
        return record("put_AFRoi", x, y, width, height);
    }
    HRESULT put_AFAperture(int32_t aperture) override
    {
        return record("put_AFAperture", aperture);
    }
    HRESULT put_AFFMPos(int32_t position) override
    {
        return record("put_AFFMPos", position);
    }
    // Six entries with waitMs last, at args[5]. Neither the buffer nor info is filled, and waitMs
    // is only logged: the call returns without waiting.
    HRESULT pull_image(void* buffer, int32_t still, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) override
    {
        return record("pull_image", buffer, still, bits, rowPitch, info, waitMs);
    }
    // Without the still parameter the positions move down by one compared with pull_image: bits is
    // args[1] here and args[2] there.
    HRESULT pull_stillimage(void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info, uint32_t waitMs) override
    {
        return record("pull_stillimage", buffer, bits, rowPitch, info, waitMs);
    }
    // The timeout comes first here, at args[0], whereas the two pull operations take their wait
    // last.
    HRESULT trigger_sync(uint32_t timeoutMs, void* buffer, int32_t bits, int32_t rowPitch, FrameInfo* info) override
    {
        return record("trigger_sync", timeoutMs, buffer, bits, rowPitch, info);
    }
    HRESULT SetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override
    {
        return record("SetHwEvent", id, on, argument);
    }
    HRESULT get_AFRoi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) override
    {
        return record("get_AFRoi", x, y, width, height);
    }
    HRESULT query_Caps(const char* key, int32_t argument) override
    {
        return record("query_Caps", key, argument);
    }
    HRESULT query_Name(const char* key, void* out, int32_t argument) override
    {
        return record("query_Name", key, out, argument);
    }
    // key and text are both logged as addresses, so their characters are not kept. If the caller's
    // buffers are gone by the time the test checks, the numbers can still be compared but must not
    // be followed.
    HRESULT set_Name(const char* key, const char* text, int32_t value) override
    {
        return record("set_Name", key, text, value);
    }
    HRESULT put_Process(ProcessCallback fn, void* ctx) override
    {
        return record("put_Process", fn, ctx);
    }
    HRESULT PullImagePtr(void* buffer, int32_t bits, FrameInfo* info) override
    {
        return record("PullImagePtr", buffer, bits, info);
    }
    HRESULT PutImagePtr(void* buffer) override
    {
        return record("PutImagePtr", buffer);
    }
    HRESULT get_CfgInt(const char* key, int32_t* value) override
    {
        return record("get_CfgInt", key, value);
    }
    HRESULT put_CfgInt(const char* key, int32_t value) override
    {
        return record("put_CfgInt", key, value);
    }
    // Admission check that pairs with leaveCall. It does not go through record, so thrower cannot
    // fire here and calls holds only the operations themselves.
    bool enterCall() override
    {
        // Refusal comes before the count, so a turned-away call leaves entered unchanged and needs
        // no leaveCall.
        if (closing)
            return false;
        ++entered;
        return true;
    }
    // Counts without checking closing, since a call admitted earlier still has to leave after
    // closing is set. With thrower set, left equal to entered shows that the bracket was also
    // closed on the exception path.
    void leaveCall() override { ++left; }

private:
    // Turns one argument into a log entry, choosing the conversion by type at compile time.
    // Integers widen with their sign, and floating-point values lose their fraction and must fit
    // int64_t. The branches have to be if constexpr, because a plain if would also compile the
    // integer cast for StartArgs.
    template <typename T>
    static int64_t number(T v)
    {
        // Function pointers count as pointers too, so callbacks take this branch. Going through
        // the unsigned uintptr_t keeps a 32-bit address with its top bit set positive: 0x80000000
        // becomes 2147483648.
        if constexpr (std::is_pointer_v<T>)
            return int64_t(reinterpret_cast<uintptr_t>(v));
        else if constexpr (std::is_same_v<T, StartArgs>)
            return 0;
        else
            return int64_t(v);
    }
    // Common path of the logged operations, in a fixed order: save a StartArgs, append the entry,
    // run thrower, answer. Since logging precedes the throw, a test can still find the call in
    // calls after catching the exception. A new operation needs only to pass its name and its
    // parameters in declaration order.
    template <typename... A>
    HRESULT record(const char* op, const A&... args)
    {
        // True at compile time if at least one argument is a StartArgs. For an operation without
        // arguments the fold over || is false, so this step vanishes.
        if constexpr ((std::is_same_v<A, StartArgs> || ...))
            ((assignStart(args)), ...);
        // The inner braces build args as a list of values, so a single argument 5 gives one
        // element 5, not five zeros. Elements in braces are evaluated left to right, which keeps
        // the parameter order.
        calls.push_back({op, {number(args)...}});
        // The check is needed because calling an empty std::function throws
        // std::bad_function_call. A thrower that returns normally is allowed, and the operation
        // then goes on to answer with result.
        if (thrower)
            thrower();
        return result;
    }
    // Called for each argument when one of them is a StartArgs, and does nothing for the other
    // types, so record need not know the position of the structure.
    template <typename T>
    void assignStart(const T& v)
    {
        // if constexpr drops the assignment for other types, which otherwise would have to be
        // assignable to started for the template to compile.
        if constexpr (std::is_same_v<T, StartArgs>)
            started = v;
    }
};

}  // namespace pharnox::test
