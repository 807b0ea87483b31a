// The forms behind the pixel-kernel dispatch: the scalar reference that
// defines every result, and one namespace per instruction set with the vector
// forms. Only imaging/pixel_kernels.cpp, the ISA sources and the tests include
// this; everyone else goes through imaging/pixel_kernels.h.
//
// The ISA sources mark each function with a target attribute rather than being
// built with -mavx2 and the like, so the helpers below (and anything else
// inline from a header) are always compiled for the baseline processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/pixel_format.h"

namespace pharnox::kernels {

// How an image kernel walks its image: `runs` stretches of `samples`
// consecutive samples, `stride` samples apart.
struct RunLayout {
    std::size_t runs;
    std::size_t samples;
    std::size_t stride;
};

// Rows that follow each other without a gap (row byte length a multiple of 4)
// make one run of the whole image; otherwise each row is a run and the pad
// bytes after it are left alone.
inline RunLayout imageRuns(int width, int height, int comp, int bytesPerSample)
{
    const std::size_t row = std::size_t(width) * std::size_t(comp);
    if ((row * std::size_t(bytesPerSample)) % 4 == 0)
        return {1, row * std::size_t(height), 0};
    return {std::size_t(height), row, imageRowPitch(width, comp, bytesPerSample) / std::size_t(bytesPerSample)};
}

// A run split at the vector width: `head` samples one at a time up to the
// first aligned address, `blocks` aligned blocks, and the samples from
// `tailStart` on one at a time. A run that reaches no aligned address, or has
// no whole block after it, is all head.
struct AlignedSplit {
    std::size_t head;
    std::size_t blocks;
    std::size_t tailStart;
};

inline AlignedSplit splitAligned(const void* p, std::size_t n, std::size_t sampleBytes, std::size_t vectorBytes)
{
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(p) % vectorBytes;
    const std::size_t toBoundary = (vectorBytes - misalign) % vectorBytes;
    if (toBoundary % sampleBytes != 0)
        return {n, 0, n};
    const std::size_t head = toBoundary / sampleBytes;
    if (head >= n)
        return {n, 0, n};
    const std::size_t perBlock = vectorBytes / sampleBytes;
    const std::size_t blocks = (n - head) / perBlock;
    return {head, blocks, head + blocks * perBlock};
}

// Largest value of a 16-bit sample with `bitdepth` significant bits.
inline uint16_t sampleMax16(int bitdepth)
{
    return uint16_t(0xFFFFu >> (16 - bitdepth));
}

}  // namespace pharnox::kernels

// Scalar reference, one run at a time. Every vector form calls these for the
// samples outside its blocks.
namespace pharnox::scalar {

void negative8(uint8_t* p, std::size_t n);
void negative16(uint16_t* p, std::size_t n, uint16_t max);
// v - offset, 0 when the sample is below the offset.
void subOffset16(uint16_t* p, std::size_t n, uint16_t offset);
void shiftLeft16(uint16_t* p, std::size_t n, unsigned shift);
void subDark8(uint8_t* p, const uint8_t* dark, std::size_t n);
void subDark16(uint16_t* p, const uint16_t* dark, std::size_t n);
void subBlack8(uint8_t* p, std::size_t n, uint8_t black);
void subBlack16(uint16_t* p, std::size_t n, uint16_t black);
void ffc8(uint8_t* p, const uint32_t* gains, std::size_t n);
void ffc16(uint16_t* p, const uint32_t* gains, std::size_t n, uint16_t max);
void narrow(const uint16_t* src, uint8_t* dst, std::size_t n, unsigned shift);
void usm8(const uint8_t* src, const uint8_t* blur, uint8_t* dst, std::size_t n, int strength, int threshold);
void usm16(const uint16_t* src, const uint16_t* blur, uint16_t* dst, std::size_t n, int strength, int threshold,
           uint16_t max);
void clamp16(uint16_t* p, std::size_t n, uint16_t max);
// Expands the RAW12PACK pairs 0 .. pairs - 1 of `buffer` in place, last pair
// first; each pair's three bytes are read before its four bytes are written.
void unpack12Pairs(uint8_t* buffer, std::size_t pairs);

// Whole-image forms with the same run layout as the vector forms.
void negativeImage(uint8_t* image, int width, int height, int comp);
void negativeImage(uint16_t* image, int width, int height, int comp, int bitdepth);
void subOffset(uint16_t* frame, int width, int height, uint16_t offset);
void shiftBits(uint16_t* frame, int width, int height, int n);
void narrowImage(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth);
void clampImage(uint16_t* image, int width, int height, int comp, int bitdepth);

}  // namespace pharnox::scalar

namespace pharnox::opt_sse2 {

void NegativeImageSse2(uint8_t* image, int width, int height, int comp);
void NegativeImageSse2(uint16_t* image, int width, int height, int comp, int bitdepth);
void SubOffsetSse2(uint16_t* frame, int width, int height, uint16_t offset);
void ShiftBits16Sse2(uint16_t* frame, int width, int height, int n);
void ClampBits16Sse2(uint16_t* image, int width, int height, int comp, int bitdepth);
// Bodies of SubDarkFrame (16-byte alignment already checked) and SubBlackMono.
void subDarkFrame(int width, int height, uint8_t* frame, const uint8_t* dark);
void subDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark);
void subBlackMono(int width, int height, uint8_t* frame, uint8_t black);

}  // namespace pharnox::opt_sse2

namespace pharnox::opt_ssse3 {

// Body of Narrow16To8 without AVX2: row by row.
void narrow16To8(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth);

}  // namespace pharnox::opt_ssse3

namespace pharnox::opt_sse41 {

void ApplyFfcSse41(int width, int height, uint8_t* frame, const uint32_t* gains);
void ApplyFfcSse41(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains);
void ClampBits16Sse41(uint16_t* image, int width, int height, int comp, int bitdepth);
void UnpackRaw12Sse41(uint8_t* buffer, int width, int height);
// Bodies of SubDarkFrame (16-bit) and SubBlackMono (16-bit).
void subDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark);
void subBlackMono(int width, int height, uint16_t* frame, uint16_t black);

}  // namespace pharnox::opt_sse41

namespace pharnox::opt_avx2 {

void NegativeImageAvx2(uint8_t* image, int width, int height, int comp);
void NegativeImageAvx2(uint16_t* image, int width, int height, int comp, int bitdepth);
void SubOffsetAvx2(uint16_t* frame, int width, int height, uint16_t offset);
void ShiftBits16Avx2(uint16_t* frame, int width, int height, int n);
// 32-byte alignment already checked by SubDarkFrame.
void SubDarkFrameAvx2(int width, int height, uint8_t* frame, const uint8_t* dark);
void SubDarkFrameAvx2(int width, int height, uint16_t* frame, const uint16_t* dark);
void subBlackMono(int width, int height, uint8_t* frame, uint8_t black);
void subBlackMono(int width, int height, uint16_t* frame, uint16_t black);
void ApplyFfcAvx2(int width, int height, uint8_t* frame, const uint32_t* gains);
void ApplyFfcAvx2(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains);
void Narrow16To8Avx2(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth);
void USMAvx2(const uint8_t* src, const uint8_t* blur, uint8_t* dst, int width, int height, int comp, int strength,
             int threshold);
void USMAvx2(const uint16_t* src, const uint16_t* blur, uint16_t* dst, int width, int height, int comp,
             int strength, int threshold, int bitdepth);
void ClampBits16Avx2(uint16_t* image, int width, int height, int comp, int bitdepth);

}  // namespace pharnox::opt_avx2
