// The calibration maps and their use on a frame: flat-field gains, dark
// levels and hot pixels, fixed-pattern offsets, built from the per-pixel
// sums of a capture and applied to raw, mono and RGB frames. Plain functions
// over buffers; the pipeline's calibration stages (pipeline/calibration.h)
// call them under the kind's mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/pixel_format.h"
#include "pipeline/calibration_state.h"

namespace pharnox {

// The colour class (0..2, the output channel of the site) of each place of
// the 2x2 cell, index 2 x (x & 1) + (y & 1); every place is class 0 for
// phase kPhaseNone.
struct SiteClasses {
    std::array<uint8_t, 4> cell{};
    uint8_t at(std::size_t x, std::size_t y) const { return cell[2 * (x & 1) + (y & 1)]; }
};
SiteClasses siteClasses(const PhaseChannelTable& table, uint8_t phase);

// Per-pixel sums seen as one plane: sample i of the plane is p[i x stride]
// (stride 3 reads one channel of interleaved RGB sums).
template <typename S> struct SumPlane {
    const S* p;
    std::size_t stride;
};

// Gains from the sums of a flat field: each class's total x 4096 /
// (its pixel count x max(sum, 1)), truncated and limited to maxGain. False,
// writing nothing, when a class that occurs has a total of 0.
template <typename S>
bool FfcGains(SumPlane<S> sum, int width, int height, const SiteClasses& classes, uint32_t maxGain, uint32_t* gains);

// Offsets from the sums of n frames: sum / n minus the class mean, truncated
// toward zero. False, writing nothing, when n is 0 or a class has a total of 0.
bool FpncOffsets(SumPlane<uint32_t> sum, int width, int height, const SiteClasses& classes, uint32_t n,
                 int32_t* offsets);

// Dark levels sum / n of count pixels; false for n = 0.
template <typename T> bool DarkLevels(SumPlane<uint32_t> sum, std::size_t count, uint32_t n, T* dark);

// The hot pixels of a single-plane dark frame of bitdepth bits: over the
// inner area (two rows and columns in from every edge) the mean is taken,
// weighted by site colour for colour frames; a frame whose mean is above
// 64 << (bitdepth - 8) is not dark and gives no list (false). Otherwise a
// pixel is hot when its (weighted) value exceeds the (weighted) mean of its
// own colour by more than 16 << (bitdepth - 8). channelRed: the class of red
// sites (0 in RGB order, 2 in BGR order).
template <typename T>
bool HotPixelScan(const T* dark, int width, int height, int bitdepth, const SiteClasses& classes, bool colour,
                  uint8_t channelRed, HotPixelList& list);

// Replaces each listed pixel by the mean of its four neighbours at distance
// 1 (mono) or 2 (same Bayer colour); positions whose neighbours lie outside
// the frame are left alone.
template <typename T> void HotPixelFix(int width, int height, T* frame, const HotPixelList& list, bool colour);

// v - offset, limited to 0 .. maxValue.
template <typename T> void FpncApply(int width, int height, T* frame, const int32_t* offsets, uint32_t maxValue);

// RGB frames of comp bytes a pixel with rows padded to 4 bytes; planes red,
// green, blue, placed by byte order (red first unless colorBgr).
void FfcApplyRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const uint32_t* const planes[3]);
void DfcSubtractRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const uint8_t* const planes[3]);
void FpncApplyRgb(int width, int height, uint8_t* image, int comp, bool colorBgr, const int32_t* const planes[3]);
// Adds every channel of an RGB frame to sums 3 x pixel + 0, 1, 2.
void AddRgbToSums(int width, int height, const uint8_t* image, int comp, uint32_t* sums);

}  // namespace pharnox
