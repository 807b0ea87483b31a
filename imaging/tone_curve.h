// Tone curves: the built-in table (tone mapping 1), the filmic curve computed
// by CalcToneCurve (tone mapping 2), their preparation for the pipeline's bit
// depth and the choice of the curve in force. The curve stage applies the
// curve after the levels; the camera's LUT may take it folded into the tone LUT.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/lut_context.h"

namespace pharnox {

// The built-in curve: 256 entries for 8-bit samples and 65,536 for 16-bit
// samples, both non-decreasing from 0 to their maximum.
extern const std::array<uint8_t, 256> ToneCurveTable8;
extern const std::array<uint16_t, 65536> ToneCurveTable16;

// 0 no curve, 1 the built-in table, 2 the computed curve; 0x80 wins over 0x100.
constexpr int toneMapping(uint32_t plFlags)
{
    return (plFlags & kToneMapping1) ? 1 : (plFlags & kToneMapping2) ? 2 : 0;
}

// The filmic curve with white point a, exponent scale b and black factor c
// (every caller passes 0.5, 1, 1): 256 bytes, or 2^d 16-bit entries.
void CalcToneCurve(double a, double b, double c, uint8_t* out);
void CalcToneCurve(double a, double b, double c, uint8_t d, uint16_t* out);

// Reduces a 65,536-entry 16-bit table to 2^n entries: out[i] = in[i << (16 - n)] >> (16 - n).
void LutDownsample(uint16_t* out, const uint16_t* in, uint8_t n);

// The built-in 16-bit curve subsampled the same way for a depth d below 16.
void subsampleToneCurveTable(uint16_t* out, uint8_t d);

// Prepares ToneCurve8 / ToneCurve16 for the pipeline's bit depth where the
// curve in force (params.PlFlags, params.UserCurve16) cannot be used in
// place, then increments CurveGeneration (also when nothing was computed).
template <typename T> void UpdateToneCurve(LutContext<T>& ctx, const LutParams& params);

// The curve in force for 8-bit samples, or null: the user curve of params,
// else the one its PlFlags choose, the computed one being preparedCurve8
// (ToneCurve8 of the frame's table set).
const uint8_t* GetToneCurve8(const LutParams& params, const uint8_t* preparedCurve8);
// The curve in force for 16-bit samples of depth d (9..16), or null; the
// prepared one is ToneCurve16 of the frame's table set. A user curve or the
// built-in table is returned in place at d = 16.
const uint16_t* GetToneCurve16(const LutParams& params, const uint16_t* preparedCurve16, uint8_t d);

// The curve in force for the build's own samples at the pipeline's bit depth.
inline const uint8_t* GetToneCurve(const LutContext<uint8_t>&, const LutTables<uint8_t>& tables,
                                   const LutParams& params)
{
    return GetToneCurve8(params, tables.ToneCurve8.data());
}
inline const uint16_t* GetToneCurve(const LutContext<uint16_t>& ctx, const LutTables<uint16_t>& tables,
                                    const LutParams& params)
{
    return GetToneCurve16(params, tables.ToneCurve16.data(), ctx.bitdepth);
}

}  // namespace pharnox
