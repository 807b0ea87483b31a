// The transport factory table and its built-in entries.
#include "api/transport_factories.h"

#include "api/open.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "genicam/pcie_impl.h"
#include "netcam/gmngr.h"
#include "netcam/impl_g.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr TransportFactories kBuiltIn = {new_gcam, new_pcicam, new_cticam, net::gige_enum, pcicam_enum, cticam_enum};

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

ICam* new_pcicam(const char* camId, const char* param)
{
    return NewPciCam(camId, param, storeOptions);
}

ICam* new_cticam(const char* camId, const char* param)
{
    return NewCtiCam(camId, param, storeOptions);
}

}  // namespace pharnox
