// The calibration state a pipeline keeps per correction (flat field, dark
// field, fixed-pattern noise): the switches, the running capture with its
// per-pixel sums, and the map with the frame size it was made for; beside it
// the hot-pixel list of the dark field.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/aligned_buffer.h"

namespace pharnox {

enum class CalibKindId : uint8_t { kFfc, kDfc, kFpnc };

// The phase frames without a Bayer pattern (mono) pass.
inline constexpr uint8_t kPhaseNone = 4;

// One map: a single plane (raw and mono frames) or red, green and blue planes
// (RGB frames), each width x height values of the calibration frame it was
// made for, starting on a 256-byte boundary.
template <typename V> struct CalibMap {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t planes = 0;  // 0: none yet, 1 or 3
    std::array<plat::AlignedBuffer, 3> plane;

    std::size_t count() const { return std::size_t(width) * std::size_t(height); }
    V* data(int p) { return plane[std::size_t(p)].template as<V>(); }
    const V* data(int p) const { return plane[std::size_t(p)].template as<V>(); }
    // False (and no map) when the memory is not available.
    bool allocate(int32_t w, int32_t h, uint8_t n)
    {
        width = w;
        height = h;
        planes = n;
        for (uint8_t p = 0; p < 3; ++p) {
            if (p >= n) {
                plane[p].reset();
            } else if (!plane[p].allocate(count() * sizeof(V))) {
                *this = CalibMap{};
                return false;
            }
        }
        return true;
    }
};

// One correction. The mutex serialises the application's once, status,
// import and export calls with the pipeline thread's capture and apply
// stages; the three switches are atomics as well so that automatic exposure
// and the frame paths may test them without it.
template <typename V> struct CalibKind {
    std::mutex mutex;
    std::atomic<uint8_t> on{0};         // apply to video frames while the map is valid
    std::atomic<uint8_t> capturing{0};
    std::atomic<uint8_t> valid{0};      // the map holds a usable result
    // Guarded by mutex.
    uint8_t target = 0;  // frames per capture; 0 counts as 1
    uint8_t taken = 0;
    int32_t sumWidth = 0;  // frame size the running capture adds up; a change restarts it
    int32_t sumHeight = 0;
    std::vector<uint32_t> sum;  // pipeline width x height (x 3 for RGB frames)
    CalibMap<V> map;
};

// A hot pixel of the dark frame, at its place in the calibration frame.
struct HotPixel {
    uint16_t x;
    uint16_t y;
    bool operator==(const HotPixel&) const = default;
};
using HotPixelList = std::vector<HotPixel>;

// Gains (4096 = 1.0), dark levels in samples of the build, signed offsets.
template <typename T> struct PlCalibration {
    CalibKind<uint32_t> ffc;
    CalibKind<T> dfc;
    CalibKind<int32_t> fpnc;
    // Replaced whole by dark captures and single-plane dark imports; the
    // pipeline thread takes its own reference for each frame it repairs, so
    // an old list lives until that frame is done.
    std::atomic<std::shared_ptr<const HotPixelList>> hotPixels;

    bool anyCapturing() const { return ffc.capturing.load() || dfc.capturing.load() || fpnc.capturing.load(); }
};

}  // namespace pharnox
