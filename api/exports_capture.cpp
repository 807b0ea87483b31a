// Capture exports: the start forms of pull and push mode, stop, pause, flush,
// snap and trigger.
#include <cstring>

#include "api/export_wrapper.h"

using namespace pharnox;

namespace {

// Pull mode needs an event callback; a caller without one gets this.
void ignoreEvent(uint32_t, void*) {}

// Common last step of the start forms. args lives on the calling export's stack, so the reference
// handed to the camera is good only until start returns.
HRESULT startWith(const char* tag, HPharnox h, const StartArgs& args)
{
    return handleExport(tag, h, [&] { return camOf(h)->start(args); });
}

// Serves both the Pharnox_ and the Dll export, which therefore log under one tag and cannot be
// told apart in the trace.
HRESULT startPullWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx)
{
    apiTrace("Api_StartPullModeWithCallback", "%p, %p, %p", h, fn, ctx);
    StartArgs args;
    args.eventCallback = fn != nullptr ? fn : ignoreEvent;
    args.eventContext = ctx;
    return startWith("Api_StartPullModeWithCallback", h, args);
}

// The push-mode start forms differ only in the data callback's slot and
// whether they take an event callback.
template <typename Slot, typename Fn>
HRESULT startPush(const char* tag, HPharnox h, Slot StartArgs::*slot, Fn fn, void* ctx,
                  PharnoxEventCallback eventFn = nullptr, void* eventCtx = nullptr)
{
    if (fn == nullptr)
        return E_INVALIDARG;
    StartArgs args;
    // slot is a pointer to member that names the StartArgs field to fill. The cast accepts any
    // function pointer, so the compiler will not notice a callback paired with the wrong slot;
    // each export has to choose the matching one.
    args.*slot = reinterpret_cast<Slot>(fn);
    args.userData = ctx;
    // Stays null for the V1 and V2 forms, which pass no event callback; unlike pull mode, nothing
    // is put in its place.
    args.eventCallback = eventFn;
    args.eventContext = eventCtx;
    return startWith(tag, h, args);
}

// Snap, SnapN and SnapR differ only in what they pass here: raw is 0 for the first two and 1 for
// SnapR. The last argument of ICam::snap is fixed at 0 for all three.
HRESULT snapWith(const char* tag, HPharnox h, uint32_t resolution, uint32_t count, uint8_t raw)
{
    return handleExport(tag, h, [&] { return camOf(h)->snap(resolution, count, raw, 0); });
}

// Info is the public record version the caller holds. The camera fills a complete local FrameInfo
// and the first sizeof(Info) bytes are copied out, so an older, shorter record is never overrun.
// This needs Info to be a leading part of FrameInfo and no larger than it.
template <typename Info>
HRESULT triggerSync(const char* tag, HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch, Info* info)
{
    apiTrace(tag, "%p, %u, %p, %d, %d, %p", h, waitMs, buffer, bits, rowPitch, info);
    return handleExport(tag, h, [&] {
        FrameInfo local{};
        // A caller that passes no record makes the camera see a null pointer too, rather than a
        // local that nobody reads.
        const HRESULT hr = camOf(h)->trigger_sync(waitMs, buffer, bits, rowPitch, info != nullptr ? &local : nullptr);
        // On failure the caller's record keeps its old contents. SUCCEEDED accepts any
        // non-negative result, not just S_OK.
        if (SUCCEEDED(hr) && info != nullptr)
            std::memcpy(info, &local, sizeof(Info));
        return hr;
    });
}

}  // namespace

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithWndMsg(HPharnox h, void* hwnd, uint32_t message)
{
    apiTrace("Api_StartPullModeWithWndMsg", "%p, %p, %u", h, hwnd, message);
    // Both values are needed to post a message, so either one missing is refused before the handle
    // is looked at. The trace above has already recorded the call.
    if (hwnd == nullptr || message == 0)
        return E_INVALIDARG;
    StartArgs args;
    // StartArgs holds the window handle as an integer, so the pointer is converted here.
    args.hwnd = reinterpret_cast<uintptr_t>(hwnd);
    args.message = message;
    return startWith("Api_StartPullModeWithWndMsg", h, args);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx)
{
    return startPullWithCallback(h, fn, ctx);
}

PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallback(HPharnox h, PharnoxEventCallback fn, void* ctx)
{
    return startPullWithCallback(h, fn, ctx);
}

PHARNOX_API HRESULT PHARNOX_CALL DllStartPullModeWithCallbackExt(HPharnox h, PharnoxEventCallbackEx fn, void* ctx)
{
    apiTrace("DllStartPullModeWithCallbackExt", "%p, %p, %p", h, fn, ctx);
    // Unlike startPullWithCallback, this form does not substitute ignoreEvent: a null callback is
    // an error.
    if (fn == nullptr)
        return E_INVALIDARG;
    StartArgs args;
    args.eventCallbackEx = fn;
    args.eventContext = ctx;
    return startWith("DllStartPullModeWithCallbackExt", h, args);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushMode(HPharnox h, PharnoxDataCallbackV1 fn, void* ctx)
{
    apiTrace("Api_StartPushMode", "%p, %p, %p", h, fn, ctx);
    // The member pointer selects the V1 field; no event callback is given, so startPush uses its
    // null defaults.
    return startPush("Api_StartPushMode", h, &StartArgs::pushCallbackV1, fn, ctx);
}

// The frame-information records handed to the data callbacks are the first
// bytes of the camera object's own record, so the callback types agree up to
// the record's declared type.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV2(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx)
{
    apiTrace("Api_StartPushModeV2", "%p, %p, %p", h, fn, ctx);
    return startPush("Api_StartPushModeV2", h, &StartArgs::pushCallbackV2, fn, ctx);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV3(HPharnox h, PharnoxDataCallbackV2 fn, void* ctx,
                                                       PharnoxEventCallback eventFn, void* eventCtx)
{
    apiTrace("Api_StartPushModeV3", "%p, %p, %p, %p, %p", h, fn, ctx, eventFn, eventCtx);
    // Uses the same data callback slot as V2. What V3 adds is the event callback with a context of
    // its own, separate from the data callback's ctx.
    return startPush("Api_StartPushModeV3", h, &StartArgs::pushCallbackV2, fn, ctx, eventFn, eventCtx);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_StartPushModeV4(HPharnox h, PharnoxDataCallbackV4 fn, void* ctx,
                                                       PharnoxEventCallback eventFn, void* eventCtx)
{
    apiTrace("Api_StartPushModeV4", "%p, %p, %p, %p, %p", h, fn, ctx, eventFn, eventCtx);
    // V4 has its own slot because its callback type differs from the one V2 and V3 share.
    return startPush("Api_StartPushModeV4", h, &StartArgs::pushCallbackV4, fn, ctx, eventFn, eventCtx);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Stop(HPharnox h)
{
    apiTrace("Api_Stop", "%p", h);
    // Success for any open camera, whatever its stop found: where another
    // stop is under way (an application thread's, or that of a close which
    // already refuses calls and waits for the callback making this one),
    // that stop ends capture.
    const HRESULT hr = handleExport("Api_Stop", h, [&] { return camOf(h)->stop(0); });
    // hr matters only for a null handle, where it is E_INVALIDARG. The E_UNEXPECTED that
    // handleExport gives for a closing camera is dropped here.
    return h == nullptr ? hr : S_OK;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Pause(HPharnox h, int32_t pause)
{
    apiTrace("Api_Pause", "%p, %d", h, pause);
    // Any non-zero value becomes 1, so the camera sees only 0 or 1: a caller's -1 or 5 both arrive
    // as 1.
    return handleExport("Api_Pause", h, [&] { return camOf(h)->pause(pause != 0 ? 1 : 0); });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Flush(HPharnox h) { return camCall("Api_Flush", "%p", h, &ICam::Flush); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Snap(HPharnox h, uint32_t resolution)
{
    apiTrace("Api_Snap", "%p, %u", h, resolution);
    // A single snap is SnapN with a count of 1.
    return snapWith("Api_Snap", h, resolution, 1, 0);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapN(HPharnox h, uint32_t resolution, uint32_t count)
{
    apiTrace("Api_SnapN", "%p, %u, %u", h, resolution, count);
    return snapWith("Api_SnapN", h, resolution, count, 0);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_SnapR(HPharnox h, uint32_t resolution, uint32_t count)
{
    apiTrace("Api_SnapR", "%p, %u, %u", h, resolution, count);
    return snapWith("Api_SnapR", h, resolution, count, 1);
}

// count widens to int on its way through the variadic logger and "%hu" narrows it back, so 65535
// prints as 65535. The value is not checked here, 0 included.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Trigger(HPharnox h, uint16_t count) { return camCall("Api_Trigger", "%p, %hu", h, &ICam::trigger, count); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSync(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch,
                                                   PharnoxFrameInfoV3* info)
{
    // The type of info picks the template instance and with it the number of bytes copied back:
    // sizeof(PharnoxFrameInfoV3) here, sizeof(PharnoxFrameInfoV4) in the V4 export.
    return triggerSync("Api_TriggerSync", h, waitMs, buffer, bits, rowPitch, info);
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_TriggerSyncV4(HPharnox h, uint32_t waitMs, void* buffer, int32_t bits, int32_t rowPitch,
                                                     PharnoxFrameInfoV4* info)
{
    return triggerSync("Api_TriggerSyncV4", h, waitMs, buffer, bits, rowPitch, info);
}
