// Vignetting correction: the luma of each pixel multiplied by a gain that
// depends only on its distance from the frame centre, its chroma kept. The
// tables are a radius per pixel and a gain per radius, built by CalcVignet on
// the thread of whoever changed a setting and read by ApplyVignet on the band
// threads.
//
// Tables are never changed once published: CalcVignet builds a new set and
// swaps it in, so a frame that took the previous set keeps a complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/table_slot.h"

namespace pharnox {

// Number of radii the gain formula spans: (int)(R + 0.5) with R the half
// diagonal from real halves of the frame.
int32_t vignetRadiusCount(int32_t width, int32_t height);

// One frame geometry's radius map and the gains for the current settings.
struct VignetTable {
    int32_t width = 0;
    int32_t height = 0;
    // Per pixel, row-major: distance from the centre pixel (width / 2,
    // height / 2), truncated. Shared by successive tables of one geometry.
    std::shared_ptr<const std::vector<int32_t>> radiusMap;
    // Gains by radius: vignetRadiusCount() entries plus one more by the same
    // formula, because the farthest pixel's truncated distance can equal that
    // count (640 x 480, 1920 x 1080).
    std::vector<double> gain;
};

// The pipeline's vignetting tables (one per pipeline, either build).
// Thread-safe: one builder at a time, any number of readers.
struct VignetContext {
    TableSlot<VignetTable> table;

    // The set a frame should use from start to end; null before the first build.
    std::shared_ptr<const VignetTable> current() const { return table.load(); }
};

// Radius map of a width x height frame (width x height entries).
void calcRadiusMap(int32_t width, int32_t height, int32_t* map);

// Gains for n = radiusCount over `entries` radii: t = max(j - n m, 0) / n A,
// c = cos(t)^4, gain 1 / c for A >= 0, else c.
void calcVignetGain(double amount, double midPoint, int32_t radiusCount, double* gain, std::size_t entries);

// Builds the tables for the frame size and the settings (VignetAmount,
// VignetMidPoint) and publishes them; the radius map of the previous set is
// reused when the size did not change.
void CalcVignet(VignetContext& ctx, double amount, double midPoint, int32_t width, int32_t height);

// Corrects `rows` rows of `width` pixels in place: comp samples per pixel (1,
// 3 or 4), rows padded to 4 bytes, radiusRows the map row of the image's first
// row (advanced by width a row). Colour pixels: R, G, B from samples 2, 1, 0
// when colorBgr is set, else 0, 1, 2; a fourth sample is kept. A one-sample
// pixel is corrected as the grey pixel (v, v, v) and takes the green result.
// A pixel whose gain is exactly 1 is left unchanged. Radii beyond the table
// use its last entry. Does nothing when the map or the gain table is missing.
template <typename T>
void ApplyVignet(T* image, int32_t width, int32_t rows, int comp, const int32_t* radiusRows, const double* gain,
                 std::size_t gainEntries, int bitdepth, bool colorBgr);

// A band of a frame with the published tables: rows firstRow .. firstRow +
// rows - 1 of a frame of the table's size, `image` pointing at the band's first
// row. Nothing is done when the frame's width or rows do not lie within the
// table's geometry.
template <typename T>
void ApplyVignet(const VignetTable& table, T* image, int32_t width, int32_t firstRow, int32_t rows, int comp,
                 int bitdepth, bool colorBgr);

}  // namespace pharnox
