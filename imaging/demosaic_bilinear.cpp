// Bilinear demosaic: per 2x2 cell from fixed neighbour offsets.
#include "imaging/demosaic_bilinear.h"

#include "imaging/debayer_rows.h"
#include "imaging/demosaic_bilinear_kernel.h"
#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {
namespace {

// The cells cover columns 2 .. width - 2 when width is odd (width - 3 when
// even), and the same for rows.
template <typename T, int kComp, bool kBgr>
void bilinearInterior(unsigned phase, int width, int height, const T* raw, const OutputImage<T>& image)
{
    const std::ptrdiff_t w = width;
    // The AVX2 forms give the same values, more pixels at a time: three-sample
    // pixels through the hand-written rows (which leave the last columns of a
    // row to the row kernel), four-sample ones through the row kernel built
    // for AVX2.
    const bool avx2 = plat::cpuFeatures().avx2 && simdAllowedByLogFlags();
    const auto rowOf = avx2 ? bilinear_avx2::rowOf<T, kComp, kBgr> : bilinearRowOf<T, kComp, kBgr>;
    const int lastX = 2 + (width - 5) / 2 * 2 + 1;
    const int lastY = 2 + (height - 5) / 2 * 2 + 1;
    for (int y = 2; y <= lastY; ++y) {
        const T* c = raw + y * w;
        const int a = bayerColorAt(phase, 0, unsigned(y)), b = bayerColorAt(phase, 1, unsigned(y));
        T* o = image.row(y);
        int first = 2;
        if (kComp == 3 && avx2) {
            const bool evenGreen = a == kColorG;
            first = debayer_avx2::bilinearRow(c - w, c, c + w, lastX + 1, evenGreen, (evenGreen ? b : a) == kColorR,
                                              kBgr, o);
        }
        rowOf(a, b, c - w, c, c + w, first, lastX, o);
    }
}

}  // namespace

template <typename T, bool kBgr>
void DemosaicBilinear(uint8_t phase, const uint8_t* phaseTable, int32_t width, int32_t height, const T* raw, T* out,
                      uint8_t bitdepth, uint8_t comp, uint8_t upsidedown)
{
    DemosaicBorder<T>(phase, phaseTable, raw, out, width, height, bitdepth, comp, upsidedown);
    if (width < 5 || height < 5)
        return;
    const OutputImage<T> image(out, width, height, comp, upsidedown != 0);
    if (comp == 4)
        bilinearInterior<T, 4, kBgr>(phase & 3, width, height, raw, image);
    else
        bilinearInterior<T, 3, kBgr>(phase & 3, width, height, raw, image);
}

#define PHARNOX_INSTANTIATE(T, BGR)                                                                             \
    template void DemosaicBilinear<T, BGR>(uint8_t, const uint8_t*, int32_t, int32_t, const T*, T*, uint8_t, \
                                           uint8_t, uint8_t);
PHARNOX_INSTANTIATE(uint8_t, false)
PHARNOX_INSTANTIATE(uint8_t, true)
PHARNOX_INSTANTIATE(uint16_t, false)
PHARNOX_INSTANTIATE(uint16_t, true)
#undef PHARNOX_INSTANTIATE

}  // namespace pharnox
