// The pipeline's exposure, gain and automatic-exposure setters, in the 8-bit
// and 16-bit builds.
#include "pipeline/pl_ae_setters.h"

#include <algorithm>
#include <mutex>

#include "sdk/log.h"

namespace pharnox {
namespace {

// A new setting starts the controller over from its next frame.
void restartSettling(AeState& s)
{
    // The callers hold aeMutex here, because the AE controller changes these counters as well.
    s.skip = 0;
    s.status = 0;
}

// Stores v into field unless it is there already: 1 unchanged, else 0 or
// the result of send (the camera's own AE takes the value too).
template <typename T, typename V, typename Send>
HRESULT storeSetting(PlPipe<T>* pipe, V& field, V v, Send&& send)
{
    if (field == v)
        return S_FALSE;
    // The field is written before send runs, because a send may read it back from the parameter
    // block, as the damping one does. If the camera then reports a failure, the new value stays
    // stored.
    field = v;
    return pipe->caps.ispAe ? send() : S_OK;
}

}  // namespace

template <typename T> HRESULT PL_SetExpoGain(PlPipe<T>* pipe, uint16_t gain)
{
    PHARNOX_TRACE("%s: %hu", "PL_SetExpoGain", gain);
    const uint16_t lo = pipe->model->priv.gainMin;
    // Raising hi to at least lo keeps the clamp valid, as std::clamp requires lo not above hi.
    // With a range of 100 to 500, a gain of 50 becomes 100 and 900 becomes 500.
    const uint16_t hi = std::max(lo, pipe->model->priv.gainMax);
    const uint16_t g = std::clamp(gain, lo, hi);
    std::lock_guard<std::mutex> guard(pipe->aeMutex);
    // The controller's gain and the parameter block's gain change under one lock, so code that
    // takes the mutex never sees them differ halfway through.
    pipe->ae.appliedGain = g;
    pipe->param.AeGain = g;
    restartSettling(pipe->ae);
    return S_OK;
}

template <typename T> HRESULT PL_SetAutoExpoEnable(PlPipe<T>* pipe, uint32_t enable)
{
    PHARNOX_TRACE("%s: %u", "PL_SetAutoExpoEnable", enable);
    {
        // The inner block releases the mutex before the camera callback below, so the controller
        // is not held up while the camera is being set.
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        // Only switching on restarts the counters. There is no test for an unchanged value, so
        // enabling again while already enabled restarts them too.
        if (enable != 0)
            restartSettling(pipe->ae);
        pipe->param.AeEnable = enable;
    }
    return pipe->caps.ispAe ? pipe->ispCallbacks.setAEMode(uint8_t(enable)) : S_OK;
}

template <typename T> HRESULT PL_SetAutoExpoTarget(PlPipe<T>* pipe, uint8_t target)
{
    PHARNOX_TRACE("%s: %hhu", "PL_SetAutoExpoTarget", target);
    {
        // The comparison is made under the lock as well, because the controller can change the
        // target. An unchanged target returns before the restart, leaving a settling run
        // undisturbed.
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        if (pipe->param.AeTarget == target)
            return S_FALSE;
        restartSettling(pipe->ae);
        pipe->param.AeTarget = target;
    }
    return pipe->caps.ispAe ? pipe->ispCallbacks.setAETarget(target) : S_OK;
}

template <typename T> HRESULT PL_SetAeThreshold(PlPipe<T>* pipe, uint32_t v)
{
    PHARNOX_TRACE("%s: %d", "PL_SetAeThreshold", int32_t(v));
    PlAeParam& p = pipe->param;
    // Both fields must match, because PL_SetAeThldTrigger can move the trigger alone. With
    // threshold 10 and trigger 5, setting 10 again is a change and brings the trigger back to 10.
    if (p.AeThreshold == v && p.AeThldTrigger == v)
        return S_FALSE;
    p.AeThreshold = v;
    p.AeThldTrigger = v;
    {
        // The controller state keeps its own copy of the threshold, updated under its mutex, which
        // is released before the camera is called.
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        pipe->ae.threshold = v;
    }
    return pipe->caps.ispAe ? pipe->ispCallbacks.setAEThreshold(uint8_t(v)) : S_OK;
}

template <typename T> HRESULT PL_SetAeThldTrigger(PlPipe<T>* pipe, uint32_t v)
{
    PHARNOX_TRACE("%s: %d", "PL_SetAeThldTrigger", int32_t(v));
    if (pipe->param.AeThldTrigger == v)
        return S_FALSE;
    // Only the trigger changes: the controller's threshold copy stays as it was and nothing is
    // sent to the camera. A later PL_SetAeThreshold overwrites this value.
    pipe->param.AeThldTrigger = v;
    return S_OK;
}

namespace {

// Time and gain damping reach the camera's AE as one pair.
template <typename T> HRESULT setDamp(PlPipe<T>* pipe, uint16_t PlAeParam::*field, uint16_t v, const char* tag)
{
    PHARNOX_TRACE("%s: %hu", tag, v);
    PlAeParam& p = pipe->param;
    // The lambda reads both fields when it runs, after the store, so the pair holds the new value
    // and its partner's current one. Changing the time damping from 20 to 30 with a gain damping
    // of 5 sends 30 and 5.
    return storeSetting(pipe, p.*field, v, [&] { return pipe->ispCallbacks.setAEDamp(p.ExpoTimeDamp, p.ExpoGainDamp); });
}

}  // namespace

template <typename T> HRESULT PL_SetExpoTimeDamp(PlPipe<T>* pipe, uint16_t v)
{
    return setDamp(pipe, &PlAeParam::ExpoTimeDamp, v, "PL_SetExpoTimeDamp");
}

template <typename T> HRESULT PL_SetExpoGainDamp(PlPipe<T>* pipe, uint16_t v)
{
    return setDamp(pipe, &PlAeParam::ExpoGainDamp, v, "PL_SetExpoGainDamp");
}

template <typename T> HRESULT PL_SetAePolicy(PlPipe<T>* pipe, uint8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "PL_SetAePolicy", v);
    // The camera is called only when the value changed and caps.ispAe is set; otherwise the result
    // is S_FALSE or S_OK straight from storeSetting.
    return storeSetting(pipe, pipe->param.AePolicy, v, [&] { return pipe->ispCallbacks.setAEPolicy(v); });
}

template <typename T> HRESULT PL_SetOverPolicy(PlPipe<T>* pipe, uint16_t v)
{
    PHARNOX_TRACE("%s: %u", "PL_SetOverPolicy", unsigned(v));
    return storeSetting(pipe, pipe->param.Overexposure, v, [&] { return pipe->ispCallbacks.setAEOverPolicy(v); });
}

template <typename T> HRESULT PL_SetLightFrquency(PlPipe<T>* pipe, uint8_t v)
{
    PHARNOX_TRACE("%s: %u", "PL_SetLightFrquency", unsigned(v));
    return storeSetting(pipe, pipe->param.HZ50, v, [&] { return pipe->ispCallbacks.setHZ(v); });
}

namespace {

// The pair of AE bounds after one end moved: the other end follows so the
// range never inverts.
template <typename T> void sendAeBounds(PlPipe<T>* pipe)
{
    // The four bounds are copied in one locked step so they belong together, then sent with the
    // mutex released. Callers must not hold aeMutex, since a std::mutex cannot be locked twice by
    // one thread.
    uint32_t tMin, tMax;
    uint16_t gMin, gMax;
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        tMin = pipe->ae.timeMin;
        tMax = pipe->ae.timeMax;
        gMin = pipe->ae.gainMin;
        gMax = pipe->ae.gainMax;
    }
    if (pipe->caps.ispAe) {
        pipe->ispCallbacks.setAETime(tMin, tMax);
        pipe->ispCallbacks.setAEGain(gMin, gMax);
    }
}

// Reads the exposure range from the controller state, so the caller holds aeMutex. T appears in no
// parameter and has to be spelled out in the call.
template <typename T> uint32_t limitTime(const AeState& s, uint32_t t)
{
    return std::clamp(t, s.expoMin, std::max(s.expoMin, s.expoMax));
}

template <typename T> uint16_t limitGain(const PlPipe<T>* pipe, uint16_t g)
{
    // A model maximum below its minimum counts as equal to the minimum, which keeps the clamp
    // bounds in order.
    const uint16_t lo = pipe->model->priv.gainMin;
    return std::clamp(g, lo, std::max(lo, pipe->model->priv.gainMax));
}

}  // namespace

namespace {

// One end (upper: the maximum) of the AE time and gain ranges moves; the
// other end follows so the range never inverts.
template <typename T> void setAeBound(PlPipe<T>* pipe, uint32_t time, uint16_t gain, bool upper)
{
    {
        std::lock_guard<std::mutex> guard(pipe->aeMutex);
        AeState& s = pipe->ae;
        // Generic so that it serves both the 32-bit times and the 16-bit gains. In a range of 100
        // to 5000, a new maximum of 50 gives 50 to 50, and a new minimum of 8000 gives 8000 to
        // 8000.
        const auto place = [upper](auto& max, auto& min, auto v) {
            if (upper) {
                max = v;
                min = std::min(min, max);
            } else {
                min = v;
                max = std::max(max, min);
            }
        };
        // The value is limited before it is placed, so a partner that has to follow lands on a
        // limited value as well.
        place(s.timeMax, s.timeMin, limitTime<T>(s, time));
        // Without a gain range the gain argument is ignored and the stored gain bounds stay.
        if (pipe->hasGainRange())
            place(s.gainMax, s.gainMin, limitGain(pipe, gain));
    }
    // Called after the block above has released aeMutex, because sendAeBounds locks it again.
    sendAeBounds(pipe);
}

}  // namespace

template <typename T> void PL_SetMaxAutoExpoTimeGain(PlPipe<T>* pipe, uint32_t time, uint16_t gain)
{
    setAeBound(pipe, time, gain, true);
}

template <typename T> void PL_SetMinAutoExpoTimeGain(PlPipe<T>* pipe, uint32_t time, uint16_t gain)
{
    setAeBound(pipe, time, gain, false);
}

// A setter added to the header needs a line here too, or callers in other source files will not
// link.
#define PHARNOX_PL_AE_SETTERS_INSTANTIATE(T)                                      \
    template HRESULT PL_SetExpoGain<T>(PlPipe<T>*, uint16_t);                     \
    template HRESULT PL_SetAutoExpoEnable<T>(PlPipe<T>*, uint32_t);               \
    template HRESULT PL_SetAutoExpoTarget<T>(PlPipe<T>*, uint8_t);                \
    template HRESULT PL_SetAeThreshold<T>(PlPipe<T>*, uint32_t);                  \
    template HRESULT PL_SetAeThldTrigger<T>(PlPipe<T>*, uint32_t);                \
    template HRESULT PL_SetExpoTimeDamp<T>(PlPipe<T>*, uint16_t);                 \
    template HRESULT PL_SetExpoGainDamp<T>(PlPipe<T>*, uint16_t);                 \
    template HRESULT PL_SetAePolicy<T>(PlPipe<T>*, uint8_t);                      \
    template HRESULT PL_SetOverPolicy<T>(PlPipe<T>*, uint16_t);                   \
    template HRESULT PL_SetLightFrquency<T>(PlPipe<T>*, uint8_t);                 \
    template void PL_SetMaxAutoExpoTimeGain<T>(PlPipe<T>*, uint32_t, uint16_t);   \
    template void PL_SetMinAutoExpoTimeGain<T>(PlPipe<T>*, uint32_t, uint16_t);

PHARNOX_PL_AE_SETTERS_INSTANTIATE(uint8_t)
PHARNOX_PL_AE_SETTERS_INSTANTIATE(uint16_t)

}  // namespace pharnox
