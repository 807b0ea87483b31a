// AVX2 forms of the pixel kernels. The in-place image and raw-frame kernels
// use aligned 32-byte blocks with the scalar reference before the first and
// after the last block; flat field, narrowing and the unsharp-mask combine use
// unaligned blocks from the start of the run.
//
// Every function here carries the target attribute itself; nothing is
// compiled with AVX2 unless it is marked, and only the dispatcher calls in,
// after checking that the processor and the OS support AVX2.
#include <immintrin.h>

#include "imaging/pixel_kernels_forms.h"

// Lets GCC and Clang emit AVX2 code for one function while the rest of the file stays at the
// baseline. The small inline helpers need it too, because these compilers refuse to inline an AVX2
// intrinsic into a function without the target.
#define PHARNOX_TARGET_AVX2 __attribute__((target("avx2")))

namespace pharnox::opt_avx2 {
namespace {

using kernels::splitAligned;
// In bytes. It is both the alignment splitAligned aims for and the size of one block: 32 samples
// of 8 bits or 16 samples of 16 bits.
constexpr std::size_t kVector = 32;

PHARNOX_TARGET_AVX2 void negativeRun8(uint8_t* p, std::size_t n)
{
    // A run of 100 bytes starting 5 bytes past a 32-byte boundary gives head 27, blocks (100 - 27)
    // / 32 = 2 and tailStart 91, which leaves 9 bytes for the scalar tail.
    const kernels::AlignedSplit s = splitAligned(p, n, 1, kVector);
    scalar::negative8(p, s.head);
    __m256i* v = reinterpret_cast<__m256i*>(p + s.head);
    // Flipping all eight bits equals 255 - v, for example 0x0A becomes 0xF5, so one xor does the
    // subtraction.
    const __m256i ones = _mm256_set1_epi8(-1);
    // The aligned loads and stores fault off a 32-byte boundary, so v has to start exactly at p +
    // head. If the run is all head, blocks is 0 and v is not dereferenced.
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_xor_si256(_mm256_load_si256(v + i), ones));
    // Head, blocks and tail must not overlap, since a sample negated twice is back at its old
    // value. For an all-head run tailStart equals n and this call gets zero samples.
    scalar::negative8(p + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_AVX2 void negativeRun16(uint16_t* p, std::size_t n, uint16_t max)
{
    // From an odd address no whole number of 16-bit samples reaches a 32-byte boundary; the split
    // is then all head and the scalar code does the entire run.
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::negative16(p, s.head, max);
    __m256i* v = reinterpret_cast<__m256i*>(p + s.head);
    // The cast keeps the bit pattern, so 65535 is stored as -1. The lane subtraction wraps modulo
    // 2^16 instead of saturating: with max 4095 a sample of 5000 becomes 64631.
    const __m256i m = _mm256_set1_epi16(int16_t(max));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_sub_epi16(m, _mm256_load_si256(v + i)));
    scalar::negative16(p + s.tailStart, n - s.tailStart, max);
}

PHARNOX_TARGET_AVX2 void subOffsetRun(uint16_t* p, std::size_t n, uint16_t offset)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::subOffset16(p, s.head, offset);
    __m256i* v = reinterpret_cast<__m256i*>(p + s.head);
    // Used with an unsigned saturating subtraction: 100 - 256 gives 0, where a plain one would
    // wrap to 65380.
    const __m256i o = _mm256_set1_epi16(int16_t(offset));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_subs_epu16(_mm256_load_si256(v + i), o));
    scalar::subOffset16(p + s.tailStart, n - s.tailStart, offset);
}

PHARNOX_TARGET_AVX2 void shiftRun(uint16_t* p, std::size_t n, unsigned shift)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::shiftLeft16(p, s.head, shift);
    __m256i* v = reinterpret_cast<__m256i*>(p + s.head);
    // The shift is known only at run time, so it goes into the low half of an XMM register and
    // applies to every lane. Bits do not cross into the neighbouring sample: 0x1234 shifted by 4
    // is 0x2340.
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_sll_epi16(_mm256_load_si256(v + i), count));
    scalar::shiftLeft16(p + s.tailStart, n - s.tailStart, shift);
}

PHARNOX_TARGET_AVX2 void clampRun(uint16_t* p, std::size_t n, uint16_t max)
{
    const kernels::AlignedSplit s = splitAligned(p, n, 2, kVector);
    scalar::clamp16(p, s.head, max);
    __m256i* v = reinterpret_cast<__m256i*>(p + s.head);
    // The minimum has to be the unsigned one. A signed comparison would take samples from 0x8000
    // up as negative and let them through, while here 40000 becomes 4095 at 12 bits.
    const __m256i m = _mm256_set1_epi16(int16_t(max));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_min_epu16(_mm256_load_si256(v + i), m));
    scalar::clamp16(p + s.tailStart, n - s.tailStart, max);
}

// Eight pixels of the flat field: (v * g mod 2^32) >> 12, at most max.
PHARNOX_TARGET_AVX2 inline __m256i ffcOct(__m256i v32, const uint32_t* gains, __m256i max)
{
    // One 32-bit gain per pixel, read unaligned because the blocks start wherever the frame does.
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gains));
    // The multiply keeps the low 32 bits, and the shift is logical so that a product with its top
    // bit set does not turn negative. For v = 200 and a gain of 6144 (1.5), 1228800 >> 12 is 300,
    // which a max of 255 cuts to 255.
    return _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(v32, g), 12), max);
}

// Eight samples of the unsharp-mask combine, as signed 32-bit values.
PHARNOX_TARGET_AVX2 inline __m256i usmOct(__m256i o, __m256i b, __m256i strength, __m256i threshold,
                                          __m256i max)
{
    const __m256i e = _mm256_sub_epi32(o, b);
    // Strictly greater: a difference equal to the threshold leaves the sample unsharpened.
    const __m256i sharpen = _mm256_cmpgt_epi32(_mm256_abs_epi32(e), threshold);
    // The arithmetic shift rounds towards minus infinity, unlike a division. With o = 100, b = 103
    // and strength 64, e is -3, -192 >> 7 is -2 and r is 98. The product must fit a signed 32-bit
    // lane.
    const __m256i r = _mm256_add_epi32(o, _mm256_srai_epi32(_mm256_mullo_epi32(strength, e), 7));
    // The comparison sets a lane to all ones or all zeros, so this bytewise blend takes whole
    // 32-bit values.
    const __m256i chosen = _mm256_blendv_epi8(o, r, sharpen);
    // Unsharpened samples are clamped too. The result lies in 0 to max, the range packBytes and
    // packWords need to pass values through unchanged.
    return _mm256_min_epi32(_mm256_max_epi32(chosen, _mm256_setzero_si256()), max);
}

// Four vectors of eight 32-bit values, each 0..255, to 32 bytes in order.
PHARNOX_TARGET_AVX2 inline __m256i packBytes(__m256i a, __m256i b, __m256i c, __m256i d)
{
    // The packs work inside each 128-bit half, so the result holds a0-3, b0-3, c0-3, d0-3 and then
    // a4-7, b4-7, c4-7, d4-7.
    const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    // Picks the 4-byte groups alternately from the low and high half, which restores the order
    // a0-7, b0-7, c0-7, d0-7.
    return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Two vectors of eight 32-bit values, each 0..65535, to 16 words in order.
PHARNOX_TARGET_AVX2 inline __m256i packWords(__m256i a, __m256i b)
{
    // The pack leaves a0-3, b0-3, a4-7, b4-7; 0xD8 swaps the two middle quadwords to give a0-7,
    // b0-7.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}

PHARNOX_TARGET_AVX2 inline __m256i loadBytes32(const uint8_t* p)
{
    // Reads exactly 8 bytes, so the last group of a block does not touch memory behind it.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

PHARNOX_TARGET_AVX2 inline __m256i loadWords32(const uint16_t* p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

PHARNOX_TARGET_AVX2 void narrowRun(const uint16_t* src, uint8_t* dst, std::size_t n, unsigned shift)
{
    const __m128i count = _mm_cvtsi32_si128(int(shift));
    // The pack saturates, but the result must be modulo 256. At shift 4, 0x1234 becomes 0x123 and
    // the mask leaves 0x23; without it the pack would store 0xFF.
    const __m256i lowByte = _mm256_set1_epi16(0xFF);
    // Blocks of 32 samples over the largest multiple of 64 samples.
    const std::size_t blocked = n & ~std::size_t(63);
    for (std::size_t i = 0; i < blocked; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16));
        const __m256i na = _mm256_and_si256(_mm256_srl_epi16(a, count), lowByte);
        const __m256i nb = _mm256_and_si256(_mm256_srl_epi16(b, count), lowByte);
        // Like packWords, this undoes the interleaving of the two 128-bit halves.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(na, nb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    // With n = 100, 64 samples go through the blocks and 36 come here; a run shorter than 64 is
    // entirely scalar.
    scalar::narrow(src + blocked, dst + blocked, n - blocked, shift);
}

}  // namespace

PHARNOX_TARGET_AVX2 void NegativeImageAvx2(uint8_t* image, int width, int height, int comp)
{
    // Five pixels of three 8-bit samples make rows of 15 bytes at a stride of 16, and the pad byte
    // is not touched. A gapless image is a single run, so its stride of 0 is harmless.
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 1);
    for (std::size_t r = 0; r < l.runs; ++r)
        negativeRun8(image + r * l.stride, l.samples);
}

PHARNOX_TARGET_AVX2 void NegativeImageAvx2(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    // The stride counts samples, not bytes, which suits the uint16_t pointer arithmetic below: a
    // row of three samples has a stride of 4.
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        negativeRun16(image + r * l.stride, l.samples, max);
}

PHARNOX_TARGET_AVX2 void SubOffsetAvx2(uint16_t* frame, int width, int height, uint16_t offset)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    for (std::size_t r = 0; r < l.runs; ++r)
        subOffsetRun(frame + r * l.stride, l.samples, offset);
}

PHARNOX_TARGET_AVX2 void ShiftBits16Avx2(uint16_t* frame, int width, int height, int n)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, 1, 2);
    for (std::size_t r = 0; r < l.runs; ++r)
        shiftRun(frame + r * l.stride, l.samples, unsigned(n));
}

PHARNOX_TARGET_AVX2 void ClampBits16Avx2(uint16_t* image, int width, int height, int comp, int bitdepth)
{
    const kernels::RunLayout l = kernels::imageRuns(width, height, comp, 2);
    const uint16_t max = kernels::sampleMax16(bitdepth);
    for (std::size_t r = 0; r < l.runs; ++r)
        clampRun(image + r * l.stride, l.samples, max);
}

PHARNOX_TARGET_AVX2 void SubDarkFrameAvx2(int width, int height, uint8_t* frame, const uint8_t* dark)
{
    // Widening before the multiplication keeps the pixel count of a very large frame from
    // overflowing int.
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // Only frame is examined. The same head brings dark to a boundary only if both buffers are
    // equally misaligned, which the caller must have established.
    const kernels::AlignedSplit s = splitAligned(frame, n, 1, kVector);
    scalar::subDark8(frame, dark, s.head);
    __m256i* v = reinterpret_cast<__m256i*>(frame + s.head);
    const __m256i* d = reinterpret_cast<const __m256i*>(dark + s.head);
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_subs_epu8(_mm256_load_si256(v + i), _mm256_load_si256(d + i)));
    scalar::subDark8(frame + s.tailStart, dark + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_AVX2 void SubDarkFrameAvx2(int width, int height, uint16_t* frame, const uint16_t* dark)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 2, kVector);
    scalar::subDark16(frame, dark, s.head);
    __m256i* v = reinterpret_cast<__m256i*>(frame + s.head);
    // Loaded with the aligned form as well, so a dark frame at another offset would fault here.
    const __m256i* d = reinterpret_cast<const __m256i*>(dark + s.head);
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_subs_epu16(_mm256_load_si256(v + i), _mm256_load_si256(d + i)));
    scalar::subDark16(frame + s.tailStart, dark + s.tailStart, n - s.tailStart);
}

PHARNOX_TARGET_AVX2 void subBlackMono(int width, int height, uint8_t* frame, uint8_t black)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 1, kVector);
    scalar::subBlack8(frame, s.head, black);
    __m256i* v = reinterpret_cast<__m256i*>(frame + s.head);
    // The unsigned saturating subtraction stops at 0: a sample of 10 with a black level of 16
    // becomes 0.
    const __m256i b = _mm256_set1_epi8(int8_t(black));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_subs_epu8(_mm256_load_si256(v + i), b));
    scalar::subBlack8(frame + s.tailStart, n - s.tailStart, black);
}

PHARNOX_TARGET_AVX2 void subBlackMono(int width, int height, uint16_t* frame, uint16_t black)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const kernels::AlignedSplit s = splitAligned(frame, n, 2, kVector);
    scalar::subBlack16(frame, s.head, black);
    __m256i* v = reinterpret_cast<__m256i*>(frame + s.head);
    const __m256i b = _mm256_set1_epi16(int16_t(black));
    for (std::size_t i = 0; i < s.blocks; ++i)
        _mm256_store_si256(v + i, _mm256_subs_epu16(_mm256_load_si256(v + i), b));
    scalar::subBlack16(frame + s.tailStart, n - s.tailStart, black);
}

PHARNOX_TARGET_AVX2 void ApplyFfcAvx2(int width, int height, uint8_t* frame, const uint32_t* gains)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    // With n = 100 the blocks cover 96 pixels and the scalar code does the last 4.
    const std::size_t blocked = n & ~std::size_t(31);
    const __m256i max = _mm256_set1_epi32(255);
    for (std::size_t i = 0; i < blocked; i += 32) {
        const __m256i a = ffcOct(loadBytes32(frame + i), gains + i, max);
        const __m256i b = ffcOct(loadBytes32(frame + i + 8), gains + i + 8, max);
        const __m256i c = ffcOct(loadBytes32(frame + i + 16), gains + i + 16, max);
        const __m256i d = ffcOct(loadBytes32(frame + i + 24), gains + i + 24, max);
        // All 32 pixels have been read before this store, so working in place loses no input.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frame + i), packBytes(a, b, c, d));
    }
    scalar::ffc8(frame + blocked, gains + blocked, n - blocked);
}

PHARNOX_TARGET_AVX2 void ApplyFfcAvx2(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains)
{
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const std::size_t blocked = n & ~std::size_t(15);
    const uint16_t maxValue = kernels::sampleMax16(bitdepth);
    // The uint16_t is zero-extended, so 65535 stays 65535 in the 32-bit lanes and packWords does
    // not change the clamped values.
    const __m256i max = _mm256_set1_epi32(maxValue);
    for (std::size_t i = 0; i < blocked; i += 16) {
        const __m256i a = ffcOct(loadWords32(frame + i), gains + i, max);
        const __m256i b = ffcOct(loadWords32(frame + i + 8), gains + i + 8, max);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frame + i), packWords(a, b));
    }
    scalar::ffc16(frame + blocked, gains + blocked, n - blocked, maxValue);
}

PHARNOX_TARGET_AVX2 void Narrow16To8Avx2(const uint16_t* src, uint8_t* dst, int width, int height, int comp,
                                         int bitdepth)
{
    const std::size_t row = std::size_t(width) * std::size_t(comp);
    // bitdepth must be at least 8; a smaller one would wrap to a huge shift count.
    const unsigned shift = unsigned(bitdepth - 8);
    // Both pitches equal the row when it is a multiple of 4 samples.
    if (row % 4 == 0) {
        narrowRun(src, dst, row * std::size_t(height), shift);
        return;
    }
    // Halved to count samples. The two pitches can differ: a row of 6 samples takes 6 in the
    // source but 8 in the destination, so each row is narrowed by itself.
    const std::size_t srcPitch = imageRowPitch(width, comp, 2) / 2;
    const std::size_t dstPitch = imageRowPitch(width, comp, 1);
    for (int y = 0; y < height; ++y)
        narrowRun(src + std::size_t(y) * srcPitch, dst + std::size_t(y) * dstPitch, row, shift);
}

// One run of pitch x height samples: pad bytes and fourth samples are
// combined like every other sample.
PHARNOX_TARGET_AVX2 void USMAvx2(const uint8_t* src, const uint8_t* blur, uint8_t* dst, int width, int height,
                                 int comp, int strength, int threshold)
{
    // The pitch already contains the pad bytes, so src, blur and dst must all be readable or
    // writable over the full pitch of the last row too.
    const std::size_t n = imageRowPitch(width, comp, 1) * std::size_t(height);
    const std::size_t blocked = n & ~std::size_t(31);
    const __m256i s = _mm256_set1_epi32(strength);
    const __m256i t = _mm256_set1_epi32(threshold);
    const __m256i max = _mm256_set1_epi32(255);
    for (std::size_t i = 0; i < blocked; i += 32) {
        const __m256i a = usmOct(loadBytes32(src + i), loadBytes32(blur + i), s, t, max);
        const __m256i b = usmOct(loadBytes32(src + i + 8), loadBytes32(blur + i + 8), s, t, max);
        const __m256i c = usmOct(loadBytes32(src + i + 16), loadBytes32(blur + i + 16), s, t, max);
        const __m256i d = usmOct(loadBytes32(src + i + 24), loadBytes32(blur + i + 24), s, t, max);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packBytes(a, b, c, d));
    }
    scalar::usm8(src + blocked, blur + blocked, dst + blocked, n - blocked, strength, threshold);
}

PHARNOX_TARGET_AVX2 void USMAvx2(const uint16_t* src, const uint16_t* blur, uint16_t* dst, int width, int height,
                                 int comp, int strength, int threshold, int bitdepth)
{
    // Pitch in bytes to samples, then times the rows: width 3 and comp 1 give 8 / 2 = 4 samples,
    // and 10 rows make 40, of which 32 go through the blocks.
    const std::size_t n = imageRowPitch(width, comp, 2) / 2 * std::size_t(height);
    const std::size_t blocked = n & ~std::size_t(15);
    const uint16_t maxValue = kernels::sampleMax16(bitdepth);
    const __m256i s = _mm256_set1_epi32(strength);
    const __m256i t = _mm256_set1_epi32(threshold);
    // Must be positive as a signed value, because usmOct clamps with signed comparisons; the
    // widened uint16_t is.
    const __m256i max = _mm256_set1_epi32(maxValue);
    for (std::size_t i = 0; i < blocked; i += 16) {
        const __m256i a = usmOct(loadWords32(src + i), loadWords32(blur + i), s, t, max);
        const __m256i b = usmOct(loadWords32(src + i + 8), loadWords32(blur + i + 8), s, t, max);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packWords(a, b));
    }
    scalar::usm16(src + blocked, blur + blocked, dst + blocked, n - blocked, strength, threshold, maxValue);
}

}  // namespace pharnox::opt_avx2
