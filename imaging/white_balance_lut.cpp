// White-balance LUT builders and the camera gain hand-off.
#include "imaging/white_balance_lut.h"

#include <algorithm>
#include <functional>

namespace pharnox {

namespace {

// Each table must have room for max + 1 entries.
template <typename T> void calcWbLut(const int32_t gains[3], T* const tables[3], unsigned max)
{
    const int32_t m = std::min({gains[0], gains[1], gains[2]});
    for (int c = 0; c < 3; ++c) {
        T* t = tables[c];
        if (m <= 0) {
            for (unsigned v = 0; v <= max; ++v)
                t[v] = T(v);
            continue;
        }
        // The divisor is the smallest gain, so k is never below 1 and that channel keeps an
        // identity table. Gains 300, 200, 250 give factors 1.5, 1 and 1.25; at 8 bits, an input of
        // 200 becomes 255 (clamped from 300), 200 and 250.
        const double k = double(gains[c]) / m;
        for (unsigned v = 0; v <= max; ++v) {
            const double y = v * k;
            t[v] = y > double(max) ? T(max) : T(y);
        }
    }
}

void handGains(const IspCallbacks& cb, const int32_t gains[3])
{
    // UpdateWbLut calls this after its rebuild, so a missing callback throws when the table change
    // has already been made.
    if (!cb.whiteBalance)
        throw std::bad_function_call();
    cb.whiteBalance(gains, cb.context);
}

// 32-bit signed like the gains themselves, saturating where a product would not fit.
int32_t product32(int64_t a, int64_t b)
{
    return int32_t(std::clamp<int64_t>(a * b, INT32_MIN, INT32_MAX));
}

}  // namespace

void CalcWbLut(int32_t gainR, int32_t gainG, int32_t gainB, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t d)
{
    const int32_t gains[3] = {gainR, gainG, gainB};
    uint8_t* const tables[3] = {r, g, b};
    // d must not exceed 8, or the shift count would go negative; the 16-bit overload has the same
    // limit at 16.
    calcWbLut(gains, tables, 255u >> (8 - d));
}

void CalcWbLut(int32_t gainR, int32_t gainG, int32_t gainB, uint16_t* r, uint16_t* g, uint16_t* b, uint8_t d)
{
    const int32_t gains[3] = {gainR, gainG, gainB};
    uint16_t* const tables[3] = {r, g, b};
    calcWbLut(gains, tables, 65535u >> (16 - d));
}

template <typename T>
void UpdateWbLut(LutContext<T>& ctx, const int32_t wbGain[3], const int32_t channelFactor[3], const IspCallbacks& cb)
{
    int32_t e[3];
    for (int c = 0; c < 3; ++c)
        e[c] = product32(channelFactor[c], wbGain[c]);
    const bool cameraWb = (ctx.ModelFlags & kLutModelIspProcessing) != 0;

    // Only the ratios between gains matter, so equal ones need no scaling whatever their value,
    // zero and negative included.
    if (e[0] == e[1] && e[1] == e[2]) {
        ctx.rebuild([](LutTables<T>& t) { t.WbLutOn = 0; });
        if (cameraWb) {
            const int32_t unity[3] = {256, 256, 256};
            handGains(cb, unity);
        }
        return;
    }

    ctx.rebuild([&](LutTables<T>& t) {
        CalcWbLut(e[0], e[1], e[2], t.WbLuts[0].data(), t.WbLuts[1].data(), t.WbLuts[2].data(), ctx.bitdepth);
        t.WbLutOn = 1;
    });
    if (!cameraWb)
        return;

    const int64_t m = std::min({e[0], e[1], e[2]});
    int64_t camera[3] = {256, 256, 256};
    if (m > 0) {
        // The 64-bit product cannot overflow, and the division truncates: 300, 200, 250 become
        // 384, 256, 320.
        for (int c = 0; c < 3; ++c)
            camera[c] = int64_t(e[c]) * 256 / m;
        // One oversized gain resets all three, because limiting it alone would change the colour
        // ratios. Gains 25700, 100, 100 would give 65792 for red, so the camera gets unity while
        // the tables keep the real ratios.
        if (camera[0] > 65535 || camera[1] > 65535 || camera[2] > 65535)
            camera[0] = camera[1] = camera[2] = 256;
    }
    const int32_t gains[3] = {int32_t(camera[0]), int32_t(camera[1]), int32_t(camera[2])};
    handGains(cb, gains);
}

template void UpdateWbLut<uint8_t>(LutContext<uint8_t>&, const int32_t[3], const int32_t[3], const IspCallbacks&);
template void UpdateWbLut<uint16_t>(LutContext<uint16_t>&, const int32_t[3], const int32_t[3], const IspCallbacks&);

}  // namespace pharnox
