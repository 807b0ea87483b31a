// The pipeline's exposure, gain and automatic-exposure setters: the values
// the AE controller works with, and their hand-over to a camera whose own
// image processor runs automatic exposure.
//
// Thread use: application threads, while the receiving thread runs the AE
// controller. What the controller also changes (time, gain, enable, target
// and the settle counters) is written under the AE mutex; the other settings
// are single writes read from the next frame on.
#pragma once

#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// Clamped into the model's gain range; becomes the AE gain and the block's
// gain, restarting the settle counters. Returns 0.
template <typename T> HRESULT PL_SetExpoGain(PlPipe<T>* pipe, uint16_t gain);
// Each: 1 when the value already is as asked, else 0 or the camera's
// failure where the camera's image processor runs AE.
template <typename T> HRESULT PL_SetAutoExpoEnable(PlPipe<T>* pipe, uint32_t enable);
template <typename T> HRESULT PL_SetAutoExpoTarget(PlPipe<T>* pipe, uint8_t target);
template <typename T> HRESULT PL_SetAeThreshold(PlPipe<T>* pipe, uint32_t threshold);
template <typename T> HRESULT PL_SetAeThldTrigger(PlPipe<T>* pipe, uint32_t threshold);
template <typename T> HRESULT PL_SetExpoTimeDamp(PlPipe<T>* pipe, uint16_t damp);
template <typename T> HRESULT PL_SetExpoGainDamp(PlPipe<T>* pipe, uint16_t damp);
template <typename T> HRESULT PL_SetAePolicy(PlPipe<T>* pipe, uint8_t policy);
template <typename T> HRESULT PL_SetOverPolicy(PlPipe<T>* pipe, uint16_t policy);
// 0 60 Hz, 1 50 Hz, 2 no anti-flicker (the caller checks the range).
template <typename T> HRESULT PL_SetLightFrquency(PlPipe<T>* pipe, uint8_t frequency);
// One AE bound pair: the time limited to the exposure range, the gain (on
// models with a gain range) to the model's range. A bound that would pass
// its partner moves the partner with it.
template <typename T> void PL_SetMaxAutoExpoTimeGain(PlPipe<T>* pipe, uint32_t time, uint16_t gain);
template <typename T> void PL_SetMinAutoExpoTimeGain(PlPipe<T>* pipe, uint32_t time, uint16_t gain);

}  // namespace pharnox
