// Once, status, capture and apply of the three calibrations.
#include "pipeline/calibration.h"

#include <algorithm>
#include <new>

#include "imaging/pixel_kernels.h"
#include "pipeline/calibration_maps.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// The callback is held as a pointer to a member of PlCallbacks, so one static row serves pipes of
// both sample types: NotifyCalibProgress joins it with the callbacks of the pipe at hand.
struct KindInfo {
    const char* statusTag;
    const char* captureTag;
    std::function<void()> PlCallbacks::*progress;
};

const KindInfo& kindInfo(CalibKindId kind)
{
    // Rows are picked by the numeric value of the kind without a range check, so their order must
    // follow CalibKindId and a new kind needs its row at its own value.
    static const KindInfo kInfo[] = {
        {"PL_SetFfcStatus", "FfcCapture", &PlCallbacks::ffcProgress},
        {"PL_SetDfcStatus", "DfcCapture", &PlCallbacks::dfcProgress},
        {"PL_SetFpncStatus", "FpncCapture", &PlCallbacks::fpncProgress},
    };
    return kInfo[static_cast<int>(kind)];
}

// Byte of an RGB frame's pixel that holds plane p (red, green, blue).
template <typename T> std::size_t byteOfPlane(const PlPipe<T>* pipe, int p)
{
    // Green sits in byte 1 in both layouts; red and blue swap ends. With ColorBGR set, planes 0,
    // 1, 2 lie in bytes 2, 1, 0.
    const std::size_t red = pipe->ColorBGR ? 2 : 0;
    return p == 1 ? 1 : p == 0 ? red : 2 - red;
}

// Builds a map of frame's size into a fresh map; the builder fills plane p
// from the sums and says whether the frame had what it needs.
template <typename T, typename V, typename Build>
bool buildMap(const char* tag, const CalibFrame<T>& frame, CalibMap<V>& map, Build&& build)
{
    // The map is built aside, so a failed allocation or a refused plane leaves the caller's map as
    // it was, even when earlier planes had already been filled.
    CalibMap<V> fresh;
    if (!fresh.allocate(frame.width, frame.height, frame.rgb ? 3 : 1)) {
        PHARNOX_LOG_ERROR("%s: out of memory, %d x %d", tag, frame.width, frame.height);
        return false;
    }
    for (int p = 0; p < fresh.planes; ++p) {
        if (!build(p, fresh.data(p)))
            return false;
    }
    map = std::move(fresh);
    return true;
}

// The sums of plane p of the capture.
template <typename T, typename V>
SumPlane<uint32_t> sumPlane(const PlPipe<T>* pipe, const CalibKind<V>& k, const CalibFrame<T>& frame, int p)
{
    // Raw and mono sums hold one value per pixel. RGB sums are interleaved in the byte order of
    // the frame, as AddRgbToSums leaves them, so a plane is every third value: with ColorBGR, red
    // is read from sums 2, 5, 8 and so on.
    if (!frame.rgb)
        return {k.sum.data(), 1};
    return {k.sum.data() + byteOfPlane(pipe, p), 3};
}

template <typename T> SiteClasses frameClasses(const PlPipe<T>* pipe, const CalibFrame<T>& frame)
{
    // An RGB frame passes kPhaseNone, which makes siteClasses skip the Bayer table: its planes are
    // already split by colour, and the site's position says nothing more.
    return siteClasses(pipe->PhaseChannelTable, frame.rgb ? kPhaseNone : frame.phase);
}

// The completion of a capture, with the kind's mutex held: the new map
// replaces the old one only when it could be made. Means divide by the
// frames the sums hold, which exceed the target when it was lowered during
// the capture.
template <typename T> void completeFfc(PlPipe<T>* pipe, const CalibFrame<T>& frame)
{
    CalibKind<uint32_t>& k = pipe->calib.ffc;
    const SiteClasses classes = frameClasses(pipe, frame);
    // The largest gain whose product with a sample of bitdepth bits still fits 32 bits. For 8 bits
    // it is 0xFFFFFF, and 0xFFFFFF x 255 = 4278189825 stays below 2^32.
    const uint32_t maxGain = 0xFFFFFFFFu >> pipe->bitdepth;
    // The frame count is not passed on: a gain is a ratio of two sums over the same frames, so the
    // count cancels. Success sets valid but leaves on alone; a kind that is off stays off until
    // PL_SetCalibStatus switches it on.
    if (buildMap("FfcGainMap", frame, k.map, [&](int p, uint32_t* gains) {
            return FfcGains(sumPlane(pipe, k, frame, p), frame.width, frame.height, classes, maxGain, gains);
        }))
        k.valid.store(1);
}

template <typename T> void completeDfc(PlPipe<T>* pipe, const CalibFrame<T>& frame)
{
    CalibKind<T>& k = pipe->calib.dfc;
    // DarkLevels walks a plane as one flat run, so it needs the pixel count and no width or
    // height.
    const std::size_t count = std::size_t(frame.width) * std::size_t(frame.height);
    if (!buildMap("DfcDarkFrame", frame, k.map, [&](int p, T* dark) {
            return DarkLevels(sumPlane(pipe, k, frame, p), count, k.taken, dark);
        }))
        return;
    k.valid.store(1);
    // Hot pixels are looked for after the new map is in place, since the scan reads the averaged
    // dark levels and not the sums. An RGB capture leaves the published list untouched.
    if (!frame.rgb)
        PublishHotPixels(pipe, k.map.data(0), frame.width, frame.height, frame.phase);
}

template <typename T> void completeFpnc(PlPipe<T>* pipe, const CalibFrame<T>& frame)
{
    CalibKind<int32_t>& k = pipe->calib.fpnc;
    const SiteClasses classes = frameClasses(pipe, frame);
    // The frames taken are needed here, unlike for the gains: offsets are differences in sample
    // units, so the sums must first be brought back to the level of one frame.
    if (buildMap("FpncOffsetMap", frame, k.map, [&](int p, int32_t* offsets) {
            return FpncOffsets(sumPlane(pipe, k, frame, p), frame.width, frame.height, classes, k.taken, offsets);
        }))
        k.valid.store(1);
}

template <typename T> void addToSums(const PlPipe<T>* pipe, const CalibFrame<T>& frame, uint32_t* sums)
{
    // AddRgbToSums takes 8-bit samples, so the branch must be dropped at compile time for 16-bit
    // pipes. It also steps over row padding, which the flat loop below cannot do.
    if constexpr (sizeof(T) == 1) {
        if (frame.rgb) {
            AddRgbToSums(frame.width, frame.height, frame.data, pipe->comp, sums);
            return;
        }
    }
    // A target set through PL_SetCalibStatus is at most 255 frames, and 255 x 65535 = 16711425, so
    // the 32-bit sums have ample room for 16-bit samples.
    const std::size_t n = std::size_t(frame.width) * std::size_t(frame.height);
    const T* src = frame.data;
    for (std::size_t i = 0; i < n; ++i)
        sums[i] += src[i];
}

// Adds the frame under the kind's mutex; true when the completion callback is due.
template <typename T, typename V>
bool captureFrame(PlPipe<T>* pipe, CalibKindId kind, CalibKind<V>& k, const CalibFrame<T>& frame)
{
    const std::lock_guard<std::mutex> guard(k.mutex);
    // Tested under the mutex, so a discard on another thread cannot end the capture between this
    // test and the addition. False also keeps the callback silent while no capture runs.
    if (!k.capturing.load())
        return false;
    const std::size_t perPixel = frame.rgb ? 3 : 1;
    const std::size_t used = std::size_t(frame.width) * std::size_t(frame.height) * perPixel;
    try {
        // The buffer is made for the full pipe size, not the frame's, so a later change to a
        // larger region needs no new allocation. Frames must therefore not exceed pipe->width x
        // pipe->height.
        if (k.sum.size() < used)
            k.sum.assign(std::size_t(pipe->width) * std::size_t(pipe->height) * perPixel, 0);
    } catch (const std::bad_alloc&) {
        PHARNOX_LOG_ERROR("%s: out of memory, %d x %d", kindInfo(kind).captureTag, pipe->width, pipe->height);
        // The swap gives the memory back, which clear() would not do. The capture ends here and
        // true is returned, so the application hears of it through the callback; a map from an
        // earlier capture stays in use.
        std::vector<uint32_t>().swap(k.sum);
        k.capturing.store(0);
        return true;
    }
    // A frame of another size than the capture's earlier frames (a ROI or
    // binning change) starts the count again.
    if (frame.width != k.sumWidth || frame.height != k.sumHeight) {
        // PL_CalibOnce zeroes the stored size, so the first frame of a capture also lands here.
        // This matters because a buffer kept from the last capture still holds its sums. Clearing
        // the part this frame size uses is enough.
        std::fill_n(k.sum.begin(), used, 0u);
        k.taken = 0;
        k.sumWidth = frame.width;
        k.sumHeight = frame.height;
    }
    addToSums(pipe, frame, k.sum.data());
    ++k.taken;
    // The comparison is not for equality because the target can drop below the count. With 10
    // frames taken and the target lowered to 4, the next frame makes 11, ends the capture, and the
    // means divide by 11.
    if (k.taken >= k.target) {
        // The completion functions run with the kind's mutex already held and must not lock it
        // again, as std::mutex is not recursive.
        switch (kind) {
        case CalibKindId::kFfc:
            completeFfc(pipe, frame);
            break;
        case CalibKindId::kDfc:
            completeDfc(pipe, frame);
            break;
        case CalibKindId::kFpnc:
            completeFpnc(pipe, frame);
            break;
        }
        // Cleared whether or not the map could be made: a failed completion is not tried again
        // with the next frame, and the former map and its valid flag stay.
        k.capturing.store(0);
    }
    // True for each frame added, not just the last, so the callback reports progress and the
    // application can read the count from the status word.
    return true;
}

template <typename T> void applyFfc(PlPipe<T>* pipe, const CalibMap<uint32_t>& map, const CalibFrame<T>& frame)
{
    if constexpr (sizeof(T) == 1) {
        // The three planes exist because mapFits has matched the map's plane count to the frame's
        // rgb flag before this is called.
        if (frame.rgb) {
            const uint32_t* const planes[3] = {map.data(0), map.data(1), map.data(2)};
            FfcApplyRgb(frame.width, frame.height, frame.data, pipe->comp, pipe->ColorBGR != 0, planes);
        } else {
            ApplyFfc(frame.width, frame.height, frame.data, map.data(0), pipe->simd != 0);
        }
    } else {
        ApplyFfc(frame.width, frame.height, frame.data, pipe->bitdepth, map.data(0), pipe->simd != 0);
    }
}

template <typename T> void applyDfc(PlPipe<T>* pipe, const CalibMap<T>& map, const CalibFrame<T>& frame)
{
    if constexpr (sizeof(T) == 1) {
        if (frame.rgb) {
            const uint8_t* const planes[3] = {map.data(0), map.data(1), map.data(2)};
            DfcSubtractRgb(frame.width, frame.height, frame.data, pipe->comp, pipe->ColorBGR != 0, planes);
            // RGB frames skip the repair below: the hot-pixel list comes from single-plane dark
            // frames and holds sensor sites.
            return;
        }
    }
    // The dark level is subtracted first, so the repair averages neighbours that are already
    // corrected.
    ApplyDfc(frame.width, frame.height, frame.data, map.data(0), pipe->simd != 0);
    // Software repair of the dark frame's hot pixels, as defect correction.
    if ((dllCfg().EnableDefect & 2) == 0 || (pipe->frame.param.PlFlags & kPlDefect) == 0)
        return;
    // The shared pointer keeps this list alive for the whole repair even if PublishHotPixels
    // stores another meanwhile. It is null until a list has been stored.
    const std::shared_ptr<const HotPixelList> list = pipe->calib.hotPixels.load();
    if (list)
        HotPixelFix(frame.width, frame.height, frame.data, *list, frame.phase < kPhaseNone);
}

template <typename T> void applyFpnc(PlPipe<T>* pipe, const CalibMap<int32_t>& map, const CalibFrame<T>& frame)
{
    if constexpr (sizeof(T) == 1) {
        if (frame.rgb) {
            const int32_t* const planes[3] = {map.data(0), map.data(1), map.data(2)};
            FpncApplyRgb(frame.width, frame.height, frame.data, pipe->comp, pipe->ColorBGR != 0, planes);
            return;
        }
    }
    // The upper limit is needed because a negative offset raises the sample, which could otherwise
    // pass the pipe's largest value.
    FpncApply(frame.width, frame.height, frame.data, map.data(0), pipe->sampleMax());
}

template <typename V, typename T> bool mapFits(const CalibKind<V>& k, const CalibFrame<T>& frame)
{
    // The caller must hold the kind's mutex, since the map's dimensions are plain fields that a
    // completing capture replaces. The plane count is compared too: a mono map has no planes 1 and
    // 2 for an RGB frame to read.
    return k.on.load() && k.valid.load() && k.map.width == frame.width && k.map.height == frame.height &&
           k.map.planes == (frame.rgb ? 3 : 1);
}

}  // namespace

template <typename T> void NotifyCalibProgress(PlPipe<T>* pipe, CalibKindId kind)
{
    // An unset callback is skipped, as calling an empty std::function throws.
    const std::function<void()>& fn = pipe->callbacks.*kindInfo(kind).progress;
    if (fn)
        fn();
}

template <typename T> HRESULT PL_CalibOnce(PlPipe<T>* pipe, CalibKindId kind)
{
    return visitKind(pipe, kind, [](auto& k) {
        const std::lock_guard<std::mutex> guard(k.mutex);
        // Zero means that no target is set, as after a discard; the capture then takes a single
        // frame.
        if (k.target == 0)
            k.target = 1;
        k.taken = 0;
        // The first frame of the capture clears the sums for its size.
        k.sumWidth = 0;
        k.sumHeight = 0;
        // The flags on and valid are left alone, so an existing map goes on correcting frames
        // until the new one replaces it.
        k.capturing.store(1);
        return S_OK;
    });
}

template <typename T> HRESULT PL_SetCalibStatus(PlPipe<T>* pipe, CalibKindId kind, uint32_t value)
{
    PHARNOX_TRACE("%s: 0x%08x", kindInfo(kind).statusTag, value);
    if (value == kCalibDiscard) {
        const bool discarded = visitKind(pipe, kind, [](auto& k) {
            const std::lock_guard<std::mutex> guard(k.mutex);
            // Without a valid map nothing is changed: a first capture that is still running goes
            // on and keeps its target.
            if (!k.valid.load())
                return false;
            k.on.store(0);
            k.valid.store(0);
            // A running capture ends here: it has no target left to count to.
            k.capturing.store(0);
            k.target = 0;
            k.taken = 0;
            return true;
        });
        if (!discarded)
            return S_FALSE;
        // The lambda's lock is gone by now, so the callback may call the status functions without
        // a deadlock.
        NotifyCalibProgress(pipe, kind);
        return S_OK;
    }
    if (value == kCalibOff || value == kCalibOn) {
        return visitKind(pipe, kind, [value](auto& k) {
            const std::lock_guard<std::mutex> guard(k.mutex);
            // Switching off needs no map and cannot fail. The map stays valid, so it can be
            // switched on again without a new capture.
            if (value == kCalibOff) {
                k.on.store(0);
                return S_OK;
            }
            if (!k.valid.load())
                return E_UNEXPECTED;
            k.on.store(1);
            return S_OK;
        });
    }
    // The low byte is the frame count, 1 to 255: 0xFF00000A asks for 10 frames. 0xFF000000 would
    // mean zero frames and is refused.
    if ((value & 0xFFFFFF00u) == 0xFF000000u && (value & 0xFFu) != 0) {
        return visitKind(pipe, kind, [value](auto& k) {
            const std::lock_guard<std::mutex> guard(k.mutex);
            // A running capture takes up the new target with its next frame; the frames already
            // summed still count.
            k.target = uint8_t(value & 0xFFu);
            return S_OK;
        });
    }
    return E_INVALIDARG;
}

template <typename T> uint32_t PL_GetCalibStatus(PlPipe<T>* pipe, CalibKindId kind)
{
    return visitKind(pipe, kind, [](auto& k) {
        const std::lock_guard<std::mutex> guard(k.mutex);
        // With a valid map switched on and 3 of 16 frames taken, the word is 1 + (3 << 8) + (16 <<
        // 16) = 0x00100301. The lock keeps count and target from the same moment.
        uint32_t status = k.valid.load() ? (k.on.load() ? 1u : 2u) : 0u;
        if (k.capturing.load())
            status |= uint32_t(k.taken) << 8 | uint32_t(k.target) << 16;
        return status;
    });
}

template <typename T> void CalibCapture(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame)
{
    // On cameras with this capability, frames not marked dark pass by without being counted and
    // without a callback.
    if (kind == CalibKindId::kDfc && pipe->caps.dfcMarkedOnly && !frame.dark)
        return;
    const bool due = visitKind(pipe, kind, [&](auto& k) { return captureFrame(pipe, kind, k, frame); });
    if (due)
        NotifyCalibProgress(pipe, kind);
}

template <typename T> bool CalibApplies(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame)
{
    return visitKind(pipe, kind, [&](auto& k) {
        // The flags are atomic, so a kind that is off is answered without waiting for its mutex.
        // mapFits tests them again under the lock.
        if (!k.on.load() || !k.valid.load())
            return false;
        const std::lock_guard<std::mutex> guard(k.mutex);
        return mapFits(k, frame);
    });
}

template <typename T> void CalibApply(PlPipe<T>* pipe, CalibKindId kind, const CalibFrame<T>& frame)
{
    PlCalibration<T>& c = pipe->calib;
    // Applied under the kind's mutex: an import or a completed capture
    // replaces the map whole before or after this frame, never during it.
    switch (kind) {
    case CalibKindId::kFfc: {
        const std::lock_guard<std::mutex> guard(c.ffc.mutex);
        // The fit is tested again although CalibApplies may have said yes, because the status or
        // the map can change between the two calls.
        if (mapFits(c.ffc, frame))
            applyFfc(pipe, c.ffc.map, frame);
        break;
    }
    case CalibKindId::kDfc: {
        const std::lock_guard<std::mutex> guard(c.dfc.mutex);
        if (mapFits(c.dfc, frame))
            applyDfc(pipe, c.dfc.map, frame);
        break;
    }
    case CalibKindId::kFpnc: {
        const std::lock_guard<std::mutex> guard(c.fpnc.mutex);
        if (mapFits(c.fpnc, frame))
            applyFpnc(pipe, c.fpnc.map, frame);
        break;
    }
    }
}

template <typename T>
void PublishHotPixels(PlPipe<T>* pipe, const T* dark, int32_t width, int32_t height, uint8_t phase)
{
    HotPixelList list;
    const SiteClasses classes = siteClasses(pipe->PhaseChannelTable, phase);
    // False means the frame was too bright to be a dark frame, and the published list stays. An
    // empty list counts as a result and does replace the old one.
    if (!HotPixelScan(dark, width, height, pipe->bitdepth, classes, phase < kPhaseNone, pipe->ColorBGR ? 2 : 0, list))
        return;
    // The list is const once published: a new scan stores a new object and does not edit one that
    // a frame may be reading.
    pipe->calib.hotPixels.store(std::make_shared<const HotPixelList>(std::move(list)));
}

// The templates are declared in the header but defined here, so other sources can link just the
// sample types instantiated below. A new public template needs its line in this list.
#define PHARNOX_CALIBRATION_INSTANTIATE(T)                                                        \
    template HRESULT PL_CalibOnce<T>(PlPipe<T>*, CalibKindId);                                    \
    template HRESULT PL_SetCalibStatus<T>(PlPipe<T>*, CalibKindId, uint32_t);                     \
    template uint32_t PL_GetCalibStatus<T>(PlPipe<T>*, CalibKindId);                              \
    template void CalibCapture<T>(PlPipe<T>*, CalibKindId, const CalibFrame<T>&);                 \
    template bool CalibApplies<T>(PlPipe<T>*, CalibKindId, const CalibFrame<T>&);                 \
    template void CalibApply<T>(PlPipe<T>*, CalibKindId, const CalibFrame<T>&);                   \
    template void PublishHotPixels<T>(PlPipe<T>*, const T*, int32_t, int32_t, uint8_t);              \
    template void NotifyCalibProgress<T>(PlPipe<T>*, CalibKindId);

PHARNOX_CALIBRATION_INSTANTIATE(uint8_t)
PHARNOX_CALIBRATION_INSTANTIATE(uint16_t)

}  // namespace pharnox
