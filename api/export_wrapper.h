// The one pattern behind the plain exports: trace the arguments under the
// "Api_" tag while the trace bits are set, refuse a null handle, make one call
// on the camera object (or one of its secondary interfaces) and hand back its
// result. No exception leaves through here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <type_traits>

#include "camera/icam.h"
#include "params/self_trigger_params.h"
#include "pharnox.h"
#include "platform/text.h"
#include "api/export_guard.h"
#include "sdk/log.h"

namespace pharnox {

// Formats the arguments into a 2048-byte buffer (longer text is cut) and logs
// "<tag>: arg = (<arguments>)". Callers test the trace bits first, so nothing
// is formatted while they are clear.
inline void ApiLogArgs(const char* tag, const char* format, ...)
{
    char args[2048];
    va_list ap;
    va_start(ap, format);
    plat::formatTextV(args, sizeof args, format, ap);
    va_end(ap);
    LogPrintf("%s: arg = (%s)", tag, args);
}

inline ICam* camOf(HPharnox h)
{
    return reinterpret_cast<ICam*>(h);
}

// Trace arguments: pointers (callbacks included) print as "%p", narrow
// strings as "%s" (never a null pointer), numbers as themselves.
inline const char* traceArg(const char* text)
{
    return text != nullptr ? text : "(null)";
}
template <typename T>
auto traceArg(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(value));
    else
        return value;
}

// Public records and their inner twins share one layout.
inline const CamRect* innerArg(const PharnoxRect* r) { return reinterpret_cast<const CamRect*>(r); }
inline CamRect* innerArg(PharnoxRect* r) { return reinterpret_cast<CamRect*>(r); }
inline const SelfTriggerParams* innerArg(const PharnoxSelfTrigger* p) { return reinterpret_cast<const SelfTriggerParams*>(p); }
inline SelfTriggerParams* innerArg(PharnoxSelfTrigger* p) { return reinterpret_cast<SelfTriggerParams*>(p); }
inline FrameInfo* innerArg(PharnoxFrameInfo* p) { return reinterpret_cast<FrameInfo*>(p); }
template <typename T>
T innerArg(T value)
{
    return value;
}

static_assert(sizeof(PharnoxRect) == sizeof(CamRect));
static_assert(sizeof(PharnoxSelfTrigger) == sizeof(SelfTriggerParams));
static_assert(sizeof(PharnoxFrameInfo) == sizeof(FrameInfo));

template <typename I>
struct InterfaceId;
template <>
struct InterfaceId<ICam> {
    static constexpr const GUID& value = IID_ICam;
};
template <>
struct InterfaceId<IStillImage> {
    static constexpr const GUID& value = IID_IStillImage;
};
template <>
struct InterfaceId<ISerialNumber> {
    static constexpr const GUID& value = IID_ISerialNumber;
};
template <>
struct InterfaceId<IVersion> {
    static constexpr const GUID& value = IID_IVersion;
};
template <>
struct InterfaceId<IST4> {
    static constexpr const GUID& value = IID_IST4;
};

// The interface I of the camera behind h, or null when the object lacks it.
template <typename I>
I* interfaceOf(HPharnox h)
{
    if constexpr (std::is_same_v<I, ICam>) {
        return camOf(h);
    } else {
        void* out = nullptr;
        if (FAILED(camOf(h)->QueryInterface(InterfaceId<I>::value, &out)))
            return nullptr;
        return static_cast<I*>(out);
    }
}

// Every export that acts on a camera handle runs its body through here: a
// null handle gives E_INVALIDARG, a handle whose close has begun E_UNEXPECTED
// (the close waits for the calls that entered before it), anything else the
// body's result under the boundary's catch.
template <typename Fn>
HRESULT handleExport(const char* tag, HPharnox h, Fn&& fn) noexcept
{
    if (h == nullptr)
        return E_INVALIDARG;
    ICam* cam = camOf(h);
    if (!cam->enterCall()) {
        PHARNOX_TRACE("%s: closing", tag);
        return E_UNEXPECTED;
    }
    const HRESULT hr = guardedExport(tag, fn);
    cam->leaveCall();
    return hr;
}

// The wrapper. format null: the export never traces (getters and the rows
// that say so). op is an operation of ICam or of a secondary interface.
template <typename I, typename... P, typename... A>
HRESULT camCall(const char* tag, const char* format, HPharnox h, HRESULT (I::*op)(P...), A... args) noexcept
{
    if (format != nullptr && logWanted(kTraceMask))
        ApiLogArgs(tag, format, traceArg(h), traceArg(args)...);
    return handleExport(tag, h, [&]() -> HRESULT {
        I* target = interfaceOf<I>(h);
        if (target == nullptr)
            return E_NOTIMPL;
        return (target->*op)(innerArg(args)...);
    });
}

// Getters: the same without a trace.
template <typename I, typename... P, typename... A>
HRESULT camGet(const char* tag, HPharnox h, HRESULT (I::*op)(P...), A... args) noexcept
{
    return camCall(tag, nullptr, h, op, args...);
}

// Traces only (for exports whose own checks come before the call).
template <typename... A>
void apiTrace(const char* tag, const char* format, HPharnox h, A... args)
{
    if (logWanted(kTraceMask))
        ApiLogArgs(tag, format, traceArg(h), traceArg(args)...);
}

}  // namespace pharnox
