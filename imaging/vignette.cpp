// Vignetting tables and the correction stage.
#include "imaging/vignette.h"

#include <algorithm>
#include <cmath>

#include "imaging/pixel_format.h"

namespace pharnox {
namespace {

// Clamps to 0 .. max and truncates toward zero.
template <typename T> T clampSample(double v, double maxValue)
{
    if (v > maxValue)
        return T(maxValue);
    if (v < 0.0)
        return T(0);
    return T(v);
}

// kRed: the sample index of red (0 in R, G, B order, 2 in B, G, R order).
template <typename T, int kRed>
void correctColorRows(T* image, int32_t width, int32_t rows, int comp, const int32_t* map, const double* gain,
                      std::size_t gainEntries, double maxValue)
{
    // Red and blue trade places and green stays at sample 1: kRed 0 puts blue at 2, and kRed 2
    // puts it at 0.
    constexpr int kBlue = 2 - kRed;
    const std::size_t pitch = imageRowPitch(width, comp, sizeof(T)) / sizeof(T);
    const std::size_t last = gainEntries - 1;
    // The map has no row padding, so it advances by width while the image advances by pitch.
    for (int32_t y = 0; y < rows; ++y, map += width) {
        T* p = image + std::size_t(y) * pitch;
        for (int32_t x = 0; x < width; ++x, p += comp) {
            // The lower clamp has to come before the cast, because a negative radius turned into
            // std::size_t would become huge and select the last gain instead of the first.
            const double f = gain[std::min(std::size_t(std::max(map[x], 0)), last)];
            // The rounded matrix constants do not cancel exactly at f = 1. A grey pixel of 100
            // would give about 99.995 for red and truncate to 99, so unit gain has to bypass the
            // arithmetic.
            if (f == 1.0)
                continue;
            // All three inputs are read before any output is written, since each result depends on
            // the original red, green and blue.
            const double r = p[kRed], g = p[1], b = p[kBlue];
            // Each row below amounts to the channel plus (f - 1) times luma plus an offset of
            // about 18.63 (f - 1). All three channels therefore rise by nearly the same amount and
            // their differences survive. With f = 2, a grey 100 gives about 218.6, stored as 218.
            const double fR = f * 0.29901792, fG = f * 0.58697404, fB = f * 0.11399476, fK = f * 18.6304;
            const double r2 = (fR + 0.70096) * r + (fG - 0.58701) * g + (fB - 0.11395) * b + fK - 18.634;
            const double g2 = (fR - 0.299) * r + (fG + 0.41304) * g + (fB - 0.11403) * b + fK - 18.639;
            const double b2 = (fR - 0.29895) * r + (fG - 0.58701) * g + (fB + 0.88595) * b + fK - 18.635;
            p[kRed] = clampSample<T>(r2, maxValue);
            p[1] = clampSample<T>(g2, maxValue);
            p[kBlue] = clampSample<T>(b2, maxValue);
        }
    }
}

// One sample per pixel: the green row of the composed matrix for (v, v, v).
template <typename T>
void correctGrayRows(T* image, int32_t width, int32_t rows, const int32_t* map, const double* gain,
                     std::size_t gainEntries, double maxValue)
{
    const std::size_t pitch = imageRowPitch(width, 1, sizeof(T)) / sizeof(T);
    const std::size_t last = gainEntries - 1;
    for (int32_t y = 0; y < rows; ++y, map += width) {
        T* p = image + std::size_t(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            const double f = gain[std::min(std::size_t(std::max(map[x], 0)), last)];
            if (f == 1.0)
                continue;
            const double v = p[x];
            const double fR = f * 0.29901792, fG = f * 0.58697404, fB = f * 0.11399476, fK = f * 18.6304;
            p[x] = clampSample<T>((fR - 0.299) * v + (fG + 0.41304) * v + (fB - 0.11403) * v + fK - 18.639, maxValue);
        }
    }
}

}  // namespace

int32_t vignetRadiusCount(int32_t width, int32_t height)
{
    // Real halves keep the half pixel of odd sizes. A 1 x 1 frame gives 0.707 + 0.5, truncated to
    // 1, so the count is at least 1 for any positive size and can serve as the divisor in
    // calcVignetGain.
    const double hw = width * 0.5, hh = height * 0.5;
    return int32_t(std::sqrt(hw * hw + hh * hh) + 0.5);
}

void calcRadiusMap(int32_t width, int32_t height, int32_t* map)
{
    // Integer halves put the centre on an actual pixel. In a row 640 wide, dx runs from 320 down
    // to -319, so the first column is one step farther out than the last.
    const int32_t hw = width / 2, hh = height / 2;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t dy = hh - y;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t dx = hw - x;
            *map++ = int32_t(std::sqrt(double(dy * dy + dx * dx)));
        }
    }
}

void calcVignetGain(double amount, double midPoint, int32_t radiusCount, double* gain, std::size_t entries)
{
    const double n = radiusCount;
    for (std::size_t j = 0; j < entries; ++j) {
        // Radii up to n * midPoint give t = 0 and a gain of exactly 1, which the correction loops
        // skip. With n = 400, midPoint 0.5 and amount 1, radius 400 gives t = 0.5, c of about
        // 0.593 and a gain of about 1.686.
        const double t = std::max(double(j) - n * midPoint, 0.0) / n * amount;
        const double c = std::pow(std::cos(t), 4);
        // Cosine is even, so the sign of amount does not alter c. It only decides whether the
        // outer pixels are brightened or darkened.
        gain[j] = amount >= 0 ? 1.0 / c : c;
    }
}

void CalcVignet(VignetContext& ctx, double amount, double midPoint, int32_t width, int32_t height)
{
    // An invalid size leaves the published table in place.
    if (width < 1 || height < 1)
        return;
    auto next = std::make_shared<VignetTable>();
    next->width = width;
    next->height = height;
    const std::shared_ptr<const VignetTable> previous = ctx.current();
    if (previous && previous->width == width && previous->height == height) {
        // Sharing the map is possible because it is const once published; only the gains depend on
        // amount and midPoint.
        next->radiusMap = previous->radiusMap;
    } else {
        auto map = std::make_shared<std::vector<int32_t>>(std::size_t(width) * std::size_t(height));
        calcRadiusMap(width, height, map->data());
        next->radiusMap = std::move(map);
    }
    const int32_t n = vignetRadiusCount(width, height);
    next->gain.resize(std::size_t(n) + 1);
    calcVignetGain(amount, midPoint, n, next->gain.data(), next->gain.size());
    // Publishing comes last, so a reader sees either the previous table or a completely filled
    // one.
    ctx.table.store(std::move(next));
}

template <typename T>
void ApplyVignet(T* image, int32_t width, int32_t rows, int comp, const int32_t* radiusRows, const double* gain,
                 std::size_t gainEntries, int bitdepth, bool colorBgr)
{
    if (!image || !radiusRows || !gain || gainEntries == 0 || width < 1 || rows < 1)
        return;
    const int depth = std::clamp(bitdepth, 1, 16);
    // For 8-bit samples bitdepth has no influence. For 16-bit samples a depth of 12 gives 65535 >>
    // 4 = 4095, and the clamp above keeps the shift within 0 to 15.
    const double maxValue = sizeof(T) == 1 ? 255.0 : double(65535u >> (16 - depth));
    if (comp == 1)
        correctGrayRows(image, width, rows, radiusRows, gain, gainEntries, maxValue);
    else if (colorBgr)
        correctColorRows<T, 2>(image, width, rows, comp, radiusRows, gain, gainEntries, maxValue);
    else
        correctColorRows<T, 0>(image, width, rows, comp, radiusRows, gain, gainEntries, maxValue);
}

template <typename T>
void ApplyVignet(const VignetTable& table, T* image, int32_t width, int32_t firstRow, int32_t rows, int comp,
                 int bitdepth, bool colorBgr)
{
    // Comparing with height - rows avoids the overflow that firstRow + rows could cause. A band
    // taller than the table makes the right side negative and is rejected too.
    if (!table.radiusMap || width != table.width || firstRow < 0 || rows < 1 || firstRow > table.height - rows)
        return;
    const int32_t* mapRows = table.radiusMap->data() + std::size_t(firstRow) * std::size_t(width);
    ApplyVignet(image, width, rows, comp, mapRows, table.gain.data(), table.gain.size(), bitdepth, colorBgr);
}

// The template bodies live in this source file, so other sources can link only against the sample
// types instantiated here.
template void ApplyVignet<uint8_t>(uint8_t*, int32_t, int32_t, int, const int32_t*, const double*, std::size_t, int,
                                   bool);
template void ApplyVignet<uint16_t>(uint16_t*, int32_t, int32_t, int, const int32_t*, const double*, std::size_t,
                                    int, bool);
template void ApplyVignet<uint8_t>(const VignetTable&, uint8_t*, int32_t, int32_t, int32_t, int, int, bool);
template void ApplyVignet<uint16_t>(const VignetTable&, uint16_t*, int32_t, int32_t, int32_t, int, int, bool);

}  // namespace pharnox
