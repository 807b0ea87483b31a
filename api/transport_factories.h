// The transports that keep their own managers (network, PCIe, GenTL) as the
// rest of the library reaches them: open, device lists, finding a camera by
// id, busy state, identity, start and replug. Each entry answers as a
// transport not started ("no such camera", nothing listed) until its
// transport is built and installs its own; tests install spies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pharnox.h"

namespace pharnox {

class ICam;

using TransportFactory = ICam* (*)(const char* camId, const char* param);
using TransportEnum = void (*)(std::vector<PharnoxDeviceV2>& list);

// The application's hot-plug function and context as a transport keeps it;
// called on the transport's own thread when its set of devices changes.
using HotplugCallable = std::function<void()>;
// Calls fn(ctx); a null fn gives a callable that does nothing.
HotplugCallable makeHotplugCallable(PharnoxHotplugCallback fn, void* ctx);

// What a transport knows of a camera it found by id.
struct FoundCamera {
    std::string name;    // the user-set name
    std::string serial;  // the serial number
};
// False when the transport is not started or knows no such camera.
using TransportFind = bool (*)(const std::string& camId, FoundCamera* out);
// 0x800700AA held, 0 free, or a failure (E_INVALIDARG: unknown camera).
using TransportBusy = HRESULT (*)(const char* camId);
using TransportReplug = HRESULT (*)(const std::string& camId);
using GigeStart = HRESULT (*)(const char* options, HotplugCallable callback);
using PcieStart = HRESULT (*)(HotplugCallable callback);
using GentlStart = HRESULT (*)(const char* const* producers, HotplugCallable callback);
using IdWrite = HRESULT (*)(const char* camId, const char* kind, int32_t length, const void* data);
using IdRead = HRESULT (*)(const char* camId, const char* kind, int32_t length, void* out);

struct TransportFactories {
    TransportFactory gige;   // new_gcam
    TransportFactory pcie;   // new_pcicam
    TransportFactory gentl;  // new_cticam
    TransportEnum gigeEnum;  // gige_enum
    TransportEnum pcieEnum;  // pcicam_enum
    TransportEnum gentlEnum; // cticam_enum
    TransportFind gigeFind;  // gige_find
    TransportFind pcieFind;  // pcicam_find
    TransportFind gentlFind; // cticam_find
    TransportBusy gigeBusy;  // gige_busy: the id as the caller wrote it
    TransportBusy pcieBusy;  // pcicam_busy
    TransportBusy gentlBusy; // cticam_busy
    IdWrite gigeWriteId;     // gige_writeid
    IdRead gigeReadId;       // gige_readid
    GigeStart gigeStart;     // gige_init
    // Creates the PCIe manager; the export calls it once per process.
    PcieStart pcieStart;
    GentlStart gentlStart;   // cticam_init
    // A GenTL id: power-cycles the camera through its producer module.
    TransportReplug gentlReplug;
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
