// Mirror, row flip and rotations.
#include "imaging/image_transforms.h"

#include <algorithm>
#include <cstring>

#include "imaging/ipp/mirror.h"

namespace pharnox {
namespace {

template <typename T> void swapPixels(T* a, T* b, int comp)
{
    for (int c = 0; c < comp; ++c)
        std::swap(a[c], b[c]);
}

template <typename T> void reverseRow(T* row, int width, int comp)
{
    for (int j = 0; j < width / 2; ++j)
        swapPixels(row + std::size_t(j) * comp, row + std::size_t(width - 1 - j) * comp, comp);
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

// Copies the image into scratch and places buffered pixel (i, j) at row
// target(i, j).first, column target(i, j).second of the turned image, whose
// rows have the turned pitch. Tiles keep both sides of the transposition in
// cache; kComp fixes the pixel size (0: comp samples).
template <int kComp, typename T, typename Target>
void rotateQuarter(T* image, T* scratch, int width, int height, int comp, Target target)
{
    constexpr int kTile = 32;
    const int c = kComp ? kComp : comp;
    const std::size_t srcPitch = samplePitch<T>(std::size_t(c) * width);
    const std::size_t dstPitch = samplePitch<T>(std::size_t(c) * height);
    std::memcpy(scratch, image, srcPitch * std::size_t(height) * sizeof(T));
    for (int i0 = 0; i0 < height; i0 += kTile) {
        const int i1 = std::min(height, i0 + kTile);
        for (int j0 = 0; j0 < width; j0 += kTile) {
            const int j1 = std::min(width, j0 + kTile);
            for (int i = i0; i < i1; ++i) {
                const T* src = scratch + std::size_t(i) * srcPitch + std::size_t(j0) * c;
                for (int j = j0; j < j1; ++j, src += c) {
                    const auto [row, column] = target(i, j);
                    T* dst = image + std::size_t(row) * dstPitch + std::size_t(column) * c;
                    for (int k = 0; k < c; ++k)
                        dst[k] = src[k];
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
    for (int i = 0; i < height / 2; ++i) {
        T* top = image + std::size_t(i) * pitch;
        T* bottom = image + std::size_t(height - 1 - i) * pitch;
        for (int k = 0; k < width; ++k)
            swapPixels(top + std::size_t(k) * comp, bottom + std::size_t(width - 1 - k) * comp, comp);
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
