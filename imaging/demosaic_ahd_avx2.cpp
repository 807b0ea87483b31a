// The AHD row steps compiled for AVX2: the same source as the generic build,
// twice the pixels per vector. Only ahdInterior and ahdInteriorRolling call
// in, after checking that the processor and the OS support AVX2 and that
// vector code is allowed.
//
// Every library header comes before the target switch, so nothing shared with
// other files (inline and template functions of the standard library) is
// compiled for AVX2 here; the kernel itself has internal linkage.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/demosaic_ahd.h"
#include "imaging/pixel_format.h"

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "imaging/demosaic_ahd_kernel.h"

namespace pharnox::ahd_avx2 {

void runFrame(const AhdJob<uint8_t>& job, const AhdBuffers<uint8_t>& buffers) { ahdRunFrame(job, buffers); }
void runFrame(const AhdJob<uint16_t>& job, const AhdBuffers<uint16_t>& buffers) { ahdRunFrame(job, buffers); }
void runRolling(const AhdJob<uint8_t>& job, uint8_t* rows, bool imageOrder) { ahdRunRolling(job, rows, imageOrder); }
void runRolling(const AhdJob<uint16_t>& job, uint16_t* rows, bool imageOrder)
{
    ahdRunRolling(job, rows, imageOrder);
}

}  // namespace pharnox::ahd_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
