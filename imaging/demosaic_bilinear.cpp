// Bilinear demosaic: per 2x2 cell from fixed neighbour offsets.
#include "imaging/demosaic_bilinear.h"

#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"

namespace pharnox {
namespace {

// The three samples of pixel x of a row whose site colour is kSite: an R or
// B site keeps its sample and takes the means of its row/column and diagonal
// neighbours, a G site the mean with its upper-left neighbour as green and
// the means of its row and column pairs. kHorizontal is the colour of a G
// site's left and right neighbours.
template <typename T, int kSite, int kHorizontal, bool kBgr>
[[gnu::always_inline]] inline void bilinearPixel(const T* __restrict n, const T* __restrict c,
                                                 const T* __restrict s, std::ptrdiff_t x, T* __restrict p)
{
    using Ch = ChannelOrder<kBgr>;
    if constexpr (kSite == kColorG) {
        constexpr int hCh = Ch::of(kHorizontal);
        constexpr int vCh = hCh == Ch::kR ? Ch::kB : Ch::kR;
        p[Ch::kG] = T((unsigned(c[x]) + n[x - 1]) >> 1);
        p[hCh] = T((unsigned(c[x - 1]) + c[x + 1]) >> 1);
        p[vCh] = T((unsigned(n[x]) + s[x]) >> 1);
    } else {
        constexpr int own = Ch::of(kSite);
        constexpr int opposite = own == Ch::kR ? Ch::kB : Ch::kR;
        p[own] = c[x];
        p[Ch::kG] = T((unsigned(c[x - 1]) + c[x + 1] + n[x] + s[x]) >> 2);
        p[opposite] = T((unsigned(n[x - 1]) + n[x + 1] + s[x - 1] + s[x + 1]) >> 2);
    }
}

// One row in a single pass, two pixels (one cell row) per step, with the
// site colours of the even and odd columns fixed at compile time. Columns
// 2 .. last.
template <typename T, int kComp, bool kBgr, int kEven, int kOdd>
void bilinearRow(const T* n, const T* c, const T* s, int last, T* o)
{
    std::ptrdiff_t x = 2;
    for (; x + 1 <= last; x += 2) {
        bilinearPixel<T, kEven, kOdd, kBgr>(n, c, s, x, o + x * kComp);
        bilinearPixel<T, kOdd, kEven, kBgr>(n, c, s, x + 1, o + (x + 1) * kComp);
    }
    if (x <= last)
        bilinearPixel<T, kEven, kOdd, kBgr>(n, c, s, x, o + x * kComp);
}

// A row's even columns hold colour a and its odd columns colour b: either
// G and R/B or R/B and G.
template <typename T, int kComp, bool kBgr>
void bilinearRowOf(int a, int b, const T* n, const T* c, const T* s, int last, T* o)
{
    if (a == kColorG)
        b == kColorR ? bilinearRow<T, kComp, kBgr, kColorG, kColorR>(n, c, s, last, o)
                     : bilinearRow<T, kComp, kBgr, kColorG, kColorB>(n, c, s, last, o);
    else
        a == kColorR ? bilinearRow<T, kComp, kBgr, kColorR, kColorG>(n, c, s, last, o)
                     : bilinearRow<T, kComp, kBgr, kColorB, kColorG>(n, c, s, last, o);
}

// The cells cover columns 2 .. width - 2 when width is odd (width - 3 when
// even), and the same for rows.
template <typename T, int kComp, bool kBgr>
void bilinearInterior(unsigned phase, int width, int height, const T* raw, const OutputImage<T>& image)
{
    const std::ptrdiff_t w = width;
    const int lastX = 2 + (width - 5) / 2 * 2 + 1;
    const int lastY = 2 + (height - 5) / 2 * 2 + 1;
    for (int y = 2; y <= lastY; ++y) {
        const T* c = raw + y * w;
        bilinearRowOf<T, kComp, kBgr>(bayerColorAt(phase, 0, unsigned(y)), bayerColorAt(phase, 1, unsigned(y)), c - w,
                                      c, c + w, lastX, image.row(y));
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
