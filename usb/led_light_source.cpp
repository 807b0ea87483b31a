// The LED light source's and the firmware updater's open: the chip-id poll
// and the version word.
#include "usb/led_light_source.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/wire/accessory.h"

namespace pharnox {

namespace {

namespace wire = usb::wire;

bool minimalOpen() { return (logFlags() & kFlagMinimalOpen) != 0; }

// The ids in a device path, upper or lower case; false when neither form
// parses.
bool pathIds(const std::string& path, uint16_t* vid, uint16_t* pid)
{
    return std::sscanf(path.c_str(), "\\\\?\\usb#vid_%04hx&pid_%04hx", vid, pid) == 2 ||
           std::sscanf(path.c_str(), "\\\\?\\USB#VID_%04hx&PID_%04hx", vid, pid) == 2;
}

}  // namespace

HRESULT CVersionedAccessory::GetFpgaVersion(uint16_t* out)
{
    if (out != nullptr)
        *out = version_;
    return S_OK;
}

CLEDLIGHTSOURCE::CLEDLIGHTSOURCE(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg,
                                 const char* path)
    : CVersionedAccessory(currentMode, 2, true, model, cfg, path)
{
}

HRESULT CLEDLIGHTSOURCE::OpenUSB(PlBase&)
{
    const HRESULT hr = bOpenUSB(true);
    if (FAILED(hr))
        return hr;
    const uint32_t start = plat::steadyMs32();
    uint16_t id = 0;
    for (;;) {
        plat::sleepMs(kChipIdPollMs);
        // A failed read or a bad status byte gives no id on this pass.
        (void)accReadValue(wire::led::kChipIdRegister, &id);
        if (id == wire::led::kChipId || minimalOpen())
            break;
        if (plat::steadyMs32() - start >= kChipIdLimitMs) {
            PHARNOX_LOG_ERROR("%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id,
                              wire::led::kChipId);
            return kChipIdMismatch;
        }
        PHARNOX_TRACE("%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id, wire::led::kChipId);
    }
    return accReadValue(wire::led::kVersionRegister, &version_);
}

CFwUpdater::CFwUpdater(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CVersionedAccessory(currentMode, 2, true, model, cfg, path)
{
}

HRESULT CFwUpdater::OpenUSB(PlBase&)
{
    uint16_t vid = 0, pid = 0;
    // The boot loader speaks no register protocol: open it and stop there.
    if (pathIds(this->path(), &vid, &pid) && vid != 0 && pid != 0 && vid == kBootLoaderVid &&
        pid == kBootLoaderPid)
        return bOpenUSB(false);
    const HRESULT hr = bOpenUSB(false);
    if (FAILED(hr))
        return hr;
    const uint32_t start = plat::steadyMs32();
    plat::sleepMs(kChipIdPollMs);
    uint16_t id = 0;
    (void)bReadRegRaw(wire::updater::kChipIdRegister, &id);
    while (id != wire::updater::kChipId && !minimalOpen()) {
        if (plat::steadyMs32() - start >= kChipIdLimitMs) {
            PHARNOX_LOG_ERROR("%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id,
                              wire::updater::kChipId);
            return kChipIdMismatch;
        }
        PHARNOX_TRACE("%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id, wire::updater::kChipId);
        plat::sleepMs(kChipIdPollMs);
        (void)bReadRegRaw(wire::updater::kChipIdRegister, &id);
    }
    return bReadRegRaw(wire::updater::kVersionRegister, &version_);
}

}  // namespace pharnox
