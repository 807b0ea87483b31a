// The pipeline's setters: the operations through which the parameter object
// changes a running pipeline. Each clamps its values to the pipeline's ranges
// and rebuilds exactly the tables that depend on them.
//
// Thread use: any thread, the frame path's callbacks included.
// PL_SetExpoTime and PL_SetAutoExpoRange take the AE mutex; the others
// change the camera's image settings under their lock, which frames take
// from the next frame on, and then rebuild the tables they need.
#pragma once

#include <cstdint>
#include <optional>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// Hue -180..180, saturation 0..255, brightness -255..255; a value not given
// stays as it is (read and changed under the settings' lock, so setters of
// different values never undo one another). Mono models and unchanged values
// change nothing. Returns 0.
template <typename T>
HRESULT PL_SetHSB(PlPipe<T>* pipe, std::optional<int32_t> hue, std::optional<int32_t> saturation,
                  std::optional<int32_t> brightness);
// Contrast -255..255, gamma 20..MaxGamma, either or both: 1 when nothing
// changed, else 0.
template <typename T>
HRESULT PL_SetContrastGamma(PlPipe<T>* pipe, std::optional<int32_t> contrast, std::optional<int32_t> gamma);
// Clamped into the exposure limits; resets the AE skip counter and status.
template <typename T> HRESULT PL_SetExpoTime(PlPipe<T>* pipe, uint32_t time);
// Strength in bits 0..15 (at most 500, 0 off), radius in 16..23 (0 means 2,
// at most 10), threshold in 24..31; E_INVALIDARG changes nothing.
template <typename T> HRESULT PL_SetUSM(PlPipe<T>* pipe, uint32_t packed);
template <typename T> void PL_SetDefectEnable(PlPipe<T>* pipe, uint8_t on);
// Amount -100..100, mid-point 0..0.25, either or both; the tables follow
// when vignetting is on.
template <typename T>
HRESULT PL_SetVignet(PlPipe<T>* pipe, std::optional<double> amount, std::optional<double> midPoint);
// The application's curves, as the camera copied them (null: none).
template <typename T> HRESULT PL_PutCurve(PlPipe<T>* pipe, SharedTable<uint8_t> curve8, SharedTable<uint16_t> curve16);
// Tone curve 1 or 2, anything else none: 1 when the flags stay as they were.
template <typename T> HRESULT PL_SetCurve(PlPipe<T>* pipe, int32_t curve);
// AE time and gain ranges (null pipe allowed). 0 keeps a bound, except a
// minimum time of 0, which becomes the exposure minimum; a pair whose new
// minimum would exceed its new maximum keeps both old bounds.
template <typename T>
void PL_SetAutoExpoRange(PlPipe<T>* pipe, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain);

}  // namespace pharnox
