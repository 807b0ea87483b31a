// Frame statistics and black balance: where the camera's IspStat trailer
// sits behind a frame and what it holds, the one-shot measurement of the
// black levels (raw, RGB and mono frames, from the camera's sums or from the
// samples) and the subtraction of the levels from raw and RGB frames.
//
// Everything here runs on the pipeline thread inside a frame path. The
// measures read the camera's frame as it came, top row first: image row y,
// counted from the top, is buffer row y.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

// The camera processor's sums (little-endian 64-bit, read as signed), each
// red, green, blue over the AE, AWB and ABB rectangles.
struct IspStat {
    static constexpr std::size_t kBytes = 72;
    static constexpr std::size_t kAeOffset = 0;
    static constexpr std::size_t kAwbOffset = 24;
    static constexpr std::size_t kAbbOffset = 48;

    int64_t ae[3];
    int64_t awb[3];
    int64_t abb[3];

    static IspStat read(const uint8_t* p);
};

// Which sums of IspStat a measurement takes; null: the samples.
using IspBlock = int64_t (IspStat::*)[3];

// Sums and sample counts, red, green, blue.
struct ChannelSums {
    double sums[3];
    uint64_t counts[3];
};

// Byte offset of IspStat behind a frame of this size (the region's size when
// the frame is a region, before software binning) and pixel format.
template <typename T> std::size_t IspStatOffset(int32_t width, int32_t height, uint8_t format);

// One-shot measurement of the ABB rectangle; the levels change only when the
// rectangle lies inside the region (if any) and is not empty after clipping.
// True when new levels were stored. raw / rgb / mono: the frame's samples,
// followed by IspStat where the camera supplies it; roi: the frame's region
// inside the sensor frame, or null; binning: the software binning applied
// before the pipeline (1 = none).
template <typename T> bool BBInitRaw(PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase);
// 8-bit build only: an RGB frame of the pipeline's component count; stat is
// the frame data that carries IspStat.
bool BBInitBmp(PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning, const uint8_t* stat);
template <typename T> bool BBInitMono(PlPipe<T>* pipe, const T* mono, const PlRect* roi, uint32_t binning);

// Sums of a rectangle (in the sensor frame's pixels) of a raw or RGB frame,
// shifted into the frame's region and scaled by the software binning, or the
// camera's sums of that rectangle; false (with a log line under tag) when the
// rectangle leaves the region or is empty after clipping.
template <typename T>
bool MeasureRawChannels(const PlPipe<T>* pipe, const T* raw, const PlRect* roi, uint32_t binning, uint8_t phase,
                        const PlRect& rect, const char* tag, IspBlock block, ChannelSums* out);
bool MeasureBmpChannels(const PlPipe<uint8_t>* pipe, const uint8_t* rgb, const PlRect* roi, uint32_t binning,
                        const uint8_t* stat, const PlRect& rect, const char* tag, IspBlock block, ChannelSums* out);

// level_c = integer part of sum_c / count_c (limited to the sample range), in
// red, green, blue order; handed to the camera when it applies black level.
template <typename T>
void BlackBalanceFromMeans(PlPipe<T>* pipe, const double sums[3], const uint64_t counts[3]);

// v = v - level of the sample's colour when v > level, else 0, in place.
// levels: red, green, blue. Raw frames: width x height samples without row
// padding; RGB frames: comp samples a pixel, rows padded to 4 bytes, blue
// first when colorBgr is set. Levels 0, 0, 0 leave the frame as it is.
template <typename T>
void SubBlackBalanceRaw(uint8_t phase, const uint16_t levels[3], int32_t width, int32_t height, T* raw);
template <typename T>
void SubBlackBalanceRgb(const uint16_t levels[3], int32_t width, int32_t height, T* rgb, int comp, bool colorBgr);

}  // namespace pharnox
