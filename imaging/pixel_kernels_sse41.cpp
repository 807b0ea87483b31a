// SSE4.1 forms of the pixel kernels: flat field, clamp, RAW12PACK unpacking,
// and the SSE4.1 bodies of the 16-bit dark-frame and mono black-level kernels.
#include <smmintrin.h>

#include "imaging/pixel_kernels_forms.h"

// This enables SSE4.1 for one function at a time. The functions do not check the processor
// themselves, so they may be called only where SSE4.1 is present.
#define PHARNOX_TARGET_SSE41 __attribute__((target("sse4.1")))

namespace pharnox::opt_sse41 {
namespace {

using kernels::splitAligned;
// Used for the aligned runs of the clamp, dark-frame and black-level kernels; the flat field and
// the unpacking use unaligned access and need no split.
constexpr std::size_t kVector = 16;

// Four pixels of the flat field: (v * g mod 2^32) >> 12, at most max.
PHARNOX_TARGET_SSE41 inline __m128i ffcQuad(__m128i v32, const uint32_t* gains, __m128i max)
{
    // The gains are loaded unaligned, so the gain table needs no more than the alignment of
    // uint32_t.
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gains));
    // The multiplication keeps the low 32 bits of each product, as uint32_t arithmetic does in
    // scalar::ffc8. The shift has to be the logical one, or a product with bit 31 set would be
    // filled with ones.
    return _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(v32, g), 12), max);
}

PHARNOX_TARGET_SSE41 void clampRun(uint16_t* p, std::size_t n, uint16_t max)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::clamp16(p, s.head, max);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    const __m128i m = _mm_set1_epi16(int16_t(max));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_min_epu16(_mm_load_si128(v + i), m));
    scalar::clamp16(p + s.tailStart, n - s.tailStart, max);
}

}  // namespace

PHARNOX_TARGET_SSE41 void ApplyFfcSse41(int width, int height, uint8_t* frame, const uint32_t* gains)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // Rounds n down to a multiple of 16: for 100 pixels, 96 go through the blocks and 4 through
    // the scalar form.
    const std::size_t blocked = n & ~std::size_t(15);
    const __m128i max = _mm_set1_epi32(255);
    for (std::size_t i = 0; i < blocked; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        const __m128i a = ffcQuad(_mm_cvtepu8_epi32(x), gains + i, max);
        // The widening reads just the lowest four bytes, so the register is shifted down by 4, 8
        // and 12 bytes to reach the other pixels.
        const __m128i b = ffcQuad(_mm_cvtepu8_epi32(_mm_srli_si128(x, 4)), gains + i + 4, max);
        const __m128i c = ffcQuad(_mm_cvtepu8_epi32(_mm_srli_si128(x, 8)), gains + i + 8, max);
        const __m128i d = ffcQuad(_mm_cvtepu8_epi32(_mm_srli_si128(x, 12)), gains + i + 12, max);
        // The limit of 255 in ffcQuad must come before packing. The second pack reads its words as
        // signed, so an unlimited 40000 would count as negative and come out as 0. The order a, b,
        // c, d keeps the pixels in place.
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + i), packed);
    }
    scalar::ffc8(frame + blocked, gains + blocked, n - blocked);
}

PHARNOX_TARGET_SSE41 void ApplyFfcSse41(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const std::size_t blocked = n & ~std::size_t(7);
    const uint16_t maxValue = kernels::sampleMax16(bitdepth);
    const __m128i max = _mm_set1_epi32(maxValue);
    for (std::size_t i = 0; i < blocked; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        const __m128i a = ffcQuad(_mm_cvtepu16_epi32(x), gains + i, max);
        const __m128i b = ffcQuad(_mm_cvtepu16_epi32(_mm_srli_si128(x, 8)), gains + i + 4, max);
        // The unsigned pack keeps values from 32768 up, which a signed pack would cap at 32767.
        // Nothing saturates here, because max is at most 65535.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + i), _mm_packus_epi32(a, b));
    }
    scalar::ffc16(frame + blocked, gains + blocked, n - blocked, maxValue);
}

PHARNOX_TARGET_SSE41 void ClampBits16Sse41(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        clampRun(image + r * l.stride, l.samples, max);
}

// Blocks of 16 pixels from the end of the frame: 24 packed bytes read as two
// 16-byte loads (the second reaches 4 bytes past the block, which the
// unpacked frame still covers), expanded, then written as 32 bytes. A block
// reads only bytes below those the blocks after it have written.
PHARNOX_TARGET_SSE41 void UnpackRaw12Sse41(uint8_t* buffer, int width, int height)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t blocks = pixels / 16;
    // The remainder is taken from the start of the frame, not its end. The pixel count has to be
    // even, because two pixels share three bytes.
    const std::size_t rest = pixels % 16;
    // Pair j of a 12-byte group: word 2j = (b0, b1), word 2j + 1 = (b1, b2).
    const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m128i low12 = _mm_set1_epi16(0x0FFF);
    for (std::size_t b = blocks; b-- > 0;) {
        // For 40 pixels, rest is 8: block 1 reads from byte 36 and writes from byte 48, then block
        // 0 reads from byte 12 and writes from byte 16.
        const std::size_t first = rest + 16 * b;
        const uint8_t* in = buffer + first / 2 * 3;
        const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
        // Both loads must be done before the first store, since in the low blocks the output
        // covers input bytes that this second load still needs.
        const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), spread);
        // Even words keep their low 12 bits, odd words drop their low 4.
        const __m128i outLo = _mm_blend_epi16(_mm_and_si128(lo, low12), _mm_srli_epi16(lo, 4), 0xAA);
        // Mask 0xAA takes the odd words from the shifted copy. For bytes AB CD EF the words are
        // 0xCDAB and 0xEFCD, giving 0xDAB and 0xEFC as in the scalar form.
        const __m128i outHi = _mm_blend_epi16(_mm_and_si128(hi, low12), _mm_srli_epi16(hi, 4), 0xAA);
        uint8_t* out = buffer + 2 * first;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), outLo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), outHi);
    }
    // This must follow the loop: expanding the first pixels overwrites bytes where the lowest
    // block's packed input began.
    scalar::unpack12Pairs(buffer, rest / 2);
}

PHARNOX_TARGET_SSE41 void subDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 2, kVector);
    scalar::subDark16(frame, dark, s.head);
    __m128i* v = reinterpret_cast<__m128i*>(frame + s.head);
    // Dark is read with aligned loads at the offset found for frame, so the two buffers must share
    // their alignment modulo 16.
    const __m128i* d = reinterpret_cast<const __m128i*>(dark + s.head);
    for (std::size_t i = 0; i < s.blocks; ++i) {
        const __m128i x = _mm_load_si128(v + i);
        // Subtracting min(x, dark) cannot go below 0: 100 with dark 300 gives 100 - 100, and 300
        // with dark 100 gives 200.
        _mm_store_si128(v + i, _mm_sub_epi16(x, _mm_min_epu16(x, _mm_load_si128(d + i))));
    }
    scalar::subDark16(frame + s.tailStart, dark + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_SSE41 void subBlackMono(int width, int height, uint16_t* frame, uint16_t black)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // The whole frame is one run, so rows must follow each other without padding.
    const kernels::AlignedSplit s = splitAligned(frame, n, 2, kVector);
    scalar::subBlack16(frame, s.head, black);
    __m128i* v = reinterpret_cast<__m128i*>(frame + s.head);
    const __m128i b = _mm_set1_epi16(int16_t(black));
    for (std::size_t i = 0; i < s.blocks; ++i) {
        const __m128i x = _mm_load_si128(v + i);
        _mm_store_si128(v + i, _mm_sub_epi16(x, _mm_min_epu16(x, b)));
    }
    scalar::subBlack16(frame + s.tailStart, n - s.tailStart, black);
}

}  // namespace pharnox::opt_sse41
