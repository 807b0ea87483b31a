// SSE2 forms of the pixel kernels: negative, offset subtraction, bit shift,
// clamp, and the SSE2 bodies of the dark-frame and mono black-level kernels.
// Blocks are 16 aligned bytes; the scalar reference does the samples before
// the first boundary and after the last whole block.
#include <emmintrin.h>

#include "imaging/pixel_kernels_forms.h"

// The attribute lets the compiler emit SSE2 in a single function whatever the flags for the whole
// build. Nothing here tests the processor, so the caller must choose these forms only where SSE2
// exists.
#define PHARNOX_TARGET_SSE2 __attribute__((target("sse2")))

namespace pharnox::opt_sse2 {
namespace {

using kernels::splitAligned;
// Size in bytes of one __m128i. The aligned loads and stores below depend on splitAligned being
// given this value.
constexpr std::size_t kVector = 16;

PHARNOX_TARGET_SSE2 void negativeRun8(uint8_t* p, std::size_t n)
{
    // The split counts in samples, so head and tailStart can be used directly as offsets into p.
    // For 16-bit samples starting 4 bytes past a boundary, n = 27 means 6 head samples, 2 blocks
    // of 8 and 5 tail samples.
    const kernels::AlignedSplit s = splitAligned(p, n, 1, kVector);
    scalar::negative8(p, s.head);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    // An exclusive or with all ones is the bitwise complement, so each byte gets the same value as
    // in scalar::negative8.
    const __m128i ones = _mm_set1_epi8(-1);
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_xor_si128(_mm_load_si128(v + i), ones));
    scalar::negative8(p + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_SSE2 void negativeRun16(uint16_t* p, std::size_t n, uint16_t max)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::negative16(p, s.head, max);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    // The cast to int16_t only satisfies the intrinsic's signature; the bit pattern is kept, so
    // 65535 is still 0xFFFF in each lane.
    const __m128i m = _mm_set1_epi16(int16_t(max));
    // This subtraction wraps modulo 2^16, as the cast in the scalar form does, so the blocks agree
    // with head and tail even for samples above max.
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_sub_epi16(m, _mm_load_si128(v + i)));
    scalar::negative16(p + s.tailStart, n - s.tailStart, max);
}

PHARNOX_TARGET_SSE2 void subOffsetRun(uint16_t* p, std::size_t n, uint16_t offset)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::subOffset16(p, s.head, offset);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    const __m128i o = _mm_set1_epi16(int16_t(offset));
    // Unsigned saturation replaces the scalar comparison: 100 - 300 stops at 0. The plain
    // subtraction used for the negative would wrap to 65336.
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_subs_epu16(_mm_load_si128(v + i), o));
    scalar::subOffset16(p + s.tailStart, n - s.tailStart, offset);
}

PHARNOX_TARGET_SSE2 void shiftRun(uint16_t* p, std::size_t n, unsigned shift)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::shiftLeft16(p, s.head, shift);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    // The shift is known only at run time, so it is passed in a register and applies to all eight
    // lanes. Counts above 15 clear the lanes, which matches the scalar result for shifts of 16 to
    // 31.
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_sll_epi16(_mm_load_si128(v + i), count));
    scalar::shiftLeft16(p + s.tailStart, n - s.tailStart, shift);
}

// min(v, max) without an unsigned 16-bit minimum: v minus its excess over max.
PHARNOX_TARGET_SSE2 void clampRun(uint16_t* p, std::size_t n, uint16_t max)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::clamp16(p, s.head, max);
    __m128i* v = reinterpret_cast<__m128i*>(p + s.head);
    const __m128i m = _mm_set1_epi16(int16_t(max));
    for (std::size_t i = 0; i < s.blocks; ++i) {
        const __m128i x = _mm_load_si128(v + i);
        // With max 4095, a sample of 5000 has an excess of 905 and becomes 4095; a sample of 1000
        // has an excess of 0 and stays. The signed 16-bit minimum of SSE2 would not do, because it
        // takes samples from 32768 up as negative.
        _mm_store_si128(v + i, _mm_sub_epi16(x, _mm_subs_epu16(x, m)));
    }
    scalar::clamp16(p + s.tailStart, n - s.tailStart, max);
}

}  // namespace

PHARNOX_TARGET_SSE2 void NegativeImageSse2(uint8_t* image, int width, int height, int comp)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 1);
    // Alignment is worked out afresh for each run, so a run may start at any address.
    for (std::size_t r = 0; r < l.runs; ++r)
        negativeRun8(image + r * l.stride, l.samples);
}

PHARNOX_TARGET_SSE2 void NegativeImageSse2(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        negativeRun16(image + r * l.stride, l.samples, max);
}

PHARNOX_TARGET_SSE2 void SubOffsetSse2(uint16_t* frame, int width, int height, uint16_t offset)
{
    // One component is passed, so the frame is taken as a single sample per pixel, unlike the
    // negative and the clamp, which accept comp.
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    for (std::size_t r = 0; r < l.runs; ++r)
        subOffsetRun(frame + r * l.stride, l.samples, offset);
}

PHARNOX_TARGET_SSE2 void ShiftBits16Sse2(uint16_t* frame, int width, int height, int n)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    // A negative n would become a huge unsigned count, so n must not be below 0.
    for (std::size_t r = 0; r < l.runs; ++r)
        shiftRun(frame + r * l.stride, l.samples, unsigned(n));
}

PHARNOX_TARGET_SSE2 void ClampBits16Sse2(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        clampRun(image + r * l.stride, l.samples, max);
}

PHARNOX_TARGET_SSE2 void subDarkFrame(int width, int height, uint8_t* frame, const uint8_t* dark)
{
    // The frame is handled as one unbroken run of width * height samples, so neither frame nor
    // dark may have padding between rows. Both factors are widened first so that the product is
    // not formed in int.
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 1, kVector);
    scalar::subDark8(frame, dark, s.head);
    __m128i* v = reinterpret_cast<__m128i*>(frame + s.head);
    // The split is computed from frame alone, yet dark is also read with aligned loads. Both
    // buffers must therefore lie at the same distance from a 16-byte boundary, or the load faults.
    const __m128i* d = reinterpret_cast<const __m128i*>(dark + s.head);
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_subs_epu8(_mm_load_si128(v + i), _mm_load_si128(d + i)));
    scalar::subDark8(frame + s.tailStart, dark + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_SSE2 void subDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 2, kVector);
    scalar::subDark16(frame, dark, s.head);
    // Dark needs the same alignment as frame here too, since both pointers advance by the head
    // found for frame.
    __m128i* v = reinterpret_cast<__m128i*>(frame + s.head);
    const __m128i* d = reinterpret_cast<const __m128i*>(dark + s.head);
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_subs_epu16(_mm_load_si128(v + i), _mm_load_si128(d + i)));
    scalar::subDark16(frame + s.tailStart, dark + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_SSE2 void subBlackMono(int width, int height, uint8_t* frame, uint8_t black)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 1, kVector);
    scalar::subBlack8(frame, s.head, black);
    __m128i* v = reinterpret_cast<__m128i*>(frame + s.head);
    // As with the 16-bit constants, the cast keeps the bits: black 200 is stored as 0xC8, and the
    // subtraction below reads it as unsigned.
    const __m128i b = _mm_set1_epi8(int8_t(black));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm_store_si128(v + i, _mm_subs_epu8(_mm_load_si128(v + i), b));
    scalar::subBlack8(frame + s.tailStart, n - s.tailStart, black);
}

}  // namespace pharnox::opt_sse2
