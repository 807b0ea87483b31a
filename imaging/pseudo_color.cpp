// Pseudo-colour tables and kernels.
#include "imaging/pseudo_color.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "imaging/color_map_table.h"
#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Seen as signed, the value is negative exactly when bit 31 is set. This tells a chosen black,
// 0x80000000, from a colour that was never set, 0.
bool colourSet(uint32_t c)
{
    return int32_t(c) < 0;
}

void unpackColour(uint32_t c, double out[3])
{
    // The loop takes the low three bytes, red first, so the flag in the top byte does not affect
    // the colour: 0x80FF8000 gives red 0, green 128/255 and blue 1.
    for (int i = 0; i < 3; ++i)
        out[i] = double((c >> (8 * i)) & 0xFF) / 255.0;
}

// The segment j (0 .. n - 2) whose start x_j is the largest not above e.
int segmentOf(float e, float step, int n)
{
    // Starting at n - 2 keeps p[j + 1] inside the map even for the last index. With n = 5 and step
    // 63.75, e = 100 passes 191.25 and 127.5 and stops at j = 1. The map needs at least two
    // points.
    int j = n - 2;
    while (j > 0 && float(j) * step > e)
        --j;
    return j;
}

// kRed: sample index of red (0 for R, G, B order, 2 for B, G, R).
template <typename T, int kRed>
void greyRows(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue)
{
    constexpr int kBlue = 2 - kRed;
    const std::size_t pitch = imageRowPitch(width, comp, sizeof(T)) / sizeof(T);
    for (int y = 0; y < height; ++y) {
        T* p = image + std::size_t(y) * pitch;
        for (int x = 0; x < width; ++x, p += comp) {
            // The grey value is copied first because the blue sample it comes from is overwritten
            // below. It is not range-checked, so the tables must have an entry for each value of
            // T.
            const T v = p[kBlue];
            p[kRed] = red[v];
            p[1] = green[v];
            p[kBlue] = blue[v];
        }
    }
}

template <typename T, int kRed>
void colourRows(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue,
                const double* wr, const double* wg, const double* wb, uint32_t largestIndex)
{
    constexpr int kBlue = 2 - kRed;
    const std::size_t pitch = imageRowPitch(width, comp, sizeof(T)) / sizeof(T);
    for (int y = 0; y < height; ++y) {
        T* p = image + std::size_t(y) * pitch;
        for (int x = 0; x < width; ++x, p += comp) {
            // All three samples are read before any is replaced. The brackets fix the order of the
            // additions, and with it the rounding that decides the truncated index.
            const double luma = (wr[p[kRed]] + wg[p[1]]) + wb[p[kBlue]];
            // The conversion drops the fraction, so 254.9 reads entry 254. The weights must not
            // produce a negative sum, which has no defined conversion to unsigned; the minimum
            // guards the upper end.
            const uint32_t i = std::min(uint32_t(luma), largestIndex);
            p[kRed] = red[i];
            p[1] = green[i];
            p[kBlue] = blue[i];
        }
    }
}

}  // namespace

void CalcPseudoGradient(const double start[3], const double end[3], uint8_t* out)
{
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        // Entry 0 is the start colour and entry 255 the end colour. From 0 to 1, i = 100 gives
        // 100. Values outside 0..1 would not fit the cast to uint8_t.
        for (int c = 0; c < 3; ++c)
            out[c * 256 + i] = uint8_t(std::round((t * end[c] + (1 - t) * start[c]) * 255));
    }
}

void InterpColorMap(const float* red, const float* green, const float* blue, int n, uint8_t* out)
{
    const float* points[3] = {red, green, blue};
    // Spreads the n points evenly over 0..255, so n must be at least 2 to avoid a division by
    // zero.
    const float step = 255.0f / float(n - 1);
    for (int k = 0; k < 256; ++k) {
        const float e = float(k);
        const int j = segmentOf(e, step, n);
        const float xj = float(j) * step;
        for (int c = 0; c < 3; ++c) {
            const float* p = points[c];
            const float value = ((p[j + 1] - p[j]) * (e - xj) / step + p[j]) * 255.0f;
            // The cast truncates, unlike the rounding in CalcPseudoGradient: between points 0.2
            // and 0.6 with n = 2, k = 51 gives 71.4 and is stored as 71. Clamping first keeps
            // results outside the range from reaching the cast.
            out[c * 256 + k] = uint8_t(std::clamp(value, 0.0f, 255.0f));
        }
    }
}

void InterpColorMap(const float* red, const float* green, const float* blue, int n, int count, int scale,
                    uint16_t* out)
{
    const float* points[3] = {red, green, blue};
    // Here the points are spread over count entries: 4096 entries and 5 points give a step of
    // 1023.75.
    const float step = float(count - 1) / float(n - 1);
    const float s = float(scale);
    for (int k = 0; k < count; ++k) {
        const float e = float(k);
        const int j = segmentOf(e, step, n);
        const float xj = float(j) * step;
        for (int c = 0; c < 3; ++c) {
            const float* p = points[c];
            const float value = ((p[j + 1] - p[j]) * (e - xj) / step + p[j]) * s;
            out[std::size_t(c) * std::size_t(count) + std::size_t(k)] = uint16_t(std::clamp(value, 0.0f, s));
        }
    }
}

template <typename T> void CalcPseudoLut(PseudoContext& ctx, const PseudoParams& params, int comp, int bitdepth)
{
    const int8_t mode = params.PseudoEnable;
    const bool gradient = mode == -1 && colourSet(params.PseudoStart) && colourSet(params.PseudoEnd);
    const bool colourMap = mode >= 1 && mode <= int(kColorMapCount);
    // Output with one sample per pixel cannot hold a colour, and a gradient needs both end colours
    // set. In these cases the empty slot tells readers that no map applies.
    if (comp <= 1 || !(gradient || colourMap)) {
        ctx.tables.store(nullptr);
        return;
    }

    // A new set is filled for each call, so readers holding the previous one are not disturbed.
    auto next = std::make_shared<PseudoTables>();
    double start[3], end[3];
    unpackColour(params.PseudoStart, start);
    unpackColour(params.PseudoEnd, end);
    // Map numbers start at 1 and table indices at 0. The pointer stays null for a gradient and is
    // used only in the branches where gradient is false, which the test above limits to a valid
    // map.
    const ColorMapEntry* map = colourMap ? &ColorMapTable[std::size_t(mode - 1)] : nullptr;

    uint8_t table8[768];
    if (gradient)
        CalcPseudoGradient(start, end, table8);
    else
        InterpColorMap(map->red, map->green, map->blue, map->n, table8);
    for (int c = 0; c < 3; ++c)
        std::copy_n(table8 + c * 256, 256, next->PseudoLut8[c].begin());

    // The 8-bit build skips this block, while the 16-bit build fills both the 8-bit and the 16-bit
    // tables.
    if constexpr (sizeof(T) == 2) {
        // The limits keep the shift valid and count between 2 and 65536, so the divisor top is
        // never 0 and the entries fit the published table.
        const int depth = std::clamp(bitdepth, 1, 16);
        const uint32_t count = 1u << depth;
        std::vector<uint16_t> table16(3 * std::size_t(count));
        if (gradient) {
            const double top = double(count - 1);
            for (uint32_t i = 0; i < count; ++i) {
                // Same blend as CalcPseudoGradient, but with the divisor and scale set by the
                // depth: 4095 at 12 bits.
                const double t = i / top;
                for (int c = 0; c < 3; ++c)
                    table16[c * std::size_t(count) + i] = uint16_t(std::round((t * end[c] + (1 - t) * start[c]) * top));
            }
        } else {
            InterpColorMap(map->red, map->green, map->blue, map->n, int(count), int(count - 1), table16.data());
        }
        for (int c = 0; c < 3; ++c) {
            // Full-size tables let the row loops index with any 16-bit sample unchecked. At 12
            // bits, entries from 4096 up stay 0, so such samples turn black.
            next->PseudoLut16[c].assign(65536, 0);
            std::copy_n(table16.begin() + std::ptrdiff_t(c) * count, count, next->PseudoLut16[c].begin());
        }
        next->entries16 = count;
    }
    // Publishing comes last, since the set must not change once readers can load it.
    ctx.tables.store(std::move(next));
}

template <typename T>
void applyPseudoGrey(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue,
                     bool colorBgr)
{
    // The channel order becomes a template argument here, so the pixel loops carry no test for it.
    if (colorBgr)
        greyRows<T, 2>(width, height, image, comp, red, green, blue);
    else
        greyRows<T, 0>(width, height, image, comp, red, green, blue);
}

template <typename T>
void applyPseudoColor(int width, int height, T* image, int comp, const T* red, const T* green, const T* blue,
                      const double* wr, const double* wg, const double* wb, uint32_t largestIndex, bool colorBgr)
{
    // The 8-bit tables have 256 entries, so a larger limit from the caller must not reach the
    // lookup.
    if (sizeof(T) == 1)
        largestIndex = std::min<uint32_t>(largestIndex, 255);
    if (colorBgr)
        colourRows<T, 2>(width, height, image, comp, red, green, blue, wr, wg, wb, largestIndex);
    else
        colourRows<T, 0>(width, height, image, comp, red, green, blue, wr, wg, wb, largestIndex);
}

// The templates are defined in a .cpp file, so these instantiations provide the two sample types
// other files can link against.
template void CalcPseudoLut<uint8_t>(PseudoContext&, const PseudoParams&, int, int);
template void CalcPseudoLut<uint16_t>(PseudoContext&, const PseudoParams&, int, int);
template void applyPseudoGrey<uint8_t>(int, int, uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*, bool);
template void applyPseudoGrey<uint16_t>(int, int, uint16_t*, int, const uint16_t*, const uint16_t*, const uint16_t*,
                                        bool);
template void applyPseudoColor<uint8_t>(int, int, uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                        const double*, const double*, const double*, uint32_t, bool);
template void applyPseudoColor<uint16_t>(int, int, uint16_t*, int, const uint16_t*, const uint16_t*,
                                         const uint16_t*, const double*, const double*, const double*, uint32_t,
                                         bool);

}  // namespace pharnox
