// The complementary-colour conversion's row loop and frame walk, written
// so that the compiler vectorises them. Included by the generic file and by
// the AVX2 file, each building it for its own target: the templates have
// internal linkage so that neither file's copy serves the other's callers.
//
// Rows 0 and 3 of every four take their first colour difference from row i
// and the second from row i + 2; rows 1 and 2 the other way round; odd
// columns negate both.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imaging/gmcy_to_bayer.h"

namespace pharnox {
namespace {

// One output row from source rows a (row i) and b (row i + 2). x comes from
// px and y from py (a and b, swapped on rows 1 and 2 of four). Written
// without branches on the column so that the loop vectorises: 8-bit samples
// fit 16-bit arithmetic, 16-bit samples take 32 bits.
template <typename T, int Max>
void convertRow(const T* __restrict a, const T* __restrict b, const T* __restrict px, const T* __restrict py,
                T* __restrict d, uint32_t w, bool evenRow)
{
    using S = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    for (uint32_t j = 1; j + 1 < w; ++j) {
        const S odd = S(j & 1);
        const S sign = S(1 - 2 * odd);
        const S x = S(sign * (((S(px[j - 1]) + S(px[j + 1])) >> 1) - S(px[j])));
        const S y = S(sign * (((S(py[j - 1]) + S(py[j + 1])) >> 1) - S(py[j])));
        const S m = S((S(a[j]) + S(a[j + 1]) + S(b[j]) + S(b[j + 1])) >> 2);
        const S r1 = S((x >> 1) + m + 2 * y);
        const S r2 = S(2 * m - y + x);
        const S r3 = S(m - 2 * x - (y >> 1));
        S r = evenRow ? (odd != 0 ? r2 : r1) : (odd != 0 ? r3 : r2);
        r = r < 0 ? S(0) : (r > Max ? S(Max) : r);
        d[j] = T(r);
    }
}

template <typename T, int Max> bool gmcyConvert(const T* s, T* d, uint32_t w, uint32_t n)
{
    if (w < kGmcyMinWidth || n < kGmcyMinHeight)
        return false;
    const size_t pitch = w;
    // Narrow or short frames copy edges from cells the rows never compute:
    // start those from the source so that every sample is defined.
    if (w < 4 || n < 6)
        std::memcpy(d, s, pitch * n * sizeof(T));
    for (uint32_t i = 0; i + 2 < n; ++i) {
        const T* a = s + i * pitch;
        const T* b = a + 2 * pitch;
        const bool swap = (i & 3) == 1 || (i & 3) == 2;
        T* row = d + i * pitch;
        convertRow<T, Max>(a, b, swap ? b : a, swap ? a : b, row, w, (i & 1) == 0);
        row[0] = row[2];
        row[w - 1] = row[w - 3];
    }
    const size_t rowBytes = pitch * sizeof(T);
    std::memcpy(d, d + 2 * pitch, 2 * rowBytes);
    std::memcpy(d + (n - 2) * pitch, d + (n - 4) * pitch, 2 * rowBytes);
    return true;
}

}  // namespace
}  // namespace pharnox
