// The pipeline stages the frame path hands a frame to: defect correction,
// automatic exposure and the video and still processing runs, one set per
// sample width. The pipeline installs its stages here; an entry left null is
// a stage not available, which the frame path skips (or, for stills, treats
// as no image).
#pragma once

#include <cstdint>

#include "pipeline/pl_pipe.h"

namespace pharnox {

struct DefectList;
struct FrameInfo;

template <typename T> struct FramePathStages {
    // Corrects the listed pixels of data in place; window (left, top, right,
    // bottom) is the read window of a sub-window frame, else null.
    void (*defectCorrect)(PlPipe<T>* pipe, const DefectList& list, uint32_t fullWidth, uint32_t fullHeight,
                          uint8_t* data, const uint32_t* window) = nullptr;
    // One automatic-exposure step; rect null for the whole frame.
    void (*autoExposure)(PlPipe<T>* pipe, const uint8_t* data, const uint32_t* rect, FrameInfo* info) = nullptr;
    // Video frames: raw (Bayer), mono and RGB888 (8-bit build only).
    using Process = void (*)(PlPipe<T>* pipe, uint8_t* dst, const uint8_t* src, uint8_t* second, FrameInfo* info,
                             const uint32_t* roi, uint32_t factor, bool still);
    Process processRaw = nullptr;
    Process processMono = nullptr;
    Process processRgb = nullptr;
    // One still image from src (or in place) into dst; false when no image
    // was produced.
    bool (*processStill)(PlPipe<T>* pipe, const uint8_t* src, uint8_t* dst, int32_t bits, uint32_t width,
                         uint32_t height, int32_t flag) = nullptr;
};

// The process-wide sets, filled before any camera runs.
FramePathStages<uint8_t>& framePathStages8();
FramePathStages<uint16_t>& framePathStages16();

}  // namespace pharnox
