// The tone LUT: contrast, brightness and gamma (and, for the camera's own LUT,
// the tone curve) in one table, built by CalcLut and routed by UpdateLut either
// to the pipeline's ToneLut or to the camera's image processor.
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// Writes 2^d entries: contrast, then brightness, then gamma, then the curve
// (2^d entries of the output type, or null). The byte builder is for d = 8;
// the wide builder's maximum is 65535 >> (16 - d). Contrast and brightness
// divide by 255 at every depth.
void CalcLut(uint8_t* table, uint8_t d, int32_t contrast, int32_t brightness, int32_t gamma, const uint8_t* curve);
void CalcLut(uint16_t* table, uint8_t d, int32_t contrast, int32_t brightness, int32_t gamma, const uint16_t* curve);

// With a camera whose processor takes the tone LUT (ModelFlags 0x40000) and
// cpulut clear, builds the LUT at the camera's depth with the tone curve folded
// in (params' user curve, else its tone mapping; when the model has the
// curve, or IspCurve) and hands it to cb.toneLut;
// LutGeneration is left alone. Otherwise writes ToneLut at the pipeline's
// depth without a curve and increments LutGeneration.
template <typename T> void UpdateLut(LutContext<T>& ctx, const LutParams& params, const IspCallbacks& cb);

}  // namespace pharnox
