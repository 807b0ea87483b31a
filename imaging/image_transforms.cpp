// Mirror, row flip and rotations.
#include "imaging/image_transforms.h"

#include <algorithm>
#include <cstring>

#include "imaging/ipp/mirror.h"
#include "imaging/pixel_kernels.h"
#include "imaging/row_reverse.h"
#include "imaging/turn_tile.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

template <typename T> void reverseRow(T* row, int width, int comp)
{
    reverseRowPixels(reinterpret_cast<uint8_t*>(row), width, comp * int(sizeof(T)));
}

template <typename T> bool ippMirror(T* image, int width, int height, int comp, ipp::Axis axis)
{
    const int step = int(samplePitch<T>(std::size_t(comp) * width) * sizeof(T));
    const ipp::Size roi{width, height};
    switch (comp) {
    case 1: return ipp::mirrorC1IR(image, step, roi, axis) == ipp::kStsNoErr;
    case 3: return ipp::mirrorC3IR(image, step, roi, axis) == ipp::kStsNoErr;
    case 4: return ipp::mirrorC4IR(image, step, roi, axis) == ipp::kStsNoErr;
    default: return false;
    }
}

// Asks for the cache lines of the next tile's piece of a source row while
// this tile is turned: the tile reads dozens of rows at once, more streams
// than the hardware prefetcher follows.
inline void prefetchRun(const void* p, std::size_t bytes)
{
    const char* c = static_cast<const char*>(p);
    for (std::size_t b = 0; b < bytes; b += 64)
        __builtin_prefetch(c + b);
}

// Copies the image into scratch and places buffered pixel (i, j) at row
// target(i, j).first, column target(i, j).second of the turned image, whose
// rows have the turned pitch; along a source column the target column moves
// by one pixel per source row (either way). Square tiles are first copied
// into a small contiguous block, so neither side of the transposition walks
// rows a large power of two apart (rows of 4096 three-byte pixels all fall
// into the same cache sets), then every turned row of the tile is written in
// one run (eight pixels by eight in vectors where the pixels are three bytes
// and the processor has AVX2). kComp fixes the pixel size (0: comp samples,
// pixel by pixel).
template <int kComp, typename T, typename Target>
void rotateQuarter(T* image, T* scratch, int width, int height, int comp, Target target)
{
    constexpr int kTile = sizeof(T) == 1 ? 64 : 32;
    const int c = kComp ? kComp : comp;
    const std::size_t srcPitch = samplePitch<T>(std::size_t(c) * width);
    const std::size_t dstPitch = samplePitch<T>(std::size_t(c) * height);
    std::memcpy(scratch, image, srcPitch * std::size_t(height) * sizeof(T));
    if constexpr (kComp == 0) {
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j) {
                const auto [row, column] = target(i, j);
                const T* src = scratch + std::size_t(i) * srcPitch + std::size_t(j) * c;
                std::copy(src, src + c, image + std::size_t(row) * dstPitch + std::size_t(column) * c);
            }
    } else {
        // Spare samples behind each row: three-byte pixels are moved as four
        // bytes, and the vector step reads 32 bytes for 24.
        constexpr int kRow = kTile * kComp + 8;
        T block[kTile][kRow];
        constexpr bool kThreeBytes = kComp * sizeof(T) == 3;
        const bool vector = kThreeBytes && plat::cpuFeatures().avx2 && simdAllowedByLogFlags();
        T* runs[kTile];
        for (int i0 = 0; i0 < height; i0 += kTile) {
            const int rows = std::min(kTile, height - i0);
            for (int j0 = 0; j0 < width; j0 += kTile) {
                const int columns = std::min(kTile, width - j0);
                for (int i = 0; i < rows; ++i) {
                    const T* src = scratch + std::size_t(i0 + i) * srcPitch + std::size_t(j0) * kComp;
                    std::memcpy(block[i], src, std::size_t(columns) * kComp * sizeof(T));
                    prefetchRun(src + kTile * kComp, kTile * kComp * sizeof(T));
                }
                // Turned row of each tile column, written in rising addresses:
                // from the tile's first source row when the turned column rises
                // with the source row, else from its last.
                const bool rising = target(i0 + 1, j0).second > target(i0, j0).second;
                for (int j = 0; j < columns; ++j) {
                    const auto [row, column] = target(i0, j0 + j);
                    const int first = rising ? column : column - (rows - 1);
                    runs[j] = image + std::size_t(row) * dstPitch + std::size_t(first) * kComp;
                }
                int rows8 = 0, columns8 = 0;
                if constexpr (kThreeBytes) {
                    if (vector) {
                        rows8 = rows & ~7, columns8 = columns & ~7;
                        turn_avx2::turnTileRgb8(&block[0][0], kRow, rows, rows8, columns8, rising, runs);
                    }
                }
                for (int j = 0; j < columns; ++j) {
                    int n = j < columns8 ? rows8 : 0;
                    T* px = runs[j] + std::size_t(n) * kComp;
                    const T* column0 = &block[0][j * kComp];
                    const std::ptrdiff_t srcStep = rising ? kRow : -kRow;
                    std::ptrdiff_t at = (rising ? n : rows - 1 - n) * std::ptrdiff_t(kRow);
                    if constexpr (kThreeBytes) {
                        // A four-byte store's extra byte lands on the next
                        // pixel of the run, written right after it; the last
                        // pixel is written exactly.
                        for (; n + 1 < rows; ++n, px += kComp, at += srcStep)
                            std::memcpy(px, column0 + at, 4);
                    }
                    for (; n < rows; ++n, px += kComp, at += srcStep)
                        for (int k = 0; k < kComp; ++k)
                            px[k] = column0[at + k];
                }
            }
        }
    }
}

template <typename T, typename Target>
void rotateQuarterAny(T* image, T* scratch, int width, int height, int comp, Target target)
{
    switch (comp) {
    case 1: rotateQuarter<1>(image, scratch, width, height, comp, target); break;
    case 3: rotateQuarter<3>(image, scratch, width, height, comp, target); break;
    case 4: rotateQuarter<4>(image, scratch, width, height, comp, target); break;
    default: rotateQuarter<0>(image, scratch, width, height, comp, target); break;
    }
}

}  // namespace

template <typename T> void MirrorImage(uint8_t direction, int width, int height, T* image, int comp, bool ipp)
{
    if (!image || width < 1 || height < 1)
        return;
    const bool leftRight = direction & kMirrorLeftRight;
    const bool topBottom = direction & kMirrorTopBottom;
    if (ipp && leftRight && topBottom) {
        ippMirror(image, width, height, comp, ipp::kAxsBoth);
        return;
    }
    if (leftRight) {
        if (ipp) {
            ippMirror(image, width, height, comp, ipp::kAxsVertical);
        } else {
            const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
            for (int y = 0; y < height; ++y)
                reverseRow(image + std::size_t(y) * pitch, width, comp);
        }
    }
    if (topBottom)
        FlipRows(width, height, image, comp);
}

template <typename T> void FlipRows(int width, int height, T* image, int comp)
{
    if (!image || width < 1 || height < 1)
        return;
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
    for (int i = 0; i < height / 2; ++i) {
        T* a = image + std::size_t(i) * pitch;
        std::swap_ranges(a, a + pitch, image + std::size_t(height - 1 - i) * pitch);
    }
}

template <typename T> void RotateImage90(T* image, T* scratch, int width, int height, int comp)
{
    if (!image || !scratch || width < 1 || height < 1)
        return;
    rotateQuarterAny(image, scratch, width, height, comp, [width](int i, int j) { return std::pair{width - 1 - j, i}; });
}

template <typename T> void RotateImage270(T* image, T* scratch, int width, int height, int comp)
{
    if (!image || !scratch || width < 1 || height < 1)
        return;
    rotateQuarterAny(image, scratch, width, height, comp, [height](int i, int j) { return std::pair{j, height - 1 - i}; });
}

template <typename T> void RotateImage180(T* image, int width, int height, int comp)
{
    if (!image || width < 1 || height < 1)
        return;
    const std::size_t pitch = samplePitch<T>(std::size_t(comp) * width);
    // Each pair of rows reversed, then exchanged (their padding stays).
    const std::size_t samples = std::size_t(width) * std::size_t(comp);
    for (int i = 0; i < height / 2; ++i) {
        T* top = image + std::size_t(i) * pitch;
        T* bottom = image + std::size_t(height - 1 - i) * pitch;
        reverseRow(top, width, comp);
        reverseRow(bottom, width, comp);
        std::swap_ranges(top, top + samples, bottom);
    }
    if (height % 2)
        reverseRow(image + std::size_t(height / 2) * pitch, width, comp);
}

template void MirrorImage<uint8_t>(uint8_t, int, int, uint8_t*, int, bool);
template void MirrorImage<uint16_t>(uint8_t, int, int, uint16_t*, int, bool);
template void FlipRows<uint8_t>(int, int, uint8_t*, int);
template void FlipRows<uint16_t>(int, int, uint16_t*, int);
template void RotateImage90<uint8_t>(uint8_t*, uint8_t*, int, int, int);
template void RotateImage90<uint16_t>(uint16_t*, uint16_t*, int, int, int);
template void RotateImage270<uint8_t>(uint8_t*, uint8_t*, int, int, int);
template void RotateImage270<uint16_t>(uint16_t*, uint16_t*, int, int, int);
template void RotateImage180<uint8_t>(uint8_t*, int, int, int);
template void RotateImage180<uint16_t>(uint16_t*, int, int, int);

}  // namespace pharnox
