// The firmware update: writes the sensor, FPGA and firmware images of a
// package into a camera (erase, verified block writes, read-back, and the
// detour through the boot loader where the camera needs it), reaching the
// device only through the camera object's interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/icam.h"
#include "pharnox.h"

namespace pharnox {

// How the update reaches cameras: it opens them by id like an application
// (the front door supplies its own open and enumeration).
struct FwUpdateHost {
    // Opens the id (without parameter items) for an update; null when it
    // does not open. A device that was found but failed to open (busy,
    // wrong chip id) leaves its open status in openStatus, which is
    // untouched when nothing matched the id.
    std::function<ICam*(const std::string& id, HRESULT* openStatus)> open;
    // The ids of every device listed now.
    std::function<std::vector<std::string>()> listDevices;
};

// Writes the package at path into the camera with this id. The progress
// callback, when given, receives whole percentages 0..100 on this thread.
HRESULT fwUpdate(const FwUpdateHost& host, const std::string& camId, const char* path,
                 PharnoxProgressCallback progress, void* ctx);

// Writes one block of blockSize bytes (the length bytes of data, padded with
// 0xFF) at address and reads it back until it compares equal, up to five
// times (0x80070017 then). With reload the read-back is left out; on the
// boot loader the device's busy status is not waited for either. A device
// busy for longer than 5 s gives RPC_E_TIMEOUT.
HRESULT fwWriteVerifiedBlock(IUpdate& update, bool reload, bool bootLoader, uint32_t target, const void* data,
                             uint32_t length, uint32_t address, uint32_t blockSize);

}  // namespace pharnox
