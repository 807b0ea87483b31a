// 8-bit table look-ups in AVX-512 with byte permutes: a 256-entry table is
// four 64-byte registers, so 64 samples take two two-register permutes (low
// and high half of the table) and a blend on the index's top bit, per table.
// Interleaved pixels take each table's result where its samples lie.
#include "imaging/lut_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif

namespace pharnox::opt_avx512 {

// Rows of width pixels of `channels` samples (1, 3 or 4) at `pitch` bytes:
// sample c < tableCount through tables[c] (tableCount = min(channels, 3)).
void applyLut8(const uint8_t* const tables[3], int tableCount, int channels, int width, int rows, uint8_t* image,
               std::size_t pitch)
{
    __m512i t[3][4];
    for (int c = 0; c < tableCount; ++c)
        for (int q = 0; q < 4; ++q)
            t[c][q] = _mm512_loadu_si512(tables[c] + 64 * q);
    // Which bytes of a vector belong to sample c. With three samples a pixel
    // straddles vectors, so the pattern repeats every three vectors (phase);
    // with one or four every vector starts on a pixel.
    const int phases = channels == 3 ? 3 : 1;
    __mmask64 at[3][3] = {};
    for (int v = 0; v < phases; ++v)
        for (int k = 0; k < 64; ++k)
            if (const int c = (v * 64 + k) % channels; c < tableCount)
                at[v][c] |= __mmask64(1) << k;
    const std::size_t rowBytes = std::size_t(width) * std::size_t(channels);
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = image + pitch * std::size_t(y);
        int v = 0;
        for (std::size_t off = 0; off < rowBytes; off += 64) {
            // Whole vectors move by plain loads and stores: masked ones from
            // memory not in cache are not prefetched and cost three times
            // the copy of the frame. Only the row's tail is masked.
            const std::size_t n = std::min<std::size_t>(64, rowBytes - off);
            const bool whole = n == 64;
            const __mmask64 live = whole ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
            const __m512i x = whole ? _mm512_loadu_si512(p + off) : _mm512_maskz_loadu_epi8(live, p + off);
            const __mmask64 high = _mm512_movepi8_mask(x);
            __m512i r = x;  // a fourth sample keeps its value
            for (int c = 0; c < tableCount; ++c) {
                const __m512i lo = _mm512_permutex2var_epi8(t[c][0], x, t[c][1]);
                const __m512i hi = _mm512_permutex2var_epi8(t[c][2], x, t[c][3]);
                r = _mm512_mask_blend_epi8(at[v][c], r, _mm512_mask_blend_epi8(high, lo, hi));
            }
            if (whole)
                _mm512_storeu_si512(p + off, r);
            else
                _mm512_mask_storeu_epi8(p + off, live, r);
            v = v + 1 == phases ? 0 : v + 1;
        }
    }
}

}  // namespace pharnox::opt_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
