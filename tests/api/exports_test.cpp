// The exported interface: handle checks, argument traces and the rows whose
// wrappers do more than forward, over a recording camera object.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fake_cam.h"
#include "pharnox.h"
#include "platform/debug_output.h"
#include "sdk/log.h"

namespace pharnox::test {
namespace {

// Every output pointer of the table points into this buffer; a call that
// must touch nothing leaves its pattern as it was. The last byte is 0 so
// that a trace of it as text ends inside.
alignas(16) unsigned char gOut[512];

// Refills the shared buffer. It has to run before a check with outUntouched, since an earlier call
// may have written there. The pattern is not zero, so an export that merely clears its output is
// noticed too.
void fillOut()
{
    std::memset(gOut, 0xA5, sizeof gOut);
    gOut[sizeof gOut - 1] = 0;
}

// Checks 511 pattern bytes and the closing 0. A single 32-bit zero stored through one of the
// pointers changes the first four bytes and makes this false.
bool outUntouched()
{
    return std::all_of(gOut, gOut + sizeof gOut - 1, [](unsigned char c) { return c == 0xA5; }) && gOut[sizeof gOut - 1] == 0;
}

// Whatever the type, the result is the start of the same buffer, so several outputs of one call
// overlap. That suits tests that look at the call and not at the values. A record type used here
// must fit into the 512 bytes. With a const type the buffer serves as input.
template <typename T>
T* out()
{
    return reinterpret_cast<T*>(gOut);
}

// Exists for its address, which gives the callback arguments a value that is not null.
void noCall() {}

// A callback argument; the recording camera never calls it.
template <typename F>
F callback()
{
    // A function pointer may be cast to another function pointer type and back, but calling it
    // through the wrong type is undefined behaviour. The result is therefore good for passing on
    // and for comparing with null, not for a call.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(&noCall));
}

// One export with its arguments already bound, so that a test can run the whole table and vary
// only the handle or the state of the camera object. The name labels failures and is also the key
// that makesNoCall looks up.
struct Row {
    const char* name;
    // The tag can differ from the export's name, because a second name for a function logs under
    // the first one: Pharnox_AwbOnePush is traced as Api_AwbOnce, and HandleST4PlusGuide as
    // Api_ST4PlusGuide.
    const char* tag;  // the trace tag, or null for an export that never traces
    // Exports that return a count fit this signature as well, because counts and error codes share
    // the one return value.
    std::function<HRESULT(HPharnox)> call;
};

// Every export that takes a camera handle, except the four whose null handle
// means something else (Pharnox_Close, Pharnox_query_Model,
// Pharnox_put_Option, Pharnox_get_Option) and the named-value pair
// DllReadPtr/DllWritePtr, whose null handle reaches the global settings.
const std::vector<Row>& rows()
{
    // The arguments have to pass the checks inside the wrappers, since the tests below expect a
    // row to reach the object unless makesNoCall lists it. The automatic exposure row passes 1,
    // for instance, because 3 is refused. An export with a tag also needs arguments that are
    // traced: Pharnox_ZRF logs with 1 here but stays silent with 2. A new row that makes no
    // recorded call must be added to makesNoCall too.
    static const std::vector<Row> table = {
    {"Pharnox_StartPullModeWithWndMsg", "Api_StartPullModeWithWndMsg", [](HPharnox h) { return Pharnox_StartPullModeWithWndMsg(h, out<void>(), uint32_t(1)); }},
    {"Pharnox_StartPullModeWithCallback", "Api_StartPullModeWithCallback", [](HPharnox h) { return Pharnox_StartPullModeWithCallback(h, callback<PharnoxEventCallback>(), out<void>()); }},
    {"DllStartPullModeWithCallback", "Api_StartPullModeWithCallback", [](HPharnox h) { return DllStartPullModeWithCallback(h, callback<PharnoxEventCallback>(), out<void>()); }},
    {"DllStartPullModeWithCallbackExt", "DllStartPullModeWithCallbackExt", [](HPharnox h) { return DllStartPullModeWithCallbackExt(h, callback<PharnoxEventCallbackEx>(), out<void>()); }},
    {"Pharnox_StartPushMode", "Api_StartPushMode", [](HPharnox h) { return Pharnox_StartPushMode(h, callback<PharnoxDataCallbackV1>(), out<void>()); }},
    {"Pharnox_StartPushModeV2", "Api_StartPushModeV2", [](HPharnox h) { return Pharnox_StartPushModeV2(h, callback<PharnoxDataCallbackV2>(), out<void>()); }},
    {"Pharnox_StartPushModeV3", "Api_StartPushModeV3", [](HPharnox h) { return Pharnox_StartPushModeV3(h, callback<PharnoxDataCallbackV2>(), out<void>(), callback<PharnoxEventCallback>(), out<void>()); }},
    {"Pharnox_StartPushModeV4", "Api_StartPushModeV4", [](HPharnox h) { return Pharnox_StartPushModeV4(h, callback<PharnoxDataCallbackV4>(), out<void>(), callback<PharnoxEventCallback>(), out<void>()); }},
    {"Pharnox_Stop", "Api_Stop", [](HPharnox h) { return Pharnox_Stop(h); }},
    {"Pharnox_Pause", "Api_Pause", [](HPharnox h) { return Pharnox_Pause(h, int32_t(1)); }},
    {"Pharnox_Flush", "Api_Flush", [](HPharnox h) { return Pharnox_Flush(h); }},
    {"Pharnox_Snap", "Api_Snap", [](HPharnox h) { return Pharnox_Snap(h, uint32_t(1)); }},
    {"Pharnox_SnapN", "Api_SnapN", [](HPharnox h) { return Pharnox_SnapN(h, uint32_t(1), uint32_t(1)); }},
    {"Pharnox_SnapR", "Api_SnapR", [](HPharnox h) { return Pharnox_SnapR(h, uint32_t(1), uint32_t(1)); }},
    {"Pharnox_Trigger", "Api_Trigger", [](HPharnox h) { return Pharnox_Trigger(h, uint16_t(1)); }},
    {"Pharnox_TriggerSync", "Api_TriggerSync", [](HPharnox h) { return Pharnox_TriggerSync(h, uint32_t(1), out<void>(), int32_t(1), int32_t(1), out<PharnoxFrameInfoV3>()); }},
    {"Pharnox_TriggerSyncV4", "Api_TriggerSyncV4", [](HPharnox h) { return Pharnox_TriggerSyncV4(h, uint32_t(1), out<void>(), int32_t(1), int32_t(1), out<PharnoxFrameInfoV4>()); }},
    {"Pharnox_PullImage", "Api_PullImage", [](HPharnox h) { return Pharnox_PullImage(h, out<void>(), int32_t(1), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_PullStillImage", "Api_PullStillImage", [](HPharnox h) { return Pharnox_PullStillImage(h, out<void>(), int32_t(1), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_PullImageWithRowPitch", "Api_PullImageWithRowPitch", [](HPharnox h) { return Pharnox_PullImageWithRowPitch(h, out<void>(), int32_t(1), int32_t(1), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_PullStillImageWithRowPitch", "Api_PullStillImageWithRowPitch", [](HPharnox h) { return Pharnox_PullStillImageWithRowPitch(h, out<void>(), int32_t(1), int32_t(1), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_PullImageV2", "Api_PullImageV2", [](HPharnox h) { return Pharnox_PullImageV2(h, out<void>(), int32_t(1), out<PharnoxFrameInfoV2>()); }},
    {"Pharnox_PullStillImageV2", "Api_PullStillImageV2", [](HPharnox h) { return Pharnox_PullStillImageV2(h, out<void>(), int32_t(1), out<PharnoxFrameInfoV2>()); }},
    {"Pharnox_PullImageWithRowPitchV2", "Api_PullImageWithRowPitchV2", [](HPharnox h) { return Pharnox_PullImageWithRowPitchV2(h, out<void>(), int32_t(1), int32_t(1), out<PharnoxFrameInfoV2>()); }},
    {"DllPullImageWithRowPitchV2", "Api_PullImageWithRowPitchV2", [](HPharnox h) { return DllPullImageWithRowPitchV2(h, out<void>(), int32_t(1), int32_t(1), out<PharnoxFrameInfoV2>()); }},
    {"Pharnox_PullStillImageWithRowPitchV2", "Api_PullStillImageWithRowPitchV2", [](HPharnox h) { return Pharnox_PullStillImageWithRowPitchV2(h, out<void>(), int32_t(1), int32_t(1), out<PharnoxFrameInfoV2>()); }},
    {"Pharnox_PullImageV3", "Api_PullImageV3", [](HPharnox h) { return Pharnox_PullImageV3(h, out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV3>()); }},
    {"DllPullImageV3", "Api_PullImageV3", [](HPharnox h) { return DllPullImageV3(h, out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV3>()); }},
    {"Pharnox_PullImageV4", "Api_PullImageV4", [](HPharnox h) { return Pharnox_PullImageV4(h, out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV4>()); }},
    {"DllPullImageV4", "Api_PullImageV4", [](HPharnox h) { return DllPullImageV4(h, out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV4>()); }},
    {"Pharnox_WaitImageV3", "Api_WaitImageV3", [](HPharnox h) { return Pharnox_WaitImageV3(h, uint32_t(1), out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV3>()); }},
    {"Pharnox_WaitImageV4", "Api_WaitImageV4", [](HPharnox h) { return Pharnox_WaitImageV4(h, uint32_t(1), out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfoV4>()); }},
    {"DllPullImageExt", "DllPullImageExt", [](HPharnox h) { return DllPullImageExt(h, out<void>(), int32_t(1), int32_t(1), int32_t(1), out<PharnoxFrameInfo>()); }},
    {"DllPullImagePtr", nullptr, [](HPharnox h) { return DllPullImagePtr(h, out<void>(), int32_t(1), out<PharnoxFrameInfo>()); }},
    {"DllPutImagePtr", nullptr, [](HPharnox h) { return DllPutImagePtr(h, out<void>()); }},
    {"Pharnox_put_Size", "Api_put_Size", [](HPharnox h) { return Pharnox_put_Size(h, int32_t(1), int32_t(1)); }},
    {"Pharnox_get_Size", nullptr, [](HPharnox h) { return Pharnox_get_Size(h, out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_get_FinalSize", nullptr, [](HPharnox h) { return Pharnox_get_FinalSize(h, out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_put_eSize", "Api_put_eSize", [](HPharnox h) { return Pharnox_put_eSize(h, uint32_t(1)); }},
    {"Pharnox_get_eSize", nullptr, [](HPharnox h) { return Pharnox_get_eSize(h, out<uint32_t>()); }},
    {"Pharnox_get_ResolutionNumber", nullptr, [](HPharnox h) { return Pharnox_get_ResolutionNumber(h); }},
    {"Pharnox_get_Resolution", nullptr, [](HPharnox h) { return Pharnox_get_Resolution(h, uint32_t(1), out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_get_ResolutionRatio", nullptr, [](HPharnox h) { return Pharnox_get_ResolutionRatio(h, uint32_t(1), out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_get_StillResolutionNumber", nullptr, [](HPharnox h) { return Pharnox_get_StillResolutionNumber(h); }},
    {"Pharnox_get_StillResolution", nullptr, [](HPharnox h) { return Pharnox_get_StillResolution(h, uint32_t(1), out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_put_Roi", "Api_put_Roi", [](HPharnox h) { return Pharnox_put_Roi(h, uint32_t(1), uint32_t(1), uint32_t(1), uint32_t(1)); }},
    {"Pharnox_get_Roi", nullptr, [](HPharnox h) { return Pharnox_get_Roi(h, out<uint32_t>(), out<uint32_t>(), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_put_RoiN", "Api_put_RoiN", [](HPharnox h) { return Pharnox_put_RoiN(h, out<const uint32_t>(), out<const uint32_t>(), out<const uint32_t>(), out<const uint32_t>(), uint32_t(1)); }},
    {"Pharnox_put_RoiMode", "Api_put_RoiMode", [](HPharnox h) { return Pharnox_put_RoiMode(h, int32_t(1), int32_t(1), int32_t(1)); }},
    {"Pharnox_get_RoiMode", nullptr, [](HPharnox h) { return Pharnox_get_RoiMode(h, out<int32_t>(), out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_put_XY", "Api_put_XY", [](HPharnox h) { return Pharnox_put_XY(h, int32_t(1), int32_t(1)); }},
    {"Pharnox_put_Binning", "Api_put_Binning", [](HPharnox h) { return Pharnox_put_Binning(h, "text", "text"); }},
    {"Pharnox_get_Binning", nullptr, [](HPharnox h) { return Pharnox_get_Binning(h, out<const char*>(), out<const char*>()); }},
    {"Pharnox_get_BinningNumber", nullptr, [](HPharnox h) { return Pharnox_get_BinningNumber(h); }},
    {"Pharnox_get_BinningValue", nullptr, [](HPharnox h) { return Pharnox_get_BinningValue(h, uint32_t(1), out<const char*>()); }},
    {"Pharnox_get_BinningMethod", nullptr, [](HPharnox h) { return Pharnox_get_BinningMethod(h, uint32_t(1), out<const char*>()); }},
    {"Pharnox_get_Field", nullptr, [](HPharnox h) { return Pharnox_get_Field(h); }},
    {"Pharnox_get_AutoExpoEnable", nullptr, [](HPharnox h) { return Pharnox_get_AutoExpoEnable(h, out<int32_t>()); }},
    {"Pharnox_put_AutoExpoEnable", "Api_put_AutoExpoEnable", [](HPharnox h) { return Pharnox_put_AutoExpoEnable(h, int32_t(1)); }},
    {"Pharnox_get_AutoExpoTarget", nullptr, [](HPharnox h) { return Pharnox_get_AutoExpoTarget(h, out<uint16_t>()); }},
    {"Pharnox_put_AutoExpoTarget", "Api_put_AutoExpoTarget", [](HPharnox h) { return Pharnox_put_AutoExpoTarget(h, uint16_t(1)); }},
    {"Pharnox_put_AutoExpoRange", "Api_put_AutoExpoRange", [](HPharnox h) { return Pharnox_put_AutoExpoRange(h, uint32_t(1), uint32_t(1), uint16_t(1), uint16_t(1)); }},
    {"Pharnox_get_AutoExpoRange", nullptr, [](HPharnox h) { return Pharnox_get_AutoExpoRange(h, out<uint32_t>(), out<uint32_t>(), out<uint16_t>(), out<uint16_t>()); }},
    {"Pharnox_put_MaxAutoExpoTimeAGain", "Api_put_MaxAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_put_MaxAutoExpoTimeAGain(h, uint32_t(1), uint16_t(1)); }},
    {"Pharnox_get_MaxAutoExpoTimeAGain", nullptr, [](HPharnox h) { return Pharnox_get_MaxAutoExpoTimeAGain(h, out<uint32_t>(), out<uint16_t>()); }},
    {"Pharnox_put_MinAutoExpoTimeAGain", "Api_put_MinAutoExpoTimeAGain", [](HPharnox h) { return Pharnox_put_MinAutoExpoTimeAGain(h, uint32_t(1), uint16_t(1)); }},
    {"Pharnox_get_MinAutoExpoTimeAGain", nullptr, [](HPharnox h) { return Pharnox_get_MinAutoExpoTimeAGain(h, out<uint32_t>(), out<uint16_t>()); }},
    {"Pharnox_get_ExpoTime", nullptr, [](HPharnox h) { return Pharnox_get_ExpoTime(h, out<uint32_t>()); }},
    {"Pharnox_get_RealExpoTime", nullptr, [](HPharnox h) { return Pharnox_get_RealExpoTime(h, out<uint32_t>()); }},
    {"Pharnox_put_ExpoTime", "Api_put_ExpoTime", [](HPharnox h) { return Pharnox_put_ExpoTime(h, uint32_t(1)); }},
    {"Pharnox_get_ExpTimeRange", nullptr, [](HPharnox h) { return Pharnox_get_ExpTimeRange(h, out<uint32_t>(), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_get_ExpoAGain", nullptr, [](HPharnox h) { return Pharnox_get_ExpoAGain(h, out<uint16_t>()); }},
    {"Pharnox_put_ExpoAGain", "Api_put_ExpoAGain", [](HPharnox h) { return Pharnox_put_ExpoAGain(h, uint16_t(1)); }},
    {"Pharnox_get_ExpoAGainRange", nullptr, [](HPharnox h) { return Pharnox_get_ExpoAGainRange(h, out<uint16_t>(), out<uint16_t>(), out<uint16_t>()); }},
    {"Pharnox_put_ExpoCallback", "Api_put_ExpoCallback", [](HPharnox h) { return Pharnox_put_ExpoCallback(h, callback<PharnoxExpoCallback>(), out<void>()); }},
    {"Pharnox_AwbOnce", "Api_AwbOnce", [](HPharnox h) { return Pharnox_AwbOnce(h, callback<PharnoxTempTintCallback>(), out<void>()); }},
    {"Pharnox_AwbOnePush", "Api_AwbOnce", [](HPharnox h) { return Pharnox_AwbOnePush(h, callback<PharnoxTempTintCallback>(), out<void>()); }},
    {"Pharnox_AwbInit", "Api_AwbInit", [](HPharnox h) { return Pharnox_AwbInit(h, callback<PharnoxWbGainCallback>(), out<void>()); }},
    {"Pharnox_put_TempTint", "Api_put_TempTint", [](HPharnox h) { return Pharnox_put_TempTint(h, int32_t(1), int32_t(1)); }},
    {"Pharnox_get_TempTint", nullptr, [](HPharnox h) { return Pharnox_get_TempTint(h, out<int32_t>(), out<int32_t>()); }},
    {"Pharnox_put_TempTintInit", "Api_put_TempTintInit", [](HPharnox h) { return Pharnox_put_TempTintInit(h, callback<PharnoxTempTintCallback>(), out<void>()); }},
    {"Pharnox_put_WhiteBalanceGain", "Api_put_WhiteBalanceGain", [](HPharnox h) { return Pharnox_put_WhiteBalanceGain(h, out<const int32_t>()); }},
    {"Pharnox_get_WhiteBalanceGain", nullptr, [](HPharnox h) { return Pharnox_get_WhiteBalanceGain(h, out<int32_t>()); }},
    {"Pharnox_AbbOnce", "Api_AbbOnce", [](HPharnox h) { return Pharnox_AbbOnce(h, callback<PharnoxBlackLevelCallback>(), out<void>()); }},
    {"Pharnox_AbbOnePush", "Api_AbbOnce", [](HPharnox h) { return Pharnox_AbbOnePush(h, callback<PharnoxBlackLevelCallback>(), out<void>()); }},
    {"Pharnox_put_BlackBalance", "Api_put_BlackBalance", [](HPharnox h) { return Pharnox_put_BlackBalance(h, out<const uint16_t>()); }},
    {"Pharnox_get_BlackBalance", nullptr, [](HPharnox h) { return Pharnox_get_BlackBalance(h, out<uint16_t>()); }},
    {"Pharnox_put_Hue", "Api_put_Hue", [](HPharnox h) { return Pharnox_put_Hue(h, int32_t(1)); }},
    {"Pharnox_get_Hue", nullptr, [](HPharnox h) { return Pharnox_get_Hue(h, out<int32_t>()); }},
    {"Pharnox_put_Saturation", "Api_put_Saturation", [](HPharnox h) { return Pharnox_put_Saturation(h, int32_t(1)); }},
    {"Pharnox_get_Saturation", nullptr, [](HPharnox h) { return Pharnox_get_Saturation(h, out<int32_t>()); }},
    {"Pharnox_put_Brightness", "Api_put_Brightness", [](HPharnox h) { return Pharnox_put_Brightness(h, int32_t(1)); }},
    {"Pharnox_get_Brightness", nullptr, [](HPharnox h) { return Pharnox_get_Brightness(h, out<int32_t>()); }},
    {"Pharnox_put_Contrast", "Api_put_Contrast", [](HPharnox h) { return Pharnox_put_Contrast(h, int32_t(1)); }},
    {"Pharnox_get_Contrast", nullptr, [](HPharnox h) { return Pharnox_get_Contrast(h, out<int32_t>()); }},
    {"Pharnox_put_Gamma", "Api_put_Gamma", [](HPharnox h) { return Pharnox_put_Gamma(h, int32_t(1)); }},
    {"Pharnox_get_Gamma", nullptr, [](HPharnox h) { return Pharnox_get_Gamma(h, out<int32_t>()); }},
    {"Pharnox_put_Chrome", "Api_put_Chrome", [](HPharnox h) { return Pharnox_put_Chrome(h, int32_t(1)); }},
    {"Pharnox_get_Chrome", nullptr, [](HPharnox h) { return Pharnox_get_Chrome(h, out<int32_t>()); }},
    {"Pharnox_put_VFlip", "Api_put_VFlip", [](HPharnox h) { return Pharnox_put_VFlip(h, int32_t(1)); }},
    {"Pharnox_get_VFlip", nullptr, [](HPharnox h) { return Pharnox_get_VFlip(h, out<int32_t>()); }},
    {"Pharnox_put_HFlip", "Api_put_HFlip", [](HPharnox h) { return Pharnox_put_HFlip(h, int32_t(1)); }},
    {"Pharnox_get_HFlip", nullptr, [](HPharnox h) { return Pharnox_get_HFlip(h, out<int32_t>()); }},
    {"Pharnox_put_Negative", "Api_put_Negative", [](HPharnox h) { return Pharnox_put_Negative(h, int32_t(1)); }},
    {"Pharnox_get_Negative", nullptr, [](HPharnox h) { return Pharnox_get_Negative(h, out<int32_t>()); }},
    {"Pharnox_put_VignetEnable", "Api_put_VignetEnable", [](HPharnox h) { return Pharnox_put_VignetEnable(h, int32_t(1)); }},
    {"Pharnox_get_VignetEnable", nullptr, [](HPharnox h) { return Pharnox_get_VignetEnable(h, out<int32_t>()); }},
    {"Pharnox_put_VignetAmountInt", "Api_put_VignetAmountInt", [](HPharnox h) { return Pharnox_put_VignetAmountInt(h, int32_t(1)); }},
    {"Pharnox_get_VignetAmountInt", nullptr, [](HPharnox h) { return Pharnox_get_VignetAmountInt(h, out<int32_t>()); }},
    {"Pharnox_put_VignetMidPointInt", "Api_put_VignetMidPointInt", [](HPharnox h) { return Pharnox_put_VignetMidPointInt(h, int32_t(1)); }},
    {"Pharnox_get_VignetMidPointInt", nullptr, [](HPharnox h) { return Pharnox_get_VignetMidPointInt(h, out<int32_t>()); }},
    {"Pharnox_put_ChromeCallback", "Api_put_ChromeCallback", [](HPharnox h) { return Pharnox_put_ChromeCallback(h, callback<PharnoxChromeCallback>(), out<void>()); }},
    {"Pharnox_get_MonoMode", nullptr, [](HPharnox h) { return Pharnox_get_MonoMode(h); }},
    {"Pharnox_put_LevelRange", "Api_put_LevelRange", [](HPharnox h) { return Pharnox_put_LevelRange(h, out<const uint16_t>(), out<const uint16_t>()); }},
    {"Pharnox_get_LevelRange", nullptr, [](HPharnox h) { return Pharnox_get_LevelRange(h, out<uint16_t>(), out<uint16_t>()); }},
    {"Pharnox_put_LevelRangeV2", "Api_put_LevelRangeV2", [](HPharnox h) { return Pharnox_put_LevelRangeV2(h, uint16_t(1), out<const PharnoxRect>(), out<const uint16_t>(), out<const uint16_t>()); }},
    {"Pharnox_get_LevelRangeV2", nullptr, [](HPharnox h) { return Pharnox_get_LevelRangeV2(h, out<uint16_t>(), out<PharnoxRect>(), out<uint16_t>(), out<uint16_t>()); }},
    {"Pharnox_LevelRangeAuto", "Api_LevelRangeAuto", [](HPharnox h) { return Pharnox_LevelRangeAuto(h); }},
    {"Pharnox_GetHistogram", nullptr, [](HPharnox h) { return Pharnox_GetHistogram(h, callback<PharnoxHistogramCallback>(), out<void>()); }},
    {"Pharnox_GetHistogramV2", nullptr, [](HPharnox h) { return Pharnox_GetHistogramV2(h, callback<PharnoxHistogramCallbackV2>(), out<void>()); }},
    {"Pharnox_put_Linear", "Api_put_Linear", [](HPharnox h) { return Pharnox_put_Linear(h, out<const uint8_t>(), out<const uint16_t>()); }},
    {"Pharnox_put_Curve", "Api_put_Curve", [](HPharnox h) { return Pharnox_put_Curve(h, out<const uint8_t>(), out<const uint16_t>()); }},
    {"Pharnox_put_ColorMatrix", "Api_put_ColorMatrix", [](HPharnox h) { return Pharnox_put_ColorMatrix(h, out<const double>()); }},
    {"Pharnox_put_InitWBGain", "Api_put_InitWBGain", [](HPharnox h) { return Pharnox_put_InitWBGain(h, out<const uint16_t>()); }},
    {"Pharnox_put_AWBAuxRect", "Api_put_AWBAuxRect", [](HPharnox h) { return Pharnox_put_AWBAuxRect(h, out<const PharnoxRect>()); }},
    {"Pharnox_get_AWBAuxRect", nullptr, [](HPharnox h) { return Pharnox_get_AWBAuxRect(h, out<PharnoxRect>()); }},
    {"Pharnox_put_AEAuxRect", "Api_put_AEAuxRect", [](HPharnox h) { return Pharnox_put_AEAuxRect(h, out<const PharnoxRect>()); }},
    {"Pharnox_get_AEAuxRect", nullptr, [](HPharnox h) { return Pharnox_get_AEAuxRect(h, out<PharnoxRect>()); }},
    {"Pharnox_put_ABBAuxRect", "Api_put_ABBAuxRect", [](HPharnox h) { return Pharnox_put_ABBAuxRect(h, out<const PharnoxRect>()); }},
    {"Pharnox_get_ABBAuxRect", nullptr, [](HPharnox h) { return Pharnox_get_ABBAuxRect(h, out<PharnoxRect>()); }},
    {"Pharnox_put_Demosaic", "Api_put_Demosaic", [](HPharnox h) { return Pharnox_put_Demosaic(h, callback<PharnoxDemosaicCallback>(), out<void>()); }},
    {"Pharnox_put_Process", "Api_put_Process", [](HPharnox h) { return Pharnox_put_Process(h, callback<PharnoxProcessCallback>(), out<void>()); }},
    {"Pharnox_put_ProcessMode", "Api_put_ProcessMode", [](HPharnox h) { return Pharnox_put_ProcessMode(h, uint32_t(1)); }},
    {"Pharnox_get_ProcessMode", nullptr, [](HPharnox h) { return Pharnox_get_ProcessMode(h, out<int>()); }},
    {"Pharnox_put_Speed", "Api_put_Speed", [](HPharnox h) { return Pharnox_put_Speed(h, uint16_t(1)); }},
    {"Pharnox_get_Speed", nullptr, [](HPharnox h) { return Pharnox_get_Speed(h, out<uint16_t>()); }},
    {"Pharnox_get_MaxSpeed", nullptr, [](HPharnox h) { return Pharnox_get_MaxSpeed(h); }},
    {"Pharnox_get_FanMaxSpeed", nullptr, [](HPharnox h) { return Pharnox_get_FanMaxSpeed(h); }},
    {"Pharnox_get_MaxBitDepth", nullptr, [](HPharnox h) { return Pharnox_get_MaxBitDepth(h); }},
    {"Pharnox_put_HZ", "Api_put_HZ", [](HPharnox h) { return Pharnox_put_HZ(h, int32_t(1)); }},
    {"Pharnox_get_HZ", nullptr, [](HPharnox h) { return Pharnox_get_HZ(h, out<int32_t>()); }},
    {"Pharnox_put_Mode", "Api_put_Mode", [](HPharnox h) { return Pharnox_put_Mode(h, int32_t(1)); }},
    {"Pharnox_get_Mode", nullptr, [](HPharnox h) { return Pharnox_get_Mode(h, out<int32_t>()); }},
    {"Pharnox_put_RealTime", "Api_put_RealTime", [](HPharnox h) { return Pharnox_put_RealTime(h, int32_t(1)); }},
    {"Pharnox_get_RealTime", nullptr, [](HPharnox h) { return Pharnox_get_RealTime(h, out<int32_t>()); }},
    {"Pharnox_put_Temperature", "Api_put_Temperature", [](HPharnox h) { return Pharnox_put_Temperature(h, int16_t(1)); }},
    {"Pharnox_get_Temperature", nullptr, [](HPharnox h) { return Pharnox_get_Temperature(h, out<int16_t>()); }},
    {"Pharnox_get_FrameRate", nullptr, [](HPharnox h) { return Pharnox_get_FrameRate(h, out<uint32_t>(), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_get_PixelSize", nullptr, [](HPharnox h) { return Pharnox_get_PixelSize(h, uint32_t(1), out<float>(), out<float>()); }},
    {"Pharnox_get_RawFormat", nullptr, [](HPharnox h) { return Pharnox_get_RawFormat(h, out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_get_PixelFormatSupport", nullptr, [](HPharnox h) { return Pharnox_get_PixelFormatSupport(h, int8_t(1), out<int32_t>()); }},
    {"Pharnox_put_SelfTrigger", "Api_put_SelfTrigger", [](HPharnox h) { return Pharnox_put_SelfTrigger(h, out<const PharnoxSelfTrigger>()); }},
    {"Pharnox_get_SelfTrigger", nullptr, [](HPharnox h) { return Pharnox_get_SelfTrigger(h, out<PharnoxSelfTrigger>()); }},
    {"Pharnox_put_LEDState", "Api_put_LEDState", [](HPharnox h) { return Pharnox_put_LEDState(h, uint16_t(1), uint16_t(1), uint16_t(1)); }},
    {"Pharnox_FfcOnce", "Api_FfcOnce", [](HPharnox h) { return Pharnox_FfcOnce(h); }},
    {"Pharnox_FfcOnePush", "Api_FfcOnce", [](HPharnox h) { return Pharnox_FfcOnePush(h); }},
    {"Pharnox_DfcOnce", "Api_DfcOnce", [](HPharnox h) { return Pharnox_DfcOnce(h); }},
    {"Pharnox_DfcOnePush", "Api_DfcOnce", [](HPharnox h) { return Pharnox_DfcOnePush(h); }},
    {"Pharnox_FpncOnce", "Api_FpncOnce", [](HPharnox h) { return Pharnox_FpncOnce(h); }},
    {"Pharnox_FfcExport", nullptr, [](HPharnox h) { return Pharnox_FfcExport(h, "text"); }},
    {"Pharnox_FfcImport", "Api_FfcImport", [](HPharnox h) { return Pharnox_FfcImport(h, "text"); }},
    {"Pharnox_DfcExport", nullptr, [](HPharnox h) { return Pharnox_DfcExport(h, "text"); }},
    {"Pharnox_DfcImport", "Api_DfcImport", [](HPharnox h) { return Pharnox_DfcImport(h, "text"); }},
    {"Pharnox_FpncExport", nullptr, [](HPharnox h) { return Pharnox_FpncExport(h, "text"); }},
    {"Pharnox_FpncImport", "Api_FpncImport", [](HPharnox h) { return Pharnox_FpncImport(h, "text"); }},
    {"DllIspEnable", nullptr, [](HPharnox h) { return DllIspEnable(h, int32_t(1)); }},
    {"Pharnox_IoControl", "Api_IoControl", [](HPharnox h) { return Pharnox_IoControl(h, uint32_t(1), uint32_t(1), int32_t(1), out<int32_t>()); }},
    {"Pharnox_read_EEPROM", "Api_read_EEPROM", [](HPharnox h) { return Pharnox_read_EEPROM(h, int32_t(1), out<uint8_t>(), uint32_t(1)); }},
    {"Pharnox_write_EEPROM", "Api_write_EEPROM", [](HPharnox h) { return Pharnox_write_EEPROM(h, int32_t(1), out<const uint8_t>(), uint32_t(1)); }},
    {"DllRdEEPROM", nullptr, [](HPharnox h) { return DllRdEEPROM(h, uint32_t(1), out<uint8_t>(), uint32_t(1)); }},
    {"DllWrEEPROM", nullptr, [](HPharnox h) { return DllWrEEPROM(h, uint32_t(1), out<const uint8_t>(), uint32_t(1)); }},
    {"Pharnox_rwc_Flash", "Api_rwc_Flash", [](HPharnox h) { return Pharnox_rwc_Flash(h, uint32_t(1), uint32_t(1), uint32_t(1), out<void>()); }},
    {"DllRwcFlash", "DllRwcFlash", [](HPharnox h) { return DllRwcFlash(h, uint32_t(1), uint32_t(1), uint32_t(1), out<void>()); }},
    {"Pharnox_read_Pipe", nullptr, [](HPharnox h) { return Pharnox_read_Pipe(h, uint32_t(1), out<void>(), uint32_t(1)); }},
    {"Pharnox_write_Pipe", "Api_write_Pipe", [](HPharnox h) { return Pharnox_write_Pipe(h, uint32_t(1), out<const void>(), uint32_t(1)); }},
    {"Pharnox_feed_Pipe", "Api_feed_Pipe", [](HPharnox h) { return Pharnox_feed_Pipe(h, uint32_t(1)); }},
    {"Pharnox_read_UART", nullptr, [](HPharnox h) { return Pharnox_read_UART(h, out<uint8_t>(), uint32_t(1)); }},
    {"Pharnox_write_UART", "Api_write_UART", [](HPharnox h) { return Pharnox_write_UART(h, out<const uint8_t>(), uint32_t(1)); }},
    {"DllVenReq", nullptr, [](HPharnox h) { return DllVenReq(h, uint8_t(1), uint8_t(1), uint8_t(1), uint16_t(1), uint16_t(1), out<void>(), uint32_t(1), out<uint32_t>()); }},
    {"DllSetHwEvent", nullptr, [](HPharnox h) { return DllSetHwEvent(h, uint16_t(1), uint8_t(1), uint32_t(1)); }},
    {"DllResetDefect", nullptr, [](HPharnox h) { return DllResetDefect(h); }},
    {"Pharnox_export_Cfg", "Api_export_Cfg", [](HPharnox h) { return Pharnox_export_Cfg(h, "text"); }},
    {"Pharnox_get_SerialNumber", nullptr, [](HPharnox h) { return Pharnox_get_SerialNumber(h, out<char>()); }},
    {"Pharnox_get_FwVersion", nullptr, [](HPharnox h) { return Pharnox_get_FwVersion(h, out<char>()); }},
    {"Pharnox_get_HwVersion", nullptr, [](HPharnox h) { return Pharnox_get_HwVersion(h, out<char>()); }},
    {"Pharnox_get_ProductionDate", nullptr, [](HPharnox h) { return Pharnox_get_ProductionDate(h, out<char>()); }},
    {"Pharnox_get_FpgaVersion", nullptr, [](HPharnox h) { return Pharnox_get_FpgaVersion(h, out<char>()); }},
    {"Pharnox_get_Revision", nullptr, [](HPharnox h) { return Pharnox_get_Revision(h, out<uint16_t>()); }},
    {"Pharnox_query_Name", nullptr, [](HPharnox h) { return Pharnox_query_Name(h, out<char>()); }},
    {"Pharnox_set_Name", "Api_set_Name", [](HPharnox h) { return Pharnox_set_Name(h, "text"); }},
    {"Pharnox_get_FocusMotor", nullptr, [](HPharnox h) { return Pharnox_get_FocusMotor(h, out<PharnoxFocusMotor>()); }},
    {"Pharnox_get_LensInfo", nullptr, [](HPharnox h) { return Pharnox_get_LensInfo(h, out<PharnoxLensInfo>()); }},
    {"Pharnox_get_AFState", nullptr, [](HPharnox h) { return Pharnox_get_AFState(h, out<PharnoxAFState>()); }},
    {"Pharnox_put_AFMode", "Api_put_AFMode", [](HPharnox h) { return Pharnox_put_AFMode(h, uint32_t(1), uint8_t(1), uint16_t(1), uint16_t(1)); }},
    {"Pharnox_put_AFRoi", "Api_put_AFRoi", [](HPharnox h) { return Pharnox_put_AFRoi(h, uint32_t(1), uint32_t(1), uint32_t(1), uint32_t(1)); }},
    {"Pharnox_get_AFRoi", nullptr, [](HPharnox h) { return Pharnox_get_AFRoi(h, out<uint32_t>(), out<uint32_t>(), out<uint32_t>(), out<uint32_t>()); }},
    {"Pharnox_put_AFAperture", "Api_put_AFAperture", [](HPharnox h) { return Pharnox_put_AFAperture(h, int32_t(1)); }},
    {"Pharnox_put_AFFMPos", "Api_put_AFFMPos", [](HPharnox h) { return Pharnox_put_AFFMPos(h, int32_t(1)); }},
    {"Pharnox_ZRF", "Api_ZRF", [](HPharnox h) { return Pharnox_ZRF(h, int32_t(1), int32_t(1), out<void>()); }},
    {"Pharnox_ST4PlusGuide", "Api_ST4PlusGuide", [](HPharnox h) { return Pharnox_ST4PlusGuide(h, uint32_t(1), uint32_t(1)); }},
    {"HandleST4PlusGuide", "Api_ST4PlusGuide", [](HPharnox h) { return HandleST4PlusGuide(h, uint32_t(1), uint32_t(1)); }},
    {"Pharnox_ST4PlusGuideState", nullptr, [](HPharnox h) { return Pharnox_ST4PlusGuideState(h); }},
    {"HandleST4PlusGuideState", nullptr, [](HPharnox h) { return HandleST4PlusGuideState(h); }},
    {"DllWriteFlashBlock", nullptr, [](HPharnox h) { return DllWriteFlashBlock(h, int32_t(1), uint32_t(1), out<const void>(), uint32_t(1), uint32_t(1), uint32_t(1)); }},
    };
    return table;
}

HPharnox handleOf(FakeCam& cam)
{
    // The cast to ICam comes first, because a base class part may lie at another address than the
    // whole object. Reinterpreting the FakeCam pointer directly would skip that adjustment, and
    // the exports would then use a wrong address as their camera.
    return reinterpret_cast<HPharnox>(static_cast<ICam*>(&cam));
}

// Log lines go to the captured debugger output while the test runs; only the
// bits a test sets are on.
class ExportsTest : public ::testing::Test {
protected:
    // The flags are saved before they are changed, since they belong to the process and not to the
    // fixture. The update then clears whatever bits were on and leaves 0x100 alone, so a test
    // starts without argument traces whatever ran before it.
    void SetUp() override
    {
        savedFlags_ = logFlags();
        updateLogFlags(0x100, ~0u);
        // The output buffer is shared by the tests in this file, so it gets its pattern back
        // before each of them.
        fillOut();
    }
    // Stores the whole saved word instead of setting and clearing bits, so bits that a test added,
    // such as 0x200, disappear again.
    void TearDown() override { LogFlags.store(savedFlags_); }

    // Adds the bit that turns argument traces on and clears nothing, so the bit from SetUp stays.
    // Tests that count or read argument lines must call this before they call an export.
    void traceOn() { updateLogFlags(0x200, 0); }

    // Picks the captured lines that hold the fixed text between a tag and its arguments, so other
    // log output is not counted. The lines are copied, so a result stays valid when the capture is
    // cleared afterwards.
    std::vector<std::string> argLines() const
    {
        std::vector<std::string> found;
        for (const std::string& line : capture_.lines())
            if (line.find(": arg = (") != std::string::npos)
                found.push_back(line);
        return found;
    }
    // Looks for a piece of text anywhere in the captured lines. Tests pass the part that follows
    // the handle, because the handle is an address and its printed form is not known beforehand.
    bool logged(const std::string& text) const
    {
        for (const std::string& line : capture_.lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // GoogleTest builds a new fixture for each test, so the captured lines, the recorded calls and
    // the camera's settings start fresh. Within one test they pile up until the test clears them.
    plat::DebugOutputCapture capture_;
    FakeCam cam_;
    uint32_t savedFlags_ = 0;
};

// Tracing is on so that formatting the arguments is exercised with a null handle too, not just the
// refusal.
TEST_F(ExportsTest, NullHandleGivesInvalidArgAndTouchesNothing)
{
    traceOn();
    for (const Row& row : rows()) {
        // Filled again for each row; otherwise one export that writes would make the rows after it
        // fail as well.
        fillOut();
        EXPECT_EQ(row.call(nullptr), E_INVALIDARG) << row.name;
        EXPECT_TRUE(outUntouched()) << row.name;
    }
    // Closing a null handle must simply return. These two exports are not in the table because
    // they do not answer a null handle with E_INVALIDARG.
    Pharnox_Close(nullptr);
    EXPECT_EQ(Pharnox_query_Model(nullptr), nullptr);
}

TEST_F(ExportsTest, WithTraceBitsClearNoArgumentsAreFormatted)
{
    // Runs the table with a null handle and with a valid one, so both the refused and the
    // forwarded path are shown to stay silent. The lines are counted once, after the last call.
    for (const Row& row : rows()) {
        row.call(nullptr);
        row.call(handleOf(cam_));
    }
    // These three are called by hand because the table leaves them out: the option setter gives a
    // null handle a meaning of its own, and the other two take no camera handle.
    Pharnox_put_Option(handleOf(cam_), 1, 0);
    Pharnox_FfcFile(out<const void*>(), 1, 1, 1, 0, 8, "f");
    Pharnox_Update("id", "file", nullptr, nullptr);
    // The text after << is evaluated only when the expectation fails. Then there is at least one
    // line, so front() is not called on an empty list.
    EXPECT_TRUE(argLines().empty()) << argLines().front();
}

TEST_F(ExportsTest, WithTraceBitsSetEachTracingExportLogsItsTagOnce)
{
    traceOn();
    for (const Row& row : rows()) {
        // Cleared for each row, so the count belongs to this export alone. One line is the exact
        // number wanted: a wrapper that went through a second tracing wrapper would log two.
        capture_.clear();
        row.call(handleOf(cam_));
        const std::vector<std::string> lines = argLines();
        // A row without a tag must log no arguments even though tracing is on.
        if (row.tag == nullptr) {
            EXPECT_TRUE(lines.empty()) << row.name;
            continue;
        }
        // An assertion, because the next line reads lines[0].
        ASSERT_EQ(lines.size(), 1u) << row.name;
        // The search text includes what follows the tag. With the tag alone, Api_Snap would also
        // be found in a line that belongs to Api_SnapN.
        EXPECT_NE(lines[0].find(std::string(row.tag) + ": arg = ("), std::string::npos) << row.name << ": " << lines[0];
    }
}

// Exports on a secondary interface and the ones that answer by themselves
// make no call on the recording object.
bool makesNoCall(const std::string& name)
{
    // The names must match the table's spelling exactly. A name missing here makes the tests
    // expect one recorded call, and a name listed wrongly makes them expect none, so a slip in
    // either direction fails in EveryHandleExportMakesOneCallOnTheObject.
    static const std::vector<std::string> noCall = {"Pharnox_get_StillResolutionNumber", "Pharnox_get_StillResolution",
        "Pharnox_get_SerialNumber", "Pharnox_get_FwVersion", "Pharnox_get_HwVersion", "Pharnox_get_ProductionDate",
        "Pharnox_get_FpgaVersion", "Pharnox_get_Revision", "Pharnox_ST4PlusGuide", "HandleST4PlusGuide",
        "Pharnox_ST4PlusGuideState", "HandleST4PlusGuideState", "Pharnox_put_ProcessMode", "Pharnox_get_ProcessMode",
        "DllWriteFlashBlock"};
    return std::find(noCall.begin(), noCall.end(), name) != noCall.end();
}

// Each call that reaches the object is counted in and out, so a close can
// wait for it; once the close has begun, none reaches the object.
TEST_F(ExportsTest, HandleCallsAreCountedAndRefusedOnceCloseBegan)
{
    for (const Row& row : rows()) {
        // Rows that make no recorded call are left out, as the counts below would not hold for
        // them.
        if (makesNoCall(row.name))
            continue;
        // The calls and both counters go back to zero for each row, so the expected numbers can be
        // plain ones.
        cam_.calls.clear();
        cam_.entered = cam_.left = 0;
        row.call(handleOf(cam_));
        // A count in without a count out would leave a closing thread waiting without end. A count
        // out without a count in would let the close go ahead while a call still uses the object.
        EXPECT_EQ(cam_.entered, 1) << row.name;
        EXPECT_EQ(cam_.left, 1) << row.name;

        // From here the object behaves as if its close had begun, while the handle itself is still
        // valid.
        cam_.closing = true;
        const HRESULT refused = row.call(handleOf(cam_));
        // The stop and the two callback stores answer success whatever
        // happened.
        const std::string name = row.name;
        // These three are exempt from the check of the result, not from the check that follows:
        // they too must leave the object alone.
        if (name != "Pharnox_Stop" && name != "Pharnox_put_Demosaic" && name != "Pharnox_put_Process") {
            EXPECT_EQ(refused, E_UNEXPECTED) << row.name;
        }
        // The one entry is left from the first call, as the list was not cleared in between. Two
        // entries would mean that the refused call got through.
        EXPECT_EQ(cam_.calls.size(), 1u) << row.name;
        // Must be undone before the next row, whose first call needs an open object.
        cam_.closing = false;
    }
}

TEST_F(ExportsTest, EveryHandleExportMakesOneCallOnTheObject)
{
    for (const Row& row : rows()) {
        cam_.calls.clear();
        row.call(handleOf(cam_));
        // Unlike the counting test, this covers the rows that make no recorded call, and it also
        // catches a wrapper that calls the object twice.
        EXPECT_EQ(cam_.calls.size(), makesNoCall(row.name) ? 0u : 1u) << row.name;
    }
}

TEST_F(ExportsTest, ResultsPassThroughUnchanged)
{
    // An error code unlike the ones the wrappers give by themselves, so the value can only have
    // come from the object.
    cam_.result = PHARNOX_HR(0x80001234u);
    EXPECT_EQ(Pharnox_put_Hue(handleOf(cam_), 10), PHARNOX_HR(0x80001234u));
    // A positive result is a count here: 7 must arrive as 7 and not be turned into S_OK.
    cam_.result = 7;
    EXPECT_EQ(Pharnox_get_ResolutionNumber(handleOf(cam_)), 7);
    ASSERT_EQ(cam_.calls.size(), 2u);
    EXPECT_EQ(cam_.calls[0].op, "put_Hue");
    // Arguments are recorded as 64-bit integers in the order of the object's parameters, which is
    // how later tests compare them.
    EXPECT_EQ(cam_.calls[0].args, (std::vector<int64_t>{10}));
}

// An exception must not leave a C function, whose caller may be unable to handle it, so the
// wrappers turn it into a result. Running out of memory keeps its own code; what else is thrown
// becomes E_FAIL.
TEST_F(ExportsTest, ExceptionsStopAtTheBoundary)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        HRESULT expected;
    };
    // std::bad_alloc is itself a standard exception, so a handler for it has to stand before the
    // general one, or the first case would give E_FAIL. The thrown int is not derived from
    // std::exception and needs a handler that catches everything.
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"standard exception", [] { throw std::runtime_error("broken"); }, E_FAIL},
        {"anything else", [] { throw 42; }, E_FAIL},
    };
    for (const Case& c : cases) {
        // The function runs inside the object's method, so the exception starts below the wrapper,
        // as it would with a real camera. Two exports are tried with each kind.
        cam_.thrower = c.thrower;
        EXPECT_EQ(Pharnox_put_Hue(handleOf(cam_), 10), c.expected) << c.name;
        EXPECT_EQ(Pharnox_Snap(handleOf(cam_), 0), c.expected) << c.name;
    }
    // With the thrower removed the same handle works again, so the exceptions before it left
    // nothing behind that blocks later calls.
    cam_.thrower = nullptr;
    EXPECT_EQ(Pharnox_put_Hue(handleOf(cam_), 10), S_OK);
}

// The recording object does not offer the interfaces behind these exports. They must find that out
// and answer E_NOTIMPL instead of calling through a null pointer, and they must not fall back on a
// method of the main interface, as the empty list shows.
TEST_F(ExportsTest, MissingSecondaryInterfaceGivesNotImpl)
{
    char text[32] = {};
    uint16_t revision = 0;
    EXPECT_EQ(Pharnox_get_SerialNumber(handleOf(cam_), text), E_NOTIMPL);
    EXPECT_EQ(Pharnox_get_FwVersion(handleOf(cam_), text), E_NOTIMPL);
    EXPECT_EQ(Pharnox_get_Revision(handleOf(cam_), &revision), E_NOTIMPL);
    EXPECT_EQ(Pharnox_get_StillResolutionNumber(handleOf(cam_)), E_NOTIMPL);
    EXPECT_EQ(Pharnox_ST4PlusGuide(handleOf(cam_), 0, 10), E_NOTIMPL);
    EXPECT_TRUE(cam_.calls.empty());
}

TEST_F(ExportsTest, StartForms)
{
    const HPharnox h = handleOf(cam_);
    // Pull mode with a null callback still starts, with a callback of its own.
    EXPECT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, out<void>()), S_OK);
    ASSERT_EQ(cam_.calls.size(), 1u);
    // The caller gave no callback, yet the object receives one. The caller's context is still
    // passed along unchanged, and the push slot stays empty, which keeps this a pull start.
    EXPECT_NE(cam_.started.eventCallback, nullptr);
    EXPECT_EQ(cam_.started.eventContext, out<void>());
    EXPECT_EQ(cam_.started.pushCallbackV2, nullptr);

    // Cleared so that the check for an empty list covers the five refusals below and not the start
    // above.
    cam_.calls.clear();
    // The extended form differs from the plain one: here a null callback is refused and not
    // replaced.
    EXPECT_EQ(DllStartPullModeWithCallbackExt(h, nullptr, nullptr), E_INVALIDARG);
    // The window form needs both parts, so a null window and a message number of 0 are each
    // refused. The push forms refuse a missing data callback.
    EXPECT_EQ(Pharnox_StartPullModeWithWndMsg(h, nullptr, 0x400), E_INVALIDARG);
    EXPECT_EQ(Pharnox_StartPullModeWithWndMsg(h, out<void>(), 0), E_INVALIDARG);
    EXPECT_EQ(Pharnox_StartPushMode(h, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(Pharnox_StartPushModeV4(h, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_TRUE(cam_.calls.empty());

    EXPECT_EQ(Pharnox_StartPullModeWithWndMsg(h, out<void>(), 0x400), S_OK);
    // The window handle travels as a 64-bit integer. Going through uintptr_t first gives the same
    // number whether pointers have 32 or 64 bits.
    EXPECT_EQ(cam_.started.hwnd, uint64_t(reinterpret_cast<uintptr_t>(out<void>())));
    EXPECT_EQ(cam_.started.message, 0x400u);
    // The window form passes no event callback, unlike the pull start with a null callback above.
    EXPECT_EQ(cam_.started.eventCallback, nullptr);

    const auto data = callback<PharnoxDataCallbackV4>();
    const auto event = callback<PharnoxEventCallback>();
    // Data and events get different contexts, the buffer and the camera object, so a wrapper that
    // mixed the two up would fail below.
    EXPECT_EQ(Pharnox_StartPushModeV4(h, data, out<void>(), event, &cam_), S_OK);
    // The callbacks are compared with null and not with the pointers passed in, so the test does
    // not demand that the object receives the very same function.
    EXPECT_NE(cam_.started.pushCallbackV4, nullptr);
    EXPECT_EQ(cam_.started.pushCallbackV2, nullptr);
    EXPECT_EQ(cam_.started.userData, out<void>());
    EXPECT_NE(cam_.started.eventCallback, nullptr);
    EXPECT_EQ(cam_.started.eventContext, &cam_);

    // Each push form fills only its own data slot; the forms without an
    // event callback leave it unset.
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        bool v1, v2, v4, withEvent;
    } pushes[] = {
        {"V1", [&] { return Pharnox_StartPushMode(h, callback<PharnoxDataCallbackV1>(), out<void>()); }, true, false, false, false},
        {"V2", [&] { return Pharnox_StartPushModeV2(h, callback<PharnoxDataCallbackV2>(), out<void>()); }, false, true, false, false},
        {"V3", [&] { return Pharnox_StartPushModeV3(h, callback<PharnoxDataCallbackV2>(), out<void>(), event, &cam_); }, false, true, false, true},
        {"V4", [&] { return Pharnox_StartPushModeV4(h, data, out<void>(), event, &cam_); }, false, false, true, true},
    };
    for (const auto& p : pushes) {
        // An assertion, because after a failed start the record would still hold the values of the
        // start before it.
        ASSERT_EQ(p.call(), S_OK) << p.what;
        EXPECT_EQ(cam_.started.pushCallbackV1 != nullptr, p.v1) << p.what;
        EXPECT_EQ(cam_.started.pushCallbackV2 != nullptr, p.v2) << p.what;
        EXPECT_EQ(cam_.started.pushCallbackV4 != nullptr, p.v4) << p.what;
        EXPECT_EQ(cam_.started.userData, out<void>()) << p.what;
        EXPECT_EQ(cam_.started.eventCallback != nullptr, p.withEvent) << p.what;
        // The first row follows a V4 start that had an event callback and a context. Finding both
        // null now shows that they are not carried over from one start to the next.
        EXPECT_EQ(cam_.started.eventContext, p.withEvent ? &cam_ : nullptr) << p.what;
    }
}

TEST_F(ExportsTest, TellingRowsShapeTheirArguments)
{
    const HPharnox h = handleOf(cam_);
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        const char* op;
        std::vector<int64_t> args;
    };
    // The snap rows give resolution, count, raw flag and a last 0, so one image at resolution 2 is
    // {2, 1, 0, 0}. In the LED rows a period of 100 becomes 500 when the state is 2, but stays 100
    // with state 1, and 700 is above the limit and stays. DllIspEnable turns into option 95, and
    // the second names end in the same call as the first ones.
    const std::vector<Case> cases = {
        {"pause made boolean", [&] { return Pharnox_Pause(h, 7); }, "pause", {1}},
        {"snap one", [&] { return Pharnox_Snap(h, 2); }, "snap", {2, 1, 0, 0}},
        {"snap n", [&] { return Pharnox_SnapN(h, 1, 3); }, "snap", {1, 3, 0, 0}},
        {"snap raw", [&] { return Pharnox_SnapR(h, 1, 3); }, "snap", {1, 3, 1, 0}},
        {"flash period raised", [&] { return Pharnox_put_LEDState(h, 0, 2, 100); }, "put_LEDState", {0, 2, 500}},
        {"steady period kept", [&] { return Pharnox_put_LEDState(h, 0, 1, 100); }, "put_LEDState", {0, 1, 100}},
        {"long flash kept", [&] { return Pharnox_put_LEDState(h, 1, 2, 700); }, "put_LEDState", {1, 2, 700}},
        {"isp option", [&] { return DllIspEnable(h, 1); }, "put_Option", {95, 1}},
        {"awb one push", [&] { return Pharnox_AwbOnePush(h, nullptr, nullptr); }, "AwbOnce", {0, 0}},
        {"temp tint init", [&] { return Pharnox_put_TempTintInit(h, nullptr, nullptr); }, "AwbOnce", {0, 0}},
        {"abb one push", [&] { return Pharnox_AbbOnePush(h, nullptr, nullptr); }, "AbbOnce", {0, 0}},
        {"dll flash unchecked", [&] { return DllRwcFlash(h, 0x01000000, 4, 8, nullptr); }, "rwc_Flash", {0x01000000, 4, 8, 0}},
        {"flash kind 2", [&] { return Pharnox_rwc_Flash(h, 0x02000010, 4, 8, nullptr); }, "rwc_Flash", {0x02000010, 4, 8, 0}},
    };
    for (const Case& c : cases) {
        cam_.calls.clear();
        EXPECT_EQ(c.call(), S_OK) << c.what;
        // Asserted before the entry is read. The result alone would not show whether the call had
        // reached the object.
        ASSERT_EQ(cam_.calls.size(), 1u) << c.what;
        EXPECT_EQ(cam_.calls[0].op, c.op) << c.what;
        EXPECT_EQ(cam_.calls[0].args, c.args) << c.what;
    }
}

TEST_F(ExportsTest, WrapperChecksRefuseBeforeTheObject)
{
    const HPharnox h = handleOf(cam_);
    int32_t value = 0;
    // The switch takes a small set of values and 3 is outside it, so the wrapper refuses by
    // itself.
    EXPECT_EQ(Pharnox_put_AutoExpoEnable(h, 3), E_INVALIDARG);
    EXPECT_EQ(Pharnox_put_AutoExpoEnable(nullptr, 3), E_INVALIDARG);
    EXPECT_EQ(Pharnox_rwc_Flash(h, 0x01000000, 0, 0, nullptr), E_INVALIDARG);
    // The code for a missing pointer is not the same across the exports: this one gives E_POINTER
    // while the three after it give E_INVALIDARG. Callers can see the difference, so shared
    // checking code would have to keep it.
    EXPECT_EQ(Pharnox_get_RealTime(h, nullptr), E_POINTER);
    EXPECT_EQ(Pharnox_get_RawFormat(h, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(Pharnox_put_SelfTrigger(h, nullptr), E_INVALIDARG);
    EXPECT_EQ(Pharnox_get_SelfTrigger(h, nullptr), E_INVALIDARG);
    // Neither an image buffer nor a frame record is given, so there would be nothing to deliver.
    EXPECT_EQ(DllPullImageExt(h, nullptr, 0, 8, 0, nullptr), E_INVALIDARG);
    EXPECT_TRUE(cam_.calls.empty());
    // The same export with a real pointer reaches the object, which shows that the refusal above
    // came from the null argument.
    EXPECT_EQ(Pharnox_get_RealTime(h, &value), S_OK);
    EXPECT_EQ(cam_.calls.size(), 1u);
}

TEST_F(ExportsTest, StopAndCallbackStoresAnswerSuccess)
{
    const HPharnox h = handleOf(cam_);
    // The object now fails on each call, but these three wrappers drop its answer. The three
    // recorded calls below prove that they did ask it.
    cam_.result = E_UNEXPECTED;
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    EXPECT_EQ(Pharnox_put_Demosaic(h, nullptr, nullptr), S_OK);
    EXPECT_EQ(Pharnox_put_Process(h, nullptr, nullptr), S_OK);
    ASSERT_EQ(cam_.calls.size(), 3u);
    EXPECT_EQ(cam_.calls[0].op, "stop");
    // An ordinary stop is passed on with the argument 0.
    EXPECT_EQ(cam_.calls[0].args, (std::vector<int64_t>{0}));
    // The object's answer when another stop is under way, and a close that
    // has begun: the stop there ends capture.
    cam_.result = S_FALSE;
    // S_FALSE must become plain S_OK, since a caller that compares with S_OK would take it for a
    // failure.
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    cam_.closing = true;
    // Other exports answer E_UNEXPECTED in this state. A stop reports success, because the close
    // ends capture anyway.
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
    cam_.closing = false;
    // Success whatever the object says does not extend to a missing handle, which is still
    // refused.
    EXPECT_EQ(Pharnox_Stop(nullptr), E_INVALIDARG);
}

TEST_F(ExportsTest, TraceTextFollowsTheExportsFormat)
{
    traceOn();
    const HPharnox h = handleOf(cam_);
    Pharnox_put_AutoExpoRange(h, 1, 2, 3, 4);
    Pharnox_write_EEPROM(h, 0x12, nullptr, 5);
    Pharnox_put_Option(h, 0x0A, -3);
    Pharnox_set_Name(h, "scope");
    // The text is fixed character by character, including the missing comma between the first two
    // numbers, so a tidied format string would fail here.
    EXPECT_TRUE(logged(", 1 2, 3, 4)"));
    EXPECT_TRUE(logged("Api_write_EEPROM: arg = ("));
    // Number formats differ between exports: the EEPROM address is padded to four hexadecimal
    // digits, 0x12 as 0x0012, while the option id takes two in lower case, 0x0A as 0x0a, followed
    // by its value as a signed decimal.
    EXPECT_TRUE(logged(", 0x0012, "));
    EXPECT_TRUE(logged(", 0x0a, -3)"));
    EXPECT_TRUE(logged(", scope)"));
}

TEST_F(ExportsTest, ZrfTracesOnlyWrites)
{
    traceOn();
    const HPharnox h = handleOf(cam_);
    // The second argument decides: with 2 the call succeeds without a line, with 3 it leaves
    // exactly one. Both calls pass a null data pointer, so the data has no influence on this.
    EXPECT_EQ(Pharnox_ZRF(h, 2, 5, nullptr), S_OK);
    EXPECT_TRUE(argLines().empty());
    EXPECT_EQ(Pharnox_ZRF(h, 3, 5, nullptr), S_OK);
    ASSERT_EQ(argLines().size(), 1u);
    EXPECT_NE(argLines()[0].find("Api_ZRF: arg = ("), std::string::npos);
    // The line ends after the length, so the data pointer is not part of the traced text.
    EXPECT_NE(argLines()[0].find(", 3, 5)"), std::string::npos);
}

TEST_F(ExportsTest, TraceOfLongTextIsCut)
{
    traceOn();
    // Far longer than the line may become: of 5000 characters less than 2200 may remain, with the
    // tag and the handle already included. A long text from the caller must not overrun the space
    // in which the line is put together.
    const std::string name(5000, 'n');
    Pharnox_set_Name(handleOf(cam_), name.c_str());
    ASSERT_EQ(argLines().size(), 1u);
    EXPECT_LT(argLines()[0].size(), 2200u);
}

TEST_F(ExportsTest, NullHandleOptionsReachTheProcessWideSettings)
{
    // The start value lies outside the range checked at the end, so that check also proves that
    // the last call has written something.
    int32_t value = 12345;
    // Without a handle not each option id is accepted: 0x100B is refused and leaves the output
    // alone, while 0x100C is answered. For the accepted id a null output gives E_POINTER.
    EXPECT_EQ(Pharnox_get_Option(nullptr, 0x100B, &value), E_INVALIDARG);
    EXPECT_EQ(value, 12345);
    EXPECT_EQ(Pharnox_get_Option(nullptr, 0x100C, nullptr), E_POINTER);
    EXPECT_EQ(Pharnox_get_Option(nullptr, 0x100C, &value), S_OK);
    // The exact number is left open; the test holds it to the range from 180 to 400.
    EXPECT_GE(value, 180);
    EXPECT_LE(value, 400);
}

// The calls are not cleared between the steps, so the indexes 0 to 3 follow the order of the four
// pulls. A step added in the middle would shift the ones after it.
TEST_F(ExportsTest, PullsCopyOnlyTheRecordAskedFor)
{
    const HPharnox h = handleOf(cam_);
    EXPECT_EQ(Pharnox_PullImageV4(h, out<void>(), 0, 24, 0, nullptr), S_OK);
    ASSERT_EQ(cam_.calls.size(), 1u);
    EXPECT_EQ(cam_.calls[0].op, "pull_image");
    // In a recorded pull_image the fifth argument is the pointer to the frame record. Null from
    // the caller must arrive as null, so the object is not asked for a record that nobody wants.
    EXPECT_EQ(cam_.calls[0].args[4], 0) << "no record asked for";

    PharnoxFrameInfoV3 v3;
    // Filled with a pattern so that an untouched field can be recognised: four bytes of 0xA5 read
    // as the 32-bit number 0xA5A5A5A5.
    std::memset(&v3, 0xA5, sizeof v3);
    // The object reports that no image is ready. The wrapper has to pass that code on and leave
    // the caller's record alone, as there is nothing valid to copy.
    cam_.result = E_PENDING;
    EXPECT_EQ(Pharnox_PullImageV3(h, out<void>(), 1, 24, 0, &v3), E_PENDING);
    // The 1 after the buffer selects a still image, which goes to a different method of the object
    // than the live image above.
    EXPECT_EQ(cam_.calls[1].op, "pull_stillimage");
    EXPECT_EQ(v3.width, 0xA5A5A5A5u) << "a failed pull writes no record";

    cam_.result = S_OK;
    // The start value 9 is replaced by the 0 from the recording object's record, so the width is
    // seen to be copied out. The null height is simply skipped.
    uint32_t width = 9;
    EXPECT_EQ(Pharnox_PullImage(h, out<void>(), 24, &width, nullptr), S_OK);
    EXPECT_EQ(width, 0u);
    // This form returns width and height separately, so the wrapper needs a record of its own to
    // take them from, even though the caller passes none.
    EXPECT_NE(cam_.calls[2].args[4], 0) << "version 1 always asks for the record";

    // A wait for a still waits as long as one for a live image.
    EXPECT_EQ(Pharnox_WaitImageV4(h, 250, out<void>(), 1, 24, 0, nullptr), S_OK);
    EXPECT_EQ(cam_.calls[3].op, "pull_stillimage");
    // In a recorded pull_stillimage the fifth argument is the waiting time and not the record, so
    // the 250 passed by the caller must turn up here.
    EXPECT_EQ(cam_.calls[3].args[4], 250);
}

}  // namespace
}  // namespace pharnox::test
