// The 2 x 2 average of RGB888 frames in SSSE3: eight output pixels at a time
// from 16 input pixels of two rows. Byte shuffles pick each pixel pair's first
// and second pixel out of the 48 bytes of each row, the four samples of each
// output sample are added in 16-bit lanes and divided by 4 (truncated), as
// the scalar routine does.
#include "imaging/software_binning_rows.h"

#include <immintrin.h>

#include <cstddef>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

namespace pharnox::opt_ssse3 {
namespace {

// m[s][k][j]: bytes of output vector k (bytes 16k .. 16k + 15 of the 24) of
// stream s (0: the first pixel of each pair, 1: the second) from input vector j.
struct PairMasks {
    __m128i m[2][2][3];
    PairMasks()
    {
        alignas(16) int8_t bytes[2][2][3][16];
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 16; ++i) {
                        const int out = 16 * k + i;  // sample of the 24 (8 pixels x 3)
                        const int src = 6 * (out / 3) + 3 * s + out % 3;
                        bytes[s][k][j][i] = out < 24 && src / 16 == j ? int8_t(src % 16) : int8_t(-128);
                    }
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 3; ++j)
                    m[s][k][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[s][k][j]));
    }
};

inline __m128i pick(const PairMasks& p, int s, int k, const __m128i in[3])
{
    const __m128i a = _mm_or_si128(_mm_shuffle_epi8(in[0], p.m[s][k][0]), _mm_shuffle_epi8(in[1], p.m[s][k][1]));
    return _mm_or_si128(a, _mm_shuffle_epi8(in[2], p.m[s][k][2]));
}

// (a + b + c + d) >> 2 of eight byte lanes widened to 16 bits.
inline __m128i mean4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)), 2);
}

}  // namespace

int binRgbAverage2Row(const uint8_t* row0, const uint8_t* row1, int outPixels, uint8_t* out)
{
    static const PairMasks masks;
    const __m128i zero = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= outPixels; j += 8) {
        const auto* p0 = reinterpret_cast<const __m128i*>(row0 + std::size_t(j) * 6);
        const auto* p1 = reinterpret_cast<const __m128i*>(row1 + std::size_t(j) * 6);
        // All loads come before the stores: in place, the output may start
        // where the first row's input is.
        const __m128i r0[3] = {_mm_loadu_si128(p0), _mm_loadu_si128(p0 + 1), _mm_loadu_si128(p0 + 2)};
        const __m128i r1[3] = {_mm_loadu_si128(p1), _mm_loadu_si128(p1 + 1), _mm_loadu_si128(p1 + 2)};
        __m128i result[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i a = pick(masks, 0, k, r0), b = pick(masks, 1, k, r0);
            const __m128i c = pick(masks, 0, k, r1), d = pick(masks, 1, k, r1);
            const __m128i lo = mean4(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                     _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero));
            const __m128i hi = mean4(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                     _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero));
            result[k] = _mm_packus_epi16(lo, hi);
        }
        uint8_t* o = out + std::size_t(j) * 3;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), result[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), result[1]);
    }
    return j;
}

}  // namespace pharnox::opt_ssse3

#if defined(__clang__)
#pragma clang attribute pop
#endif
