// The transport factory table and its built-in entries.
#include "api/transport_factories.h"

#include "api/open.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

void enumNothing(std::vector<PharnoxDeviceV2>&) {}

constexpr TransportFactories kBuiltIn = {new_gcam, new_pcicam, new_cticam, net::gige_enum, enumNothing, cticam_enum};

TransportFactories& table()
{
    static TransportFactories factories = kBuiltIn;
    return factories;
}

}  // namespace

TransportFactories& transportFactories()
{
    return table();
}

void resetTransportFactories()
{
    table() = kBuiltIn;
}

// A network camera is opened only when discovery reported it.
ICam* new_gcam(const char* camId, const char* param)
{
    return net::new_gcam(camId, param, storeOptions);
}

// The PCIe transport is not part of this build: it knows no camera.
ICam* new_pcicam(const char* camId, const char*)
{
    PHARNOX_TRACE("%s: %s, not started", "new_pcicam", camId != nullptr ? camId : "");
    return nullptr;
}

ICam* new_cticam(const char* camId, const char* param)
{
    return NewCtiCam(camId, param, storeOptions);
}

}  // namespace pharnox
