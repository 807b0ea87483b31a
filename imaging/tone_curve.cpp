// Built-in tone-curve table, the computed filmic curve and the preparation and
// choice of the curve in force.
#include "imaging/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pharnox {

namespace {

// x is a table index and y the entry's value there. In a point list x must strictly increase from
// 0 to the table's last index, because interpolate divides by the distance between neighbouring x
// values.
struct CurvePoint {
    int x;
    int y;
};

// The table runs straight between these points (integer interpolation,
// rounding down, so it stays non-decreasing and hits every point exactly).
constexpr CurvePoint kCurve8Points[] = {
    {0, 0},     {2, 1},     {8, 10},    {16, 27},   {32, 60},   {64, 115},
    {128, 194}, {192, 239}, {240, 253}, {249, 255}, {255, 255},
};
// Entries up to 263 are 0, 264 is the first non-zero one and 63987 the first 65535.
constexpr CurvePoint kCurve16Points[] = {
    {0, 0},         {263, 0},       {512, 257},     {1024, 765},    {4096, 6907},   {16384, 29483},
    {32768, 49730}, {49152, 61207}, {63986, 65534}, {63987, 65535}, {65535, 65535},
};

template <typename Out, std::size_t N, std::size_t P>
constexpr std::array<Out, N> interpolate(const CurvePoint (&points)[P])
{
    std::array<Out, N> out{};
    std::size_t seg = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const int x = int(i);
        // Moves on only once x has passed the segment's end, so a listed x is still computed from
        // the segment that ends there and gives that point's y exactly. The bound on seg keeps
        // points[seg + 1] inside the list.
        while (seg + 2 < P && x > points[seg + 1].x)
            ++seg;
        const CurvePoint a = points[seg], b = points[seg + 1];
        // For example, entry 5 of the 8-bit table lies between (2, 1) and (8, 10): 1 + 9 * 3 / 6 =
        // 5, the 4.5 cut to 4.
        const long long y = a.y + (long long)(b.y - a.y) * (x - a.x) / (b.x - a.x);
        out[i] = Out(y);
    }
    return out;
}

double filmic(double x)
{
    return ((2.51 * x + 0.03) * x) / ((2.43 * x + 0.59) * x + 0.14);
}

// min(1, max(0, y)); a NaN counts as 0 so that no conversion sees it.
double clamp01(double y)
{
    if (!(y > 0.0))
        return 0.0;
    return y > 1.0 ? 1.0 : y;
}

// Fills n entries with full scale r = n - 1. The input runs linearly from the black point f to the
// white point a, and its filmic value is placed on a log scale between the two. c must be above 0
// and differ from 255: at 0 the black logarithm is infinite, at 255 both ends coincide.
template <typename Out> void toneCurve(double a, double b, double c, Out* out, std::size_t n, double r)
{
    const double e = std::log10(clamp01(filmic(a)));
    const double f = a * c / 255;
    const double h = std::log10(clamp01(filmic(f)));
    const double l = std::log10(0.0003035269835488375);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = double(i) / r * (a - f) + f;
        const double m = std::log10(clamp01(filmic(x)));
        // The exponent is 0 at the white end, giving o = 1, and l * b at the black end. So entry 0
        // is not pure black: with b = 1 it comes to about 1/255 of full scale.
        const double o = clamp01(std::pow(10.0, ((e - m) / (e - h)) * l * b));
        double t;
        // The cast below truncates, so a result a rounding error short of 1 would end at r - 1.
        // The tolerance makes the last entry reach r.
        if (o + 2.220446049250313e-16 >= 1.0) {
            t = 1.0;
        } else {
            const double s = o <= 0.0031308 ? 12.92 * o : 1.055 * std::pow(o, 0.4166666666666667) - 0.055;
            t = clamp01(s);
        }
        out[i] = Out(t * r);
    }
}

}  // namespace

// constinit makes compilation fail unless the table is computed at compile time, so code running
// during static initialisation already finds it filled.
extern constinit const std::array<uint8_t, 256> ToneCurveTable8 = interpolate<uint8_t, 256>(kCurve8Points);
extern constinit const std::array<uint16_t, 65536> ToneCurveTable16 = interpolate<uint16_t, 65536>(kCurve16Points);

void CalcToneCurve(double a, double b, double c, uint8_t* out)
{
    toneCurve(a, b, c, out, 256, 255.0);
}

// out must hold 2^d entries, with d from 1 to 16; d = 12 gives 4096 entries up to 4095.
void CalcToneCurve(double a, double b, double c, uint8_t d, uint16_t* out)
{
    const std::size_t n = std::size_t(1) << d;
    toneCurve(a, b, c, out, n, double(n - 1));
}

void LutDownsample(uint16_t* out, const uint16_t* in, uint8_t n)
{
    // n may be at most 16, where the shift is 0 and the table is simply copied. With n = 12,
    // out[1] is in[16] >> 4 and the last entry reads in[65520], not in[65535].
    const unsigned shift = 16u - n;
    const std::size_t count = std::size_t(1) << n;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = uint16_t(in[i << shift] >> shift);
}

void subsampleToneCurveTable(uint16_t* out, uint8_t d)
{
    LutDownsample(out, ToneCurveTable16.data(), d);
}

template <typename T> void UpdateToneCurve(LutContext<T>& ctx, const LutParams& params)
{
    const uint8_t d = ctx.bitdepth;
    const uint32_t plFlags = params.PlFlags;
    const int mapping = toneMapping(plFlags);
    const uint16_t* user16 = params.UserCurve16;
    // These branches must match the choices of GetToneCurve8 and GetToneCurve16: whenever those
    // return the prepared table, it has to have been filled here from the same parameters.
    ctx.rebuild([&](LutTables<T>& t) {
        if (d <= 8) {
            if (plFlags & kToneMapping2)
                CalcToneCurve(0.5, 1, 1, t.ToneCurve8.data());
        } else if (user16) {
            // At 16 bits the user curve is used in place, so nothing is prepared.
            if (d < 16)
                LutDownsample(t.ToneCurve16.data(), user16, d);
        } else if (mapping == 1 && d < 16) {
            subsampleToneCurveTable(t.ToneCurve16.data(), d);
        } else if (mapping == 2) {
            CalcToneCurve(0.5, 1, 1, d, t.ToneCurve16.data());
        }
        ++t.CurveGeneration;
    });
}

// The result points into the caller's user curve, a static table or the frame's table set, so the
// caller must keep that set alive while using it.
const uint8_t* GetToneCurve8(const LutParams& params, const uint8_t* preparedCurve8)
{
    if (params.UserCurve8)
        return params.UserCurve8;
    switch (toneMapping(params.PlFlags)) {
    case 1:
        return ToneCurveTable8.data();
    case 2:
        return preparedCurve8;
    default:
        return nullptr;
    }
}

const uint16_t* GetToneCurve16(const LutParams& params, const uint16_t* preparedCurve16, uint8_t d)
{
    if (params.UserCurve16)
        return d == 16 ? params.UserCurve16 : preparedCurve16;
    switch (toneMapping(params.PlFlags)) {
    case 1:
        return d == 16 ? ToneCurveTable16.data() : preparedCurve16;
    // The computed curve has no static table, so even at 16 bits it comes from the prepared one.
    case 2:
        return preparedCurve16;
    default:
        return nullptr;
    }
}

// The template's body is in this source file, so other units can link only to the sample types
// instantiated here.
template void UpdateToneCurve<uint8_t>(LutContext<uint8_t>&, const LutParams&);
template void UpdateToneCurve<uint16_t>(LutContext<uint16_t>&, const LutParams&);

}  // namespace pharnox
