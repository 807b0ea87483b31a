// White balance: the schedule of the automatic white balance (one-shot and
// continuous), the measurement of the AWB rectangle, the result stored in the
// camera's white-balance mode (temperature/tint or RGB gains) with its tables
// and saved keys, the report to the application, the white-balance table
// stages on raw and RGB frames, and the stand-alone one-shot balance of a
// caller's image.
//
// Thread use: the schedule, measurement, result and table stages run on the
// pipeline thread inside a frame path; the one-shot request (wbRequest) is
// set from the application's thread.
#pragma once

#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// True when this video frame runs the automatic white balance: a pending
// one-shot request (which resets the counter), or the continuous interval
// ("AwbContinuous" > 0: milliseconds; < 0: every n-th frame).
template <typename T> bool AwbDue(PlPipe<T>* pipe);
// One-shot request as the camera object's AwbOnce and AwbInit make it.
template <typename T> void PL_RequestAwb(PlPipe<T>* pipe);

// Measure the AWB rectangle (from the camera's sums when the camera applies
// white balance itself) and apply the result; false without a result.
template <typename T> bool WBInitRaw(PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase);
bool WBInitBmp(PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning, const uint8_t* stat);

// Gains from channel sums and counts (red, green, blue), then ApplyWbResult.
template <typename T> void WbGainFromMeans(PlPipe<T>* pipe, const double sums[3], const uint64_t counts[3]);
// Stores gains in the mode's form, rebuilds the tables and saves the keys.
template <typename T> void ApplyWbResult(PlPipe<T>* pipe, const int32_t gains[3]);
// Stores RGB gains (0..255, 128 = 1.0) as the application sets them.
template <typename T> void PL_SetWhiteBalanceGain(PlPipe<T>* pipe, const int32_t gains[3]);
template <typename T> void PL_GetWhiteBalanceGain(PlPipe<T>* pipe, int32_t gains[3]);
// Temperature/tint mode: E_NOTIMPL for mono models, 1 unchanged, else the
// gains, tables and saved keys follow; 0.
template <typename T> HRESULT PL_SetWhiteBalanceTempTint(PlPipe<T>* pipe, int32_t temp, int32_t tint);
// Reports the white balance in force: temperature and tint (callback 2) or
// the RGB gains minus 128 (callback 3).
template <typename T> void NotifyWhiteBalance(PlPipe<T>* pipe);

// Every sample through the table of its Bayer colour (tables red, green,
// blue), in place; width x height samples without row padding.
template <typename T>
void ApplyWbLutRaw(uint8_t phase, const T* const tables[3], int32_t width, int32_t height, T* raw);
// Each channel of comp-sample pixels through its table; rows padded as the
// pipeline pads them; blue first when colorBgr.
template <typename T>
void ApplyWbLutRgb(const T* const tables[3], int32_t width, int32_t height, T* rgb, int comp, bool colorBgr);

// The table stage runs: "PipelineWB" on, the camera does not apply white
// balance, and the frame's tables are not all identity.
template <typename T> bool wbLutWanted(const PlPipe<T>* pipe, const LutTables<T>& tables);

// One-shot balance of a bottom-up BGR image (bytes up to 8 bits, else 16-bit
// samples; rows padded to 4 bytes) from the means of a rectangle: 0 when the
// image was balanced in place, 1 when nothing was done.
int32_t AwbOnceImage(void* image, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                     int32_t bottom, int32_t bits);

}  // namespace pharnox
