// Unsharp mask: the finished image is blurred with a Gaussian of the
// configured radius, and every sample whose difference from its blurred value
// exceeds the threshold is pushed away from it by a fraction set by the
// strength. Red, green and blue are sharpened each on its own.
//
// Runs on the frame driver's thread after the worker bands. Its buffers are
// allocated on the first frame that needs them, sized for the model's largest
// frame, and kept until the pipeline goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "imaging/ipp/ipp_types.h"
#include "platform/aligned_buffer.h"

namespace pharnox {

// T is the build's sample type. The pipeline embeds one and keeps the plain
// fields in step with its own; the three settings may be written from the
// application's thread at any time (each frame reads them once, at its start).
template <typename T> struct UsmContext {
    std::atomic<int32_t> strength{0};   // 0..500, 0: stage off
    std::atomic<int32_t> radius{2};     // 1..10
    std::atomic<int32_t> threshold{0};  // 0..255, read as a sample of the build

    uint8_t comp = 3;  // samples per pixel: 1 (grey output), 3 or 4
    uint8_t bitdepth = sizeof(T) == 1 ? 8 : 16;
    uint8_t ipp = 0;   // blur with the primitives' Gaussian
    uint8_t simd = 0;  // combine with the AVX2 kernel where the processor has it
    uint32_t MaxWidth = 0, MaxHeight = 0;

    // Copy of the image, its blur, and the own blur's intermediate image or
    // the primitives' work buffer (see workUse).
    plat::AlignedBuffer UsmSource, UsmBlur, UsmWork;
    // The primitives' Gaussian filter set-up and the three-channel copies of a
    // four-sample image that their filter works on.
    plat::AlignedBuffer UsmGaussSpec, UsmRgbIn, UsmRgbOut;
    // Radius, width and height the filter set-up was built for.
    int32_t UsmSpecRadius = 0, UsmSpecWidth = 0, UsmSpecHeight = 0;

    enum class WorkUse : uint8_t { kNone, kPrimitive, kOwnBlur };
    WorkUse workUse = WorkUse::kNone;
};

// Sharpens the width x height image in place (comp samples per pixel, rows
// padded to 4 bytes). Does nothing, and allocates nothing, while the strength
// gives s = strength x 128 / 100 <= 0. When the primitives' filter cannot be
// set up for the frame, the own blur is used instead; when a buffer cannot be
// had, or the frame is larger than the buffers, the frame is left unsharpened.
template <typename T> void ApplyUSM(UsmContext<T>& ctx, T* image, int width, int height);

// Builds or keeps the primitives' Gaussian filter set-up and work buffer for
// radius and the frame size. A failed size query changes nothing; a failed
// initialisation leaves neither until radius or size change.
template <typename T> void InitUSMGauss(UsmContext<T>& ctx, int radius, int width, int height);

// Own separable blur with the weights of a k-tap kernel (k = 3, 5, 7: fixed
// binomial rows; else Gaussian): taps outside the image are left out and the
// others renormalised, each pass rounded to the sample type. Blurs the first
// kChannels (1 or 3) samples of every pixel of spp samples from src into dst
// through work (an image of the same layout); other samples are not written.
// Weights of an n-tap Gaussian kernel summing to 1 (nothing for n < 1); the
// blur and the image measures share it.
void GaussianKernel(double* k, int n);

template <typename T, int kChannels>
void BlurGauss(const T* src, T* dst, T* work, int spp, int width, int height, int k);

// The primitives' blur of src into dst; four-sample images through
// three-channel copies (the fourth sample of dst is not written).
template <typename T>
ipp::Status BlurGaussIpp(const T* src, T* dst, uint8_t* work, const void* spec, T* rgbIn, T* rgbOut, int spp,
                         int width, int height);

}  // namespace pharnox
