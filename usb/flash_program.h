// The device programming engine: replaces the configuration of a camera's
// programmable logic device from a programming image, over the serial
// programming chain the camera's USB controller (or the boot loader) offers
// through vendor requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/icam.h"
#include "pharnox.h"

namespace pharnox {

class CUsb;

// Runs one programming action (1..7) over the image of length bytes.
// The image is checked whole before any request goes out (signature, sizes,
// sections and frame counts inside the image, CRC-16): a bad image or action
// is E_FAIL with the device untouched. A device that is not the expected
// one is left out of programming mode with E_FAIL. A failure after the
// device was entered leaves it in programming mode (E_FAIL, or 0x8001011F
// when its status reported a time-out), as a half-written device must be
// reprogrammed or reset anyway.
HRESULT FlashProgram(CUsb& device, uint32_t action, const uint8_t* image, size_t length, FlashProgress progress,
                     void* ctx);

// The data frames the action streams from the image, over all its
// components; 0 for an image the engine would refuse or an action without
// frames. Lets a caller spread its progress over the frames.
uint64_t FlashProgramFrames(uint32_t action, const uint8_t* image, size_t length);

}  // namespace pharnox
