// Device, timing, temperature and calibration exports.
#include "api/export_wrapper.h"

using namespace pharnox;

// "%hu" matches the 16-bit speed, which the variadic call has widened to int.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Speed(HPharnox h, uint16_t speed) { return camCall("Api_put_Speed", "%p, %hu", h, &ICam::put_Speed, speed); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Speed(HPharnox h, uint16_t* speed) { return camGet("Api_get_Speed", h, &ICam::get_Speed, speed); }
// These three results are the model's values themselves.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxSpeed(HPharnox h) { return camGet("Api_get_MaxSpeed", h, &ICam::get_MaxSpeed); }
// A positive result is a value and not an error, so callers must test with FAILED; comparing with
// S_OK would reject a valid answer.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FanMaxSpeed(HPharnox h) { return camGet("Api_get_FanMaxSpeed", h, &ICam::get_FanMaxSpeed); }
// A depth of 12, for example, comes back as the HRESULT 12, which SUCCEEDED accepts. Errors such
// as E_INVALIDARG for a null handle stay negative and so remain distinguishable.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxBitDepth(HPharnox h) { return camGet("Api_get_MaxBitDepth", h, &ICam::get_MaxBitDepth); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_HZ(HPharnox h, int32_t hz) { return camCall("Api_put_HZ", "%p, %d", h, &ICam::put_HZ, hz); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_HZ(HPharnox h, int32_t* hz) { return camGet("Api_get_HZ", h, &ICam::get_HZ, hz); }
// The argument is forwarded unchanged, without being reduced to 0 or 1.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Mode(HPharnox h, int32_t skip) { return camCall("Api_put_Mode", "%p, %d", h, &ICam::put_Mode, skip); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Mode(HPharnox h, int32_t* skip) { return camGet("Api_get_Mode", h, &ICam::get_Mode, skip); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RealTime(HPharnox h, int32_t value) { return camCall("Api_put_RealTime", "%p, %d", h, &ICam::put_RealTime, value); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealTime(HPharnox h, int32_t* value)
{
    // The test on h lets a null handle fall through to camGet and get E_INVALIDARG; E_POINTER is
    // kept for a real handle with no place for the value.
    if (h != nullptr && value == nullptr)
        return E_POINTER;
    return camGet("Api_get_RealTime", h, &ICam::get_RealTime, value);
}
// Tenths of a degree Celsius.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Temperature(HPharnox h, int16_t temperature) { return camCall("Api_put_Temperature", "%p, %hu", h, &ICam::put_Temperature, temperature); }
// The target is signed, so readings below zero can be returned.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Temperature(HPharnox h, int16_t* temperature) { return camGet("Api_get_Temperature", h, &ICam::get_Temperature, temperature); }
// All three counters come from one camera call; this layer does not combine or divide them into a
// rate.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FrameRate(HPharnox h, uint32_t* frames, uint32_t* timeMs, uint32_t* total) { return camGet("Api_get_FrameRate", h, &ICam::get_FrameRate, frames, timeMs, total); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelSize(HPharnox h, uint32_t index, float* x, float* y) { return camGet("Api_get_PixelSize", h, &ICam::get_PixelSize, index, x, y); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RawFormat(HPharnox h, uint32_t* fourCC, uint32_t* bitsPerPixel)
{
    // One of the two pointers may be null, and it is then forwarded as null; only a call that asks
    // for nothing is refused.
    if (h != nullptr && fourCC == nullptr && bitsPerPixel == nullptr)
        return E_INVALIDARG;
    return camGet("Api_get_RawFormat", h, &ICam::get_RawFormat, fourCC, bitsPerPixel);
}
// index is a signed 8-bit value, so negative numbers are possible and reach the camera unchanged.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_PixelFormatSupport(HPharnox h, int8_t index, int32_t* format) { return camGet("Api_get_PixelFormatSupport", h, &ICam::get_PixelFormatSupport, index, format); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_SelfTrigger(HPharnox h, const PharnoxSelfTrigger* settings)
{
    // Logs before the null check, so a refused call is recorded too. Only the handle is printed,
    // not the settings pointer.
    apiTrace("Api_put_SelfTrigger", "%p", h);
    if (settings == nullptr)
        return E_INVALIDARG;
    // camGet is used for this setter because the trace line has already been written; camCall with
    // a format would log it twice. innerArg casts the record to SelfTriggerParams without copying.
    return camGet("Api_put_SelfTrigger", h, &ICam::put_SelfTrigger, settings);
}
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_SelfTrigger(HPharnox h, PharnoxSelfTrigger* settings)
{
    // Checked before the handle, so a null record is refused even if the camera is closing.
    if (settings == nullptr)
        return E_INVALIDARG;
    return camGet("Api_get_SelfTrigger", h, &ICam::get_SelfTrigger, settings);
}
// State 2 flashes; a flash period below 500 ms is raised to 500.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_LEDState(HPharnox h, uint16_t index, uint16_t state, uint16_t period)
{
    // Logs the period as the caller gave it: a flash request of 200 is traced as 200 although 500
    // is sent.
    apiTrace("Api_put_LEDState", "%p, %hu, %hu, %hu", h, index, state, period);
    // State 2 with period 200 sends 500 and with 800 sends 800; state 1 with 200 keeps 200, since
    // the floor applies to flashing only.
    const uint16_t sent = (state == 2 && period < 500) ? uint16_t{500} : period;
    return camGet("Api_put_LEDState", h, &ICam::put_LEDState, index, state, sent);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnce(HPharnox h) { return camCall("Api_FfcOnce", "%p", h, &ICam::FfcOnce); }
// Same operation and tag as Pharnox_FfcOnce, so the trace does not tell them apart; the Dfc pair
// below works alike.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcOnePush(HPharnox h) { return camCall("Api_FfcOnce", "%p", h, &ICam::FfcOnce); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnce(HPharnox h) { return camCall("Api_DfcOnce", "%p", h, &ICam::DfcOnce); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcOnePush(HPharnox h) { return camCall("Api_DfcOnce", "%p", h, &ICam::DfcOnce); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncOnce(HPharnox h) { return camCall("Api_FpncOnce", "%p", h, &ICam::FpncOnce); }
// The three exports of calibration data go through camGet and leave no trace, while the imports
// log their path.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcExport(HPharnox h, const char* path) { return camGet("Api_FfcExport", h, &ICam::FfcExport, path); }
// A null path prints as "(null)" in the trace, but the camera still receives the null pointer
// itself. A very long path is cut in the log only; the operation gets all of it.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FfcImport(HPharnox h, const char* path) { return camCall("Api_FfcImport", "%p, %s", h, &ICam::FfcImport, path); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcExport(HPharnox h, const char* path) { return camGet("Api_DfcExport", h, &ICam::DfcExport, path); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_DfcImport(HPharnox h, const char* path) { return camCall("Api_DfcImport", "%p, %s", h, &ICam::DfcImport, path); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncExport(HPharnox h, const char* path) { return camGet("Api_FpncExport", h, &ICam::FpncExport, path); }
// Follows the Ffc and Dfc imports; each kind of calibration has its own camera operation, so the
// member pointer has to match the tag.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_FpncImport(HPharnox h, const char* path) { return camCall("Api_FpncImport", "%p, %s", h, &ICam::FpncImport, path); }
