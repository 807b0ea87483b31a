// Exports that act on a device named by its camera id without the
// application holding it open, and the starts of the network, PCIe and
// GenTL transports. The bodies live in api/device_nodes.cpp; the transports
// are reached through their hooks.
#include "api/camera_id.h"
#include "api/device_nodes.h"
#include "api/export_wrapper.h"
#include "api/transport_factories.h"

using namespace pharnox;

namespace {

// Entry points that take a camera id string instead of a handle, plus those that start a
// transport. An id call is traced in some cases, then runs its by-id routine inside guardedExport,
// which turns the outcome into an HRESULT. Network id access and transport starts go through the
// hooks of transportFactories, with the application's function and context wrapped into one
// callable first. Several Dll-named exports only forward to their Pharnox-named counterparts, so a
// change to those affects both.
void traceId(const char* tag, const char* camId)
{
    if (logWanted(kTraceMask))
        ApiLogArgs(tag, "%ls", traceArg(camId));
}

}  // namespace

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Replug(const char* camId)
{
    // Stands outside the guard, so the call is traced before any of the work begins.
    traceId("Api_Replug", camId);
    return guardedExport("Api_Replug", [&] { return ReplugById(camId); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllReplug(const char* camId) { return Pharnox_Replug(camId); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Enable(const char* camId, int32_t enable)
{
    if (logWanted(kTraceMask))
        ApiLogArgs("Api_Enable", "%ls, %d", traceArg(camId), enable);
    return guardedExport("Api_Enable", [&] { return UsbEnable(camId, enable); });
}

// Untraced, unlike the replug and enable exports.
PHARNOX_API HRESULT PHARNOX_CALL DllIsBusy(const char* camId)
{
    return guardedExport("DllIsBusy", [&] { return IsBusyById(camId); });
}

PHARNOX_API void PHARNOX_CALL DllDumpStack(const char* camId, char** lines)
{
    // With a void result, the caller gets no status; lines is the only output.
    guardedExportVoid("DllDumpStack", [&] { DumpStackById(camId, lines); });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Name(const char* camId, const char* name)
{
    // Checked ahead of the trace, so a refused id leaves no trace entry; DllGigeWriteId does these
    // steps the other way round.
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    if (logWanted(kTraceMask))
        ApiLogArgs("Api_put_Name", "%ls, %s", traceArg(camId), traceArg(name));
    return guardedExport("Api_put_Name", [&] { return PutNameById(camId, name); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllputName(const char* camId, const char* name) { return Pharnox_put_Name(camId, name); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Name(const char* camId, char* name)
{
    // The id goes to GetNameById unchecked at this level, and no buffer length goes with name, so
    // the caller must know the size needed.
    return guardedExport("Api_get_Name", [&] { return GetNameById(camId, name); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllgetName(const char* camId, char* name) { return Pharnox_get_Name(camId, name); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_SerialNumber(const char* camId, char* sn)
{
    return guardedExport("Api_query_SerialNumber", [&] { return GetSnById(camId, sn); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllGigeWriteId(const char* camId, const char* kind, int32_t length, const void* data)
{
    if (logWanted(kTraceMask))
        ApiLogArgs("DllGigeWriteId", "%ls, %s, %u, %p", traceArg(camId), traceArg(kind), length, data);
    // The null test has to come first, because the second half reads the first character.
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    return guardedExport("DllGigeWriteId", [&] {
        // The normalized id is a temporary that lives until the end of the full expression, so its
        // c_str pointer is valid during the hook call but must not be kept by the hook.
        return transportFactories().gigeWriteId(NormalizeCamId(camId).c_str(), kind, length, data);
    });
}

// The reading counterpart takes the same id, kind and length but writes no trace.
PHARNOX_API HRESULT PHARNOX_CALL DllGigeReadId(const char* camId, const char* kind, int32_t length, void* out)
{
    if (camId == nullptr || camId[0] == '\0')
        return E_INVALIDARG;
    return guardedExport("DllGigeReadId", [&] {
        return transportFactories().gigeReadId(NormalizeCamId(camId).c_str(), kind, length, out);
    });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnableV2(PharnoxHotplugCallback fn, void* ctx, const char* options)
{
    return guardedExport("Pharnox_GigeEnableV2", [&] {
        // Without a function the transport is given no callable at all, so a
        // later enable with one can still install it.
        HotplugCallable callback;
        // When fn is null, callback stays default-constructed and ctx is ignored.
        if (fn != nullptr)
            callback = makeHotplugCallable(fn, ctx);
        // Moved because the local is not needed again; the transport takes over the callable.
        return transportFactories().gigeStart(options, std::move(callback));
    });
}

// Passes null options; the Dll-named export below does exactly the same.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnable(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_GigeEnableV2(fn, ctx, nullptr); }
PHARNOX_API HRESULT PHARNOX_CALL DllGigeEnable(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_GigeEnableV2(fn, ctx, nullptr); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PciEnable(PharnoxHotplugCallback fn, void* ctx)
{
    // Only the first call of the process starts the transport (S_OK); later
    // ones drop their callable (S_FALSE).
    return guardedExport("Pharnox_PciEnable",
                         [&] { return transportFactories().pcieStart(makeHotplugCallable(fn, ctx)); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllInitPci(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_PciEnable(fn, ctx); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_CtiEnable(PharnoxHotplugCallback fn, void* ctx, const char** producers)
{
    return guardedExport("Pharnox_CtiEnable", [&] {
        // The hook takes the producer list first, while this export takes it last.
        return transportFactories().gentlStart(producers, makeHotplugCallable(fn, ctx));
    });
}

// Here producers leads the parameter list, so the arguments are reordered for the call and cannot
// be forwarded by position.
PHARNOX_API HRESULT PHARNOX_CALL DllInitCti(const char** producers, PharnoxHotplugCallback fn, void* ctx)
{
    return Pharnox_CtiEnable(fn, ctx, producers);
}
