// Pull-side pixel layouts: row pitches, allowed bit depths and the copy of
// a processed image into the application's buffer.
#include "camera/pull_format.h"

#include <cstddef>
#include <cstring>

#include "imaging/stream_copy.h"
#include "pipeline/pl_types.h"

namespace pharnox {

namespace {

constexpr bool isEightBitFamily(uint32_t format)
{
    return format == kOutRgb24 || format == kOutRgb32 || format == kOutGray8;
}

constexpr bool isSixteenBitFamily(uint32_t format)
{
    return format == kOutRgb48 || format == kOutGray16 || format == kOutRgb64;
}

// One pixel row of N-byte samples: srcComp samples a pixel in, dstComp out.
// zeroFourth: a colour source filling a four-sample destination writes 0 as
// the fourth. Samples move by memcpy: the caller's rows need not be aligned.
template <std::size_t N>
void convertRow(const uint8_t* src, uint32_t srcComp, uint8_t* dst, uint32_t dstComp, uint32_t width, bool zeroFourth)
{
    const std::size_t srcStep = srcComp * N;
    const std::size_t dstStep = dstComp * N;
    if (srcComp == 1) {
        // Grey into colour: the first three samples, a fourth stays.
        for (uint32_t x = 0; x < width; ++x, src += N, dst += dstStep) {
            std::memcpy(dst, src, N);
            std::memcpy(dst + N, src, N);
            std::memcpy(dst + 2 * N, src, N);
        }
        return;
    }
    if (dstComp == 1) {
        for (uint32_t x = 0; x < width; ++x, src += srcStep, dst += N)
            std::memcpy(dst, src, N);
        return;
    }
    for (uint32_t x = 0; x < width; ++x, src += srcStep, dst += dstStep) {
        std::memcpy(dst, src, 3 * N);
        if (dstComp == 4 && zeroFourth)
            std::memset(dst + 3 * N, 0, N);
    }
}

}  // namespace

uint64_t pullRowPitch(uint32_t bits, uint32_t width, int32_t rowPitch)
{
    const uint64_t packed = uint64_t(width) * (bits / 8);
    if (rowPitch == 0)
        return (packed + 3) / 4 * 4;
    if (rowPitch == -1)
        return packed;
    if (rowPitch < 0 || uint64_t(rowPitch) < packed)
        return 0;
    return uint64_t(rowPitch);
}

bool pullBitsAllowed(uint32_t format, uint32_t bits)
{
    switch (bits) {
    case 8:
    case 24:
    case 32:
        return isEightBitFamily(format);
    case 16:
    case 48:
    case 64:
        return isSixteenBitFamily(format);
    default:
        return false;
    }
}

void copyRows(const uint8_t* src, uint64_t srcPitch, uint64_t rowBytes, uint32_t height, uint8_t* dst,
              uint64_t dstPitch)
{
    if (srcPitch == dstPitch) {
        copyImageBytes(dst, src, srcPitch * height);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(dst + y * dstPitch, src + y * srcPitch, rowBytes);
}

void convertPullImage(const uint8_t* src, uint32_t format, uint32_t width, uint32_t height, uint8_t* dst,
                      uint32_t bits, uint64_t dstPitch)
{
    const uint32_t srcComp = plOutComp(format);
    const uint32_t sampleBytes = isSixteenBitFamily(format) ? 2 : 1;
    const uint32_t dstComp = bits / (8 * sampleBytes);
    const uint64_t srcPitch = outFormatRowBytes(format, width);
    if (srcComp == dstComp) {
        copyRows(src, srcPitch, uint64_t(width) * srcComp * sampleBytes, height, dst, dstPitch);
        return;
    }
    // Only an 8-bit colour source clears the fourth byte; the 16-bit one
    // leaves the fourth sample as the caller had it.
    const bool zeroFourth = sampleBytes == 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcPitch;
        uint8_t* d = dst + y * dstPitch;
        if (sampleBytes == 1)
            convertRow<1>(s, srcComp, d, dstComp, width, zeroFourth);
        else
            convertRow<2>(s, srcComp, d, dstComp, width, zeroFourth);
    }
}

}  // namespace pharnox
