// The bilinear row kernel compiled for AVX2: the same source as the generic
// build, wider vectors. Only the bilinear method calls in, after checking that
// the processor and the OS support AVX2 and that vector code is allowed.
//
// Every library header comes before the target switch, so nothing shared with
// other files (inline and template functions) is compiled for AVX2 here; the
// kernel itself has internal linkage.
#include <cstddef>
#include <cstdint>

#include "imaging/demosaic_layout.h"
#include "imaging/pixel_format.h"

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "imaging/demosaic_bilinear_kernel.h"

namespace pharnox::bilinear_avx2 {

template <typename T, int kComp, bool kBgr>
void rowOf(int a, int b, const T* n, const T* c, const T* s, int first, int last, T* o)
{
    bilinearRowOf<T, kComp, kBgr>(a, b, n, c, s, first, last, o);
}

#define PHARNOX_INSTANTIATE(T, COMP, BGR) \
    template void rowOf<T, COMP, BGR>(int, int, const T*, const T*, const T*, int, int, T*);
PHARNOX_INSTANTIATE(uint8_t, 3, false)
PHARNOX_INSTANTIATE(uint8_t, 3, true)
PHARNOX_INSTANTIATE(uint8_t, 4, false)
PHARNOX_INSTANTIATE(uint8_t, 4, true)
PHARNOX_INSTANTIATE(uint16_t, 3, false)
PHARNOX_INSTANTIATE(uint16_t, 3, true)
PHARNOX_INSTANTIATE(uint16_t, 4, false)
PHARNOX_INSTANTIATE(uint16_t, 4, true)
#undef PHARNOX_INSTANTIATE

}  // namespace pharnox::bilinear_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
