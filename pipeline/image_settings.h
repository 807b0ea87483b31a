// ImageSettings: the one copy of a camera's image settings (the image part
// of the settings block and the table inputs kept beside it: white-balance
// gains and channel factors, colour matrix, byte order, the application's
// curves and linear table, sharpening, the overlay switch and the frame
// callbacks). Every pipeline made for the camera shares it, so a setter
// never writes into a pipeline that a rebuild may replace, and a new
// pipeline finds every setting where the old one left it.
//
// Thread-safe. Setters change the state under the mutex and nothing else:
// no table is built, no device written and no application called while it
// is held. A frame copies the whole state once, at its start, and renders
// with that copy; table builders take their own copy, after which they build
// and publish without the lock. Every change counts the version up, so a
// rebuild can tell whether the settings moved while it was building.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/demosaic_context.h"
#include "pipeline/pl_types.h"

namespace pharnox {

// An application table, copied when it was handed in and never changed
// afterwards: a frame that holds it keeps it alive however often the
// application hands in another.
template <typename T> using SharedTable = std::shared_ptr<const std::vector<T>>;

// Everything a frame renders with besides the automatic-exposure part.
struct PlImageState {
    PlImageParam param;
    // White-balance gains R, G, B (256 = 1.0 in temperature/tint mode; 1..255
    // around 128 in RGB-gain mode) and the camera's base gains they act on.
    std::array<int32_t, 3> WbGain{256, 256, 256};
    std::array<uint32_t, 3> ChannelFactor{256, 256, 256};
    // The camera's colour matrix (identity when off) and whether it is not
    // the identity.
    std::array<double, 9> ColorMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint8_t ColorMatrixOn = 0;
    uint8_t ColorBGR = 0;  // output in blue, green, red order
    // The application's tone curves and raw-domain (linear) tables; null:
    // none. RawLutGeneration counts the linear tables handed in.
    SharedTable<uint8_t> UserCurve8;
    SharedTable<uint16_t> UserCurve16;
    SharedTable<uint8_t> RawLut8;
    SharedTable<uint16_t> RawLut16;
    uint32_t RawLutGeneration = 0;
    // Unsharp mask: strength 0..500 (0 off), radius 1..10, threshold.
    uint16_t UsmStrength = 0;
    uint32_t UsmRadius = 2;
    uint32_t UsmThreshold = 0;
    uint8_t ShowAuxRect = 0;  // draw the measuring rectangle into live images
    // The application's callbacks a frame calls, each with its context.
    DemosaicCallback demosaicCallback = nullptr;
    void* demosaicContext = nullptr;
    ProcessCallback processCallback = nullptr;
    void* processContext = nullptr;
    HistogramCallback histogramCallback = nullptr;
    void* histogramContext = nullptr;
    HistogramCallbackV2 histogramCallbackV2 = nullptr;
    void* histogramContextV2 = nullptr;

    // The raw-domain table of the build's sample type.
    template <typename T> const T* rawLut() const
    {
        if constexpr (sizeof(T) == 1)
            return RawLut8 ? RawLut8->data() : nullptr;
        else
            return RawLut16 ? RawLut16->data() : nullptr;
    }
};

class ImageSettings {
public:
    ImageSettings() = default;
    explicit ImageSettings(const PlImageState& initial) : state_(initial) {}
    ImageSettings(const ImageSettings&) = delete;
    ImageSettings& operator=(const ImageSettings&) = delete;

    // A copy of the whole state.
    PlImageState snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    // A copy with the version it shows.
    std::pair<PlImageState, uint64_t> versionedSnapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {state_, version_};
    }
    // get(state) under the lock, for a few fields without copying the rest.
    template <typename F> auto read(F&& get) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return get(static_cast<const PlImageState&>(state_));
    }
    // change(state) under the lock; counts the version up and returns what
    // change returns. change only assigns: it calls nothing that could lock.
    template <typename F> auto update(F&& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++version_;
        return change(state_);
    }
    uint64_t version() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return version_;
    }

private:
    mutable std::mutex mutex_;  // guards the two below; a leaf lock
    PlImageState state_;
    uint64_t version_ = 0;
};

}  // namespace pharnox
