// The row kernel of the bilinear demosaic, shared by the generic build and
// the AVX2 build (demosaic_bilinear_avx2.cpp). The kernel has internal
// linkage, so each file that includes it gets its own copy compiled for its
// own instruction set, and no copy can replace another at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/demosaic_layout.h"

namespace pharnox {

// The AVX2 build of bilinearRowOf below, to be called only when the processor
// has AVX2; instantiated for both sample types, comp 3 and 4, both orders.
namespace bilinear_avx2 {
template <typename T, int kComp, bool kBgr>
void rowOf(int a, int b, const T* n, const T* c, const T* s, int first, int last, T* o);
}  // namespace bilinear_avx2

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
// first .. last; first is even.
template <typename T, int kComp, bool kBgr, int kEven, int kOdd>
void bilinearRow(const T* n, const T* c, const T* s, int first, int last, T* o)
{
    std::ptrdiff_t x = first;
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
void bilinearRowOf(int a, int b, const T* n, const T* c, const T* s, int first, int last, T* o)
{
    if (a == kColorG)
        b == kColorR ? bilinearRow<T, kComp, kBgr, kColorG, kColorR>(n, c, s, first, last, o)
                     : bilinearRow<T, kComp, kBgr, kColorG, kColorB>(n, c, s, first, last, o);
    else
        a == kColorR ? bilinearRow<T, kComp, kBgr, kColorR, kColorG>(n, c, s, first, last, o)
                     : bilinearRow<T, kComp, kBgr, kColorB, kColorG>(n, c, s, first, last, o);
}

}  // namespace
}  // namespace pharnox
