// The process-wide frame-path stage sets, filled with the pipeline's frame
// drivers. The frame path's arguments (rectangle as four unsigned edges, a
// software-binning factor and still flag as wide integers) are adapted to the
// pipeline's own argument lists here.
#include "params/frame_path_stages.h"

#include <algorithm>

#include "camera/frame_node.h"
#include "params/defect_image.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/defect_correct.h"
#include "pipeline/frame_paths.h"

namespace pharnox {

namespace {

// Reads four values and keeps their order, so the caller must have ruled out a null roi first.
PlRect toRect(const uint32_t* roi)
{
    return PlRect{int32_t(roi[0]), int32_t(roi[1]), int32_t(roi[2]), int32_t(roi[3])};
}

// The pipeline corrects the received samples in place, so src is the
// frame's own (writable) buffer.
template <typename T> T* samples(const uint8_t* src)
{
    // The cast only removes const from the type, so the buffer behind src must really be writable,
    // and aligned for T when T is 16 bits wide.
    return reinterpret_cast<T*>(const_cast<uint8_t*>(src));
}

// A null roi stays null for the pipeline instead of becoming an empty rectangle. The rectangle is
// a local, so its address holds only for the length of the call. factor is cut to 8 bits and must
// stay below 256, as 256 would arrive as 0.
template <typename T>
void processRaw(PlPipe<T>* pipe, uint8_t* dst, const uint8_t* src, uint8_t* second, FrameInfo* info,
                const uint32_t* roi, uint32_t factor, bool still)
{
    const PlRect rect = roi != nullptr ? toRect(roi) : PlRect{};
    PL_ProcessRaw<T>(pipe, samples<T>(src), dst, reinterpret_cast<uint16_t*>(second), roi != nullptr ? &rect : nullptr,
                     uint8_t(factor), still ? 1 : 0, info);
}

// Follows the same null, lifetime and narrowing rules as processRaw.
template <typename T>
void processMono(PlPipe<T>* pipe, uint8_t* dst, const uint8_t* src, uint8_t* second, FrameInfo* info,
                 const uint32_t* roi, uint32_t factor, bool still)
{
    const PlRect rect = roi != nullptr ? toRect(roi) : PlRect{};
    PL_ProcessMono<T>(pipe, samples<T>(src), dst, reinterpret_cast<uint16_t*>(second),
                      roi != nullptr ? &rect : nullptr, uint8_t(factor), still ? 1 : 0, info);
}

// dst: the converted rows, processed in place; src: the received frame.
void processRgb(PlPipe<uint8_t>* pipe, uint8_t* dst, const uint8_t* src, uint8_t*, FrameInfo* info,
                const uint32_t* roi, uint32_t factor, bool still)
{
    // The unnamed second-buffer parameter exists only to match the Process signature shared by the
    // three video entries.
    const PlRect rect = roi != nullptr ? toRect(roi) : PlRect{};
    PL_ProcessRgb(pipe, dst, roi != nullptr ? &rect : nullptr, uint8_t(factor), src, info, still ? 1 : 0);
}

// The last parameter, the table's flag, is dropped here because PL_ProcessStill is given no such
// argument.
template <typename T>
bool processStill(PlPipe<T>* pipe, const uint8_t* src, uint8_t* dst, int32_t bits, uint32_t width, uint32_t height,
                  int32_t)
{
    return PL_ProcessStill<T>(pipe, samples<T>(src), dst, bits, int32_t(width), int32_t(height));
}

template <typename T> void autoExposure(PlPipe<T>* pipe, const uint8_t* data, const uint32_t* rect, FrameInfo* info)
{
    AeFrame frame;
    // Exposure time, gain and the first two priv values come from the frame information, so these
    // must be filled in before this stage runs. info is only read here.
    frame.expoTime = info->expotime;
    frame.gain = info->expogain;
    frame.average = info->priv[0];
    frame.peak = info->priv[1];
    const PlRect region = rect != nullptr ? toRect(rect) : PlRect{};
    PL_AutoExposure<T>(pipe, reinterpret_cast<const T*>(data), rect != nullptr ? &region : nullptr, frame);
}

template <typename T>
void defectCorrect(PlPipe<T>* pipe, const DefectList& list, uint32_t fullWidth, uint32_t fullHeight, uint8_t* data,
                   const uint32_t* window)
{
    DefectSource source;
    source.index = list.index;
    source.resolution = list.modeIndex;
    source.rawOffset = list.valid;
    // The source borrows the list's storage, so the list must not change during the call.
    source.entries = list.entries.data();
    // Bounds the count by what the vector really holds: a count of -1 gives 0, and 500 with 300
    // entries gives 300.
    source.count = int32_t(std::min<std::size_t>(std::size_t(std::max(list.count, 0)), list.entries.size()));
    const PlRect region = window != nullptr ? toRect(window) : PlRect{};
    PL_DefectCorrect<T>(pipe, source, int32_t(fullWidth), int32_t(fullHeight), reinterpret_cast<T*>(data),
                        window != nullptr ? &region : nullptr);
}

template <typename T> FramePathStages<T> pipelineStages()
{
    FramePathStages<T> s;
    s.defectCorrect = &defectCorrect<T>;
    s.autoExposure = &autoExposure<T>;
    s.processRaw = &processRaw<T>;
    s.processMono = &processMono<T>;
    // processRgb takes an 8-bit pipe, so the assignment would not compile for uint16_t. The 16-bit
    // set keeps its null entry.
    if constexpr (sizeof(T) == 1)
        s.processRgb = &processRgb;
    s.processStill = &processStill<T>;
    return s;
}

}  // namespace

FramePathStages<uint8_t>& framePathStages8()
{
    // Built once on the first call, which the language makes thread-safe. Callers get a reference,
    // so a changed entry is seen by the whole process.
    static FramePathStages<uint8_t> stages = pipelineStages<uint8_t>();
    return stages;
}

FramePathStages<uint16_t>& framePathStages16()
{
    static FramePathStages<uint16_t> stages = pipelineStages<uint16_t>();
    return stages;
}

}  // namespace pharnox
