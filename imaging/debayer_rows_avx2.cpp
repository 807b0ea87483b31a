// The deBayer interior rows and the pipeline's bilinear rows in AVX2: every candidate value of a run of pixels
// at once (own sample, row mean, column mean, four-side mean, diagonal mean)
// in 16-bit lanes for 8-bit samples and 32-bit lanes for 16-bit samples, so
// no sum can overflow; the site's choice by column parity as a blend; the
// three planes interleaved to blue, green, red by byte shuffles.
#include "imaging/debayer_rows.h"

#include <immintrin.h>

#include <cstddef>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace pharnox::debayer_avx2 {
namespace {

constexpr int kGreen = 1, kRed = 2;

// Shuffle masks that interleave three planes of `lanes` elements of `size`
// bytes (16 bytes each) into three 16-byte vectors of pixels: mask[k][p] for
// output vector k and plane p; -1 (0x80) where the plane has no byte there.
struct InterleaveMasks {
    __m128i m[3][3];
    explicit InterleaveMasks(int size)
    {
        alignas(16) int8_t bytes[3][3][16];
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < 16; ++i) {
                    const int outByte = 16 * k + i;  // byte of the 48 output bytes
                    const int element = outByte / size, part = outByte % size;
                    const int pixel = element / 3, plane = element % 3;
                    bytes[k][p][i] = plane == p ? int8_t(pixel * size + part) : int8_t(-128);
                }
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 3; ++p)
                m[k][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[k][p]));
    }
};

inline void storeInterleaved(const InterleaveMasks& masks, __m128i b, __m128i g, __m128i r, void* out)
{
    auto* o = static_cast<__m128i*>(out);
    for (int k = 0; k < 3; ++k) {
        const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(b, masks.m[k][0]), _mm_shuffle_epi8(g, masks.m[k][1]));
        const __m128i v = _mm_or_si128(bg, _mm_shuffle_epi8(r, masks.m[k][2]));
        _mm_storeu_si128(o + k, v);
    }
}

// Places the row's colours: `a` is its non-green colour's plane, `o` the
// other colour's (taken from the rows above and below); `aFirst` when a's
// colour comes first in the output order.
inline void storePixels(const InterleaveMasks& masks, bool aFirst, __m128i a, __m128i g, __m128i o, void* out)
{
    if (aFirst)
        storeInterleaved(masks, a, g, o, out);
    else
        storeInterleaved(masks, o, g, a, out);
}

template <typename T> inline __m256i load(const T* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi16(v);
    else
        return _mm256_cvtepu16_epi32(v);
}

template <typename T> inline __m256i add(__m256i a, __m256i b)
{
    if constexpr (sizeof(T) == 1)
        return _mm256_add_epi16(a, b);
    else
        return _mm256_add_epi32(a, b);
}

template <typename T, int kShift> inline __m256i shr(__m256i a)
{
    if constexpr (sizeof(T) == 1)
        return _mm256_srli_epi16(a, kShift);
    else
        return _mm256_srli_epi32(a, kShift);
}

// Even lanes from `even`, odd lanes from `odd`.
template <typename T> inline __m256i byParity(__m256i even, __m256i odd)
{
    if constexpr (sizeof(T) == 1)
        return _mm256_blend_epi16(even, odd, 0xAA);
    else
        return _mm256_blend_epi32(even, odd, 0xAA);
}

// Two vectors of wide lanes narrowed back to samples, in lane order: the
// first 16 bytes from x, the next from y.
template <typename T> inline __m256i narrow(__m256i x, __m256i y)
{
    const __m256i packed = sizeof(T) == 1 ? _mm256_packus_epi16(x, y) : _mm256_packus_epi32(x, y);
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// Columns 2 .. end - 1 of one row, as far as whole steps reach; returns the
// first column not written. kMeanGreen: a green site's green is the mean of
// its own sample and its upper-left neighbour (the pipeline's bilinear
// method) instead of its own sample.
template <typename T, bool kMeanGreen>
int row(const T* n, const T* c, const T* s, int end, bool evenGreen, bool aIsRed, bool bgr, T* out)
{
    static const InterleaveMasks masks(int(sizeof(T)));
    constexpr int kStep = 16 / int(sizeof(T));  // pixels per step: one 16-byte load of samples
    const bool aFirst = aIsRed != bgr;
    int x = 2;
    for (; x + kStep <= end; x += kStep) {
        const __m256i own = load(c + x);
        const __m256i left = load(c + x - 1), right = load(c + x + 1);
        const __m256i up = load(n + x), down = load(s + x);
        const __m256i ul = load(n + x - 1), ur = load(n + x + 1), dl = load(s + x - 1), dr = load(s + x + 1);
        const __m256i rowPair = add<T>(left, right), colPair = add<T>(up, down);
        const __m256i h = shr<T, 1>(rowPair), v = shr<T, 1>(colPair);
        const __m256i cross = shr<T, 2>(add<T>(rowPair, colPair));
        const __m256i diag = shr<T, 2>(add<T>(add<T>(ul, ur), add<T>(dl, dr)));
        const __m256i green = kMeanGreen ? shr<T, 1>(add<T>(own, ul)) : own;
        // Green sites: green, the row's colour from the row, the other
        // from the column. Colour sites: own colour, green from the four
        // sides, the other colour from the diagonals.
        __m256i a, g, o;
        if (evenGreen) {
            a = byParity<T>(h, own), g = byParity<T>(green, cross), o = byParity<T>(v, diag);
        } else {
            a = byParity<T>(own, h), g = byParity<T>(cross, green), o = byParity<T>(diag, v);
        }
        const __m256i ag = narrow<T>(a, g);
        const __m128i oo = _mm256_castsi256_si128(narrow<T>(o, o));
        storePixels(masks, aFirst, _mm256_castsi256_si128(ag), _mm256_extracti128_si256(ag, 1), oo,
                    out + std::ptrdiff_t(x) * 3);
    }
    return x;
}

template <typename T>
int interior(const T* n, const T* c, const T* s, int width, int evenColour, int oddColour, T* out)
{
    const bool evenGreen = evenColour == kGreen;
    const bool aIsRed = (evenGreen ? oddColour : evenColour) == kRed;
    return row<T, false>(n, c, s, width - 2, evenGreen, aIsRed, true, out);
}

}  // namespace

int interiorRow(const uint8_t* n, const uint8_t* c, const uint8_t* s, int width, int evenColour, int oddColour,
                uint8_t* out)
{
    return interior(n, c, s, width, evenColour, oddColour, out);
}

int interiorRow(const uint16_t* n, const uint16_t* c, const uint16_t* s, int width, int evenColour, int oddColour,
                uint16_t* out)
{
    return interior(n, c, s, width, evenColour, oddColour, out);
}

int bilinearRow(const uint8_t* n, const uint8_t* c, const uint8_t* s, int end, bool evenGreen, bool rowRed, bool bgr,
                uint8_t* out)
{
    return row<uint8_t, true>(n, c, s, end, evenGreen, rowRed, bgr, out);
}

int bilinearRow(const uint16_t* n, const uint16_t* c, const uint16_t* s, int end, bool evenGreen, bool rowRed,
                bool bgr, uint16_t* out)
{
    return row<uint16_t, true>(n, c, s, end, evenGreen, rowRed, bgr, out);
}

}  // namespace pharnox::debayer_avx2

#if defined(__clang__)
#pragma clang attribute pop
#endif
