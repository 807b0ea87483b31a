// YUV to colour, crop to a region, identity test, camera histogram.
#include "pipeline/pixel_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Luma plus chroma terms can leave the byte range, and a bare cast would wrap: 260 becomes 255
// here rather than 4, and -5 becomes 0 rather than 251.
uint8_t clampByte(int32_t v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// One pixel from its luma byte and the pair's chroma bytes.
void yuvPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out)
{
    const int32_t l = YuvTables[kYuvLuma][y];
    out[0] = clampByte(l + YuvTables[kYuvCb2018][cb]);
    out[1] = clampByte(l - YuvTables[kYuvCr813][cr] - YuvTables[kYuvCb391][cb]);
    out[2] = clampByte(l + YuvTables[kYuvCr1596][cr]);
}

// The product is formed in size_t so that large frames do not overflow int. An odd pixel count
// drops the last pixel: 3 x 3 gives 4 pairs, or 8 pixels.
std::size_t pixelPairs(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return std::size_t(width) * std::size_t(height) / 2;
}

}  // namespace

void VuyyToRgb(const uint8_t* src, uint8_t* dst, int width, int height)
{
    const std::size_t pairs = pixelPairs(width, height);
    for (std::size_t i = 0; i < pairs; ++i, src += 4, dst += 6) {
        // Both pixels share one chroma pair. Output grows by 6 bytes for every 4 read, so dst must
        // not overlay src, or unread input would be overwritten.
        const uint8_t cr = src[0], cb = src[1];
        yuvPixel(src[3], cb, cr, dst);
        yuvPixel(src[2], cb, cr, dst + 3);
    }
}

void UyvyToRgb(const uint8_t* src, uint8_t* dst, int width, int height)
{
    const std::size_t pairs = pixelPairs(width, height);
    for (std::size_t i = 0; i < pairs; ++i, src += 4, dst += 6) {
        const uint8_t cb = src[0], cr = src[2];
        yuvPixel(src[1], cb, cr, dst);
        yuvPixel(src[3], cb, cr, dst + 3);
    }
}

bool CropToRoi(uint8_t* buffer, int fullWidth, int fullHeight, int roiWidth, int roiHeight, int roiLeft, int roiTop,
               int bytesPerPixel, std::size_t trailer)
{
    // The sums are made in 64 bits, so a large offset plus size cannot overflow int and slip past
    // the test.
    if (fullWidth <= 0 || fullHeight <= 0 || roiWidth <= 0 || roiHeight <= 0 || roiLeft < 0 || roiTop < 0 ||
        bytesPerPixel <= 0 || int64_t(roiLeft) + roiWidth > fullWidth || int64_t(roiTop) + roiHeight > fullHeight)
        return false;
    const std::size_t bpp = std::size_t(bytesPerPixel);
    const std::size_t row = std::size_t(roiWidth) * bpp;
    // Rows go in ascending order because a row's destination never lies behind its source, so no
    // later row is overwritten before it moves. For a 4 x 2 region at (2, 1) of an 8-wide,
    // one-byte frame, offsets 10 and 18 move to 0 and 4.
    for (int r = 0; r < roiHeight; ++r) {
        const std::size_t from = (std::size_t(roiLeft) + std::size_t(fullWidth) * std::size_t(roiTop + r)) * bpp;
        std::memmove(buffer + std::size_t(r) * row, buffer + from, row);
    }
    // The trailer goes last, since its new place may cover region rows that have not been moved
    // yet.
    if (trailer != 0) {
        const std::size_t end = std::size_t(fullWidth) * bpp * std::size_t(fullHeight);
        std::memmove(buffer + std::size_t(roiHeight) * row, buffer + end, trailer);
    }
    return true;
}

bool IsIdentityMatrix(const double* m)
{
    constexpr double kTolerance = 1.1920928955078125e-7;  // 2^-23
    for (int i = 0; i < 9; ++i) {
        // Indexes 0, 4 and 8 are the diagonal.
        const double id = (i % 4 == 0) ? 1.0 : 0.0;
        // The negated comparison makes a NaN element fail the test too.
        if (!(std::fabs(m[i] - id) <= kTolerance))
            return false;
    }
    return true;
}

void IspHistogramToFloat(const uint8_t* histogram, float* luma, float* red, float* green, float* blue)
{
    if ((histogram[kIspHistogramFlagOffset] & 1) == 0)
        return;
    for (int i = 0; i < 256; ++i) {
        // Bytes are joined from the highest down, so the result does not depend on the host's byte
        // order: 0x34, 0x12 and six zeros give 0x1234.
        uint64_t bin = 0;
        for (int b = 7; b >= 0; --b)
            bin = (bin << 8) | histogram[8 * i + b];
        // A float holds whole numbers exactly up to 2^24; larger counts are rounded.
        const float v = float(bin);
        luma[i] = red[i] = green[i] = blue[i] = v;
    }
}

}  // namespace pharnox
