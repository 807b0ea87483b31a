// The demosaic dispatcher and mono expansion: one raw frame into the
// pipeline's output image, by the user's demosaic callback or one of the five
// methods, and the imaging-primitive demosaic paths (VNG, AHD and the plain
// colour-filter-array conversion of method 4).
#pragma once

#include <cstdint>

#include "imaging/demosaic_context.h"

namespace pharnox {

enum DemosaicMethod : uint8_t {
    kDemosaicBilinear = 0,
    kDemosaicVng = 1,
    kDemosaicGradient = 2,
    kDemosaicAhd = 3,
    kDemosaicCfa = 4,  // the primitives' plain conversion; bilinear without them
};

// raw: width x height samples, rows without gaps, Bayer phase `phase` at the
// top-left pixel (any phase above 3 is reported as "YYYY" to the callback);
// phaseTable: the pipeline's PhaseChannelTable; method: 0..255 (numbers
// without a method of their own give the bilinear method). The process
// callback may change raw before it is read. Output layout: comp 3 or 4
// samples, rows padded to 4 bytes, bottom-up unless upsidedown, channel order
// by ColorBGR.
template <typename T>
void Demosaic(DemosaicContext<T>& pipeline, uint8_t still, uint8_t phase, const uint8_t* phaseTable, uint8_t method,
              int32_t width, int32_t height, T* raw, T* out);

// Copies each mono sample into every colour sample of the output (comp 1, 3 or
// 4; the fourth sample becomes 0), in the output's row order.
template <typename T>
void ExpandMono(DemosaicContext<T>& pipeline, uint8_t still, int32_t width, int32_t height, T* input, T* out);

// The primitive-backed methods; each falls back to the own method of the same
// kind when the work image is missing or too small for the frame, so the
// output is always written. In the 16-bit build VNG and AHD results are
// clamped to 2^bitdepth - 1.
template <typename T>
void DemosaicVngIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out);
template <typename T>
void DemosaicAhdIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out);
template <typename T>
void DemosaicCfaIpp(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* phaseTable, int32_t width,
                    int32_t height, const T* raw, T* out);

}  // namespace pharnox
