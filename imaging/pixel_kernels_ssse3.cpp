// SSSE3 form of the 16-to-8-bit narrowing, row by row with unaligned blocks
// of 8 samples.
#include <tmmintrin.h>

#include "imaging/pixel_kernels_forms.h"

#define PHARNOX_TARGET_SSSE3 __attribute__((target("ssse3")))

namespace pharnox::opt_ssse3 {

PHARNOX_TARGET_SSSE3 void narrow16To8(const uint16_t* src, uint8_t* dst, int width, int height, int comp,
                                      int bitdepth)
{
    const std::size_t row = std::size_t(width) * std::size_t(comp);
    const std::size_t srcPitch = imageRowPitch(width, comp, 2) / 2;
    const std::size_t dstPitch = imageRowPitch(width, comp, 1);
    const unsigned shift = unsigned(bitdepth - 8);
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    // Low byte of each word into the low eight bytes.
    const __m128i lowBytes = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    // Blocks cover the largest multiple of 16 samples of the row.
    const std::size_t blocked = row & ~std::size_t(15);
    for (int y = 0; y < height; ++y) {
        const uint16_t* s = src + std::size_t(y) * srcPitch;
        uint8_t* d = dst + std::size_t(y) * dstPitch;
        for (std::size_t i = 0; i < blocked; i += 8) {
            const __m128i x = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), count);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_shuffle_epi8(x, lowBytes));
        }
        scalar::narrow(s + blocked, d + blocked, row - blocked, shift);
    }
}

}  // namespace pharnox::opt_ssse3
