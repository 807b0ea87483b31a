// Calibration capture and correction of the pipeline: the once and status
// operations of flat-field (Ffc), dark-field (Dfc) and fixed-pattern-noise
// (Fpnc) correction, the status word, and the capture and apply stages the
// video frame paths run for each kind.
//
// Once and status run on the application's thread, the stages on the
// pipeline thread; each kind's mutex serialises them. The kind's completion
// callback (PlCallbacks ffcProgress, dfcProgress, fpncProgress) is always
// called after that mutex is released, so it may call back in.
#pragma once

#include <cstdint>

#include "pharnox.h"
#include "pipeline/calibration_state.h"
#include "pipeline/pl_pipe.h"

namespace pharnox {

// Status values of PL_Set*Status besides the frame target 0xFF000000 + n.
inline constexpr uint32_t kCalibDiscard = 0xFFFFFFFFu;
inline constexpr uint32_t kCalibOff = 0;
inline constexpr uint32_t kCalibOn = 1;

// Starts (or restarts) a capture of the kind's frame target.
template <typename T> HRESULT PL_CalibOnce(PlPipe<T>* pipe, CalibKindId kind);
// 0xFFFFFFFF discards the map (S_FALSE when none was valid) and ends a
// running capture; 0 switches off; 1 switches on (E_UNEXPECTED without a
// valid map); 0xFF000001..0xFF0000FF set the frame target; E_INVALIDARG else.
template <typename T> HRESULT PL_SetCalibStatus(PlPipe<T>* pipe, CalibKindId kind, uint32_t value);
// CalibStatus: bits 0-7 0 no valid map, 1 valid and on, 2 valid and off;
// while a capture runs bits 8-15 the frames taken, 16-23 the target.
template <typename T> uint32_t PL_GetCalibStatus(PlPipe<T>* pipe, CalibKindId kind);

template <typename T> HRESULT PL_FfcOnce(PlPipe<T>* pipe) { return PL_CalibOnce(pipe, CalibKindId::kFfc); }
template <typename T> HRESULT PL_DfcOnce(PlPipe<T>* pipe) { return PL_CalibOnce(pipe, CalibKindId::kDfc); }
template <typename T> HRESULT PL_FpncOnce(PlPipe<T>* pipe) { return PL_CalibOnce(pipe, CalibKindId::kFpnc); }
template <typename T> HRESULT PL_SetFfcStatus(PlPipe<T>* pipe, uint32_t v)
{
    return PL_SetCalibStatus(pipe, CalibKindId::kFfc, v);
}
template <typename T> HRESULT PL_SetDfcStatus(PlPipe<T>* pipe, uint32_t v)
{
    return PL_SetCalibStatus(pipe, CalibKindId::kDfc, v);
}
template <typename T> HRESULT PL_SetFpncStatus(PlPipe<T>* pipe, uint32_t v)
{
    return PL_SetCalibStatus(pipe, CalibKindId::kFpnc, v);
}
template <typename T> uint32_t PL_GetFfcStatus(PlPipe<T>* pipe) { return PL_GetCalibStatus(pipe, CalibKindId::kFfc); }
template <typename T> uint32_t PL_GetDfcStatus(PlPipe<T>* pipe) { return PL_GetCalibStatus(pipe, CalibKindId::kDfc); }
template <typename T> uint32_t PL_GetFpncStatus(PlPipe<T>* pipe)
{
    return PL_GetCalibStatus(pipe, CalibKindId::kFpnc);
}

// One video frame as the calibration stages see it: raw or mono samples of
// width x height without row gaps, or (rgb) the colour rows of PL_ProcessRgb.
template <typename T> struct CalibFrame {
    T* data = nullptr;
    int32_t width = 0;  // calibration size: after region and software binning
    int32_t height = 0;
    uint8_t phase = kPhaseNone;  // Bayer phase at the frame's origin
    bool rgb = false;
    bool dark = false;  // the frame was taken in the dark (information flag 0x200)
};

// The capture stage of a kind: adds the frame when a capture runs and
// accepts it, and completes the capture at the frame target.
template <typename T> void CalibCapture(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame);
// Whether the kind corrects this frame: on, valid, and a map of the frame's size.
template <typename T> bool CalibApplies(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame);
// The apply stage of a kind; the dark field repairs the hot pixels as well.
template <typename T> void CalibApply(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame);

// Builds the hot-pixel list from a single-plane dark frame of width x height
// at the given phase and publishes it; a frame that is not dark leaves the
// published list.
template <typename T> void PublishHotPixels(PlPipe<T>* pipe, const T* dark, int32_t width, int32_t height,
                                            uint8_t phase);
template <typename T> std::shared_ptr<const HotPixelList> CurrentHotPixels(const PlPipe<T>* pipe)
{
    return pipe->calib.hotPixels.load();
}

// Calls f with the kind's state (the kinds differ in their map's value type).
template <typename T, typename F> decltype(auto) visitKind(PlPipe<T>* pipe, CalibKindId kind, F&& f)
{
    switch (kind) {
    case CalibKindId::kFfc:
        return f(pipe->calib.ffc);
    case CalibKindId::kDfc:
        return f(pipe->calib.dfc);
    default:
        return f(pipe->calib.fpnc);
    }
}

// The kind's completion callback; never called with the kind's mutex held.
template <typename T> void NotifyCalibProgress(PlPipe<T>* pipe, CalibKindId kind);

// The bit of FrameInfo flags that marks a frame taken in the dark.
inline constexpr uint32_t kFrameInfoDark = 0x200;

}  // namespace pharnox
