// The colour-temperature model.
#include "pipeline/color_temperature.h"

#include <algorithm>
#include <cmath>

namespace pharnox {
namespace {

// Integer part of a double known to be finite, saturated to 32 bits.
int32_t truncate32(double v)
{
    // NaN is the one value unequal to itself and gives 0. Both limits are tested before the cast
    // because converting an out-of-range double to int32_t is undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

}  // namespace

void TempToRgb(double t, double rgb[3])
{
    double x;
    if (t <= 4000)
        x = 2.7475e8 / (t * t * t) - 985980 / (t * t) + 1174.44 / t + 0.145986;
    else if (t <= 7000)
        x = 2967800 / (t * t) - 4.607e9 / (t * t * t) + 99.11 / t + 0.244063;
    else
        x = 1901800 / (t * t) - 2.0064e9 / (t * t * t) + 247.48 / t + 0.23704;
    const double y = 2.87 * x - 3 * x * x - 0.275;
    // Chromaticity (x, y) to XYZ at luminance 1; the matrix below takes that to linear sRGB.
    const double X = x / y, Y = 1, Z = (1 - x - y) / y;
    const double R = 3.24071 * X - 1.53726 * Y - 0.498571 * Z;
    const double G = -0.969258 * X + 1.87599 * Y + 0.0415557 * Z;
    const double B = 0.0556352 * X - 0.203996 * Y + 1.05707 * Z;
    const double m = std::max({R, G, B, 0.0});
    rgb[0] = R / m;
    rgb[1] = G / m;
    rgb[2] = B / m;
}

void TempTintToGain(int32_t temp, int32_t tint, int32_t gain[3])
{
    // Answered exactly, since the truncated model results need not come out at 256.
    if (temp == kNeutralTemp && tint == kNeutralTint) {
        gain[0] = gain[1] = gain[2] = 256;
        return;
    }
    if (temp != kNeutralTemp)
        temp = std::clamp(temp, 2000, 15000);
    tint = std::clamp(tint, 200, 2500);
    double rgb[3];
    TempToRgb(double(temp), rgb);
    gain[0] = truncate32(256 / rgb[0]);
    // The tint divides green before the inversion, so a tint of 2000 doubles the green gain.
    gain[1] = truncate32(256 / (rgb[1] / (tint * 0.001)));
    gain[2] = truncate32(256 / rgb[2]);
}

void RgbToTempTint(double r, double g, double b, double* temp, double* tint)
{
    const double m = std::min({r, g, b});
    r /= m;
    g /= m;
    b /= m;
    double lo = 2000, hi = 15000, t = 8500;
    double rgb[3];
    for (;;) {
        TempToRgb(t, rgb);
        double width, next;
        // Compares blue/red ratios without dividing: the model is bluer than the colour, so t is
        // too high and the upper half is dropped.
        if (rgb[2] * r > rgb[0] * b) {
            width = t - lo;
            hi = t;
            next = (lo + t) / 2;
        } else {
            width = hi - t;
            lo = t;
            next = (t + hi) / 2;
        }
        t = next;
        // width is half the interval just searched: 6500, 3250 and so on down to about 6.3, which
        // ends the loop on the eleventh pass. A colour beyond either end converges towards 2000 or
        // 15000.
        if (width <= 10)
            break;
    }
    *temp = t;
    *tint = rgb[1] * r / (rgb[0] * g);
}

bool GainToTempTint(const int32_t gain[3], int32_t* temp, int32_t* tint)
{
    // Equal gains at any level, such as 512 each, count as neutral.
    if (gain[0] == gain[1] && gain[1] == gain[2]) {
        *temp = kNeutralTemp;
        *tint = kNeutralTint;
        return true;
    }
    double t, ratio;
    // A gain is the reciprocal of its channel, so 512 becomes 0.5.
    RgbToTempTint(256.0 / gain[0], 256.0 / gain[1], 256.0 / gain[2], &t, &ratio);
    *temp = truncate32(t);
    *tint = truncate32(ratio * 1000);
    return *temp >= 2000 && *temp <= 15000 && *tint >= 200 && *tint <= 2500;
}

}  // namespace pharnox
