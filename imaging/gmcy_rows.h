// The complementary-colour conversion's reference row loop (written so that
// the compiler vectorises it) and the frame walk, which takes the row
// function as a parameter. Included by the generic file and by the AVX2 file,
// each building it for its own target: the templates have internal linkage
// so that neither file's copy serves the other's callers.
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

// Columns from..to - 1 of one output row from source rows a (row i) and b
// (row i + 2). x comes from a and y from b, the other way round (swap) on
// rows 1 and 2 of four. 8-bit samples fit 16-bit arithmetic, 16-bit samples (which may
// exceed their 12 bits) take 32 bits. This is the reference every vector form
// must match, and finishes the columns a vector form leaves.
template <typename T, int Max>
void convertColumns(const T* __restrict a, const T* __restrict b, T* __restrict d, uint32_t from, uint32_t to,
                    bool swap, bool evenRow)
{
    using S = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    const T* px = swap ? b : a;
    const T* py = swap ? a : b;
    for (uint32_t j = from; j < to; ++j) {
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

// Converts one output row: (a, b, d, w, swap, evenRow) as convertRow.
template <typename T> using GmcyRowFn = void (*)(const T* a, const T* b, T* d, uint32_t w, bool swap, bool evenRow);

// Columns 1..w - 2 of one output row; the caller fills the outermost two.
template <typename T, int Max>
void convertRow(const T* a, const T* b, T* d, uint32_t w, bool swap, bool evenRow)
{
    convertColumns<T, Max>(a, b, d, 1, w - 1, swap, evenRow);
}

template <typename T, int Max, GmcyRowFn<T> Row = convertRow<T, Max>>
bool gmcyConvert(const T* s, T* d, uint32_t w, uint32_t n)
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
        Row(a, b, row, w, swap, (i & 1) == 0);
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
