// The transport table and its built-in entries.
#include "api/transport_factories.h"

#include <charconv>
#include <string_view>

#include "api/open.h"
#include "genicam/cti_cam.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "genicam/pcie_impl.h"
#include "genicam/pcie_mngr.h"
#include "genicam/tl_cam_xml.h"
#include "netcam/gcam.h"
#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Fills out only after the lookup succeeds, so on false the caller's struct keeps what it held.
// The local shared_ptr keeps the camera alive while its name and serial are copied.
bool gigeFind(const std::string& camId, FoundCamera* out)
{
    const std::shared_ptr<net::GCam> cam = net::gige_find(camId.c_str());
    if (cam == nullptr)
        return false;
    out->name = cam->name();
    out->serial = cam->sn();
    return true;
}

bool gentlFind(const std::string& camId, FoundCamera* out)
{
    const std::shared_ptr<CtiCam> cam = cticam_find(camId);
    // A camera can be found and still have no remote(); it then counts as not found, because both
    // strings come from the remote's identity.
    if (cam == nullptr || cam->remote() == nullptr)
        return false;
    out->name = cam->remote()->identity().userid;
    out->serial = cam->remote()->identity().deviceid;
    return true;
}

bool pcieFind(const std::string& camId, FoundCamera* out)
{
    const std::shared_ptr<PciCam> cam = pcicam_find(camId.c_str());
    // As with GenTL, a camera whose xml() is null is reported as not found, since name and serial
    // are read from there.
    if (cam == nullptr || cam->xml() == nullptr)
        return false;
    out->name = cam->xml()->identity().userid;
    out->serial = cam->xml()->identity().deviceid;
    return true;
}

HRESULT gigeStart(const char* options, HotplugCallable callback)
{
    return net::gige_init(options, std::move(callback));
}

HRESULT gentlStart(const char* const* producers, HotplugCallable callback)
{
    return cticam_init(producers, std::move(callback));
}

// "^<module>^<device>": the module's replug, when the manager runs and the
// module exists.
HRESULT gentlReplug(const std::string& camId)
{
    CtiMngr* manager = ctiManager();
    // This test precedes the parsing, so without a manager even a malformed id gets E_NOTIMPL, not
    // E_INVALIDARG.
    if (manager == nullptr)
        return E_NOTIMPL;
    // The search starts at 1 to pass over the leading caret: "^12^cam" gives end = 3 and the
    // digits "12". An empty id gives npos.
    const size_t end = camId.find('^', 1);
    if (camId.empty() || camId[0] != '^' || end == std::string::npos)
        return E_INVALIDARG;
    const std::string_view digits = std::string_view(camId).substr(1, end - 1);
    uint32_t index = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The number must fill the whole field: "^^cam" has no digits, "^2x^cam" stops before the x,
    // and a value too large for uint32_t sets ec.
    if (digits.empty() || ec != std::errc() || stop != digits.data() + digits.size())
        return E_INVALIDARG;
    // With two modules, indices 0 and 1 pass and 2 is refused.
    if (!manager->ready() || index >= manager->modules().size())
        return E_INVALIDARG;
    return manager->modules()[index]->replug(camId);
}

// Designated initializers must follow the member order of TransportFactories, and a member left
// out here would be a null function pointer.
constexpr TransportFactories kBuiltIn = {
    .gige = new_gcam,
    .pcie = new_pcicam,
    .gentl = new_cticam,
    .gigeEnum = net::gige_enum,
    .pcieEnum = pcicam_enum,
    .gentlEnum = cticam_enum,
    .gigeFind = gigeFind,
    .pcieFind = pcieFind,
    .gentlFind = gentlFind,
    .gigeBusy = net::gige_busy,
    .pcieBusy = pcicam_busy,
    .gentlBusy = cticam_busy,
    .gigeWriteId = net::gige_writeid,
    .gigeReadId = net::gige_readid,
    .gigeStart = gigeStart,
    .pcieStart = pcicam_init,
    .gentlStart = gentlStart,
    .gentlReplug = gentlReplug,
};

// Built on the first call, so it does not depend on the initialization order of other statics.
TransportFactories& table()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static TransportFactories& factories = *new TransportFactories(kBuiltIn);
    return factories;
}

}  // namespace

TransportFactories& transportFactories()
{
    return table();
}

// The callable copies only the two pointers, so whatever ctx points to must outlive it. The null
// test runs at each call, so the returned std::function is never empty.
HotplugCallable makeHotplugCallable(PharnoxHotplugCallback fn, void* ctx)
{
    return [fn, ctx] {
        if (fn != nullptr)
            fn(ctx);
    };
}

void resetTransportFactories()
{
    // Assigns in place, so references already obtained from transportFactories() stay valid and
    // see the built-in entries again.
    table() = kBuiltIn;
}

// A network camera is opened only when discovery reported it.
ICam* new_gcam(const char* camId, const char* param)
{
    return net::new_gcam(camId, param, storeOptions);
}

ICam* new_pcicam(const char* camId, const char* param)
{
    return NewPciCam(camId, param, storeOptions);
}

ICam* new_cticam(const char* camId, const char* param)
{
    return NewCtiCam(camId, param, storeOptions);
}

}  // namespace pharnox
