// The colour-temperature model of white balance: a temperature on the
// daylight locus and a green tint turned into red, green and blue gains
// (256 = 1.0) and back.
#pragma once

#include <cstdint>

namespace pharnox {

inline constexpr int32_t kNeutralTemp = 6503;
inline constexpr int32_t kNeutralTint = 1000;

// Linear sRGB of temperature t (kelvin), scaled so the largest channel is 1;
// a negative channel stays negative.
void TempToRgb(double t, double rgb[3]);
// Gains red, green, blue for (temp, tint); temperature clamped to
// 2000..15000 (except the neutral 6503), tint to 200..2500.
void TempTintToGain(int32_t temp, int32_t tint, int32_t gain[3]);
// Temperature and tint ratio of a colour by bisection on the locus.
void RgbToTempTint(double r, double g, double b, double* temp, double* tint);
// Temperature and tint of gains; true when both lie in their ranges. Both
// are written also when false. Gains must be positive.
bool GainToTempTint(const int32_t gain[3], int32_t* temp, int32_t* tint);

}  // namespace pharnox
