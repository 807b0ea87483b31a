// The 2 x 2 average of RGB888 frames in AVX-512 with byte permutes: 32 output
// pixels (96 samples) per step from 64 input pixels of two rows. One permute
// across two 64-byte registers places the two samples of each pixel pair
// side by side, a multiply-add with ones sums them into 16-bit lanes, and the
// two rows' sums are added and divided by 4 (truncated), as the scalar
// routine does. The last, partial step works the same way under masks.
#include "imaging/software_binning_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

// clang takes the target switch as an attribute on every function below.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif

namespace pharnox::opt_avx512 {
namespace {

constexpr int kOutPixels = 32;  // per step
constexpr int kPrefetchAhead = 1024;  // input bytes, about five steps

// Each step's three groups of 32 output samples read a window of input bytes
// no longer than 65, held in two 64-byte registers loaded at the window's
// start and at its end less 63: every read stays inside the step's bytes.
struct Group {
    int first, second;  // offsets of the two registers in the step's input
    __m512i index;      // byte pairs (sample of the pair's first pixel, of its second)
};

struct Groups {
    Group g[3];
    Groups()
    {
        for (int k = 0; k < 3; ++k) {
            const int lo = 6 * ((32 * k) / 3) + (32 * k) % 3;
            const int last = 32 * k + 31;
            const int hi = 6 * (last / 3) + 3 + last % 3;
            g[k].first = lo;
            g[k].second = hi - 63;
            alignas(64) uint8_t bytes[64];
            for (int l = 0; l < 32; ++l) {
                const int s = 32 * k + l;
                for (int h = 0; h < 2; ++h) {
                    const int src = 6 * (s / 3) + 3 * h + s % 3;
                    bytes[2 * l + h] = uint8_t(src - lo < 64 ? src - lo : 64 + src - g[k].second);
                }
            }
            g[k].index = _mm512_load_si512(bytes);
        }
    }
};

inline __mmask64 firstBytes(int n)
{
    return n <= 0 ? 0 : n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
}

// Sums of each pixel pair's samples of one row in 16-bit lanes; `avail`
// input bytes of the step may be read.
inline __m512i pairSums(const Group& g, const uint8_t* in, int avail, __m512i ones)
{
    const __m512i a = _mm512_maskz_loadu_epi8(firstBytes(avail - g.first), in + g.first);
    const __m512i b = _mm512_maskz_loadu_epi8(firstBytes(avail - g.second), in + g.second);
    return _mm512_maddubs_epi16(_mm512_permutex2var_epi8(a, g.index, b), ones);
}

}  // namespace

int binRgbAverage2Row(const uint8_t* row0, const uint8_t* row1, int outPixels, uint8_t* out)
{
    static const Groups groups;
    const __m512i ones = _mm512_set1_epi8(1);
    for (int j = 0; j < outPixels; j += kOutPixels) {
        const int n = std::min(kOutPixels, outPixels - j);
        const int avail = 6 * n;
        const uint8_t* in0 = row0 + std::size_t(j) * 6;
        const uint8_t* in1 = row1 + std::size_t(j) * 6;
        // The rows are read as two streams that restart every output row,
        // which the hardware prefetchers follow too late: ask for the lines
        // a few steps ahead (a hint; it never faults past the frame's end).
        for (int q = 0; q < 192; q += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(in0 + kPrefetchAhead + q), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(in1 + kPrefetchAhead + q), _MM_HINT_T0);
        }
        // All loads come before the stores: in place, the output may start
        // where the first row's input is.
        __m512i mean[3];
        for (int k = 0; k < 3; ++k) {
            const __m512i sum = _mm512_add_epi16(pairSums(groups.g[k], in0, avail, ones),
                                                 pairSums(groups.g[k], in1, avail, ones));
            mean[k] = _mm512_srli_epi16(sum, 2);
        }
        uint8_t* o = out + std::size_t(j) * 3;
        for (int k = 0; k < 3; ++k) {
            const int samples = std::clamp(3 * n - 32 * k, 0, 32);
            const __mmask32 live = samples == 32 ? ~__mmask32(0) : (__mmask32(1) << samples) - 1;
            _mm512_mask_cvtepi16_storeu_epi8(o + 32 * k, live, mean[k]);
        }
    }
    return outPixels;
}

}  // namespace pharnox::opt_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
