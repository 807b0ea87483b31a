// Whole-frame pixel kernels with their vector forms: negative, zero-offset
// subtraction, bit shift, dark frame, mono black level, flat field, 16-to-8-bit
// narrowing, unsharp-mask combine, clamp to the bit depth and RAW12PACK
// unpacking. Each family has one dispatch point here that picks the AVX2,
// SSE4.1, SSSE3 or SSE2 form from the processor features (platform
// cpuFeatures(), which only reports AVX2 when the OS saves the AVX state) and
// the SIMD-allowed switch, AVX2 first; every form gives the scalar result.
//
// The switch is the pipeline's `simd`; callers without a pipeline pass
// simdAllowedByLogFlags() (the default where such callers are the only ones).
// Images follow the kernel layout: `comp` samples per pixel, rows padded to a
// multiple of 4 bytes. Raw frames are width x height samples without gaps.
// No kernel allocates, keeps state or checks its arguments: sizes are positive
// and buffers are as large as the layout says. Safe to call from several
// threads at once, each on its own buffers.
#pragma once

#include <cstdint>

namespace pharnox {

// Which form a dispatch point ran, for tests and diagnostics.
enum class KernelForm : uint8_t { kNone, kScalar, kSse2, kSsse3, kSse41, kAvx2 };

// The form of the last dispatch on the calling thread (kNone after clear).
KernelForm lastKernelForm();
void clearLastKernelForm();

// LogFlags bit 0x4000, read at each call.
bool simdAllowedByLogFlags();

// --- Dispatch points -------------------------------------------------------

// Negative of an image, every sample of each row including fourth samples:
// 255 - v, or (2^bitdepth - 1 - v) modulo 2^16.
void NegativeImage(uint8_t* image, int width, int height, int comp, bool simd);
void NegativeImage(uint16_t* image, int width, int height, int comp, int bitdepth, bool simd);

// Zero-offset subtraction of a 16-bit raw frame: v - offset, and 0 for a
// sample below the offset (dark pixels stay dark rather than wrapping to white).
void subOffset16(uint16_t* frame, int width, int height, uint16_t offset, bool simd = simdAllowedByLogFlags());

// Shifts every 16-bit sample left by n (0 to 15); bits leaving the word are lost.
void ShiftBits16(uint16_t* frame, int width, int height, int n, bool simd = simdAllowedByLogFlags());

// Dark-frame subtraction of a raw frame, saturating at 0.
void ApplyDfc(int width, int height, uint8_t* frame, const uint8_t* dark, bool simd);
void ApplyDfc(int width, int height, uint16_t* frame, const uint16_t* dark, bool simd);

// Mono black level, saturating at 0; the 8-bit frame uses the level's low byte.
void subMonoBlack(int width, int height, uint8_t* frame, uint16_t black, bool simd);
void subMonoBlack(int width, int height, uint16_t* frame, uint16_t black, bool simd);

// Flat field: v becomes min(max, (v x gain modulo 2^32) >> 12); 4096 is a gain of 1.
void ApplyFfc(int width, int height, uint8_t* frame, const uint32_t* gains, bool simd);
void ApplyFfc(int width, int height, uint16_t* frame, int bitdepth, const uint32_t* gains, bool simd);

// Narrowing to 8 bits: (v >> (bitdepth - 8)) modulo 256, source rows at the
// 16-bit pitch, destination rows at the 8-bit pitch.
void NarrowTo8(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth, bool simd);

// Widening in place: the image of 8-bit samples, rows at the 8-bit pitch,
// becomes 16-bit samples of the same values, rows at the 16-bit pitch; the
// fourth sample of a four-sample pixel becomes 0, as colour output's is (the
// 8-bit stages leave it as the buffer held it). The buffer must hold the wide
// image.
void WidenTo16(uint8_t* image, int width, int height, int comp);

// Unsharp-mask combine over pitch x height samples (pad and fourth samples
// included, so a four-sample caller must give `blur` the source's fourth
// samples): e = o - b; o + floor(strength x e / 128) when |e| > threshold,
// else o; clamped to 0 .. max. The vector form exists for AVX2 only.
void usmCombine(const uint8_t* src, const uint8_t* blur, uint8_t* dst, int width, int height, int comp,
                int strength, int threshold, bool simd);
void usmCombine(const uint16_t* src, const uint16_t* blur, uint16_t* dst, int width, int height, int comp,
                int strength, int threshold, int bitdepth, bool simd);

// Clamp to 2^bitdepth - 1 after the 16-bit IPP demosaic. Always a vector form
// (SSE2 at least); it has no switch.
void clampBits16(uint16_t* image, int width, int height, int comp, int bitdepth);

// RAW12PACK unpacking in place of width x height pixels (an even count) into
// 16-bit words; the buffer holds 2 x width x height bytes. The trailer must
// already have been moved behind the unpacked data.
void unpackRaw12Samples(uint8_t* buffer, int width, int height, bool simd = simdAllowedByLogFlags());

// --- Kernels that check the processor themselves and may refuse -------------
// A refusing kernel has written nothing; the caller then runs the scalar loop.

// False when frame and dark frame lie at different distances from their
// preceding 32-byte (AVX2) or 16-byte boundary.
bool SubDarkFrame(int width, int height, uint8_t* frame, const uint8_t* dark);
bool SubDarkFrame(int width, int height, uint16_t* frame, const uint16_t* dark);

// 8-bit: AVX2 or SSE2, always done. 16-bit: false without AVX2 and SSE4.1.
void SubBlackMono(int width, int height, uint8_t* frame, uint16_t black);
bool SubBlackMono(int width, int height, uint16_t* frame, uint16_t black);

// False without AVX2 and SSSE3.
bool Narrow16To8(const uint16_t* src, uint8_t* dst, int width, int height, int comp, int bitdepth);

}  // namespace pharnox
