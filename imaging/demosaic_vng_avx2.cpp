// The VNG kernel compiled for AVX2: the same source as the generic build,
// eight pixels per vector of 32-bit lanes for any samples, or sixteen per
// vector of 16-bit lanes for samples of at most 8 bits. Only vngInterior
// calls in, after checking that the processor and the OS support AVX2 and
// that vector code is allowed.
//
// Every library header comes before the target switch, so nothing shared with
// other files (inline and template functions of the standard library) is
// compiled for AVX2 here; the kernel itself has internal linkage.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace pharnox {
namespace {

// Sixteen 16-bit lanes, with the helpers the kernel asks of its value type.
typedef int16_t Lanes16 __attribute__((vector_size(32)));

inline Lanes16 vmin(Lanes16 a, Lanes16 b)
{
    return Lanes16(_mm256_min_epi16(__m256i(a), __m256i(b)));
}
inline Lanes16 vmax(Lanes16 a, Lanes16 b)
{
    return Lanes16(_mm256_max_epi16(__m256i(a), __m256i(b)));
}
// c is a comparison's result: all bits set where it holds.
inline Lanes16 keepIf(Lanes16 c, Lanes16 x)
{
    return c & x;
}
inline Lanes16 splat(Lanes16, int x)
{
    return Lanes16(_mm256_set1_epi16(int16_t(x)));
}
inline Lanes16 loadLanes(const int16_t* p, Lanes16)
{
    return Lanes16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline void storeLanes(int16_t* p, Lanes16 v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), __m256i(v));
}

// trunc(d / n) for n = 1..8 and |d| < 2^11: |d| times ceil(2^16 / n), high
// half. The product's excess over |d| / n stays below 2^11 / 2^16 < 1/8, less
// than the distance from a non-integral quotient to the next integer, so the
// quotient is exact; n = 1 (whose factor needs 17 bits) takes |d| itself.
inline Lanes16 divTrunc(Lanes16 d, Lanes16 n)
{
    // ceil(2^16 / n) for n = 1..8 at index n - 1, as byte pairs for the shuffle.
    alignas(16) static const uint16_t kReciprocal[8] = {0, 32768, 21846, 16384, 13108, 10923, 9363, 8192};
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(kReciprocal));
    const __m256i m = _mm256_sub_epi16(__m256i(n), _mm256_set1_epi16(1));
    // Bytes 2m and 2m + 1 of the table into the low and high byte of each lane.
    const __m256i index =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(m, 9), _mm256_slli_epi16(m, 1)), _mm256_set1_epi16(0x0100));
    const __m256i reciprocal = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(table), index);
    const __m256i magnitude = _mm256_abs_epi16(__m256i(d));
    const __m256i quotient = _mm256_mulhi_epu16(magnitude, reciprocal);
    const __m256i byOne = _mm256_cmpeq_epi16(__m256i(n), _mm256_set1_epi16(1));
    return Lanes16(_mm256_sign_epi16(_mm256_blendv_epi8(quotient, magnitude, byOne), __m256i(d)));
}

}  // namespace
}  // namespace pharnox

#include "imaging/demosaic_vng_kernel.h"

namespace pharnox::vng_avx2 {

void runGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b)
{
    vngRun<true, int>(rowsS, rowsO, n, max, a, b);
}

void runNonGreen(const int32_t* const* rowsS, const int32_t* const* rowsO, int n, int max, int32_t* a, int32_t* b)
{
    vngRun<false, int>(rowsS, rowsO, n, max, a, b);
}

void runGreen(const int16_t* const* rowsS, const int16_t* const* rowsO, int n, int max, int16_t* a, int16_t* b)
{
    vngRun<true, Lanes16>(rowsS, rowsO, n, max, a, b);
}

void runNonGreen(const int16_t* const* rowsS, const int16_t* const* rowsO, int n, int max, int16_t* a, int16_t* b)
{
    vngRun<false, Lanes16>(rowsS, rowsO, n, max, a, b);
}

}  // namespace pharnox::vng_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
