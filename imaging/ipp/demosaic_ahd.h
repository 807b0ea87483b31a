// AHD demosaic: one Bayer channel in, three channels out in R, G, B order (or
// B, G, R, see below), every pixel of the region written, borders included,
// working in the caller's temporary buffer.
//
// Algorithm: the pipeline's own integer AHD (horizontal and vertical
// candidates, studio-range YCbCr at the full range of the sample type,
// per-pixel tolerances, five-point homogeneity with a 3 x 3 decision window,
// median refinement) computed in a few rows reused in turn, so it needs
// ahdTemporaryBytes(width) bytes of the temporary buffer rather than whole
// frames: 56 x width samples, well inside the (max side + 32) x 128 samples
// the pipeline gives. The refinement runs top to bottom in image row order.
// The two outer rows and columns are neighbour means, as in the VNG stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

// Bytes of temporary buffer that a region `width` pixels wide needs.
std::size_t ahdTemporaryBytes(int width, int bytesPerSample);

// src, srcRoi, srcSize, srcStep, grid: as for the other conversions; dst: where
// the region's first row goes, dstStep bytes (signed) to the next, at least
// 3 x width samples; buffer: the temporary buffer (aligned for the sample
// type), bufferStep its row step (positive; the rows inside are laid out by
// this function), bufferSize its size in bytes. A buffer that is too small
// gives kStsSizeErr before anything is written.
// order: kOrderBgr when the caller asks for B, G, R output by passing the grid
// with red and blue exchanged; sample 0 then holds blue, and the colour space
// of the homogeneity test must weigh it as blue, or the choice between the
// candidates (and so the image) would depend on the channel order.
enum ChannelOrder : int {
    kOrderRgb = 0,
    kOrderBgr = 1,
};
Status demosaicAhd(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                   uint8_t* buffer, int bufferStep, std::size_t bufferSize, ChannelOrder order = kOrderRgb);
Status demosaicAhd(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep,
                   int grid, uint8_t* buffer, int bufferStep, std::size_t bufferSize, ChannelOrder order = kOrderRgb);

}  // namespace pharnox::ipp
