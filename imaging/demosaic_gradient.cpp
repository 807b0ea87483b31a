// Gradient demosaic: green along the direction of least change, then red and
// blue interpolated in proportion to green.
#include "imaging/demosaic_gradient.h"

#include <cstdlib>

#include "imaging/demosaic_border.h"
#include "imaging/demosaic_layout.h"

namespace pharnox {
namespace {

inline int clampTo(int v, int max)
{
    return v < 0 ? 0 : v > max ? max : v;
}

// a1, a2: the wanted colour at two opposite neighbours; g1, g2: their green;
// g: the pixel's green. The first neighbour is the left, upper, upper-left or
// upper-right one: with truncating division the result depends on the order.
inline int interp(int a1, int g1, int a2, int g2, int g, int max)
{
    // The strict comparisons also keep g2 - g1 from being zero. With a1 = 100, g1 = 50, a2 = 200,
    // g2 = 100 and g = 60 the result is 100 + 10 * 100 / 50 = 120. When g is not strictly between,
    // the mean is shifted by half the distance of g from the mean green: g1 = g2 = 50 gives 150 +
    // 5 = 155. That shift can leave the sample range, hence the clamp.
    int v;
    if ((g1 < g && g < g2) || (g2 < g && g < g1))
        v = a1 + int(int64_t(g - g1) * (a2 - a1) / (g2 - g1));  // 64-bit: reaches 65535^2
    else
        v = (2 * g - g1 - g2) / 4 + ((a1 + a2) >> 1);
    return clampTo(v, max);
}

// kComp must equal image.comp; as a constant it fixes the pixel step at compile time. Passes 2 and
// 3 read green back from the output, including column 1 and row 1, so the border must already be
// filled and pass 1 must have finished. They read other colours from raw only and don't depend on
// each other.
template <typename T, int kComp, bool kBgr>
void gradientInterior(unsigned phase, int width, int height, const T* raw, const OutputImage<T>& image, int max)
{
    using Ch = ChannelOrder<kBgr>;
    const std::ptrdiff_t w = width;
    auto P = [raw, w](int x, int y) -> int { return raw[y * w + x]; };
    auto G = [&image](int x, int y) -> int { return image.row(y)[std::ptrdiff_t(x) * kComp + Ch::kG]; };

    // Pass 1: green everywhere, own colour at R and B sites.
    for (int y = 2; y < height - 2; ++y) {
        T* o = image.row(y);
        for (int x = 2; x < width - 2; ++x) {
            T* p = o + std::ptrdiff_t(x) * kComp;
            const int site = bayerColorAt(phase, x, y);
            const int C = P(x, y);
            if (site == kColorG) {
                p[Ch::kG] = T(C);
                continue;
            }
            // The reads reach two pixels out, which is why the interior starts at 2 and ends
            // before width - 2 and height - 2.
            const int N = P(x, y - 1), S = P(x, y + 1), W = P(x - 1, y), E = P(x + 1, y);
            const int NN = P(x, y - 2), SS = P(x, y + 2), WW = P(x - 2, y), EE = P(x + 2, y);
            const int gN = 2 * std::abs(NN - C) + std::abs(S - N);
            const int gE = std::abs(E - W) + 2 * std::abs(C - EE);
            const int gW = std::abs(E - W) + 2 * std::abs(C - WW);
            const int gS = 2 * std::abs(C - SS) + std::abs(S - N);
            // Each later direction must be strictly smaller to win, so ties go to north, then
            // east, then west, then south.
            int best = gN;
            // The near green weighs three quarters and the far one a quarter, corrected by a
            // quarter of the change in the site's own colour. N = 100, S = 80, C = 60 and NN = 60
            // give 380 / 4 = 95.
            int s = 3 * N + C + S - NN;
            if (gE < best) {
                best = gE;
                s = 3 * E + W + C - EE;
            }
            if (gW < best) {
                best = gW;
                s = 3 * W + E + C - WW;
            }
            if (gS < best)
                s = 3 * S + N + C - SS;
            // The correction term can push the estimate below 0 or above max, so green is clamped,
            // while the site's own sample is stored as read.
            p[Ch::kG] = T(clampTo(s / 4, max));
            p[Ch::of(site)] = T(C);
        }
    }

    // Pass 2: red and blue at green sites from the row and column pairs.
    for (int y = 2; y < height - 2; ++y) {
        T* o = image.row(y);
        for (int x = 2; x < width - 2; ++x) {
            if (bayerColorAt(phase, x, y) != kColorG)
                continue;
            T* p = o + std::ptrdiff_t(x) * kComp;
            const int g = p[Ch::kG];
            // At a green site the left and right neighbours share one colour and the upper and
            // lower ones the other, so looking at a single neighbour of each pair tells which
            // output sample to write.
            p[Ch::of(bayerColorAt(phase, x + 1, y))] =
                T(interp(P(x - 1, y), G(x - 1, y), P(x + 1, y), G(x + 1, y), g, max));
            p[Ch::of(bayerColorAt(phase, x, y + 1))] =
                T(interp(P(x, y - 1), G(x, y - 1), P(x, y + 1), G(x, y + 1), g, max));
        }
    }

    // Pass 3: the opposite colour at red and blue sites along the calmer diagonal.
    for (int y = 2; y < height - 2; ++y) {
        T* o = image.row(y);
        for (int x = 2; x < width - 2; ++x) {
            const int site = bayerColorAt(phase, x, y);
            if (site == kColorG)
                continue;
            T* p = o + std::ptrdiff_t(x) * kComp;
            const int C = P(x, y);
            const int g = p[Ch::kG];
            const int oUL = P(x - 1, y - 1), oUR = P(x + 1, y - 1), oDL = P(x - 1, y + 1), oDR = P(x + 1, y + 1);
            const int gUL = G(x - 1, y - 1), gUR = G(x + 1, y - 1), gDL = G(x - 1, y + 1), gDR = G(x + 1, y + 1);
            // Each diagonal's cost adds the change of the site's own colour two pixels out, the
            // difference between its two opposite-colour samples, and the green steps from the
            // centre to both corners. d1 runs from upper left to lower right, d2 from upper right
            // to lower left.
            const int d1 = std::abs(C - P(x + 2, y + 2)) + std::abs(P(x - 2, y - 2) - C) + std::abs(oUL - oDR) +
                           std::abs(gDR - g) + std::abs(gUL - g);
            const int d2 = std::abs(C - P(x - 2, y + 2)) + std::abs(P(x + 2, y - 2) - C) + std::abs(oDL - oUR) +
                           std::abs(gUR - g) + std::abs(gDL - g);
            const int opposite = site == kColorR ? Ch::kB : Ch::kR;
            // On a tie the upper-right to lower-left diagonal is used.
            p[opposite] = T(d1 < d2 ? interp(oUL, gUL, oDR, gDR, g, max) : interp(oUR, gUR, oDL, gDL, g, max));
        }
    }
}

}  // namespace

template <typename T, bool kBgr>
void DemosaicGradient(uint8_t phase, const uint8_t* phaseTable, int32_t width, int32_t height, const T* raw, T* out,
                      uint8_t bitdepth, uint8_t comp, uint8_t upsidedown)
{
    // This must come first because the interior passes read border green. The border takes its
    // channel order from phaseTable, so the table has to agree with kBgr.
    DemosaicBorder<T>(phase, phaseTable, raw, out, width, height, bitdepth, comp, upsidedown);
    // With a side of exactly 4 every pixel is a border pixel, so the image is already complete
    // here.
    if (width < 5 || height < 5)
        return;
    const OutputImage<T> image(out, width, height, comp, upsidedown != 0);
    const int max = sampleMax<T>(bitdepth);
    // With four samples per pixel the interior passes leave the fourth one unwritten.
    if (comp == 4)
        gradientInterior<T, 4, kBgr>(phase & 3, width, height, raw, image, max);
    else
        gradientInterior<T, 3, kBgr>(phase & 3, width, height, raw, image, max);
}

#define PHARNOX_INSTANTIATE(T, BGR)                                                                             \
    template void DemosaicGradient<T, BGR>(uint8_t, const uint8_t*, int32_t, int32_t, const T*, T*, uint8_t, \
                                           uint8_t, uint8_t);
// The template body is in this source file, so other files can link only against the sample types
// and channel orders listed here.
PHARNOX_INSTANTIATE(uint8_t, false)
PHARNOX_INSTANTIATE(uint8_t, true)
PHARNOX_INSTANTIATE(uint16_t, false)
PHARNOX_INSTANTIATE(uint16_t, true)
#undef PHARNOX_INSTANTIATE

}  // namespace pharnox
