// VNG (variable number of gradients) demosaic: each missing colour is the own
// sample plus the mean colour difference over the directions whose gradient in
// the 5x5 neighbourhood is small. Integer arithmetic, every term rounded on its
// own, so that the 8-bit and 16-bit builds give the same result for the same data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// Demosaics a whole raw frame into the pipeline's output image.
//  phase:      Bayer phase (0..3) of the frame's top-left pixel;
//  table:      the pipeline's 16-byte PhaseChannelTable; it alone carries the
//              channel order, so one function serves both orders;
//  raw:        width x height samples, rows without gaps;
//  out:        comp (3 or 4) samples per pixel, rows padded to 4 bytes, image row
//              y in output row y when upsidedown is set, height - 1 - y when clear.
// The two-pixel border comes from the shared border fill; the interior is
// computed here. The fourth sample of a four-sample pixel is never written.
template <typename T>
void DemosaicVng(uint8_t phase, const uint8_t* table, int32_t width, int32_t height, const T* raw, T* out,
                 uint8_t bitdepth, uint8_t comp, uint8_t upsidedown);

// The VNG interior (columns and rows 2 .. side - 3) on any destination layout:
//  cell[2 * (x & 1) + (y & 1)] is the output sample (0, 1 or 2) that receives the
//  colour sampled at (x, y); 1 is green, any value above 2 leaves the site unwritten;
//  rawStride: samples from one raw row to the next;
//  out0, outStep: image row y starts at out0 + y * outStep samples (outStep may be negative);
//  max: largest interpolated value; the own sample is copied unclamped.
template <typename T>
void vngInterior(const uint8_t* cell, int width, int height, const T* raw, std::ptrdiff_t rawStride, T* out0,
                 std::ptrdiff_t outStep, int comp, int max);

extern template void DemosaicVng<uint8_t>(uint8_t, const uint8_t*, int32_t, int32_t, const uint8_t*, uint8_t*,
                                          uint8_t, uint8_t, uint8_t);
extern template void DemosaicVng<uint16_t>(uint8_t, const uint8_t*, int32_t, int32_t, const uint16_t*, uint16_t*,
                                           uint8_t, uint8_t, uint8_t);
extern template void vngInterior<uint8_t>(const uint8_t*, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                          std::ptrdiff_t, int, int);
extern template void vngInterior<uint16_t>(const uint8_t*, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                           std::ptrdiff_t, int, int);

}  // namespace pharnox
