// The complementary-colour conversion built for AVX2: the same row loop,
// vectorised by the compiler in 256-bit registers.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imaging/gmcy_to_bayer.h"

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "imaging/gmcy_rows.h"

namespace pharnox::opt_avx2 {

bool GmcyToBayer8Avx2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height)
{
    return gmcyConvert<uint8_t, 255>(src, dst, width, height);
}

bool GmcyToBayer16Avx2(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height)
{
    return gmcyConvert<uint16_t, 4095>(src, dst, width, height);
}

}  // namespace pharnox::opt_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
