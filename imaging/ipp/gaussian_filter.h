// Stand-in for the imaging primitives' Gaussian filter: a size query, a
// filter set-up built for one region, kernel size, sample type and channel
// count, and the filter itself with replicated edge pixels, for one- and
// three-channel images of 8-bit or 16-bit samples.
//
// The filter set-up is plain bytes in a buffer the caller allocates with the
// size the query reports; the work buffer likewise. Nothing is allocated per
// call. Results are rounded to nearest and saturated to the sample type; only
// the region's samples are written (no fourth channel, no row padding).
#pragma once

#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

enum BorderType : int {
    kBorderRepl = 1,  // pixels outside the image repeat the nearest edge pixel
};

inline constexpr int kGaussianMaxKernel = 21;

// Sizes in bytes of the filter set-up and of the work buffer. kStsSizeErr for
// an empty region, kStsBadArgErr for an even kernel size, one outside 3..21,
// an unknown data type or a channel count other than 1 or 3.
Status filterGaussianGetBufferSize(Size roi, int kernelSize, int dataType, int channels, int* specSize,
                                   int* bufferSize);

// Fills the filter set-up: weights exp(-(i - r)^2 / (2 sigma^2)) normalised to
// a sum of 1, for the border type (only kBorderRepl is supported).
Status filterGaussianInit(Size roi, int kernelSize, float sigma, int borderType, int dataType, int channels,
                          void* spec, uint8_t* buffer);

// Filters src into dst (distinct images, signed byte steps). The region must
// not exceed the one the filter set-up was built for, and the data type and
// channel count must match it. The one-channel forms take a border value,
// which replication ignores.
Status filterGaussianBorderC1(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi,
                              uint8_t borderValue, const void* spec, uint8_t* buffer);
Status filterGaussianBorderC1(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi,
                              uint16_t borderValue, const void* spec, uint8_t* buffer);
Status filterGaussianBorderC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, Size roi,
                              const void* spec, uint8_t* buffer);
Status filterGaussianBorderC3(const uint16_t* src, int srcStep, uint16_t* dst, int dstStep, Size roi,
                              const void* spec, uint8_t* buffer);

// Test seam: makes the size query (kGaussianFailSize) or the initialisation
// (kGaussianFailInit) report kStsBadArgErr until cleared with kGaussianFailNone.
enum GaussianFailure : int { kGaussianFailNone = 0, kGaussianFailSize = 1, kGaussianFailInit = 2 };
void forceGaussianFailureForTest(GaussianFailure failure);

}  // namespace pharnox::ipp
