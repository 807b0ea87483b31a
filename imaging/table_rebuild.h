// Rebuild of every table derived from the pipeline's parameter block: the
// three statistics rectangles in pixels, the white-balance gains and LUTs, the
// level-range LUTs, the hue/saturation matrix, the tone LUT, the vignetting
// tables and the pseudo-colour tables. It runs when the whole block has been
// replaced: at pipeline creation, after a settings load and after a preset.
//
// Runs on its caller's thread. Every table is built anew and swapped in: the
// vignetting and pseudo-colour sets, and each LUT builder's new LUT table set
// with its generation counted up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "imaging/lut_context.h"
#include "imaging/pixel_rect.h"
#include "imaging/pseudo_color.h"
#include "imaging/vignette.h"

namespace pharnox {

// ModelFlags bit of a monochrome sensor.
inline constexpr uint64_t kMonoModelFlag = 0x10;

// Relative rectangle to pixels of a width x height frame: each coordinate
// rounded half up, negative ones and overflows to 0, at most the dimension
// minus 1; then left/right and top/bottom put in order.
PixelRect RelToRect(int32_t width, int32_t height, const PixelRect& rel);

// In RGB-gain mode a settings block keeps the white-balance gains in its
// temperature and tint fields: red in the temperature's low 16 bits, green
// in its high bits, blue in the tint.
inline std::array<int32_t, 3> unpackRgbGains(int32_t temp, int32_t tint)
{
    return {int32_t(uint32_t(temp) & 0xFFFF), temp >> 16, tint};
}

// The parameter-block fields the rebuild reads.
struct RebuildParams {
    PixelRect AERect, AWBRect, ABBRect;  // relative
    // Temperature (K) and tint; in RGB-gain mode the packed gains: red in the
    // low 16 bits of WhiteBalanceTemp, green in its high 16 bits (signed),
    // blue in WhiteBalanceTint.
    int32_t WhiteBalanceTemp = 6503;
    int32_t WhiteBalanceTint = 1000;
    uint8_t VignetEnable = 0;
    double VignetAmount = 0;
    double VignetMidPoint = 0.125;
    PseudoParams pseudo;
    LutParams lut;
};

// The tables and the pipeline facts the rebuild writes and reads. T is the
// build's sample type. The bit depth and the model flags (mono bit) come
// from the LUT context; the channel order comes with the LUT parameters.
template <typename T> struct TableRebuildContext {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t comp = 3;
    bool temptint = true;  // the configuration store's white-balance mode
    LutContext<T>* lut = nullptr;
    VignetContext* vignet = nullptr;
    PseudoContext* pseudo = nullptr;
    IspCallbacks isp;

    std::array<int32_t, 3> WbGain{256, 256, 256};
    std::array<int32_t, 3> ChannelFactor{256, 256, 256};
    PixelRect AeRectPx, AwbRectPx, AbbRectPx;

    bool mono() const { return lut && (lut->ModelFlags & kMonoModelFlag) != 0; }
};

// The builders the rebuild calls, in its order. The standard set calls the
// table builders of the imaging layer; the temperature/tint conversion
// belongs to the pipeline, which installs it (empty: WbGain is left as it is
// in temperature/tint mode).
template <typename T> struct TableBuilders {
    using Step = std::function<void(TableRebuildContext<T>&, const RebuildParams&)>;
    Step tempTintToGain;
    Step calcLevelRangeLut;
    Step updateWbLut;
    Step calcHueSatMatrix;
    Step updateLut;
    Step calcVignet;
    Step calcPseudoLut;
};

template <typename T> TableBuilders<T> standardTableBuilders();

// unpackGains: in RGB-gain mode take the gains from the parameter block
// first (creation and presets); a settings load has set WbGain itself.
template <typename T>
void RebuildTables(TableRebuildContext<T>& ctx, const RebuildParams& params, bool unpackGains,
                   const TableBuilders<T>& builders);
template <typename T>
void RebuildTables(TableRebuildContext<T>& ctx, const RebuildParams& params, bool unpackGains);

}  // namespace pharnox
