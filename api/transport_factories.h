// The factories and device lists of the transports that keep their own
// managers (network, PCIe, GenTL), as the open path and enumeration reach
// them. Each entry answers "no such camera" (null, nothing listed) until its
// transport is built and installs its own; tests install spies.
#pragma once

#include <vector>

#include "pharnox.h"

namespace pharnox {

class ICam;

using TransportFactory = ICam* (*)(const char* camId, const char* param);
using TransportEnum = void (*)(std::vector<PharnoxDeviceV2>& list);

struct TransportFactories {
    TransportFactory gige;   // new_gcam
    TransportFactory pcie;   // new_pcicam
    TransportFactory gentl;  // new_cticam
    TransportEnum gigeEnum;  // gige_enum
    TransportEnum pcieEnum;  // pcicam_enum
    TransportEnum gentlEnum; // cticam_enum
};

// The process-wide table; its entries are replaced only before cameras are
// opened (a transport's start, or a test).
TransportFactories& transportFactories();
// Back to the built-in entries.
void resetTransportFactories();

// The built-in open entries of the network, PCIe and GenTL transports.
ICam* new_gcam(const char* camId, const char* param);
ICam* new_pcicam(const char* camId, const char* param);
ICam* new_cticam(const char* camId, const char* param);

}  // namespace pharnox
