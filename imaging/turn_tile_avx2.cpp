// Quarter-turn tiles of three-byte pixels in AVX2: eight source rows of
// eight pixels are widened to four bytes a pixel, transposed as 32-bit
// elements, narrowed back and stored as eight runs of 24 bytes.
#include "imaging/turn_tile.h"

#include <immintrin.h>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace pharnox::turn_avx2 {
namespace {

// Eight pixels (24 bytes at p, 8 more readable) as eight 32-bit lanes, the
// fourth byte zero: bytes 12 .. 27 are moved to the upper half first.
inline __m256i loadPixels(const uint8_t* p, __m256i spread, __m256i widen)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), widen);
}

// Eight 32-bit lanes back to 24 bytes at p.
inline void storePixels(uint8_t* p, __m256i v, __m256i narrow, __m256i gather)
{
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, narrow), gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
}

// r[k] lane i becomes r[i] lane k.
inline void transpose8x8(__m256i r[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

void turnTileRgb8(const uint8_t* block, std::ptrdiff_t blockRow, int rows, int rows8, int columns8, bool rising,
                  uint8_t* const* runs)
{
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                           0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // Column-block outer: each turned row's piece is finished before the next
    // rows are started, while the block stays in the first-level cache.
    for (int j0 = 0; j0 < columns8; j0 += 8) {
        for (int n0 = 0; n0 < rows8; n0 += 8) {
            __m256i r[8];
            for (int k = 0; k < 8; ++k) {
                const int row = rising ? n0 + k : rows - 1 - n0 - k;
                r[k] = loadPixels(block + row * blockRow + 3 * j0, spread, widen);
            }
            transpose8x8(r);
            for (int k = 0; k < 8; ++k)
                storePixels(runs[j0 + k] + 3 * n0, r[k], narrow, gather);
        }
    }
}

}  // namespace pharnox::turn_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
