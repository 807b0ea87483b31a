// Bilinear demosaic of the deBayer exports: border by the shared border fill,
// interior by plain bilinear means, 16-bit input narrowed for 8-bit output.
#include "pipeline/debayer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "imaging/debayer_rows.h"
#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"
#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

// Output order blue, green, red.
constexpr PhaseChannelTable kBgrTable = makePhaseChannelTable(true);
constexpr int kBlue = 0, kGreen = 1, kRed = 2;

uint8_t phaseOfFourCC(uint32_t fourcc)
{
    if (fourcc == makeFourCC("RGGB"))
        return kPhaseRggb;
    if (fourcc == makeFourCC("BGGR"))
        return kPhaseBggr;
    if (fourcc == makeFourCC("GRBG"))
        return kPhaseGrbg;
    return kPhaseGbrg;
}

// Interior pixels (columns 2 .. width - 3) of image rows yBegin .. yEnd - 1,
// within rows 2 .. height - 3, written from `rows` (image row yBegin) on. The
// vector row kernel, where the processor has one and vector code is allowed,
// does each row's three-sample pixels but the last few; this loop is the
// reference and does the rest.
template <typename T>
void DeBayerBilinear(uint8_t phase, const T* raw, T* rows, int32_t width, int32_t height, int comp, int yBegin,
                     int yEnd)
{
    const std::size_t pitch = outputPitch<T>(width, comp);
    const std::ptrdiff_t w = width;
    auto at = [raw, w](int x, int y) -> unsigned { return raw[std::ptrdiff_t(y) * w + x]; };
    auto channel = [phase](int x, int y) { return int(kBgrTable[4 * phase + (y & 1) + 2 * (x & 1)]); };
    const bool vector = comp == 3 && plat::cpuFeatures().avx2 && simdAllowedByLogFlags();
    for (int y = std::max(yBegin, 2); y < std::min(yEnd, height - 2); ++y) {
        T* row = rows + std::size_t(y - yBegin) * pitch;
        const T* c = raw + std::ptrdiff_t(y) * w;
        const int first =
            vector ? debayer_avx2::interiorRow(c - w, c, c + w, width, channel(0, y), channel(1, y), row) : 2;
        for (int x = first; x < width - 2; ++x) {
            T* px = row + std::size_t(x) * comp;
            const int own = channel(x, y);
            px[own] = T(at(x, y));
            if (own == kGreen) {
                const int rowColour = channel(x + 1, y);
                const int colColour = channel(x, y + 1);
                px[rowColour] = T((at(x - 1, y) + at(x + 1, y)) >> 1);
                px[colColour] = T((at(x, y - 1) + at(x, y + 1)) >> 1);
            } else {
                const int other = own == kRed ? kBlue : kRed;
                px[kGreen] = T((at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) >> 2);
                px[other] = T((at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) >> 2);
            }
        }
    }
}

template <typename T>
void demosaicInto(uint8_t phase, const T* raw, T* out, int32_t width, int32_t height, int bitdepth, int comp)
{
    // Output rows in input order (upsidedown set).
    DemosaicBorder<T>(phase, kBgrTable.data(), raw, out, width, height, uint8_t(bitdepth), uint8_t(comp), 1);
    if (width >= 5 && height >= 5)
        DeBayerBilinear<T>(phase, raw, out, width, height, comp, 0, height);
}

// 16-bit samples to 8-bit output: demosaiced a band of rows at a time into a
// small wide buffer and narrowed from there, so a frame needs no wide copy.
// The buffer is the calling thread's own and kept between calls.
void demosaicNarrowed(uint8_t phase, const uint16_t* raw, uint8_t* out, int32_t width, int32_t height, int bitdepth,
                      int comp)
{
    constexpr int kBandRows = 16;
    const std::size_t widePitch = outputPitch<uint16_t>(width, comp);
    const std::size_t narrowPitch = outputPitch<uint8_t>(width, comp);
    const int bandRows = std::min(kBandRows, int(height));
    thread_local std::vector<uint16_t> band;
    if (band.size() < widePitch * std::size_t(bandRows))
        band.resize(widePitch * std::size_t(bandRows));
    // Zero-filled: the demosaic never writes the fourth samples or the row
    // padding, and the narrowing copies them into the caller's image.
    std::fill_n(band.begin(), widePitch * std::size_t(bandRows), uint16_t(0));
    const bool simd = simdAllowedByLogFlags();
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        const int y1 = std::min(y0 + bandRows, int(height));
        DemosaicBorderRows<uint16_t>(phase, kBgrTable.data(), raw, band.data(), width, height, uint8_t(bitdepth),
                                     uint8_t(comp), y0, y1);
        if (width >= 5 && height >= 5)
            DeBayerBilinear<uint16_t>(phase, raw, band.data(), width, height, comp, y0, y1);
        NarrowTo8(band.data(), out + std::size_t(y0) * narrowPitch, width, y1 - y0, comp, bitdepth, simd);
    }
}

}  // namespace

void DeBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input, void* output, int bitdepth,
             int outBitsPerPixel)
{
    if (width <= 0 || height <= 0 || !input || !output)
        return;
    const uint8_t phase = phaseOfFourCC(fourcc);
    if (bitdepth == 8) {
        if (outBitsPerPixel != 24 && outBitsPerPixel != 32)
            return;
        demosaicInto(phase, static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), width, height, 8,
                     outBitsPerPixel == 24 ? 3 : 4);
        return;
    }
    if (bitdepth < 9 || bitdepth > 16)
        return;
    const auto* raw = static_cast<const uint16_t*>(input);
    switch (outBitsPerPixel) {
    case 48:
    case 64:
        demosaicInto(phase, raw, static_cast<uint16_t*>(output), width, height, bitdepth, outBitsPerPixel == 48 ? 3 : 4);
        return;
    case 24:
    case 32: {
        demosaicNarrowed(phase, raw, static_cast<uint8_t*>(output), width, height, bitdepth,
                         outBitsPerPixel == 24 ? 3 : 4);
        return;
    }
    default:
        return;
    }
}

}  // namespace pharnox
