// VNG demosaic: gradients and estimates over the 5x5 neighbourhood of each
// interior pixel, read from the raw mosaic only, so pixels are independent.
#include "imaging/demosaic_vng.h"

#include <algorithm>

#include "imaging/demosaic_border.h"
#include "imaging/demosaic_vng_kernel.h"
#include "imaging/pixel_format.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

namespace {
inline bool isNonGreen(int k)
{
    return k == 0 || k == 2;
}

int sampleMax(int bitsPerSample, int bitdepth)
{
    const int bits = std::clamp(bitdepth, 1, bitsPerSample);
    return (1 << bits) - 1;
}

// The interior in runs of same-kind pixels whose rows are split by column
// parity into lanes of type L; runGreen and runNonGreen compute a run.
template <typename T, typename L>
void vngRows(const uint8_t* cell, int width, int height, const T* raw, std::ptrdiff_t rawStride, T* out0,
             std::ptrdiff_t outStep, int comp, int max,
             void (*runGreen)(const L* const*, const L* const*, int, int, L*, L*),
             void (*runNonGreen)(const L* const*, const L* const*, int, int, L*, L*))
{
    // Columns x0 - 2 .. x1 + 1 of the five rows, split by parity: even[r][j] is
    // column x0 - 2 + 2j, odd[r][j] column x0 - 1 + 2j. Zeroed once, so the
    // lanes past a run's end read samples, never stale garbage.
    alignas(64) L even[5][kRun + 3 + kRunSlack] = {}, odd[5][kRun + 3 + kRunSlack] = {};
    alignas(64) L a[kRun + kRunSlack], b[kRun + kRunSlack];
    const L* oddRows[5] = {odd[0], odd[1], odd[2], odd[3], odd[4]};
    const L* evenRows1[5] = {even[0] + 1, even[1] + 1, even[2] + 1, even[3] + 1, even[4] + 1};
    const L* oddRows1[5] = {odd[0] + 1, odd[1] + 1, odd[2] + 1, odd[3] + 1, odd[4] + 1};

    for (int y = 2; y <= height - 3; ++y) {
        // Site kinds of the even and odd columns of this row; a green site's
        // horizontal colour is the kind of the other columns.
        const int kinds[2] = {cell[y & 1], cell[2 + (y & 1)]};
        T* row = out0 + std::ptrdiff_t(y) * outStep;
        for (int x0 = 2; x0 <= width - 3; x0 += 2 * kRun) {
            const int x1 = std::min(x0 + 2 * kRun, width - 2);  // interior columns x0 .. x1 - 1
            const int columns = x1 - x0 + 4;
            for (int r = 0; r < 5; ++r) {
                const T* src = raw + std::ptrdiff_t(y - 2 + r) * rawStride + (x0 - 2);
                for (int j = 0; 2 * j < columns; ++j)
                    even[r][j] = L(src[2 * j]);
                for (int j = 0; 2 * j + 1 < columns; ++j)
                    odd[r][j] = L(src[2 * j + 1]);
            }
            for (int parity = 0; parity < 2; ++parity) {
                // Even pixels: own columns in even (pixel i at even[.][i + 1]),
                // neighbours x -/+ 1 at odd[.][i], [i + 1]. Odd pixels: own
                // columns in odd (odd[.][i + 1]), neighbours at even[.][i + 1], [i + 2].
                const L* const* s = parity ? oddRows1 : evenRows1;
                const L* const* o = parity ? evenRows1 : oddRows;
                const int n = (x1 - (x0 + parity) + 1) / 2;
                const int k = kinds[parity], h = kinds[1 - parity];
                T* px = row + std::ptrdiff_t(x0 + parity) * comp;
                if (k == 1) {
                    if (isNonGreen(h))
                        runGreen(s, o, n, max, a, b);
                    for (int i = 0; i < n; ++i, px += 2 * comp) {
                        px[1] = T(s[2][i]);
                        if (isNonGreen(h)) {
                            px[h] = T(a[i]);
                            px[2 - h] = T(b[i]);
                        }
                    }
                } else if (isNonGreen(k)) {
                    runNonGreen(s, o, n, max, a, b);
                    for (int i = 0; i < n; ++i, px += 2 * comp) {
                        px[k] = T(s[2][i]);
                        px[1] = T(a[i]);
                        px[2 - k] = T(b[i]);
                    }
                }
            }
        }
    }
}

}  // namespace

template <typename T>
void vngInterior(const uint8_t* cell, int width, int height, const T* raw, std::ptrdiff_t rawStride, T* out0,
                 std::ptrdiff_t outStep, int comp, int max)
{
    if (width < 5 || height < 5)
        return;
    // The AVX2 builds of the kernel give the same values, eight pixels at a
    // time, or sixteen for samples of at most 8 bits.
    const bool avx2 = plat::cpuFeatures().avx2 && simdAllowedByLogFlags();
    if constexpr (sizeof(T) == 1) {
        if (avx2) {
            vngRows<T, int16_t>(cell, width, height, raw, rawStride, out0, outStep, comp, max, vng_avx2::runGreen,
                                vng_avx2::runNonGreen);
            return;
        }
    }
    using Run = void (*)(const int32_t* const*, const int32_t* const*, int, int, int32_t*, int32_t*);
    const Run runGreen = avx2 ? Run(vng_avx2::runGreen) : vngRun<true, int, int32_t>;
    const Run runNonGreen = avx2 ? Run(vng_avx2::runNonGreen) : vngRun<false, int, int32_t>;
    vngRows<T, int32_t>(cell, width, height, raw, rawStride, out0, outStep, comp, max, runGreen, runNonGreen);
}

template <typename T>
void DemosaicVng(uint8_t phase, const uint8_t* table, int32_t width, int32_t height, const T* raw, T* out,
                 uint8_t bitdepth, uint8_t comp, uint8_t upsidedown)
{
    DemosaicBorder<T>(phase, table, raw, out, width, height, bitdepth, comp, upsidedown);
    // Three colour samples per pixel are written: a grey layout has no room for them.
    if (int64_t(width) * int64_t(height) < 1 || width < 5 || height < 5 || comp < 3)
        return;
    const int max = sampleMax(int(sizeof(T)) * 8, bitdepth);
    const std::ptrdiff_t pitch = std::ptrdiff_t(imageRowPitch(width, comp, int(sizeof(T))) / sizeof(T));
    T* out0 = upsidedown ? out : out + std::ptrdiff_t(height - 1) * pitch;
    vngInterior<T>(table + 4 * (phase & 3), width, height, raw, width, out0, upsidedown ? pitch : -pitch, comp, max);
}

template void DemosaicVng<uint8_t>(uint8_t, const uint8_t*, int32_t, int32_t, const uint8_t*, uint8_t*, uint8_t,
                                   uint8_t, uint8_t);
template void DemosaicVng<uint16_t>(uint8_t, const uint8_t*, int32_t, int32_t, const uint16_t*, uint16_t*, uint8_t,
                                    uint8_t, uint8_t);
template void vngInterior<uint8_t>(const uint8_t*, int, int, const uint8_t*, std::ptrdiff_t, uint8_t*,
                                   std::ptrdiff_t, int, int);
template void vngInterior<uint16_t>(const uint8_t*, int, int, const uint16_t*, std::ptrdiff_t, uint16_t*,
                                    std::ptrdiff_t, int, int);

}  // namespace pharnox
