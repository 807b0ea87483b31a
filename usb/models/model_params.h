// What the USB model classes take from the parameter object while they
// program a sensor: the high-bit-depth test, the exposure the camera really
// uses, the speed setter that ends every window or speed change by applying
// the exposure again, and the resolution step that opens each stream start.
//
// The parameter object does not carry these steps itself yet; they are kept
// here, on its public state, with exactly the behaviour the models rely on,
// so the model classes call one place whichever object ends up owning them.
#pragma once

#include <cstdint>

#include "pharnox.h"

namespace pharnox {

class PlBase;

namespace models {

// The model's maximum bit depth and the current pixel format's are both
// above 8.
bool isHighBitDepth(const PlBase& params);

// The pipeline's exposure time when a pipeline exists, else the lower
// exposure limit of the current resolution; microseconds.
uint32_t calcRealExpoTime(const PlBase& params);

// Sends the real exposure time to the camera (forced, or when it differs
// from what was sent last). 0 when the camera is not ready yet.
HRESULT applyExpoTime(PlBase& params, bool force);

// The speed level: 1 when unchanged and not forced; otherwise stores it, has
// the camera program it once the camera is ready, and applies the exposure
// again. E_NOTIMPL for models that set their speed through bandwidth.
HRESULT tSetSpeed(PlBase& params, uint16_t level, bool force);

// A stream start at a resolution: the parameter object's own step (the
// camera becomes ready, the resolution and its exposure limits become
// current, the pipeline follows the new frame size, and cameras with their
// own image processor switch its white balance and colour matrix on).
void initPipeLineStep1(PlBase& params, uint8_t resolution);

}  // namespace models
}  // namespace pharnox
