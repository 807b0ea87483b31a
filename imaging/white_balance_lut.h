// White-balance LUTs: each colour channel scaled by its gain relative to the
// smallest, applied to the raw mosaic (or RGB input) by the pipeline's
// white-balance stage, or the gains handed to the camera's image processor.
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// Tables R, G, B of 2^d entries: entry v = min(max, trunc(v * (g_c / m))) with
// m the smallest gain; identity tables when m <= 0.
void CalcWbLut(int32_t gainR, int32_t gainG, int32_t gainB, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t d);
void CalcWbLut(int32_t gainR, int32_t gainG, int32_t gainB, uint16_t* r, uint16_t* g, uint16_t* b, uint8_t d);

// Effective gains channelFactor[c] * wbGain[c] (R, G, B). Equal gains switch
// the tables off (WbLutOn 0, contents kept); otherwise the tables are rebuilt
// and switched on. A camera whose processor does white balance receives the
// gains normalised to the smallest (256 = 1.0), or 256, 256, 256 when they are
// equal, when the smallest is not positive or when one would exceed 65535.
template <typename T>
void UpdateWbLut(LutContext<T>& ctx, const int32_t wbGain[3], const int32_t channelFactor[3], const IspCallbacks& cb);

}  // namespace pharnox
