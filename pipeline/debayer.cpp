// Bilinear demosaic of the deBayer exports: border by the shared border fill,
// interior by plain bilinear means, 16-bit input narrowed for 8-bit output.
#include "pipeline/debayer.h"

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

// Interior pixels (rows and columns 2 .. size - 3). The vector row kernel,
// where the processor has one and vector code is allowed, does each row's
// three-sample pixels but the last few; this loop is the reference and does
// the rest.
template <typename T>
void DeBayerBilinear(uint8_t phase, const T* raw, T* out, int32_t width, int32_t height, int comp)
{
    const std::size_t pitch = outputPitch<T>(width, comp);
    const std::ptrdiff_t w = width;
    auto at = [raw, w](int x, int y) -> unsigned { return raw[std::ptrdiff_t(y) * w + x]; };
    auto channel = [phase](int x, int y) { return int(kBgrTable[4 * phase + (y & 1) + 2 * (x & 1)]); };
    const bool vector = comp == 3 && plat::cpuFeatures().avx2 && simdAllowedByLogFlags();
    for (int y = 2; y < height - 2; ++y) {
        T* row = out + std::size_t(y) * pitch;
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
        DeBayerBilinear<T>(phase, raw, out, width, height, comp);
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
        const int comp = outBitsPerPixel == 24 ? 3 : 4;
        // Zero-filled: the demosaic never writes the fourth samples, and the
        // narrowing copies them into the caller's image.
        std::vector<uint16_t> wide(outputPitch<uint16_t>(width, comp) * std::size_t(height), 0);
        demosaicInto(phase, raw, wide.data(), width, height, bitdepth, comp);
        NarrowTo8(wide.data(), static_cast<uint8_t*>(output), width, height, comp, bitdepth, simdAllowedByLogFlags());
        return;
    }
    default:
        return;
    }
}

}  // namespace pharnox
