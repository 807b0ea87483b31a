// The last stages of a frame: the auto-exposure rectangle overlay on the
// working image, and ApplyOutput, which mirrors, recolours, inverts and
// rotates the output image, in that order, each step only when its setting
// asks for it. Both run on the frame driver's thread after the worker bands.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/pixel_rect.h"
#include "imaging/pseudo_color.h"

namespace pharnox {

// PlFlags bits read here.
inline constexpr uint32_t kOutputNegative = 0x1;
inline constexpr uint32_t kOutputRotate90 = 0x8;
inline constexpr uint32_t kOutputRotate180 = 0x10;
inline constexpr uint32_t kOutputRotate270 = 0x20;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The pipeline state the output stages read and the scratch they keep. T is
// the build's sample type; the pipeline embeds one and keeps the settings in
// step with its own fields. Thread-bound to the frame driver's thread, except
// the settings the owner changes between frames and StopRequest.
template <typename T> struct OutputContext {
    // Settings.
    uint8_t MirrorDirection = 0;  // bit 0 left-right, bit 1 top-bottom
    uint32_t PlFlags = 0;         // negative and rotation bits
    uint8_t comp = 3;
    uint8_t bitdepth = sizeof(T) == 1 ? 8 : 16;
    uint8_t ColorBGR = 0;
    uint8_t ipp = 0;
    uint8_t simd = 0;
    uint8_t ShowAuxRect = 0;
    PixelRect AeRectPx;

    // Set from another thread to abandon the current frame; null: never.
    const std::atomic<uint8_t>* StopRequest = nullptr;

    // Frame sizes that size the rotate buffer once for every frame.
    int32_t width = 0, height = 0;
    uint32_t MaxWidth = 0, MaxHeight = 0;

    // Pseudo-colour tables and the luminance weights v x 0.299, v x 0.587,
    // v x 0.114 of the colour-input kernel (LumaEntries entries each; 65,536
    // are needed for 16-bit images).
    const PseudoContext* pseudo = nullptr;
    std::array<const double*, 3> LumaWeights{};
    std::size_t LumaEntries = 0;

    // Scratch of the quarter turns; null until first needed.
    std::unique_ptr<unsigned char, FreeDeleter> RotateBuffer;
    std::size_t RotateBufferBytes = 0;
    // Overlay calls since the pipeline was made.
    uint32_t AuxRectFrameCount = 0;

    bool stopRequested() const { return StopRequest && StopRequest->load(std::memory_order_relaxed) != 0; }
};

// Makes RotateBuffer large enough for a quarter turn of a width x height
// image of S samples (S may be wider than the build's samples, as for a 48-bit
// still through the 8-bit build). The first allocation covers the pipeline's
// size and the model's largest frame in both orientations in the build's
// samples, so the buffer is normally never resized. Null when the memory is
// not available; the turn is then skipped for that frame.
template <typename T, typename S> unsigned char* AllocRotateBuffer(OutputContext<T>& ctx, int width, int height);

// Mirror, pseudo colour, negative and rotation of the images present (either
// may be null): width x height as the frame driver computed them, grey when
// the colour samples are equal. `image16` is the wide image; the 16-bit
// build's caller passes its wide output image there. StopRequest is tested
// before each step. The 8-bit build has no 16-bit pseudo-colour tables and
// leaves a 16-bit image's colours alone.
template <typename T>
void ApplyOutput(OutputContext<T>& ctx, uint8_t* image8, uint16_t* image16, int width, int height, bool grey);

// Inverts AeRectPx on the working image, except on every fourth call
// starting with the first, so the rectangle blinks. topDown: the image's
// rows are top row first (else bottom-up). width and height are the frame's
// own size; the rectangle is clipped to it. A sample v becomes max - v with
// max = 2^bitdepth - 1 (values above max count as max).
template <typename T> void DrawAuxRect(OutputContext<T>& ctx, T* image, int width, int height, bool topDown);

}  // namespace pharnox
