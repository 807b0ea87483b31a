// Bilinear demosaic: per 2x2 cell from fixed neighbour offsets.
#include "imaging/demosaic_bilinear.h"

#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"

namespace pharnox {
namespace {

// One pass per position of the 2x2 cell along a row, so the site's colour is
// decided once per row instead of once per pixel.
template <typename T, int kComp, bool kBgr>
void bilinearInterior(unsigned phase, int width, int height, const T* raw, const OutputImage<T>& image)
{
    using Ch = ChannelOrder<kBgr>;
    const std::ptrdiff_t w = width;
    for (int y0 = 2; y0 <= height - 3; y0 += 2) {
        for (int dy = 0; dy < 2; ++dy) {
            const int y = y0 + dy;
            const T* c = raw + y * w;
            const T* n = c - w;
            const T* s = c + w;
            T* o = image.row(y);
            for (int dx = 0; dx < 2; ++dx) {
                const int site = bayerColorAt(phase, dx, dy);
                if (site == kColorG) {
                    const int hCh = Ch::of(bayerColorAt(phase, dx + 1, dy));
                    const int vCh = Ch::of(bayerColorAt(phase, dx, dy + 1));
                    for (int x = 2 + dx; x <= width - 3 + dx; x += 2) {
                        T* p = o + std::ptrdiff_t(x) * kComp;
                        p[Ch::kG] = T((unsigned(c[x]) + n[x - 1]) >> 1);
                        p[hCh] = T((unsigned(c[x - 1]) + c[x + 1]) >> 1);
                        p[vCh] = T((unsigned(n[x]) + s[x]) >> 1);
                    }
                } else {
                    const int own = Ch::of(site);
                    const int opposite = own == Ch::kR ? Ch::kB : Ch::kR;
                    for (int x = 2 + dx; x <= width - 3 + dx; x += 2) {
                        T* p = o + std::ptrdiff_t(x) * kComp;
                        p[own] = c[x];
                        p[Ch::kG] = T((unsigned(c[x - 1]) + c[x + 1] + n[x] + s[x]) >> 2);
                        p[opposite] = T((unsigned(n[x - 1]) + n[x + 1] + s[x - 1] + s[x + 1]) >> 2);
                    }
                }
            }
        }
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
