// The AHD row steps compiled for AVX-512 (with AVX-512BW for the 16-bit
// lanes): the same source as the generic and AVX2 builds, four times the
// pixels per vector of the generic one. The colour-space conversion in double
// precision and the homogeneity test gain most from the wider vectors. Only
// ahdInterior and ahdInteriorRolling call in, after checking that the
// processor and the OS support it and that vector code is allowed. Built
// without contracted multiply-adds (see imaging/CMakeLists.txt): every
// product is rounded on its own, as in the other builds.
//
// Every library header comes before the target switch, so nothing shared with
// other files (inline and template functions of the standard library) is
// compiled for AVX-512 here; the kernel itself has internal linkage.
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
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,prefer-vector-width=512")
#endif

#include "imaging/demosaic_ahd_kernel.h"

namespace pharnox::ahd_avx512 {

void runFrame(const AhdJob<uint8_t>& job, const AhdBuffers<uint8_t>& buffers) { ahdRunFrame(job, buffers); }
void runFrame(const AhdJob<uint16_t>& job, const AhdBuffers<uint16_t>& buffers) { ahdRunFrame(job, buffers); }
void runRolling(const AhdJob<uint8_t>& job, uint8_t* rows, bool imageOrder) { ahdRunRolling(job, rows, imageOrder); }
void runRolling(const AhdJob<uint16_t>& job, uint16_t* rows, bool imageOrder)
{
    ahdRunRolling(job, rows, imageOrder);
}

}  // namespace pharnox::ahd_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
