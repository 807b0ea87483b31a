// The firmware update as the front door runs it: cameras opened by id for
// the update, the devices listed by the library's own enumeration.
#pragma once

#include <cstdint>

#include "pharnox.h"

namespace pharnox {

class ICam;

// Writes the package at path into the camera with this id (flag character
// and parameter items already removed).
HRESULT fw_Update(const char* camId, const char* path, PharnoxProgressCallback progress, void* ctx);

// The verified write of one block on an open camera: reload non-zero skips
// the read-back; on the boot loader the block is written unverified.
HRESULT WriteFlashBlock(ICam* cam, int32_t reload, uint32_t target, const void* data, uint32_t length,
                        uint32_t address, uint32_t blockSize);

}  // namespace pharnox
