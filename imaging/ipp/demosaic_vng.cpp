// VNG colour-filter-array conversion on the pipeline's own VNG interior.
#include "imaging/ipp/demosaic_vng.h"

#include <cmath>
#include <limits>

#include "imaging/demosaic_vng.h"

namespace pharnox::ipp {

namespace detail {

// Turns a Bayer region into three or four samples per pixel: neighbour means for a two-pixel
// frame, the VNG interior for the rest, then alpha and optional scaling in place when there are
// four channels. The cell table built from the grid code and the parity of the region's origin
// tells both passes which output sample a source pixel supplies. The argument check has to run
// first, because the grid code indexes the layout table directly.
void gridCell(int grid, int roiX, int roiY, int rIndex, int bIndex, uint8_t cell[4])
{
    // Colours of each layout's 2 x 2 cell read row by row: (0,0), (1,0), (0,1), (1,1).
    enum { R, G, B };
    static constexpr uint8_t kLayouts[4][4] = {
        {B, G, G, R},  // BGGR
        {R, G, G, B},  // RGGB
        {G, B, R, G},  // GBRG
        {G, R, B, G},  // GRBG
    };
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            const int sx = (x + roiX) & 1, sy = (y + roiY) & 1;
            // The layouts are stored row by row but the cell is filled column by column. GBRG at
            // an even origin with red at 2 and blue at 0 gives {1, 2, 0, 1}; an odd roiX swaps the
            // two columns.
            const int colour = kLayouts[grid][2 * sy + sx];
            cell[2 * x + y] = uint8_t(colour == G ? 1 : colour == R ? rIndex : bIndex);
        }
    }
}

template <typename T>
Status checkCfaArgs(const T* src, Rect srcRoi, Size srcSize, int srcStep, const T* dst, int dstStep, int channels,
                    int grid)
{
    if (!src || !dst)
        return kStsNullPtrErr;
    // The far edge is tested by subtraction because x + width could overflow an int, while the
    // source size minus a non-negative offset cannot.
    if (srcRoi.width < 1 || srcRoi.height < 1 || srcSize.width < 1 || srcSize.height < 1 || srcRoi.x < 0 ||
        srcRoi.y < 0 || srcRoi.width > srcSize.width - srcRoi.x || srcRoi.height > srcSize.height - srcRoi.y)
        return kStsSizeErr;
    const int64_t sampleBytes = int64_t(sizeof(T));
    const int64_t dstRow = int64_t(srcRoi.width) * channels * sampleBytes;
    // The source step must be positive and span the whole source width, not just the region's. The
    // destination step may be negative, and is widened before negation so that the smallest int is
    // handled. Both must be whole samples, since the callers divide them into sample strides.
    if (srcStep < int64_t(srcSize.width) * sampleBytes || srcStep % sampleBytes != 0 ||
        (dstStep < 0 ? -int64_t(dstStep) : int64_t(dstStep)) < dstRow || dstStep % sampleBytes != 0)
        return kStsStepErr;
    if (grid < kBayerBggr || grid > kBayerGrbg)
        return kStsBadArgErr;
    return kStsNoErr;
}

template <typename T>
void fillCfaEdges(const uint8_t cell[4], int width, int height, const T* src, std::ptrdiff_t srcStride, T* dst,
                  std::ptrdiff_t dstStep, int channels, int edge)
{
    // The index has to match the order in which gridCell fills the cell.
    auto channelAt = [cell](int x, int y) { return int(cell[2 * (x & 1) + (y & 1)]); };
    auto sample = [&](int x, int y) { return int(src[std::ptrdiff_t(y) * srcStride + x]); };

    auto fill = [&](int x, int y) {
        T* px = dst + std::ptrdiff_t(y) * dstStep + std::ptrdiff_t(x) * channels;
        const int own = channelAt(x, y);
        for (int k = 0; k < 3; ++k) {
            if (k == own) {
                px[k] = T(sample(x, y));
                continue;
            }
            // A colour with no neighbour in reach falls back to the pixel's own sample. A
            // single-row region starting on red, for example, holds only red and green, so its
            // blue output is a copy of the pixel itself.
            int value = sample(x, y);
            for (int radius = 1; radius <= 2; ++radius) {
                int sum = 0, count = 0;
                // The window is cut at the region's sides, so source pixels outside the region do
                // not influence the result even where they exist.
                for (int ny = std::max(0, y - radius); ny <= std::min(height - 1, y + radius); ++ny) {
                    for (int nx = std::max(0, x - radius); nx <= std::min(width - 1, x + radius); ++nx) {
                        if ((nx != x || ny != y) && channelAt(nx, ny) == k) {
                            sum += sample(nx, ny);
                            ++count;
                        }
                    }
                }
                if (count > 0) {
                    // Integer division truncates: greens of 10 and 13 beside a corner pixel give
                    // 11. At most 24 neighbours of 65535 are summed, which fits an int.
                    value = sum / count;
                    break;
                }
            }
            px[k] = T(value);
        }
    };

    // With an edge of 2, a side of 4 leaves no interior and every pixel is filled here, while a
    // side of 5 leaves one interior row or column.
    const bool all = width < 2 * edge + 1 || height < 2 * edge + 1;
    for (int y = 0; y < height; ++y) {
        const bool edgeRow = all || y < edge || y >= height - edge;
        for (int x = 0; x < width; ++x) {
            // On reaching the interior, x jumps so that the loop's increment lands on the first
            // column of the right edge: with width 10 and edge 2, x goes from 2 to 7 and then to
            // 8.
            if (edgeRow || x < edge || x >= width - edge)
                fill(x, y);
            else
                x = width - edge - 1;
        }
    }
}

// The template bodies live in this source file, so other sources can link only to the sample types
// instantiated here.
template Status checkCfaArgs<uint8_t>(const uint8_t*, Rect, Size, int, const uint8_t*, int, int, int);
template Status checkCfaArgs<uint16_t>(const uint16_t*, Rect, Size, int, const uint16_t*, int, int, int);
template void fillCfaEdges<uint8_t>(const uint8_t*, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                    std::ptrdiff_t, int, int);
template void fillCfaEdges<uint16_t>(const uint8_t*, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                     std::ptrdiff_t, int, int);

}  // namespace detail

namespace {

template <typename T>
Status vng(const T* src, Rect roi, Size srcSize, int srcStep, T* dst, int dstStep, int grid, int channels,
           const float scale[4])
{
    const Status status = detail::checkCfaArgs(src, roi, srcSize, srcStep, dst, dstStep, channels, grid);
    if (status != kStsNoErr)
        return status;
    constexpr int kMax = std::numeric_limits<T>::max();
    const std::ptrdiff_t srcStride = srcStep / std::ptrdiff_t(sizeof(T));
    const std::ptrdiff_t dstStride = dstStep / std::ptrdiff_t(sizeof(T));
    const T* first = src + std::ptrdiff_t(roi.y) * srcStride + roi.x;
    const int w = roi.width, h = roi.height;

    uint8_t cell[4];
    // Red goes to sample 2 and blue to sample 0, which is all that makes the output B, G, R.
    detail::gridCell(grid, roi.x, roi.y, 2, 0, cell);  // B, G, R (, A)
    detail::fillCfaEdges(cell, w, h, first, srcStride, dst, dstStride, channels, 2);
    vngInterior(cell, w, h, first, srcStride, dst, dstStride, channels, kMax);
    if (channels == 3)
        return kStsNoErr;

    // A null scale or four factors of exactly 1.0 skip the float work, so the computed samples
    // stay as they are.
    const bool scaled = scale && (scale[0] != 1.0f || scale[1] != 1.0f || scale[2] != 1.0f || scale[3] != 1.0f);
    for (int y = 0; y < h; ++y) {
        T* px = dst + std::ptrdiff_t(y) * dstStride;
        for (int x = 0; x < w; ++x, px += 4) {
            // Alpha is set before the scaling loop and is therefore scaled too: a factor of 0.5
            // turns 255 into 128 in the default rounding mode.
            px[3] = T(kMax);
            if (!scaled)
                continue;
            for (int c = 0; c < 4; ++c) {
                const float v = std::nearbyint(float(px[c]) * scale[c]);
                // The limits are applied while the value is still a float, because converting one
                // beyond the range of int is undefined.
                px[c] = T(v <= 0.0f ? 0 : (v >= float(kMax) ? kMax : int(v)));
            }
        }
    }
    return kStsNoErr;
}

}  // namespace

Status cfaToBgraVng(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid,
                    const float scale[4])
{
    return vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, 4, scale);
}

Status cfaToBgraVng(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep,
                    int grid, const float scale[4])
{
    return vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, 4, scale);
}

Status cfaToBgrVng(const uint8_t* src, Rect srcRoi, Size srcSize, int srcStep, uint8_t* dst, int dstStep, int grid)
{
    return vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, 3, nullptr);
}

Status cfaToBgrVng(const uint16_t* src, Rect srcRoi, Size srcSize, int srcStep, uint16_t* dst, int dstStep, int grid)
{
    return vng(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, 3, nullptr);
}

}  // namespace pharnox::ipp
