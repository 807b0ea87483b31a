// The complementary-colour conversion in AVX2: sixteen output columns per
// 256-bit register in 16-bit lanes, every candidate value computed for all of
// them and the column's choice taken by a blend on column parity; the generic
// row function (imaging/gmcy_rows.h) finishes each row's tail.
#include <immintrin.h>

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
namespace {

// The three source samples around sixteen columns of one row: j - 1, j, j + 1.
struct Around {
    __m256i left, mid, right;
};

// Sixteen output columns starting at an odd column (so lanes 0, 2, ... are
// the odd columns, whose colour differences are negated), from the samples
// of rows a (row i) and b (row i + 2); swap takes x from b and y from a.
// Every sum stays within 16 signed bits for samples below 8192.
inline __m256i convert16(const Around& a, const Around& b, bool swap, bool evenRow)
{
    const __m256i oddColumns = _mm256_set1_epi32(0x0000FFFF);
    // Colour difference of a row: mean of the two neighbours less the sample.
    const __m256i da = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(a.left, a.right), 1), a.mid);
    const __m256i db = _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(b.left, b.right), 1), b.mid);
    // Negation on odd columns: (d ^ -1) - (-1) = -d, (d ^ 0) - 0 = d.
    const __m256i x = _mm256_sub_epi16(_mm256_xor_si256(swap ? db : da, oddColumns), oddColumns);
    const __m256i y = _mm256_sub_epi16(_mm256_xor_si256(swap ? da : db, oddColumns), oddColumns);
    const __m256i m = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(a.mid, a.right), _mm256_add_epi16(b.mid, b.right)), 2);
    // r2 = 2m - y + x serves odd columns of even rows and even columns of odd rows.
    const __m256i r2 = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(m, m), y), x);
    if (evenRow) {
        const __m256i r1 = _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(x, 1), m), _mm256_add_epi16(y, y));
        return _mm256_blend_epi16(r1, r2, 0x55);
    }
    const __m256i r3 = _mm256_sub_epi16(_mm256_sub_epi16(m, _mm256_add_epi16(x, x)), _mm256_srai_epi16(y, 1));
    return _mm256_blend_epi16(r2, r3, 0x55);
}

inline __m256i load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// 32 columns per step: the bytes widened to 16-bit lanes by unpacking with
// zero (low and high eight of each 128-bit half), packed back with unsigned
// saturation, which is the 0..255 limit and restores the byte order.
void row8(const uint8_t* a, const uint8_t* b, uint8_t* d, uint32_t w, bool swap, bool evenRow)
{
    const __m256i zero = _mm256_setzero_si256();
    uint32_t j = 1;
    for (; j + 33 <= w; j += 32) {
        const __m256i al = load(a + j - 1), am = load(a + j), ar = load(a + j + 1);
        const __m256i bl = load(b + j - 1), bm = load(b + j), br = load(b + j + 1);
        const Around aLo{_mm256_unpacklo_epi8(al, zero), _mm256_unpacklo_epi8(am, zero),
                         _mm256_unpacklo_epi8(ar, zero)};
        const Around bLo{_mm256_unpacklo_epi8(bl, zero), _mm256_unpacklo_epi8(bm, zero),
                         _mm256_unpacklo_epi8(br, zero)};
        const Around aHi{_mm256_unpackhi_epi8(al, zero), _mm256_unpackhi_epi8(am, zero),
                         _mm256_unpackhi_epi8(ar, zero)};
        const Around bHi{_mm256_unpackhi_epi8(bl, zero), _mm256_unpackhi_epi8(bm, zero),
                         _mm256_unpackhi_epi8(br, zero)};
        const __m256i lo = convert16(aLo, bLo, swap, evenRow);
        const __m256i hi = convert16(aHi, bHi, swap, evenRow);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), _mm256_packus_epi16(lo, hi));
    }
    convertColumns<uint8_t, 255>(a, b, d, j, w - 1, swap, evenRow);
}

// 16 columns per step. Samples above 12 bits are outside the format but must
// come out as the generic form makes them: a step whose samples reach 8192
// (where a 16-bit sum could overflow) is left to the generic columns.
void row16(const uint16_t* a, const uint16_t* b, uint16_t* d, uint32_t w, bool swap, bool evenRow)
{
    const __m256i tooLarge = _mm256_set1_epi16(int16_t(0xE000));
    const __m256i top = _mm256_set1_epi16(4095);
    const __m256i zero = _mm256_setzero_si256();
    uint32_t j = 1;
    for (; j + 17 <= w; j += 16) {
        // left and right between them hold every sample of mid.
        const Around as{load(a + j - 1), load(a + j), load(a + j + 1)};
        const Around bs{load(b + j - 1), load(b + j), load(b + j + 1)};
        const __m256i all = _mm256_or_si256(_mm256_or_si256(as.left, as.right), _mm256_or_si256(bs.left, bs.right));
        if (!_mm256_testz_si256(all, tooLarge)) {
            convertColumns<uint16_t, 4095>(a, b, d, j, j + 16, swap, evenRow);
            continue;
        }
        const __m256i r = convert16(as, bs, swap, evenRow);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), _mm256_min_epi16(_mm256_max_epi16(r, zero), top));
    }
    convertColumns<uint16_t, 4095>(a, b, d, j, w - 1, swap, evenRow);
}

}  // namespace

bool GmcyToBayer8Avx2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height)
{
    return gmcyConvert<uint8_t, 255, row8>(src, dst, width, height);
}

bool GmcyToBayer16Avx2(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height)
{
    return gmcyConvert<uint16_t, 4095, row16>(src, dst, width, height);
}

}  // namespace pharnox::opt_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
