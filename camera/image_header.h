// The bitmap header a version-1 data callback is handed with a processed
// image: its size, bits per pixel and the bytes of its rows, each padded to
// 4 bytes, upright or turned by a quarter.
#pragma once

#include <cstdint>
#include <utility>

#include "camera/pull_format.h"
#include "pharnox.h"

namespace pharnox {

// The header of an upright processed width x height image of bits per pixel.
inline BITMAPINFOHEADER processedImageHeader(uint32_t width, uint32_t height, uint32_t bits)
{
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biPlanes = 1;
    header.biWidth = int32_t(width);
    header.biHeight = int32_t(height);
    header.biBitCount = uint16_t(bits);
    header.biSizeImage = uint32_t(paddedRowBytes(width, bits) * height);
    return header;
}

// The header of a processed image once the pipeline has turned it by 90 or
// 270 degrees: the sides swap, and the image lies in rows of the turned
// width, padded anew, so its byte count changes wherever one of the two row
// lengths needs padding and the other does not.
inline void turnQuarter(BITMAPINFOHEADER& header)
{
    std::swap(header.biWidth, header.biHeight);
    header.biSizeImage =
        uint32_t(paddedRowBytes(uint32_t(header.biWidth), header.biBitCount) * uint32_t(header.biHeight));
}

}  // namespace pharnox
