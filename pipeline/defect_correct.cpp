// Defect-pixel correction, in the 8-bit and 16-bit builds.
#include "pipeline/defect_correct.h"

#include <algorithm>

#include "imaging/pixel_format.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

struct Geometry {
    int32_t w, h;
    bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// The neighbour row (or column) a run at position r of a dimension n copies
// or averages from; false when the frame is too small to hold one.
bool runSourceInside(int32_t r, int32_t n, int32_t d)
{
    if (r >= d && r < n - d)
        return true;
    if (r >= n - d)
        return r - d >= 0;
    return r + d < n;
}

// A run along one direction: its ends moved by the origin along it and
// clamped to the frame's length along it, its fixed coordinate moved by the
// origin across it; dropped when shorter than two pixels, outside the frame,
// or without a neighbour line to repair from.
bool buildRun(const DefectEntry& e, int32_t originAlong, int32_t originAcross, int32_t along, int32_t across,
              int32_t d, DefectItem& item)
{
    const int32_t first = std::clamp<int32_t>(e.x - originAlong, 0, along - 1);
    const int32_t last = std::clamp<int32_t>(e.y - originAlong, 0, along - 1);
    const int32_t fixed = int16_t(e.p1) - originAcross;
    if (first >= last || fixed < 0 || fixed >= across || !runSourceInside(fixed, across, d))
        return false;
    item.x = int16_t(first);
    item.y = int16_t(last);
    item.third = int16_t(fixed);
    item.kind = e.kind;
    return true;
}

// Builds one cache item from a stored entry; false when it is dropped.
bool buildItem(const DefectEntry& e, const PlRect& origin, const Geometry& g, int32_t d, DefectItem& item)
{
    const int8_t dx[4] = {int8_t(e.p1 & 0xFF), int8_t(e.p1 >> 8), int8_t(e.p2 & 0xFF), int8_t(e.p2 >> 8)};
    const int8_t dy[4] = {int8_t(e.p3 & 0xFF), int8_t(e.p3 >> 8), int8_t(e.p3 >> 16), int8_t(e.p3 >> 24)};
    const int32_t x = e.x - origin.left, y = e.y - origin.top;
    item = DefectItem{};
    switch (e.kind) {
    case 0: {
        if (!g.inside(x, y))
            return false;
        const int32_t ox[4] = {-d, d, 0, 0}, oy[4] = {0, 0, -d, d};
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            if (g.inside(x + ox[k], y + oy[k])) {
                item.dx[n] = int8_t(ox[k]);
                item.dy[n] = int8_t(oy[k]);
                ++n;
            }
        }
        if (n == 0)
            return false;
        item.kind = uint8_t(n == 4 ? 5 : n);
        break;
    }
    case 1:
    case 2:
    case 3:
    case 4: {
        if (!g.inside(x, y))
            return false;
        int n = 0;
        for (int k = 0; k < e.kind; ++k) {
            if (g.inside(x + dx[k], y + dy[k])) {
                item.dx[n] = dx[k];
                item.dy[n] = dy[k];
                ++n;
            }
        }
        if (n == 0)
            return false;
        item.kind = uint8_t(n);
        break;
    }
    case 6:  // a row run: columns x..y of row p1
        return buildRun(e, origin.left, origin.top, g.w, g.h, d, item);
    case 7:  // a column run: rows x..y of column p1
        return buildRun(e, origin.top, origin.left, g.h, g.w, d, item);
    default:  // 5 is not used in stored maps; others are unknown
        return false;
    }
    item.x = int16_t(x);
    item.y = int16_t(y);
    return true;
}

// One channel of a frame: samples `step` apart in rows of `pitch`.
template <typename S> struct Plane {
    S* base;
    std::size_t pitch;
    int32_t step;
    S& at(int32_t x, int32_t y) const { return base[std::size_t(y) * pitch + std::size_t(x) * std::size_t(step)]; }
};

// Items lie far apart in a frame far larger than the caches: the rows an
// item a little ahead reads are fetched while this one is repaired.
constexpr int32_t kPrefetchAhead = 16;

template <typename S> void prefetchItem(const DefectItem& it, const Plane<S>& p, int32_t h, int32_t d)
{
    if (it.kind > 5)
        return;
    for (const int32_t y : {it.y - d, int32_t(it.y), it.y + d})
        if (y >= 0 && y < h)
            __builtin_prefetch(&p.at(it.x, y), 1);
}

template <typename S> void applyItems(const DefectCache& slot, const Plane<S>& p, int32_t w, int32_t h, int32_t d)
{
    for (int32_t i = 0; i < slot.used; ++i) {
        if (i + kPrefetchAhead < slot.used)
            prefetchItem(slot.items[std::size_t(i + kPrefetchAhead)], p, h, d);
        const DefectItem& it = slot.items[std::size_t(i)];
        switch (it.kind) {
        case 1:
            p.at(it.x, it.y) = p.at(it.x + it.dx[0], it.y + it.dy[0]);
            break;
        case 2:
        case 3:
        case 4: {
            uint32_t sum = 0;
            for (int k = 0; k < it.kind; ++k)
                sum += p.at(it.x + it.dx[k], it.y + it.dy[k]);
            p.at(it.x, it.y) = S(sum / it.kind);
            break;
        }
        case 5:
            p.at(it.x, it.y) = S((uint32_t(p.at(it.x, it.y - d)) + p.at(it.x, it.y + d) + p.at(it.x - d, it.y) +
                                  p.at(it.x + d, it.y)) >> 2);
            break;
        case 6: {
            const int32_t r = it.third;
            for (int32_t x = it.x; x <= it.y; ++x) {
                if (r >= d && r < h - d)
                    p.at(x, r) = S((uint32_t(p.at(x, r - d)) + p.at(x, r + d)) >> 1);
                else if (r >= h - d)
                    p.at(x, r) = p.at(x, r - d);
                else
                    p.at(x, r) = p.at(x, r + d);
            }
            break;
        }
        case 7: {
            const int32_t c = it.third;
            for (int32_t y = it.x; y <= it.y; ++y) {
                if (c >= d && c < w - d)
                    p.at(c, y) = S((uint32_t(p.at(c - d, y)) + p.at(c + d, y)) >> 1);
                else if (c >= w - d)
                    p.at(c, y) = p.at(c - d, y);
                else
                    p.at(c, y) = p.at(c + d, y);
            }
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

DefectCache* CalDefect(DefectCache& slot, const DefectSource& list, int32_t width, int32_t height,
                       const PlRect* roi, int32_t d)
{
    const PlRect rect = roi ? *roi : PlRect{0, 0, width, height};
    if (slot.built && slot.rect == rect)
        return slot.items.empty() ? nullptr : &slot;
    slot.rect = rect;
    slot.built = true;
    PHARNOX_TRACE("%s: cnt = %d, res = %hu, idx = %hu, raw = %d, roi = [%d, %d, %d, %d]", "CalDefect", list.count,
                  list.resolution, list.index, int(list.rawOffset), rect.left, rect.top, rect.right, rect.bottom);
    const std::size_t count = std::size_t(std::max(list.count, 0));
    // The array is sized by the stored count, the most items that can be in use.
    if (slot.items.size() < count)
        slot.items.assign(count, DefectItem{});
    slot.used = 0;
    if (count > 0 && list.entries != nullptr) {
        std::fill(slot.items.begin(), slot.items.end(), DefectItem{});
        const Geometry g{rect.right - rect.left, rect.bottom - rect.top};
        const PlRect origin = roi ? *roi : PlRect{};
        for (std::size_t i = 0; i < count; ++i)
            if (buildItem(list.entries[i], origin, g, d, slot.items[std::size_t(slot.used)]))
                ++slot.used;
    }
    PHARNOX_TRACE("%s: ok, %d", "CalDefect", slot.used);
    return slot.items.empty() ? nullptr : &slot;
}

template <typename T> void ApplyDefectItems(const DefectCache& slot, int32_t width, int32_t height, T* frame, int32_t d)
{
    applyItems(slot, Plane<T>{frame, std::size_t(width), 1}, width, height, d);
}

void ApplyDefectItemsYuv(const DefectCache& slot, int32_t width, int32_t height, uint8_t* frame)
{
    const Plane<uint8_t> p{frame, std::size_t(width) * 2, 2};
    for (int32_t i = 0; i < slot.used; ++i) {
        const DefectItem& it = slot.items[std::size_t(i)];
        if (it.kind != 5)
            continue;
        if ((it.x & 1) == 0)
            p.at(it.x, it.y) = uint8_t((uint32_t(p.at(it.x, it.y - 1)) + p.at(it.x, it.y + 1) +
                                        p.at(it.x - 1, it.y) + p.at(it.x + 1, it.y)) >> 2);
        else
            p.at(it.x, it.y) = uint8_t((uint32_t(p.at(it.x, it.y - 1)) + p.at(it.x, it.y + 1)) >> 1);
    }
    (void)height;
}

void ApplyDefectItemsRgb(const DefectCache& slot, int32_t width, int32_t height, uint8_t* frame)
{
    for (int c = 0; c < 3; ++c)
        applyItems(slot, Plane<uint8_t>{frame + c, std::size_t(width) * 3, 3}, width, height, 1);
}

template <typename T>
void PL_DefectCorrect(PlPipe<T>* pipe, const DefectSource& list, int32_t width, int32_t height, T* data,
                      const PlRect* roi)
{
    if (dllCfg().EnableDefect == 0 || list.count <= 0)
        return;
    // Runs on the thread that receives frames, beside the frame driver: the
    // switch is read from the settings themselves.
    if ((pipe->settings->read([](const PlImageState& s) { return s.param.PlFlags; }) & kPlDefect) == 0)
        return;
    if (list.index >= kDefectCacheSlots) {
        // Device data: a list the caches have no slot for is not applied.
        PHARNOX_LOG_ERROR("%s: bad list index, %hu", "PL_DefectCorrect", list.index);
        return;
    }
    const uint8_t f = pipe->format;
    if (f >= kPixelFormatCount)
        return;
    const bool raw = FormatIsRaw[f] != 0 || f == kFormatGmcy8 || f == kFormatGmcy12;
    const bool yuv = FormatIsYuv[f] != 0;
    if (!raw && !yuv && f != kFormatRgb888)
        return;
    const int32_t d = raw && !pipe->isMono() ? 2 : 1;
    const int32_t w = roi ? roi->right - roi->left : width;
    const int32_t h = roi ? roi->bottom - roi->top : height;
    if (w <= 0 || h <= 0)
        return;

    DefectCaches& caches = *pipe->defects;
    std::lock_guard<std::mutex> guard(caches.mutex);
    DefectCache* slot = CalDefect(caches.slots[list.rawOffset ? 1 : 0][list.index], list, width, height, roi, d);
    if (!slot)
        return;
    if (raw)
        ApplyDefectItems(*slot, w, h, data, d);
    else if (yuv)
        ApplyDefectItemsYuv(*slot, w, h, reinterpret_cast<uint8_t*>(data));
    else
        ApplyDefectItemsRgb(*slot, w, h, reinterpret_cast<uint8_t*>(data));
}

template <typename T> void PL_DefectClear(PlPipe<T>* pipe)
{
    PHARNOX_TRACE("%s", "PL_DefectClear");
    DefectCaches& caches = *pipe->defects;
    std::lock_guard<std::mutex> guard(caches.mutex);
    for (auto& set : caches.slots)
        for (DefectCache& slot : set)
            slot = DefectCache{};
}

#define PHARNOX_DEFECT_INSTANTIATE(T)                                                                     \
    template void ApplyDefectItems<T>(const DefectCache&, int32_t, int32_t, T*, int32_t);                 \
    template void PL_DefectCorrect<T>(PlPipe<T>*, const DefectSource&, int32_t, int32_t, T*, const PlRect*); \
    template void PL_DefectClear<T>(PlPipe<T>*);

PHARNOX_DEFECT_INSTANTIATE(uint8_t)
PHARNOX_DEFECT_INSTANTIATE(uint16_t)

}  // namespace pharnox
