// The part of the pipeline's state that the demosaic dispatcher and the
// demosaic methods read: output layout, switches, user callbacks and the work
// buffers. The pipeline object embeds one per build (8-bit or 16-bit samples)
// and keeps it in step with its own fields; the kernels see nothing else of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/aligned_buffer.h"

namespace pharnox {

// User callbacks, called on the frame driver's thread; their results are not used.
// stage: 'F' frame entry, 'B' before balance, 'D' demosaic. data: the frame's samples,
// which the callback may change before the stage reads them.
using ProcessCallback = void (*)(char stage, uint8_t still, uint32_t fourcc, int32_t width, int32_t height,
                                 void* data, uint8_t format, void* context);
// Replaces the built-in demosaic and mono expansion; fills output in the layout
// of the pipeline's output image.
using DemosaicCallback = void (*)(uint32_t fourcc, int32_t width, int32_t height, void* input, void* output,
                                  uint8_t bitdepth, void* context);

inline constexpr char kStageDemosaic = 'D';

// T is the build's sample type: uint8_t or uint16_t.
template <typename T> struct DemosaicContext {
    using Sample = T;

    // Output layout, fixed when the pipeline is made (comp, bitdepth) or set by
    // its owner (upsidedown, ColorBGR).
    uint8_t format = 0;                      // pixel-format code of the frames
    uint8_t bitdepth = sizeof(T) == 1 ? 8 : 16;  // significant bits per sample
    uint8_t comp = 3;                        // samples per output pixel: 3 or 4 (1 for mono expansion)
    uint8_t upsidedown = 0;                  // output rows top-down when set, else bottom-up
    uint8_t ColorBGR = 0;                    // B, G, R order when set, else R, G, B
    uint8_t ipp = 0;                         // imaging-primitive paths allowed

    // Largest frame of the camera model; every work buffer is sized for it so
    // that no frame ever resizes one.
    uint32_t MaxWidth = 0;
    uint32_t MaxHeight = 0;

    ProcessCallback processCallback = nullptr;
    void* processContext = nullptr;
    DemosaicCallback demosaicCallback = nullptr;
    void* demosaicContext = nullptr;
    // The owner's request to abandon the frame (a process callback may have
    // stopped capture); null: never.
    const std::atomic<uint8_t>* StopRequest = nullptr;
    bool stopRequested() const { return StopRequest && StopRequest->load(std::memory_order_relaxed) != 0; }

    // Intermediate three- or four-channel image and the AHD primitive's
    // temporary rows; made by allocateIppBuffers() when ipp is on for a colour camera.
    plat::AlignedBuffer IppWorkImage;
    plat::AlignedBuffer IppAhdBuffer;

    // Work buffers of the own AHD method's steps over whole frames (made only
    // by ahdBuffers(), contents not initialised), and the few rows the
    // method itself works in (made on its first frame); all kept for the life
    // of the pipeline.
    std::unique_ptr<T[]> AhdImageH, AhdImageV, AhdYccH, AhdYccV;
    std::unique_ptr<T[]> AhdEpsL, AhdEpsC, AhdHomoH, AhdHomoV;
    std::unique_ptr<T[]> AhdRows;

    static constexpr std::size_t ippWorkImageBytes(std::size_t w, std::size_t h)
    {
        const std::size_t pixels = (w + 4) * h > w * (h + 4) ? (w + 4) * h : w * (h + 4);
        return pixels * 4 * sizeof(T);
    }
    static constexpr std::size_t ippAhdBufferBytes(std::size_t w, std::size_t h)
    {
        return ((w > h ? w : h) + 32) * 128 * sizeof(T);
    }

    // Sizes the two IPP buffers for MaxWidth x MaxHeight; false when the memory
    // is not available (the buffers are then empty).
    bool allocateIppBuffers()
    {
        const bool ok = IppWorkImage.allocate(ippWorkImageBytes(MaxWidth, MaxHeight)) &&
                        IppAhdBuffer.allocate(ippAhdBufferBytes(MaxWidth, MaxHeight));
        if (!ok) {
            IppWorkImage.reset();
            IppAhdBuffer.reset();
        }
        return ok;
    }
};

}  // namespace pharnox
