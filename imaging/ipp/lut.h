// Our stand-in for the imaging primitives' lookup-table operation: the size of
// a table object, its initialisation from level and value arrays, and the
// in-place apply for one, three and four channels of 8-bit and 16-bit samples.
//
// The table object lives in a buffer the caller allocates with the size the
// query gives, and holds its own copy of the mapping, so a table changed
// after initialisation does not change what the table object applies.
// Mapping (nearest level): a sample v with levels[k] <= v < levels[k + 1]
// becomes values[k]; a sample below levels[0] or at or above the last level
// keeps its value. To map every value 0..max through a table, pass max + 2
// levels 0, 1, ..., max + 1.
#pragma once

#include <cstdint>

#include "imaging/ipp/ipp_types.h"

namespace pharnox::ipp {

enum LutInterpolation : int {
    kLutNearest = 0,
};

// Opaque; placed at the start of the caller's buffer by lutInit.
struct LutSpec;

// specSize: the buffer size for `channels` (1, 3 or 4) channels over `roi`;
// 0 with kStsSizeErr for an empty region, kStsBadArgErr for anything else it
// cannot describe (interpolation, data type, channel count, level counts
// below 2 or above the sample range plus one).
Status lutGetSize(LutInterpolation interpolation, DataType dataType, int channels, Size roi, const int* nLevels,
                  int* specSize);

// values[c] and levels[c] hold nLevels[c] entries for each channel c; the
// levels must rise strictly. Fills the buffer of lutGetSize's size.
Status lutInit(LutInterpolation interpolation, DataType dataType, int channels, Size roi,
               const int32_t* const* values, const int32_t* const* levels, const int* nLevels, LutSpec* spec);

// In place over roi.width x roi.height pixels, rows `step` bytes apart. The
// table object's data type and channel count must match the call.
Status lutApplyC1IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec);
Status lutApplyC3IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec);
Status lutApplyC4IR(uint8_t* srcDst, int step, Size roi, const LutSpec* spec);
Status lutApplyC1IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec);
Status lutApplyC3IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec);
Status lutApplyC4IR(uint16_t* srcDst, int step, Size roi, const LutSpec* spec);

}  // namespace pharnox::ipp
