// AHD (adaptive homogeneity-directed) demosaic: a horizontal and a vertical
// candidate, both taken to studio-range YCbCr, per-pixel tolerances, a
// five-point homogeneity count with a 3x3 decision window (ties go to the
// vertical candidate), then an in-place median refinement of the colour differences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/demosaic_context.h"

namespace pharnox {

// Full-frame work memory of the method: the candidate and colour-space images
// hold three samples per pixel in rows of the frame's width padded to 4 bytes,
// the maps one sample per pixel without row gaps.
template <typename T> struct AhdBuffers {
    T* imageH = nullptr;  // horizontal candidate
    T* imageV = nullptr;  // vertical candidate
    T* yccH = nullptr;    // YCbCr of the candidates
    T* yccV = nullptr;
    T* epsL = nullptr;  // luminance and chroma tolerance per pixel
    T* epsC = nullptr;
    T* homoH = nullptr;  // homogeneity counts
    T* homoV = nullptr;
    int maxWidth = 0;  // largest frame the buffers hold
    int maxHeight = 0;
};

// Element counts of the buffers for a camera's largest frame.
std::size_t ahdImageElements(int maxWidth, int maxHeight, int bytesPerSample);
std::size_t ahdMapElements(int maxWidth, int maxHeight);

// Makes the context's eight work buffers on first use (sized for MaxWidth x
// MaxHeight, never resized) and returns a view of them;
// all pointers null when the memory is not available.
template <typename T> AhdBuffers<T> ahdBuffers(DemosaicContext<T>& pipeline);

// The rolling rows the pipeline's method works in: made on first use for
// MaxWidth (never resized), ahdRowBufferBytes(MaxWidth) bytes, a few hundred
// KiB where whole-frame buffers would take hundreds of MB; null when the
// memory is not available.
template <typename T> struct AhdRows {
    T* data = nullptr;
    std::size_t samples = 0;
};
template <typename T> AhdRows<T> ahdRows(DemosaicContext<T>& pipeline);

// Demosaics a whole frame into the pipeline's output image (layout as for every
// demosaic method: comp 3 or 4, rows padded to 4 bytes, bottom-up unless
// upsidedown), in the rolling rows, with the same result as the whole-frame
// form: its refinement sweeps in the output's memory order. Reads bitdepth,
// ColorBGR (which sample is red for the colour space) and the rows from the
// pipeline. A frame larger than the model's largest gets the border fill
// only.
template <typename T>
void DemosaicAhd(DemosaicContext<T>& pipeline, uint8_t phase, const uint8_t* table, int32_t width, int32_t height,
                 const T* raw, T* out, uint8_t comp, uint8_t upsidedown);

// One pixel to studio-range BT.601 YCbCr in double precision, each result
// clamped to 0..max (max = 2^bitdepth - 1) and truncated.
template <typename T> void RgbToYCbCr(int r, int g, int b, T* y, T* cb, T* cr, uint8_t bitdepth);

// The interior of the method (columns and rows 2 .. side - 3) on any destination
// layout, after the two-pixel border has been written there:
//  cell[2 * (x & 1) + (y & 1)]: output sample of the colour sampled at (x, y), 1 = green;
//  redIsSample2: sample 2 holds red (B, G, R order), else sample 0;
//  out0, outStep: image row y starts at out0 + y * outStep samples (may be negative);
//    the refinement runs in memory order, so the sign of outStep matters;
//  max: 2^bitdepth - 1.
// The candidates' and colour-space images' ring around the interior is filled
// from the border pixels of the output, so every value read is this frame's.
template <typename T>
void ahdInterior(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                 std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max,
                 const AhdBuffers<T>& buffers);

// The same interior computed in a few rows reused in turn instead of
// whole-frame buffers, with the refinement one row behind the selection,
// running top to bottom in image row order (imageOrder) or in the output's
// memory order (the whole-frame form's result). buffer (aligned for T) must
// hold ahdRowBufferBytes(width) bytes; false, with nothing written, when it
// does not.
std::size_t ahdRowBufferBytes(int width, int bytesPerSample);
template <typename T>
bool ahdInteriorRolling(const uint8_t* cell, bool redIsSample2, int width, int height, const T* raw,
                        std::ptrdiff_t rawStride, T* out0, std::ptrdiff_t outStep, int comp, int max, void* buffer,
                        std::size_t bufferBytes, bool imageOrder = true);

}  // namespace pharnox
