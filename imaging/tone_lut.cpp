// Tone LUT builders and their routing to software or to the camera.
#include "imaging/tone_lut.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "imaging/tone_curve.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

constexpr const char* kTag = "CalcLut";

// Each intermediate value is formed directly from the one before it, so no
// intermediate table is needed and nothing is allocated.
template <typename Out>
void calcLut(Out* table, uint8_t d, int32_t con, int32_t bri, int32_t gmm, const Out* curve, unsigned max)
{
    if (logWanted(kTraceMask) && logWanted(kLogExtraTrace))
        LogPrintf("%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, curve = %d, max = %u", kTag, d, con, bri, gmm,
                  curve ? 1 : 0, max);
    const double dmax = double(max);
    // Contrast pivots on mid, 128 at 8 bits. With con = 51, v = 200 becomes 72 * 51 / 255 + 200 =
    // 214.4, stored as 214; con = -255 turns every input into mid.
    const double mid = (double(max) + 1) * 0.5;
    const double gammaExp = gmm / 100.0;
    // A positive brightness scales by 255 / (255 - bri). With bri = 51 the slope is 0.25, so 100
    // becomes 125 and 210 saturates at 255 in an 8-bit table.
    const double brightSlope = bri > 0 && bri < 255 ? 255.0 / (255.0 - bri) - 1.0 : 0.0;

    for (unsigned v = 0; v <= max; ++v) {
        unsigned c = v;
        if (con != 0) {
            const double g = ((double(v) - mid) * con) / 255.0 + v;
            // Both limits are tested before the cast, as converting a negative or too large double
            // to unsigned is undefined.
            c = g > dmax ? max : g < 0 ? 0 : unsigned(g);
        }
        unsigned b = c;
        if (bri < 0) {
            // Integer arithmetic that darkens in proportion: bri = -51 takes 200 to 200 - 40 =
            // 160, and -255 gives 0 throughout. The 64-bit product cannot overflow.
            const int64_t s = int64_t(c) + int64_t(c) * bri / 255;
            b = s > int64_t(max) ? max : unsigned(s);
        } else if (bri >= 255) {
            // The slope 255 / (255 - bri) is infinite: black stays black and
            // every other value saturates (inf * 0 would be NaN).
            b = c == 0 ? 0 : max;
        } else if (bri > 0) {
            const double f = brightSlope * c + c;
            b = f > dmax ? max : f < 0 ? 0 : unsigned(f);
        }
        unsigned g = b;
        // Gamma 100 is skipped because dividing and multiplying by dmax could round just below b
        // and lose a step in the cast. Lower values brighten: at gmm = 50, 64 of 255 becomes 127.
        if (gmm != 100) {
            const double h = std::pow(double(b) / dmax, gammaExp) * dmax;
            g = h > dmax ? max : unsigned(h);
        }
        // The curve is indexed by the adjusted value, not by v, so it must cover the full 2^d
        // range at the same depth as the table.
        table[v] = curve ? curve[g] : Out(g);
    }

    if (!logWanted(kLogLutDetail))
        return;
    // Sixteen entries a line, 16 lines for 256 entries. Each line reads a full sixteen, so the
    // table length must be a multiple of 16.
    const unsigned lines = (max + 16) / 16;
    for (unsigned line = 0; line < lines && logWanted(kLogVerbose); ++line) {
        const Out* e = table + std::size_t(line) * 16;
        LogPrintf("%s: %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu, %hu", kTag,
                  unsigned(e[0]), unsigned(e[1]), unsigned(e[2]), unsigned(e[3]), unsigned(e[4]), unsigned(e[5]),
                  unsigned(e[6]), unsigned(e[7]), unsigned(e[8]), unsigned(e[9]), unsigned(e[10]), unsigned(e[11]),
                  unsigned(e[12]), unsigned(e[13]), unsigned(e[14]), unsigned(e[15]));
    }
}

// The table holds bytes at depth 8 and 16-bit entries otherwise. It may be a local buffer of
// UpdateLut, so the callback must finish with it, or copy it, before returning.
void handToneLut(const IspCallbacks& cb, const void* table)
{
    // The throw comes after the table is built; where the build keeps the camera's table as
    // ToneLut, that set has already been replaced.
    if (!cb.toneLut)
        throw std::bad_function_call();
    cb.toneLut(table, cb.context);
}

}  // namespace

void CalcLut(uint8_t* table, uint8_t d, int32_t contrast, int32_t brightness, int32_t gamma, const uint8_t* curve)
{
    calcLut(table, d, contrast, brightness, gamma, curve, 255u >> (8 - d));
}

void CalcLut(uint16_t* table, uint8_t d, int32_t contrast, int32_t brightness, int32_t gamma, const uint16_t* curve)
{
    calcLut(table, d, contrast, brightness, gamma, curve, 65535u >> (16 - d));
}

template <typename T> void UpdateLut(LutContext<T>& ctx, const LutParams& params, const IspCallbacks& cb)
{
    const bool toCamera = (ctx.ModelFlags & kLutModelIspProcessing) && !ctx.cpulut;
    if (!toCamera) {
        ctx.rebuild([&](LutTables<T>& t) {
            // No curve is folded in here, since the curve stage applies it separately; folding it
            // in would apply it twice.
            CalcLut(t.ToneLut.data(), ctx.bitdepth, params.Contrast, params.Brightness, params.Gamma, nullptr);
            ++t.LutGeneration;
        });
        return;
    }

    // The camera's own LUT depth takes precedence, with MaxBitDepth as the fallback when it is 0.
    // The cap at 16 keeps entries within uint16_t and the 16 - d shifts from going negative.
    uint8_t d = ctx.IspLutDepth ? ctx.IspLutDepth : ctx.MaxBitDepth;
    if (d > 16)
        d = 16;
    // Without curve support even a user curve is left out of the camera's table.
    const bool withCurve = ctx.CurveSupport || ctx.IspCurve;
    const int mapping = withCurve ? toneMapping(params.PlFlags) : 0;

    if (d == 8) {
        // Declared outside the branches because curve may point to it until CalcLut has run.
        uint8_t computed[256];
        const uint8_t* curve = nullptr;
        if (withCurve && params.UserCurve8) {
            curve = params.UserCurve8;
        } else if (mapping == 1) {
            curve = ToneCurveTable8.data();
        } else if (mapping == 2) {
            CalcToneCurve(0.5, 1, 1, computed);
            curve = computed;
        }
        if constexpr (sizeof(T) == 1) {
            // The 8-bit build keeps the camera's table as its ToneLut too.
            const LutTablesPtr<T> t = ctx.rebuild([&](LutTables<T>& next) {
                CalcLut(next.ToneLut.data(), 8, params.Contrast, params.Brightness, params.Gamma, curve);
            });
            // t keeps this table set alive during the callback, even if another rebuild replaces
            // it meanwhile.
            handToneLut(cb, t->ToneLut.data());
        } else {
            // ToneLut has 16-bit entries in this build, so the byte table goes through a local
            // buffer and ToneLut stays as it was.
            uint8_t temp[256];
            CalcLut(temp, 8, params.Contrast, params.Brightness, params.Gamma, curve);
            handToneLut(cb, temp);
        }
        return;
    }

    const std::size_t n = std::size_t(1) << d;
    // Stays empty when a 16-bit curve is used in place; otherwise it owns the reduced or computed
    // curve until the LUT is built.
    std::vector<uint16_t> curveTemp;
    const uint16_t* curve = nullptr;
    if (withCurve && params.UserCurve16) {
        if (d == 16) {
            curve = params.UserCurve16;
        } else {
            curveTemp.resize(n);
            LutDownsample(curveTemp.data(), params.UserCurve16, d);
            curve = curveTemp.data();
        }
    } else if (mapping == 1) {
        if (d == 16) {
            curve = ToneCurveTable16.data();
        } else {
            curveTemp.resize(n);
            subsampleToneCurveTable(curveTemp.data(), d);
            curve = curveTemp.data();
        }
    } else if (mapping == 2) {
        curveTemp.resize(n);
        CalcToneCurve(0.5, 1, 1, d, curveTemp.data());
        curve = curveTemp.data();
    }
    if constexpr (sizeof(T) == 2) {
        // The 16-bit build keeps the camera's table as its ToneLut too.
        const LutTablesPtr<T> t = ctx.rebuild([&](LutTables<T>& next) {
            CalcLut(next.ToneLut.data(), d, params.Contrast, params.Brightness, params.Gamma, curve);
        });
        handToneLut(cb, t->ToneLut.data());
    } else {
        // The 8-bit build's ToneLut cannot hold wide entries, so the table lives only for the
        // length of this call.
        std::vector<uint16_t> lutTemp(n);
        CalcLut(lutTemp.data(), d, params.Contrast, params.Brightness, params.Gamma, curve);
        handToneLut(cb, lutTemp.data());
    }
}

template void UpdateLut<uint8_t>(LutContext<uint8_t>&, const LutParams&, const IspCallbacks&);
template void UpdateLut<uint16_t>(LutContext<uint16_t>&, const LutParams&, const IspCallbacks&);

}  // namespace pharnox
