// The derived-table rebuild and the relative-rectangle conversion.
#include "imaging/table_rebuild.h"

#include <algorithm>
#include <utility>

#include "imaging/hue_saturation.h"
#include "imaging/level_range_lut.h"
#include "imaging/tone_lut.h"
#include "imaging/white_balance_lut.h"

namespace pharnox {
namespace {

// Scales v by d / kRelativeUnit, rounded to nearest by the added half unit, in 64 bits so the
// product cannot overflow. For d of at least 1 the result is a valid index, 0 to d - 1.
int32_t relToPixel(int32_t v, int32_t d)
{
    const int64_t scaled = int64_t(v) * int64_t(d) + kRelativeUnit / 2;
    // Taken as unsigned, so a negative product becomes huge and then 0.
    const uint64_t q = uint64_t(scaled) / uint64_t(kRelativeUnit);
    int32_t p = q > 0xFFFFFFFFu ? 0 : int32_t(uint32_t(q));
    // A quotient from 0x80000000 to 0xFFFFFFFF passes the test above but turns negative in the
    // cast; it ends at 0 too.
    if (p < 0)
        p = 0;
    // Full scale lands one past the end: v = kRelativeUnit with d = 640 gives 640, stored as 639.
    if (p >= d)
        p = d - 1;
    return p;
}

}  // namespace

// Each edge is converted and clamped on its own, then crossed pairs are swapped, so left <= right
// and top <= bottom hold even for a rectangle given backwards.
PixelRect RelToRect(int32_t width, int32_t height, const PixelRect& rel)
{
    PixelRect px{relToPixel(rel.left, width), relToPixel(rel.top, height), relToPixel(rel.right, width),
                 relToPixel(rel.bottom, height)};
    if (px.left > px.right)
        std::swap(px.left, px.right);
    if (px.top > px.bottom)
        std::swap(px.top, px.bottom);
    return px;
}

// tempTintToGain is not assigned here. The steps that use c.lut dereference it unchecked and rely
// on RebuildTables returning early when it is null; vignet and pseudo are optional and tested in
// their own steps.
template <typename T> TableBuilders<T> standardTableBuilders()
{
    using Ctx = TableRebuildContext<T>;
    TableBuilders<T> b;
    b.calcLevelRangeLut = [](Ctx& c, const RebuildParams& p) {
        CalcLevelRangeLut(*c.lut, p.lut.LevelLow.data(), p.lut.LevelHigh.data(), p.lut.ColorBGR != 0);
    };
    b.updateWbLut = [](Ctx& c, const RebuildParams&) {
        UpdateWbLut(*c.lut, c.WbGain.data(), c.ChannelFactor.data(), c.isp);
    };
    b.calcHueSatMatrix = [](Ctx& c, const RebuildParams& p) { CalcHueSatMatrix(*c.lut, p.lut, c.isp); };
    b.updateLut = [](Ctx& c, const RebuildParams& p) { UpdateLut(*c.lut, p.lut, c.isp); };
    b.calcVignet = [](Ctx& c, const RebuildParams& p) {
        if (c.vignet)
            CalcVignet(*c.vignet, p.VignetAmount, p.VignetMidPoint, c.width, c.height);
    };
    b.calcPseudoLut = [](Ctx& c, const RebuildParams& p) {
        if (c.pseudo)
            CalcPseudoLut<T>(*c.pseudo, p.pseudo, c.comp, c.lut->bitdepth);
    };
    return b;
}

template <typename T>
void RebuildTables(TableRebuildContext<T>& ctx, const RebuildParams& params, bool unpackGains,
                   const TableBuilders<T>& builders)
{
    // Without a lut nothing is touched, the pixel rectangles included.
    if (!ctx.lut)
        return;
    // An empty builder is skipped, so a caller's set may be partial.
    auto step = [&](const typename TableBuilders<T>::Step& s) {
        if (s)
            s(ctx, params);
    };
    const bool colour = !ctx.mono();

    ctx.AeRectPx = RelToRect(ctx.width, ctx.height, params.AERect);
    if (colour)
        ctx.AwbRectPx = RelToRect(ctx.width, ctx.height, params.AWBRect);
    ctx.AbbRectPx = RelToRect(ctx.width, ctx.height, params.ABBRect);

    if (colour) {
        if (ctx.temptint) {
            step(builders.tempTintToGain);
        } else {
            // Without unpackGains the gains already in the context stay, but are still clamped
            // below: 0 becomes 1, 300 becomes 255.
            if (unpackGains)
                ctx.WbGain = unpackRgbGains(params.WhiteBalanceTemp, params.WhiteBalanceTint);
            for (int32_t& g : ctx.WbGain)
                g = std::clamp(g, 1, 255);
        }
    }

    step(builders.calcLevelRangeLut);
    // Has to follow the gain block above, because the standard step reads WbGain.
    if (colour)
        step(builders.updateWbLut);
    step(builders.calcHueSatMatrix);
    step(builders.updateLut);
    if (params.VignetEnable)
        step(builders.calcVignet);
    step(builders.calcPseudoLut);
}

template <typename T>
void RebuildTables(TableRebuildContext<T>& ctx, const RebuildParams& params, bool unpackGains)
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static const TableBuilders<T>& standard = *new const TableBuilders<T>(standardTableBuilders<T>());
    RebuildTables(ctx, params, unpackGains, standard);
}

// The template bodies live in this source file, so other files can link only against the sample
// types instantiated here.
template TableBuilders<uint8_t> standardTableBuilders<uint8_t>();
template TableBuilders<uint16_t> standardTableBuilders<uint16_t>();
template void RebuildTables<uint8_t>(TableRebuildContext<uint8_t>&, const RebuildParams&, bool,
                                     const TableBuilders<uint8_t>&);
template void RebuildTables<uint16_t>(TableRebuildContext<uint16_t>&, const RebuildParams&, bool,
                                      const TableBuilders<uint16_t>&);
template void RebuildTables<uint8_t>(TableRebuildContext<uint8_t>&, const RebuildParams&, bool);
template void RebuildTables<uint16_t>(TableRebuildContext<uint16_t>&, const RebuildParams&, bool);

}  // namespace pharnox
