// The two accessories whose only behaviour of their own is their open: the
// LED light source (CLEDLIGHTSOURCE) and the firmware-updater device
// (CFwUpdater, the camera hardware in its update or boot-loader state).
// Each checks its chip id and reads a version word that GetFpgaVersion
// answers; applications drive them through the general device calls.
#pragma once

#include <cstdint>

#include "usb/accessory.h"

namespace pharnox {

// What both keep: the version word read at open.
class CVersionedAccessory : public CAccessory {
public:
    using CAccessory::CAccessory;
    HRESULT GetFpgaVersion(uint16_t* out) override;

protected:
    uint16_t version_ = 0;
};

class CLEDLIGHTSOURCE final : public CVersionedAccessory {
public:
    CLEDLIGHTSOURCE(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);
    HRESULT OpenUSB(PlBase& params);
};

class CFwUpdater final : public CVersionedAccessory {
public:
    CFwUpdater(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);
    HRESULT OpenUSB(PlBase& params);
};

}  // namespace pharnox
