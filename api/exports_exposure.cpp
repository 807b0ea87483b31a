// Exposure, gain and automatic-exposure exports.
#include "api/export_wrapper.h"

using namespace pharnox;

// Thin C entry points that hand the handle, a pointer to an ICam member and the arguments to
// camGet or camCall, and return the HRESULT that comes back. camCall also takes a printf format
// for the arguments, while camGet takes none, so setters go through camCall, except the
// automatic-exposure switch, which traces and checks its value itself. The tags start with Api_
// rather than Pharnox_, so search for that form when matching a tag to its export.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Field(HPharnox h) { return camGet("Api_get_Field", h, &ICam::get_Field); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoEnable(HPharnox h, int32_t* enable) { return camGet("Api_get_AutoExpoEnable", h, &ICam::get_AutoExpoEnable, enable); }
// 0 off, 1 continuous, 2 once; anything above is refused before the handle is looked at.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoEnable(HPharnox h, int32_t enable)
{
    // Runs ahead of the range check, so a refused value still reaches the trace call.
    apiTrace("Api_put_AutoExpoEnable", "%p, %d", h, enable);
    if (enable > 2)
        return E_INVALIDARG;
    // A write that uses camGet, because its arguments were already traced above and camCall would
    // want a format of its own. An enable of 2 gets this far; 3 has already returned.
    return camGet("Api_put_AutoExpoEnable", h, &ICam::put_AutoExpoEnable, enable);
}
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoTarget(HPharnox h, uint16_t* target) { return camGet("Api_get_AutoExpoTarget", h, &ICam::get_AutoExpoTarget, target); }
// The format has to follow the argument list: %p for the handle, then one conversion per argument
// in order, here %hu for the 16-bit target.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoTarget(HPharnox h, uint16_t target) { return camCall("Api_put_AutoExpoTarget", "%p, %hu", h, &ICam::put_AutoExpoTarget, target); }
// Maximum comes before minimum, first for time and then for gain. Parameters of the same type can
// be swapped without a compile error, so keep this order when forwarding.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_AutoExpoRange(HPharnox h, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain) { return camCall("Api_put_AutoExpoRange", "%p, %u %u, %hu, %u", h, &ICam::put_AutoExpoRange, maxTime, minTime, maxGain, minGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_AutoExpoRange(HPharnox h, uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain) { return camGet("Api_get_AutoExpoRange", h, &ICam::get_AutoExpoRange, maxTime, minTime, maxGain, minGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MaxAutoExpoTimeAGain(HPharnox h, uint32_t maxTime, uint16_t maxGain) { return camCall("Api_put_MaxAutoExpoTimeAGain", "%p, %u, %hu", h, &ICam::put_MaxAutoExpoTimeAGain, maxTime, maxGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MaxAutoExpoTimeAGain(HPharnox h, uint32_t* maxTime, uint16_t* maxGain) { return camGet("Api_get_MaxAutoExpoTimeAGain", h, &ICam::get_MaxAutoExpoTimeAGain, maxTime, maxGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_MinAutoExpoTimeAGain(HPharnox h, uint32_t minTime, uint16_t minGain) { return camCall("Api_put_MinAutoExpoTimeAGain", "%p, %u, %hu", h, &ICam::put_MinAutoExpoTimeAGain, minTime, minGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_MinAutoExpoTimeAGain(HPharnox h, uint32_t* minTime, uint16_t* minGain) { return camGet("Api_get_MinAutoExpoTimeAGain", h, &ICam::get_MinAutoExpoTimeAGain, minTime, minGain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoTime(HPharnox h, uint32_t* us) { return camGet("Api_get_ExpoTime", h, &ICam::get_ExpoTime, us); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RealExpoTime(HPharnox h, uint32_t* us) { return camGet("Api_get_RealExpoTime", h, &ICam::get_RealExpoTime, us); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoTime(HPharnox h, uint32_t us) { return camCall("Api_put_ExpoTime", "%p, %u", h, &ICam::put_ExpoTime, us); }
// Minimum comes first here, then maximum and default, the reverse of the automatic-exposure range
// exports. The gain range below uses the same order as this one.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpTimeRange(HPharnox h, uint32_t* minUs, uint32_t* maxUs, uint32_t* defUs) { return camGet("Api_get_ExpTimeRange", h, &ICam::get_ExpTimeRange, minUs, maxUs, defUs); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGain(HPharnox h, uint16_t* gain) { return camGet("Api_get_ExpoAGain", h, &ICam::get_ExpoAGain, gain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoAGain(HPharnox h, uint16_t gain) { return camCall("Api_put_ExpoAGain", "%p, %hu", h, &ICam::put_ExpoAGain, gain); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ExpoAGainRange(HPharnox h, uint16_t* minGain, uint16_t* maxGain, uint16_t* defGain) { return camGet("Api_get_ExpoAGainRange", h, &ICam::get_ExpoAGainRange, minGain, maxGain, defGain); }
// ctx travels beside fn as an opaque pointer; it is neither read nor copied here.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_ExpoCallback(HPharnox h, PharnoxExpoCallback fn, void* ctx) { return camCall("Api_put_ExpoCallback", "%p, %p, %p", h, &ICam::put_ExpoCallback, fn, ctx); }
