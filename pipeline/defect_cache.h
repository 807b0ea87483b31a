// The records of defect-pixel correction from the camera's stored defect
// map: a stored entry as the parameter object reads it, the list of one
// resolution as the pipeline receives it, the frame-relative correction
// item, and the per-list caches of items built for one frame geometry.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pipeline/pl_types.h"

namespace pharnox {

// One stored defect. For the correction: p1 and p2 are the neighbour column
// offsets (their little-endian bytes), p3 the row offsets (its bytes); runs
// (kinds 6 and 7) keep their fixed coordinate in p1 read as signed.
struct DefectEntry {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    uint32_t p3 = 0;
    uint8_t kind = 0;
};

// The stored list of one resolution, borrowed for the call.
struct DefectSource {
    uint16_t index = 0;       // defect-list index: the cache slot
    uint16_t resolution = 0;  // resolution mode, for the log
    uint8_t rawOffset = 0;    // an adjusted (shifted) copy: its own set of slots
    const DefectEntry* entries = nullptr;
    int32_t count = 0;
};

// A correction in frame coordinates. Kinds: 1 copy the neighbour, 2..4 mean
// of the listed neighbours, 5 mean of the four at distance D, 6 row run
// (x..y of row `third`), 7 column run (x..y of column `third`).
struct DefectItem {
    int16_t x = 0;
    int16_t y = 0;
    std::array<int8_t, 4> dx{};
    std::array<int8_t, 4> dy{};
    uint8_t kind = 0;
    int16_t third = 0;
};

inline constexpr uint32_t kDefectCacheSlots = 32;

// The items of one list for one geometry; the item array is sized once by
// the list's count, the upper bound of items in use.
struct DefectCache {
    std::vector<DefectItem> items;
    int32_t used = 0;
    PlRect rect;  // the ROI built for, or (0, 0, width, height)
    bool built = false;
};

// Both raw-offset flags' slots. The mutex guards every slot: video frames
// (receiving thread), stills (pipeline thread) and the clear (control
// thread) may meet on one slot.
struct DefectCaches {
    std::mutex mutex;
    std::array<std::array<DefectCache, kDefectCacheSlots>, 2> slots;
};

}  // namespace pharnox
