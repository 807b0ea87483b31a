// The colour stage of one band of an RGB image: monochrome conversion, the
// tone LUT and the hue/saturation/colour matrix, each band taking the
// cheapest kernel that gives the result. Runs in place on the band's rows
// (3 or 4 samples per pixel; a fourth sample is never read or written).
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// band: the band's first row, `rows` rows of ctx.comp-sample pixels at the
// kernel row pitch, channel order by ctx.ColorBGR. pipelineMatrix: the
// library-wide PipelineMatrix setting; clear, the stage does nothing.
// Reads ToneLut, HueSatMatrix and HueSatTables of `tables` (the frame's set)
// and LumaWeights; any number of bands may run at once.
template <typename T>
void ApplyColor(const LutContext<T>& ctx, const LutTables<T>& tables, const LutParams& params, bool pipelineMatrix,
                T* band, int width, int rows);

// What ApplyColor costs per pixel with these settings, in passes of a table
// look-up over the pixel's samples: 0 when it leaves the image as it is, 1
// for a plain LUT, up to 4 for the colour matrix with the tone LUT.
template <typename T> int ColorStageCost(const LutContext<T>& ctx, const LutParams& params, bool pipelineMatrix);

}  // namespace pharnox
