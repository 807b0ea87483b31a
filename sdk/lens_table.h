// The lens database: the EF-mount lenses the lens controller knows by their
// 16-bit lens id, each with its display name and, for a few, focus
// calibration curves that turn a working distance into a focus-motor
// position at a focal length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pharnox {

// A curve at one focal length: c6 .. c0, the coefficient of x^6 first.
struct FocusCurveRow {
    uint16_t focalLength = 0;  // millimetres
    std::array<double, 7> c{};
};

struct LensRecord {
    uint16_t id = 0;           // 0 ends the table
    uint16_t minDistance = 0;  // working distance range of the curves, cm (0: none)
    uint16_t maxDistance = 0;
    const char* name = nullptr;
    std::vector<FocusCurveRow> rows;  // ascending focal length; mostly empty
};

// Every record, the terminating zero record last. Built once, before the
// library's entry runs; read-only afterwards, from any thread.
std::span<const LensRecord> lensTable();

// The record of a lens id, or null (id 0 is never found).
const LensRecord* findLens(uint16_t id);

// The first row whose focal length is at least focalLength, copied with its
// focal length replaced by focalLength (so that a later zoom change shows);
// false, and out all zero, when no row qualifies.
bool selectCurveRow(const LensRecord& lens, uint16_t focalLength, FocusCurveRow* out);

// The motor position a curve gives at working distance x (cm), truncated
// toward zero.
int32_t evaluateCurve(const FocusCurveRow& row, double x);

}  // namespace pharnox
