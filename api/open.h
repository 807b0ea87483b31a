// Opening a camera by its id: the transport dispatch, the USB open through
// the model registry, and the open of the first enumerated camera. Every
// failure is a null handle; a camera whose device failed to open (busy,
// wrong chip id) is closed again and not handed back.
#pragma once

#include <string>

#include "params/implcfg.h"
#include "pharnox.h"

namespace pharnox {

class ICam;

// The options of a camera's settings store: the model's name and the
// global settings a store takes.
ImplcfgOptions storeOptions(const PharnoxModelV2& model);

// Splits the id and opens it; null on failure. A device that was found but
// failed to open leaves its open status in openStatus when one is given
// (untouched when nothing matched the id).
ICam* OpenImpl(const char* id, HRESULT* openStatus = nullptr);
// Opens an id as a transport reported it: taken whole, so a ";" or a flag
// character inside it is part of the id, not parameter items.
ICam* OpenReportedId(const char* id, const char* param);
// The transport dispatch for ids of the network, PCIe and GenTL transports
// and the "sn:" and "name:" searches; null for anything else.
ICam* OpenByCamId(const std::string& camId, const std::string& param);
// A USB device path or legacy id, through the registry's model factory.
ICam* OpenUsb(const char* camId, const char* param);
// The first enumerated camera; flag 0 or a flag character ('@', '$') whose
// parameter items the open uses.
ICam* OpenHelper(char flag);

}  // namespace pharnox
