// Row reversal: the scalar form and the dispatch point.
#include "imaging/row_reverse.h"

#include <algorithm>
#include <cstddef>

#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

namespace {

// Pixels first .. width - 1 - first exchanged end for end.
void reverseMiddle(uint8_t* row, int width, int pixelBytes, int first)
{
    const std::size_t p = std::size_t(pixelBytes);
    for (int j = first; j < width / 2; ++j)
        std::swap_ranges(row + std::size_t(j) * p, row + std::size_t(j + 1) * p, row + std::size_t(width - 1 - j) * p);
}

}  // namespace

namespace scalar {
void reverseRowPixels(uint8_t* row, int width, int pixelBytes)
{
    reverseMiddle(row, width, pixelBytes, 0);
}
}  // namespace scalar

void reverseRowPixels(uint8_t* row, int width, int pixelBytes)
{
    int done = 0;
    if (48 % pixelBytes == 0 && plat::cpuFeatures().ssse3 && simdAllowedByLogFlags())
        done = opt_ssse3::reverseRowPixelsOuter(row, width, pixelBytes);
    reverseMiddle(row, width, pixelBytes, done);
}

}  // namespace pharnox
