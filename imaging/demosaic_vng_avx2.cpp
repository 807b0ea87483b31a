// The VNG kernel compiled for AVX2: the same source as the generic build,
// eight pixels per vector instead of four. Only vngInterior calls in, after
// checking that the processor and the OS support AVX2 and that vector code is
// allowed.
//
// Every library header comes before the target switch, so nothing shared with
// other files (inline and template functions of the standard library) is
// compiled for AVX2 here; the kernel itself has internal linkage.
#include <algorithm>
#include <cstdint>

#pragma GCC target("avx2")

#include "imaging/demosaic_vng_kernel.h"

namespace pharnox::vng_avx2 {

void runGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b)
{
    vngRun<true>(rowsS, rowsO, n, max, a, b);
}

void runNonGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b)
{
    vngRun<false>(rowsS, rowsO, n, max, a, b);
}

}  // namespace pharnox::vng_avx2
