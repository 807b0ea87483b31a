// Colour and tone exports: white and black balance, colour adjustments,
// flips, level range, histograms, tone tables, auxiliary rectangles,
// vignetting and the processing callbacks.
#include "api/export_wrapper.h"

using namespace pharnox;

// The format starts with "%p" for the handle and then needs one specifier for each further
// argument, in order. ApiLogArgs is variadic, so a missing or mistyped specifier is not caught by
// the types; change the format together with the parameter list.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnce(HPharnox h, PharnoxTempTintCallback fn, void* ctx) { return camCall("Api_AwbOnce", "%p, %p, %p", h, &ICam::AwbOnce, fn, ctx); }
// Runs the same operation under the same tag as Pharnox_AwbOnce, so a trace does not show which of
// the two was called.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbOnePush(HPharnox h, PharnoxTempTintCallback fn, void* ctx) { return camCall("Api_AwbOnce", "%p, %p, %p", h, &ICam::AwbOnce, fn, ctx); }
// A separate operation from AwbOnce, with a callback of a different type: it takes a white balance
// gain callback instead of a temperature and tint one.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AwbInit(HPharnox h, PharnoxWbGainCallback fn, void* ctx) { return camCall("Api_AwbInit", "%p, %p, %p", h, &ICam::AwbInit, fn, ctx); }
// Both numbers go to the camera as given. Limits are not applied at this layer, so a refusal can
// only come back as the operation's own result.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTint(HPharnox h, int32_t temp, int32_t tint) { return camCall("Api_put_TempTint", "%p, %d, %d", h, &ICam::put_TempTint, temp, tint); }
// Getters use camGet, which passes a null format, so polling them adds nothing to the log. The out
// pointers are forwarded unchanged, null ones included.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_TempTint(HPharnox h, int32_t* temp, int32_t* tint) { return camGet("Api_get_TempTint", h, &ICam::get_TempTint, temp, tint); }
// Calls AwbOnce as well; only the trace tag sets it apart from Pharnox_AwbOnce.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_TempTintInit(HPharnox h, PharnoxTempTintCallback fn, void* ctx) { return camCall("Api_put_TempTintInit", "%p, %p, %p", h, &ICam::AwbOnce, fn, ctx); }
// The [3] in the parameter is just a pointer to the compiler, so the caller has to supply three
// elements. The trace prints the array's address, not the gains.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_WhiteBalanceGain(HPharnox h, const int32_t gain[3]) { return camCall("Api_put_WhiteBalanceGain", "%p, %p", h, &ICam::put_WhiteBalanceGain, gain); }
// The caller provides room for three values; the size is not passed along and cannot be checked.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_WhiteBalanceGain(HPharnox h, int32_t gain[3]) { return camGet("Api_get_WhiteBalanceGain", h, &ICam::get_WhiteBalanceGain, gain); }
// The callback and its context travel together to the camera, and the immediate result is that of
// the AbbOnce call itself.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnce(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx) { return camCall("Api_AbbOnce", "%p, %p, %p", h, &ICam::AbbOnce, fn, ctx); }
// Same operation and same tag as Pharnox_AbbOnce.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_AbbOnePush(HPharnox h, PharnoxBlackLevelCallback fn, void* ctx) { return camCall("Api_AbbOnce", "%p, %p, %p", h, &ICam::AbbOnce, fn, ctx); }
// Three unsigned 16-bit levels, unlike the signed 32-bit gains of put_WhiteBalanceGain, so the two
// arrays are not interchangeable.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_BlackBalance(HPharnox h, const uint16_t level[3]) { return camCall("Api_put_BlackBalance", "%p, %p", h, &ICam::put_BlackBalance, level); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BlackBalance(HPharnox h, uint16_t level[3]) { return camGet("Api_get_BlackBalance", h, &ICam::get_BlackBalance, level); }
// From here to get_VignetMidPointInt the exports come in pairs of one shape: a traced setter
// taking an int32_t by value and an untraced getter writing through an int32_t pointer. A new pair
// can copy this form as long as tag, format and member pointer are all changed together.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Hue(HPharnox h, int32_t value) { return camCall("Api_put_Hue", "%p, %d", h, &ICam::put_Hue, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Hue(HPharnox h, int32_t* value) { return camGet("Api_get_Hue", h, &ICam::get_Hue, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Saturation(HPharnox h, int32_t value) { return camCall("Api_put_Saturation", "%p, %d", h, &ICam::put_Saturation, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Saturation(HPharnox h, int32_t* value) { return camGet("Api_get_Saturation", h, &ICam::get_Saturation, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Brightness(HPharnox h, int32_t value) { return camCall("Api_put_Brightness", "%p, %d", h, &ICam::put_Brightness, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Brightness(HPharnox h, int32_t* value) { return camGet("Api_get_Brightness", h, &ICam::get_Brightness, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Contrast(HPharnox h, int32_t value) { return camCall("Api_put_Contrast", "%p, %d", h, &ICam::put_Contrast, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Contrast(HPharnox h, int32_t* value) { return camGet("Api_get_Contrast", h, &ICam::get_Contrast, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Gamma(HPharnox h, int32_t value) { return camCall("Api_put_Gamma", "%p, %d", h, &ICam::put_Gamma, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Gamma(HPharnox h, int32_t* value) { return camGet("Api_get_Gamma", h, &ICam::get_Gamma, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Chrome(HPharnox h, int32_t value) { return camCall("Api_put_Chrome", "%p, %d", h, &ICam::put_Chrome, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Chrome(HPharnox h, int32_t* value) { return camGet("Api_get_Chrome", h, &ICam::get_Chrome, value); }
// The value is not reduced to 0 or 1 as Pharnox_Pause does, so a 2 reaches the camera as 2. The
// same holds for HFlip, Negative and VignetEnable.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VFlip(HPharnox h, int32_t value) { return camCall("Api_put_VFlip", "%p, %d", h, &ICam::put_VFlip, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VFlip(HPharnox h, int32_t* value) { return camGet("Api_get_VFlip", h, &ICam::get_VFlip, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HFlip(HPharnox h, int32_t value) { return camCall("Api_put_HFlip", "%p, %d", h, &ICam::put_HFlip, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HFlip(HPharnox h, int32_t* value) { return camGet("Api_get_HFlip", h, &ICam::get_HFlip, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Negative(HPharnox h, int32_t value) { return camCall("Api_put_Negative", "%p, %d", h, &ICam::put_Negative, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Negative(HPharnox h, int32_t* value) { return camGet("Api_get_Negative", h, &ICam::get_Negative, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetEnable(HPharnox h, int32_t value) { return camCall("Api_put_VignetEnable", "%p, %d", h, &ICam::put_VignetEnable, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetEnable(HPharnox h, int32_t* value) { return camGet("Api_get_VignetEnable", h, &ICam::get_VignetEnable, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetAmountInt(HPharnox h, int32_t value) { return camCall("Api_put_VignetAmountInt", "%p, %d", h, &ICam::put_VignetAmountInt, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetAmountInt(HPharnox h, int32_t* value) { return camGet("Api_get_VignetAmountInt", h, &ICam::get_VignetAmountInt, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_VignetMidPointInt(HPharnox h, int32_t value) { return camCall("Api_put_VignetMidPointInt", "%p, %d", h, &ICam::put_VignetMidPointInt, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_VignetMidPointInt(HPharnox h, int32_t* value) { return camGet("Api_get_VignetMidPointInt", h, &ICam::get_VignetMidPointInt, value); }
// The camera's own result is returned here, whereas put_Demosaic and put_Process replace it with
// S_OK.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ChromeCallback(HPharnox h, PharnoxChromeCallback fn, void* ctx) { return camCall("Api_put_ChromeCallback", "%p, %p, %p", h, &ICam::put_ChromeCallback, fn, ctx); }
// The result is 1 for a mono camera, 0 for colour.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MonoMode(HPharnox h) { return camGet("Api_get_MonoMode", h, &ICam::get_MonoMode); }
// Each array must hold four entries. Only the two addresses are logged.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRange(HPharnox h, const uint16_t low[4], const uint16_t high[4]) { return camCall("Api_put_LevelRange", "%p, %p, %p", h, &ICam::put_LevelRange, low, high); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRange(HPharnox h, uint16_t low[4], uint16_t high[4]) { return camGet("Api_get_LevelRange", h, &ICam::get_LevelRange, low, high); }
// innerArg turns the public rectangle into a CamRect pointer by a cast, without copying. That
// relies on both types having one layout; the static_assert in the wrapper header checks the size
// only, so a reordered field would go unnoticed.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LevelRangeV2(HPharnox h, uint16_t mode, const PharnoxRect* rect, const uint16_t low[4], const uint16_t high[4]) { return camCall("Api_put_LevelRangeV2", "%p, %hu, %p, %p, %p", h, &ICam::put_LevelRangeV2, mode, rect, low, high); }
// The non-const rect selects the non-const innerArg overload, so the camera writes straight into
// the caller's record.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_LevelRangeV2(HPharnox h, uint16_t* mode, PharnoxRect* rect, uint16_t low[4], uint16_t high[4]) { return camGet("Api_get_LevelRangeV2", h, &ICam::get_LevelRangeV2, mode, rect, low, high); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_LevelRangeAuto(HPharnox h) { return camCall("Api_LevelRangeAuto", "%p", h, &ICam::LevelRangeAuto); }
// Goes through camGet, so requesting a histogram leaves no trace line even though it registers a
// callback. V2 differs in the callback type and in the camera operation it calls.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogram(HPharnox h, PharnoxHistogramCallback fn, void* ctx) { return camGet("Api_GetHistogram", h, &ICam::GetHistogram, fn, ctx); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GetHistogramV2(HPharnox h, PharnoxHistogramCallbackV2 fn, void* ctx) { return camGet("Api_GetHistogramV2", h, &ICam::GetHistogramV2, fn, ctx); }
// No length accompanies either table, so the caller must know the sizes the camera reads. Both
// pointers are forwarded as they are, null included.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Linear(HPharnox h, const uint8_t* table8, const uint16_t* table16) { return camCall("Api_put_Linear", "%p, %p, %p", h, &ICam::put_Linear, table8, table16); }
// Same arguments as put_Linear but a separate camera operation, so the two tables are handed over
// independently.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Curve(HPharnox h, const uint8_t* table8, const uint16_t* table16) { return camCall("Api_put_Curve", "%p, %p, %p", h, &ICam::put_Curve, table8, table16); }
// Nine doubles are expected behind the pointer; the log shows the address alone.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ColorMatrix(HPharnox h, const double matrix[9]) { return camCall("Api_put_ColorMatrix", "%p, %p", h, &ICam::put_ColorMatrix, matrix); }
// Takes unsigned 16-bit gains, so an int32_t array meant for put_WhiteBalanceGain cannot be passed
// here.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_InitWBGain(HPharnox h, const uint16_t gain[3]) { return camCall("Api_put_InitWBGain", "%p, %p", h, &ICam::put_InitWBGain, gain); }
// The three auxiliary rectangles (AWB, AE and ABB) share this form and the CamRect cast, but each
// has its own pair of camera operations.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AWBAuxRect(HPharnox h, const PharnoxRect* rect) { return camCall("Api_put_AWBAuxRect", "%p, %p", h, &ICam::put_AWBAuxRect, rect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AWBAuxRect(HPharnox h, PharnoxRect* rect) { return camGet("Api_get_AWBAuxRect", h, &ICam::get_AWBAuxRect, rect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AEAuxRect(HPharnox h, const PharnoxRect* rect) { return camCall("Api_put_AEAuxRect", "%p, %p", h, &ICam::put_AEAuxRect, rect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AEAuxRect(HPharnox h, PharnoxRect* rect) { return camGet("Api_get_AEAuxRect", h, &ICam::get_AEAuxRect, rect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ABBAuxRect(HPharnox h, const PharnoxRect* rect) { return camCall("Api_put_ABBAuxRect", "%p, %p", h, &ICam::put_ABBAuxRect, rect); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ABBAuxRect(HPharnox h, PharnoxRect* rect) { return camGet("Api_get_ABBAuxRect", h, &ICam::get_ABBAuxRect, rect); }

// The callback is stored whatever the camera answers, so the export reports
// success for any open camera.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Demosaic(HPharnox h, PharnoxDemosaicCallback fn, void* ctx)
{
    const HRESULT hr = camCall("Api_put_Demosaic", "%p, %p, %p", h, &ICam::put_Demosaic, fn, ctx);
    // hr is used only for a null handle, where it is E_INVALIDARG. Any other failure, such as
    // E_UNEXPECTED from a closing camera, is answered with S_OK.
    return h == nullptr ? hr : S_OK;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Process(HPharnox h, PharnoxProcessCallback fn, void* ctx)
{
    const HRESULT hr = camCall("Api_put_Process", "%p, %p, %p", h, &ICam::put_Process, fn, ctx);
    // The same rule as in put_Demosaic: only a null handle is reported as an error.
    return h == nullptr ? hr : S_OK;
}

// Only mode 0 exists: setting a mode changes nothing, reading it gives 0.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ProcessMode(HPharnox h, uint32_t mode)
{
    // No camera operation stands behind this export, so it traces by itself. The handle is
    // compared with null but never dereferenced, and the mode appears only in the trace.
    apiTrace("Api_put_ProcessMode", "%p, %u", h, mode);
    return h == nullptr ? E_INVALIDARG : S_OK;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ProcessMode(HPharnox h, int* mode)
{
    if (h == nullptr)
        return E_INVALIDARG;
    // The out pointer is optional: without it the call still succeeds. As the camera is not
    // entered, this also answers S_OK while a close is under way.
    if (mode != nullptr)
        *mode = 0;
    return S_OK;
}
