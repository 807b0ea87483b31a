// Row reversal in SSSE3: 48 bytes (a whole number of pixels of every size
// that divides 48) taken from each end of the row, their pixel order reversed
// by byte shuffles, and stored at the other end.
#include "imaging/row_reverse.h"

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

// out[k] = OR over j of shuffle(in[j], m[k][j]): output vector k of the
// reversed 48 bytes from input vector j.
struct ReverseMasks {
    __m128i m[3][3];
    explicit ReverseMasks(int pixelBytes)
    {
        const int pixels = 48 / pixelBytes;
        alignas(16) int8_t bytes[3][3][16];
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 16; ++i) {
                    const int out = 16 * k + i;
                    const int src = (pixels - 1 - out / pixelBytes) * pixelBytes + out % pixelBytes;
                    bytes[k][j][i] = src / 16 == j ? int8_t(src % 16) : int8_t(-128);
                }
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                m[k][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[k][j]));
    }
};

// Indexed by pixelBytes - 1; sizes 5 and 7 do not divide 48 and are never asked for.
const ReverseMasks& masksFor(int pixelBytes)
{
    static const ReverseMasks kMasks[8] = {ReverseMasks(1), ReverseMasks(2), ReverseMasks(3), ReverseMasks(4),
                                           ReverseMasks(1), ReverseMasks(6), ReverseMasks(1), ReverseMasks(8)};
    return kMasks[pixelBytes - 1];
}

struct Chunk {
    __m128i v[3];
};

inline Chunk load(const uint8_t* p)
{
    const auto* q = reinterpret_cast<const __m128i*>(p);
    return {{_mm_loadu_si128(q), _mm_loadu_si128(q + 1), _mm_loadu_si128(q + 2)}};
}

inline void storeReversed(const ReverseMasks& m, const Chunk& c, uint8_t* p)
{
    auto* q = reinterpret_cast<__m128i*>(p);
    for (int k = 0; k < 3; ++k) {
        const __m128i a = _mm_or_si128(_mm_shuffle_epi8(c.v[0], m.m[k][0]), _mm_shuffle_epi8(c.v[1], m.m[k][1]));
        _mm_storeu_si128(q + k, _mm_or_si128(a, _mm_shuffle_epi8(c.v[2], m.m[k][2])));
    }
}

}  // namespace

int reverseRowPixelsOuter(uint8_t* row, int width, int pixelBytes)
{
    if (pixelBytes < 1 || pixelBytes > 8 || 48 % pixelBytes != 0)
        return 0;
    const ReverseMasks& m = masksFor(pixelBytes);
    const int pixels = 48 / pixelBytes;
    const std::size_t p = std::size_t(pixelBytes);
    int done = 0;
    // Both chunks are loaded before either is stored, so they may not overlap.
    for (; 2 * (done + pixels) <= width; done += pixels) {
        uint8_t* left = row + std::size_t(done) * p;
        uint8_t* right = row + std::size_t(width - done - pixels) * p;
        const Chunk l = load(left), r = load(right);
        storeReversed(m, r, left);
        storeReversed(m, l, right);
    }
    return done;
}

}  // namespace pharnox::opt_ssse3

#if defined(__clang__)
#pragma clang attribute pop
#endif
