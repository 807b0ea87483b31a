// The LUT application stages: plain loops for the grey, per-channel and curve
// tables and for the raw frame, and the wrappers that apply the raw LUT, the
// tone LUT, the level LUTs and the tone curve through the LUT primitive with
// its table objects cached per band (keyed by table generation, band
// geometry and stage kind).
//
// Images: `rows` rows of `width` pixels of `channels` samples (1, 3 or 4) at
// the kernel row pitch; raw frames are width x height samples without gaps.
// In 16-bit images every table is indexed by the full sample value, so each
// holds 65,536 entries. A fourth sample keeps its value in every stage.
#pragma once

#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// Channel 0 of every pixel through the table, written to channel 0 or, for
// 3 and 4 channels, to channels 0, 1 and 2.
template <typename T> void ApplyGrayLut(const T* table, int width, int rows, T* image, int channels);

// Output sample k through the table of level-range entry k: with colorBgr
// sample 2 through `first` and sample 0 through `third`, otherwise sample 0
// through `first` and sample 2 through `third`; sample 1 through `second`.
template <typename T>
void ApplyChannelLut(const T* first, const T* second, const T* third, int width, int rows, T* image, int channels,
                     bool colorBgr);

// Samples 0, 1 and 2 of every pixel through the same table.
template <typename T> void ApplyCurve(const T* table, int width, int rows, T* image, int channels);

// Every sample of a raw frame through the table.
template <typename T> void ApplyRawLut(const T* table, int width, int height, T* raw);

// The primitive paths. Each returns false when it did nothing (no table, no
// table object could be made, a one-channel band, a slot outside 0..3); the
// caller then runs the plain loop on the same rows. They map every value of
// the bit depth exactly as the plain loops do (a sample above the depth keeps
// its value); only the grey-table stages differ in kind, mapping each colour
// sample by itself where the plain loop copies sample 0's result, which is
// the same for the grey pixels they are meant for.
// rawLut: the frame's raw-domain table (null: none) and its generation, which
// changes whenever another table is handed in. `tables`: the frame's set.
template <typename T>
bool ApplyRawLutIpp(LutContext<T>& ctx, const T* rawLut, uint32_t generation, int width, int height, T* raw);
template <typename T>
bool ApplyLutIpp(LutContext<T>& ctx, const LutTables<T>& tables, int width, int rows, T* band, int slot);
template <typename T>
bool ApplyGrayLevelIpp(LutContext<T>& ctx, const LutTables<T>& tables, int width, int rows, T* band, int slot);
template <typename T>
bool ApplyLevelIpp(LutContext<T>& ctx, const LutTables<T>& tables, int width, int rows, T* band, int slot);
// True without any change when no tone curve is in force (GetToneCurve).
template <typename T>
bool ApplyCurveIpp(LutContext<T>& ctx, const LutTables<T>& tables, const LutParams& params, int width, int rows,
                   T* band, int slot);

// A table object of the LUT primitive applying tables[c] to channel c (c < 3;
// a fourth channel maps onto itself) over every value 0..2^bitdepth - 1, for
// a region of width x height; empty when the size query gives 0 or the memory
// is not available.
template <typename T>
IppLutSlot MakeLutSpec(const T* const tables[3], int channels, uint8_t bitdepth, uint32_t generation, int width,
                       int height, LutStageKind kind);

}  // namespace pharnox
