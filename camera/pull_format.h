// How a processed image leaves the library: the bits per pixel of each
// pipeline output format, the row lengths the pipeline writes and the pull
// calls accept, and the copy of one image into the application's buffer in
// another bit depth and row pitch. Plain functions on plain buffers.
#pragma once

#include <array>
#include <cstdint>

namespace pharnox {

// Bits per pixel of each output format (rgb24, rgb48, rgb32, gray8, gray16,
// rgb64).
inline constexpr std::array<uint8_t, 6> OutFormatBits = {24, 48, 32, 8, 16, 64};

// Bits per pixel of an output format; the widest for a code out of range, so
// a size computed from it is never too small.
constexpr uint32_t outFormatBits(uint32_t format)
{
    return format < OutFormatBits.size() ? OutFormatBits[format] : 64;
}

// Row length in bytes of an image of the given bits per pixel with rows
// padded to 4 bytes; ((width x bits + 31) / 32) x 4.
constexpr uint64_t paddedRowBytes(uint64_t width, uint32_t bits)
{
    return (width * bits + 31) / 32 * 4;
}

// Row length of an output image in the pipeline's buffer: padded to 4 bytes,
// which the 32 and 64-bit formats are anyway.
constexpr uint64_t outFormatRowBytes(uint32_t format, uint64_t width)
{
    return paddedRowBytes(width, outFormatBits(format));
}

// The destination row pitch of a pull: 0 rounds rows up to 4 bytes, -1
// packs them, anything else is taken as given. 0 when the pitch is too small
// (or negative) for width pixels of bits each.
uint64_t pullRowPitch(uint32_t bits, uint32_t width, int32_t rowPitch);

// Whether an image of the output format can be pulled at bits: 8, 24 and 32
// from rgb24, rgb32 and gray8; 16, 48 and 64 from rgb48, gray16 and rgb64.
bool pullBitsAllowed(uint32_t format, uint32_t bits);

// Copies a width x height image of the output format (rows at its row
// length) into dst at bits per pixel and dstPitch bytes per row:
// - the same layout is copied, in one block when the row lengths agree;
// - a colour source gives its first sample to a grey destination, its first
//   three to a three-sample one, and its three samples to a four-sample one
//   whose fourth byte becomes 0 at 32 bits and is left as it was at 64;
// - a grey source fills the first three samples, leaving any fourth as it was.
// The pair must be one pullBitsAllowed accepts.
void convertPullImage(const uint8_t* src, uint32_t format, uint32_t width, uint32_t height, uint8_t* dst,
                      uint32_t bits, uint64_t dstPitch);

// Copies height rows of rowBytes each from rows of srcPitch bytes to rows of
// dstPitch bytes: one block when the two pitches agree.
void copyRows(const uint8_t* src, uint64_t srcPitch, uint64_t rowBytes, uint32_t height, uint8_t* dst,
              uint64_t dstPitch);

}  // namespace pharnox
