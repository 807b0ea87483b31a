// The grey conversion of 8-bit blue-green-red-x pixels in AVX2, 32 pixels a
// step: the weighted sum in hundredths (11 B + 59 G + 30 R, at most 25,500)
// by byte multiply-adds, divided by 100 with a 16-bit multiply, and the
// pixels whose sum is a whole number handed to the double-precision
// definition, which alone decides them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "mmadapter/colour_kernels.h"

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace colour_kernels::avx2 {
namespace {

// The hundredths of eight pixels, one per 32-bit lane.
inline __m256i hundredthsOf(const uint8_t* pixels)
{
    // Per pixel the byte weights of B, G, R and the fourth sample: the pairs
    // (11 B + 59 G) and (30 R) stay below 2^15.
    const __m256i weights = _mm256_set1_epi32(0x001E3B0B);
    const __m256i pairs =
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), weights);
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

}  // namespace

void rgbToMonoBgrx(const uint8_t* source, uint8_t* destination, size_t count)
{
    // n / 100 = (n * 41944) >> 22 for every n up to 25,500.
    const __m256i reciprocal = _mm256_set1_epi16(int16_t(41944));
    const __m256i hundred = _mm256_set1_epi16(100);
    // The packs below interleave the 128-bit halves; this puts the groups
    // of four pixels back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint8_t* in = source + i * 4;
        const __m256i low = _mm256_packs_epi32(hundredthsOf(in), hundredthsOf(in + 32));
        const __m256i high = _mm256_packs_epi32(hundredthsOf(in + 64), hundredthsOf(in + 96));
        const __m256i lowWhole = _mm256_srli_epi16(_mm256_mulhi_epu16(low, reciprocal), 6);
        const __m256i highWhole = _mm256_srli_epi16(_mm256_mulhi_epu16(high, reciprocal), 6);
        const __m256i grey = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lowWhole, highWhole), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), grey);

        const __m256i lowExact = _mm256_cmpeq_epi16(low, _mm256_mullo_epi16(lowWhole, hundred));
        const __m256i highExact = _mm256_cmpeq_epi16(high, _mm256_mullo_epi16(highWhole, hundred));
        uint32_t exact = uint32_t(
            _mm256_movemask_epi8(_mm256_permutevar8x32_epi32(_mm256_packs_epi16(lowExact, highExact), order)));
        for (; exact != 0; exact &= exact - 1) {
            const size_t k = i + size_t(__builtin_ctz(exact));
            destination[k] = greyByDefinition(source + k * 4);
        }
    }
    scalar::rgbToMono(source + i * 4, destination + i, count - i, 4);
}

}  // namespace colour_kernels::avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
