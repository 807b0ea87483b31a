// The frame paths of the pipeline: a raw Bayer video frame of a colour camera
// (PL_ProcessRaw), a video frame of a mono camera (PL_ProcessMono), an RGB888
// or YUV video frame already turned into colour rows (PL_ProcessRgb, 8-bit
// build only) and a still image (PL_ProcessStill). Each runs its fixed
// sequence of stages over one PlPipe; the middle of a raw frame runs in
// worker bands while workers exist (pipeline/frame_workers.h).
//
// Thread use: one frame at a time per pipeline, on the camera object's
// pipeline thread (stills too). A frame renders with the copy of the image
// settings and the table set it takes at its start. StopRequest, set from
// another thread, ends the frame before its next interruptible stage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

struct FrameInfo;

// Video frames. data: the received samples (width x height without row
// gaps, corrected in place); out: the 8-bit output image or null (null: only
// the stages before demosaic run); wideOut: the 16-bit build's wide output or
// null (always null in the 8-bit build); region: the frame's rectangle in the
// sensor frame or null; bin: software binning already applied (0 or 1 none).
// Output rows: comp samples a pixel, rows padded to 4 bytes (8-bit) or to an
// even sample count (16-bit), for the width and height after region and
// binning; see PL_OutputBytes for a buffer that also takes the rotations.
template <typename T> void PL_ProcessRaw(PlPipe<T>* pipe, T* data, uint8_t* out, uint16_t* wideOut,
                                         const PlRect* region, uint8_t bin, uint8_t still, const FrameInfo* info);
template <typename T> void PL_ProcessMono(PlPipe<T>* pipe, T* data, uint8_t* out, uint16_t* wideOut,
                                          const PlRect* region, uint8_t bin, uint8_t still, const FrameInfo* info);
// image: the converted frame (RgbInputToRows), processed in place; data: the
// received frame, whose statistics trailer the one-shot black balance reads.
void PL_ProcessRgb(PlPipe<uint8_t>* pipe, uint8_t* image, const PlRect* region, uint8_t bin, const uint8_t* data,
                   const FrameInfo* info, uint8_t still);

// One still of width x height: data holds raw or mono samples, or for other
// formats the converted image, which is then also `out`. bits: output bits a
// pixel the caller asked for; the output stage runs for 24 (8-bit image) and,
// in the 16-bit build, 48 (wide image). Returns true.
template <typename T>
bool PL_ProcessStill(PlPipe<T>* pipe, T* data, uint8_t* out, int32_t bits, int32_t width, int32_t height);

// Turns a received RGB888, VUYY or UYVY frame into the rows PL_ProcessRgb
// reads: comp (3 or 4) samples a pixel, blue first, rows padded to a multiple
// of 4 bytes, a fourth sample 0. src may equal dst for RGB888; dst holds
// PL_OutputBytes(width, height, comp, 1) bytes. A YUV frame with an odd pixel
// count lacks its last pixel, which becomes black. False for another format.
bool RgbInputToRows(uint8_t format, const uint8_t* src, uint8_t* dst, int width, int height, int comp);

// Bytes of an output image of comp samples of sampleBytes each that holds the
// image upright and after a quarter turn (rows of either orientation padded).
std::size_t PL_OutputBytes(int width, int height, int comp, int sampleBytes);

// Takes the frame's copy of the image settings (pipe->frame) and copies it
// and the pipeline's switches into the stage contexts of pipe->kernels. Only
// the frame paths call it, on the frame driver's thread, at the start of
// every frame and still: a setter never writes a context a frame reads.
template <typename T> void syncKernels(PlPipe<T>* pipe);

}  // namespace pharnox
