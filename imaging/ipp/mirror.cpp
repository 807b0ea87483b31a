// In-place mirrors of the primitive stand-ins.
#include "imaging/ipp/mirror.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "imaging/row_reverse.h"

namespace pharnox::ipp {
namespace {

// Mirrors an image inside its own buffer. One template checks the arguments before it writes
// anything, then either reverses each row or, for a half turn, reverses rows in pairs from the
// outside in and exchanges them. The public functions only fix the channel count and the sample
// type. Rows are reversed by a byte routine that is told the pixel size, so a pixel of three
// 16-bit samples moves as one unit of 6 bytes.
template <int kChannels, typename T> void reverseRow(T* row, int width)
{
    reverseRowPixels(reinterpret_cast<uint8_t*>(row), width, kChannels * int(sizeof(T)));
}

template <int kChannels, typename T> Status mirror(T* image, int step, Size roi, Axis axis)
{
    if (!image)
        return kStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1)
        return kStsSizeErr;
    // The sign of step only gives the direction of the rows, so its magnitude has to hold one row:
    // 10 pixels of three 16-bit samples need at least 60 bytes.
    if (std::abs(step) < kChannels * roi.width * int(sizeof(T)))
        return kStsStepErr;
    auto rowAt = [&](int y) {
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(image) + std::ptrdiff_t(y) * step);
    };
    if (axis == kAxsVertical) {
        for (int y = 0; y < roi.height; ++y)
            reverseRow<kChannels>(rowAt(y), roi.width);
        return kStsNoErr;
    }
    if (axis != kAxsBoth)
        return kStsBadArgErr;
    // Each pair of rows reversed, then exchanged (their padding stays).
    const std::ptrdiff_t samples = std::ptrdiff_t(roi.width) * kChannels;
    // With 5 rows the pairs are 0 and 4, then 1 and 3.
    for (int y = 0; y < roi.height / 2; ++y) {
        T* top = rowAt(y);
        T* bottom = rowAt(roi.height - 1 - y);
        reverseRow<kChannels>(top, roi.width);
        reverseRow<kChannels>(bottom, roi.width);
        std::swap_ranges(top, top + samples, bottom);
    }
    // The middle row of an odd height has no partner and is only reversed; an image of one row is
    // handled here alone.
    if (roi.height % 2)
        reverseRow<kChannels>(rowAt(roi.height / 2), roi.width);
    return kStsNoErr;
}

}  // namespace

Status mirrorC1IR(uint8_t* image, int step, Size roi, Axis axis) { return mirror<1>(image, step, roi, axis); }
Status mirrorC3IR(uint8_t* image, int step, Size roi, Axis axis) { return mirror<3>(image, step, roi, axis); }
Status mirrorC4IR(uint8_t* image, int step, Size roi, Axis axis) { return mirror<4>(image, step, roi, axis); }
Status mirrorC1IR(uint16_t* image, int step, Size roi, Axis axis) { return mirror<1>(image, step, roi, axis); }
Status mirrorC3IR(uint16_t* image, int step, Size roi, Axis axis) { return mirror<3>(image, step, roi, axis); }
Status mirrorC4IR(uint16_t* image, int step, Size roi, Axis axis) { return mirror<4>(image, step, roi, axis); }

}  // namespace pharnox::ipp
