// Automatic exposure: the anti-flicker exposure quantisation, the brightness
// measures of a received frame, and the controller that steps exposure time
// and gain towards the brightness target (a state machine over reference
// points of earlier frames), with the per-frame entry PL_AutoExposure.
//
// Thread use: the measures and the controller run on the thread that
// receives raw frames; the controller's step holds the pipeline's AE mutex,
// which PL_SetExpoTime takes too. The measures read the camera's frame as it
// came, top row first: image row y, counted from the top, is buffer row y.
#pragma once

#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// Results AutoExposure and PL_AutoExposure post.
inline constexpr int kAeStable = 13;
inline constexpr int kAeOnceFailed = 14;

// The time the camera will use for t microseconds: with anti-flicker ("HZ50"
// 0 or 1) whole mains half-periods (25000/3 or 10000 us) that fit under the
// exposure upper limit, otherwise (and without a pipeline, or when no step
// fits) the camera's real time (callback 12). t = 1 returns one step itself.
template <typename T> uint32_t QuantizeExpoTime(const PlPipe<T>* pipe, const PlCallbacks& cb, uint32_t t);

// (value x permille + 500) / 1000, or 0 when that exceeds 32 bits.
uint32_t PermilleOf(uint16_t value, uint32_t permille);

// Brightness measures on 0..255, or -1 when the rectangle is empty once
// clipped to width x height. The histogram holds 256 (byte) or 2^depth
// counters.
int32_t AvgIntensityByte(int32_t width, int32_t height, const PlRect& rc, const uint8_t* data);
int32_t AvgIntensityUshort(int32_t width, int32_t height, const PlRect& rc, int32_t depth, const uint16_t* data);
int32_t PeakAverageIntensityByte(int32_t percent, int32_t width, int32_t height, const PlRect& rc, const uint8_t* data,
                                 uint32_t* histogram);
int32_t PeakAverageIntensityUshort(int32_t percent, int32_t width, int32_t height, const PlRect& rc, int32_t depth,
                                   const uint16_t* data, uint32_t* histogram);
// VUYY or UYVY rows of 2 x width bytes; luma maps each Y byte.
int32_t AvgIntensityYuv(int32_t width, int32_t height, const PlRect& rc, const uint8_t* data, const int32_t* luma,
                        uint8_t format);
int32_t AvgIntensityGmcy(int32_t width, int32_t height, const PlRect& rc, const uint8_t* data);
// From the AE sums of the statistics block behind the frame.
template <typename T>
int32_t GetAverageIntensityIsp(int32_t width, int32_t height, const PlRect& rc, int32_t ispDepth, const T* data,
                               uint8_t format);

// One step of the controller on brightness b: 1 stable, -1 once run over,
// -2 frame skipped, 0 otherwise. Caller holds aeMutex.
template <typename T> int32_t AeMachineStep(PlPipe<T>* pipe, int32_t b, const AeFrame& frame);

// Measures the frame (region: the frame's rectangle in the sensor frame, or
// null) and steps the controller: 0, kAeStable or kAeOnceFailed.
template <typename T> int32_t AutoExposure(PlPipe<T>* pipe, const T* data, const PlRect* region, const AeFrame& frame);

// Per received frame: runs AutoExposure when AE is on and no calibration
// capture runs, hands a changed time and gain to the camera (callback 1) and
// posts the result (callback 0). Returns the result.
template <typename T>
int32_t PL_AutoExposure(PlPipe<T>* pipe, const T* data, const PlRect* region, const AeFrame& frame);

}  // namespace pharnox
