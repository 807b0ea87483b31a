// AHD demosaic on the pipeline's own AHD interior, in rolling rows.
#include "imaging/ipp/demosaic_ahd.h"

#include <limits>

#include "imaging/demosaic_ahd.h"
#include "imaging/ipp/demosaic_vng.h"

namespace pharnox::ipp {

namespace {

// Converts a Bayer region in two passes over the same destination: fillCfaEdges writes the
// two-pixel frame, and ahdInteriorRolling computes the rest with its working rows in the caller's
// buffer. Both passes address pixels relative to the region's corner and share one cell table, so
// a change to the origin or the channel indices must reach both.
template <typename T>
Status ahd(const T* src, Rect roi, Size srcSize, int srcStep, T* dst, int dstStep, int grid, uint8_t* buffer,
           int bufferStep, std::size_t bufferSize, ChannelOrder order)
{
    const Status status = detail::checkCfaArgs(src, roi, srcSize, srcStep, dst, dstStep, 3, grid);
    if (status != kStsNoErr)
        return status;
    if (!buffer)
        return kStsNullPtrErr;
    if (bufferStep <= 0)
        return kStsStepErr;
    // The size demanded here comes from the function callers use to size the buffer, so the two
    // agree. A buffer misaligned for T is refused with the same status as one that is too small.
    if (bufferSize < ahdTemporaryBytes(roi.width, int(sizeof(T))) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(T) != 0)
        return kStsSizeErr;

    constexpr int kMax = std::numeric_limits<T>::max();
    const std::ptrdiff_t srcStride = srcStep / std::ptrdiff_t(sizeof(T));
    // checkCfaArgs has made sure the step is a whole number of samples, and the signed divisor
    // keeps a bottom-up step negative: -600 bytes of 16-bit samples become -300.
    const std::ptrdiff_t dstStride = dstStep / std::ptrdiff_t(sizeof(T));
    const T* first = src + std::ptrdiff_t(roi.y) * srcStride + roi.x;

    uint8_t cell[4];
    detail::gridCell(grid, roi.x, roi.y, 0, 2, cell);  // R, G, B
    detail::fillCfaEdges(cell, roi.width, roi.height, first, srcStride, dst, dstStride, 3, 2);
    ahdInteriorRolling(cell, order == kOrderBgr, roi.width, roi.height, first, srcStride, dst, dstStride, 3, kMax, buffer,
                       bufferSize);
    return kStsNoErr;
}

}  // namespace

std::size_t ahdTemporaryBytes(int width, int bytesPerSample)
{
    return ahdRowBufferBytes(width, bytesPerSample);
}

Status demosaicAhd(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                   uint8_t* buffer, int bufferStep, std::size_t bufferSize, ChannelOrder order)
{
    return ahd(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, buffer, bufferStep, bufferSize, order);
}

Status demosaicAhd(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep,
                   int grid, uint8_t* buffer, int bufferStep, std::size_t bufferSize, ChannelOrder order)
{
    return ahd(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, buffer, bufferStep, bufferSize, order);
}

}  // namespace pharnox::ipp
