// The hue/saturation matrix combined with the camera's colour matrix: as
// doubles, as Q14 coefficients and as per-value product tables, so that the
// colour stage needs three lookups and two additions per output sample.
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// Builds HueSatMatrix from params.Hue (degrees) and params.Saturation (128 =
// 1.0), then HueSatCoef = trunc((M x params.ColorMatrix) * 16384) and
// HueSatTables. A camera
// whose processor does colour (ModelFlags 0x40000) receives the coefficients
// times 2^-14 through cb.colorMatrix.
template <typename T> void CalcHueSatMatrix(LutContext<T>& ctx, const LutParams& params, const IspCallbacks& cb);

}  // namespace pharnox
