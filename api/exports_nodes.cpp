// Exports that act on a device named by its camera id, and the starts of the
// network, PCIe and GenTL transports. The network and GenTL transports
// start their managers here. The device-node calls go through the platform's
// configuration manager, which this platform does not have, and the by-id
// name access and the PCIe transport are not part of this build: each
// answers E_NOTIMPL after its own argument trace. Network cameras are
// reached by their id: busy state, identity and name.
#include "api/camera_id.h"
#include "api/export_wrapper.h"
#include "api/open.h"
#include "camera/base_impl.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "genicam/pcie_mngr.h"
#include "netcam/gmngr.h"
#include "netcam/impl_g.h"

using namespace pharnox;

namespace {

void traceId(const char* tag, const char* format, const char* camId)
{
    if (logWanted(kTraceMask))
        ApiLogArgs(tag, format, traceArg(camId));
}

}  // namespace

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Replug(const char* camId)
{
    traceId("Api_Replug", "%ls", camId);
    return E_NOTIMPL;
}

PHARNOX_API HRESULT PHARNOX_CALL DllReplug(const char* camId) { return Pharnox_Replug(camId); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_Enable(const char* camId, int32_t enable)
{
    if (logWanted(kTraceMask))
        ApiLogArgs("Api_Enable", "%ls, %d", traceArg(camId), enable);
    return E_NOTIMPL;
}

// GenTL and PCIe ids reach their transports, which never report them busy;
// other ids are network cameras asked for their busy state.
PHARNOX_API HRESULT PHARNOX_CALL DllIsBusy(const char* camId)
{
    return guardedExport("DllIsBusy", [&]() -> HRESULT {
        if (camId == nullptr || camId[0] == '\0')
            return E_INVALIDARG;
        const std::string id = NormalizeCamId(camId);
        if (id.empty())
            return E_INVALIDARG;
        if (id[0] == '^')
            return cticam_busy(id.c_str());
        if (id[0] == '|')
            return pcicam_busy(id.c_str());
        return pharnox::net::gige_busy(camId);
    });
}

// Without device nodes there is no stack to describe: nothing is written.
PHARNOX_API void PHARNOX_CALL DllDumpStack(const char* camId, char** lines)
{
    (void)camId;
    (void)lines;
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Name(const char* camId, const char* name)
{
    if (logWanted(kTraceMask))
        ApiLogArgs("Api_put_Name", "%ls, %s", traceArg(camId), traceArg(name));
    if (camId == nullptr || !IsGigeCamId(camId))
        return E_NOTIMPL;
    return guardedExport("Api_put_Name", [&]() -> HRESULT {
        ICam* h = OpenImpl(camId);
        if (h == nullptr)
            return E_INVALIDARG;
        // The object was opened here for this one write: no other caller
        // holds its handle.
        Cam* transport = BaseImpl::fromHandle(h)->cam();
        const HRESULT hr = transport != nullptr ? transport->PutByName("name", name, 0) : E_UNEXPECTED;
        h->close();
        return hr;
    });
}

PHARNOX_API HRESULT PHARNOX_CALL DllputName(const char* camId, const char* name) { return Pharnox_put_Name(camId, name); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Name(const char* camId, char* name)
{
    (void)camId;
    (void)name;
    return E_NOTIMPL;
}

PHARNOX_API HRESULT PHARNOX_CALL DllgetName(const char* camId, char* name) { return Pharnox_get_Name(camId, name); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_query_SerialNumber(const char* camId, char* sn)
{
    (void)camId;
    (void)sn;
    return E_NOTIMPL;
}

PHARNOX_API HRESULT PHARNOX_CALL DllGigeWriteId(const char* camId, const char* kind, int32_t length, const void* data)
{
    if (logWanted(kTraceMask))
        ApiLogArgs("DllGigeWriteId", "%ls, %s, %u, %p", traceArg(camId), traceArg(kind), length, data);
    return guardedExport("DllGigeWriteId", [&] { return pharnox::net::gige_writeid(camId, kind, length, data); });
}

PHARNOX_API HRESULT PHARNOX_CALL DllGigeReadId(const char* camId, const char* kind, int32_t length, void* out)
{
    return guardedExport("DllGigeReadId", [&] { return pharnox::net::gige_readid(camId, kind, length, out); });
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnableV2(PharnoxHotplugCallback fn, void* ctx, const char* options)
{
    try {
        // A null callback is an empty callable: nothing is ever called.
        pharnox::net::HotplugFn callback;
        if (fn != nullptr)
            callback = [fn, ctx] { fn(ctx); };
        return pharnox::net::gige_init(options, std::move(callback));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "Pharnox_GigeEnableV2");
        return E_UNEXPECTED;
    }
}

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_GigeEnable(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_GigeEnableV2(fn, ctx, nullptr); }
PHARNOX_API HRESULT PHARNOX_CALL DllGigeEnable(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_GigeEnableV2(fn, ctx, nullptr); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_PciEnable(PharnoxHotplugCallback fn, void* ctx)
{
    try {
        // A null callback is an empty callable: nothing is ever called.
        pharnox::PciHotplugFn callback;
        if (fn != nullptr)
            callback = [fn, ctx] { fn(ctx); };
        return pharnox::pcicam_init(std::move(callback));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "Pharnox_PciEnable");
        return E_UNEXPECTED;
    }
}

PHARNOX_API HRESULT PHARNOX_CALL DllInitPci(PharnoxHotplugCallback fn, void* ctx) { return Pharnox_PciEnable(fn, ctx); }

PHARNOX_API HRESULT PHARNOX_CALL Pharnox_CtiEnable(PharnoxHotplugCallback fn, void* ctx, const char** producers)
{
    try {
        // A null callback is an empty callable: nothing is ever called.
        pharnox::CtiHotplugFn callback;
        if (fn != nullptr)
            callback = [fn, ctx] { fn(ctx); };
        return pharnox::cticam_init(producers, std::move(callback));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "Pharnox_CtiEnable");
        return E_UNEXPECTED;
    }
}

PHARNOX_API HRESULT PHARNOX_CALL DllInitCti(const char** producers, PharnoxHotplugCallback fn, void* ctx)
{
    return Pharnox_CtiEnable(fn, ctx, producers);
}
