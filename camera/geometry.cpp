// BaseImpl: image geometry. The preview and still resolutions, the region
// of interest (one rectangle, or several on cameras that read several at
// once), hardware binning by name, the final image size, and the regions
// kept per resolution and binning in the settings store so that they come
// back at open and after a resolution or binning change.
//
// The transport holds the region and binning state in binned pixels; the
// region reaches the device at the next start, at once on an idle frame
// grabber, or through a restart of a running capture. Changes run under the
// lifecycle lock, so no start or stop runs meanwhile, and a running capture
// is stopped before the transport's region changes: the grab thread reads
// it between frames. Sizes, indexes and regions are those of the live
// resolution, also while a still grab has the transport at another.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/roi_grid.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// In binned pixels, and applied by putRoiLocked alone; put_RoiN itself only asks for sides above
// 0.
constexpr uint32_t kMinRoiSide = 8;

// First preview index whose size matches: both sides when both are given,
// else the one given; -1 when none does or neither is given.
int32_t FindResolution(const ModelV2& m, int32_t width, int32_t height)
{
    if (width == 0 && height == 0)
        return -1;
    for (uint32_t i = 0; i < m.preview && i < PHARNOX_MAX_RESOLUTIONS; ++i) {
        const bool w = width == 0 || m.res[i].width == uint32_t(width);
        const bool h = height == 0 || m.res[i].height == uint32_t(height);
        if (w && h)
            return int32_t(i);
    }
    return -1;
}

// Drops the top bit of the count, so 0x8003 reads as 3. Every count taken from a TextList here
// goes through this before it is compared.
uint16_t listCount(uint16_t count)
{
    return count & 0x7FFF;
}

}  // namespace

// ---- Resolutions ----------------------------------------------------------------------

bool BaseImpl::captureActive() const
{
    // A capture that has stopped still counts as active until its worker threads are joined, since
    // they may still use the geometry.
    return started() || !workersJoined();
}

// Settings keys carry the resolution, and on cameras with two or more binnings also both factors,
// so each combination keeps its own region. For resolution 1 xOffset becomes xOffset1, or
// xOffset122 with 2 x 2 binning. The transport must exist.
std::string BaseImpl::roiKey(const char* name) const
{
    Cam* c = cam();
    TextList bins{};
    c->GetBinList(&bins);
    char key[48];
    const unsigned res = liveResolution();
    if (listCount(bins.count) < 2)
        std::snprintf(key, sizeof key, "%s%u", name, res);
    else
        std::snprintf(key, sizeof key, "%s%u%u%u", name, res, unsigned(c->hBin()), unsigned(c->vBin()));
    return key;
}

HRESULT BaseImpl::put_Size(int32_t width, int32_t height)
{
    return putBySize(width, height, "put_Size", &BaseImpl::put_eSize);
}

// The search uses the preview sizes for stills too. The put method does its own range check and
// any locking it needs, so nothing is locked here.
HRESULT BaseImpl::putBySize(int32_t width, int32_t height, const char* tag, HRESULT (BaseImpl::*put)(uint32_t))
{
    const int32_t index = modelEntry() != nullptr ? FindResolution(modelEntry()->v2, width, height) : -1;
    if (index < 0) {
        PHARNOX_LOG_ERROR("%s: bad, %d x %d", tag, width, height);
        return E_INVALIDARG;
    }
    return (this->*put)(uint32_t(index));
}

HRESULT BaseImpl::put_eSize(uint32_t index)
{
    static constexpr char kTag[] = "put_eSize";
    if (modelEntry() == nullptr || cam() == nullptr || params_ == nullptr || index >= modelEntry()->v2.preview) {
        PHARNOX_LOG_ERROR("%s: bad, %u", kTag, index);
        return E_INVALIDARG;
    }
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused(kTag);
    return putESizeLocked(index);
}

// Called with the lifecycle lock held. The order matters: the region is in binned pixels of the
// old resolution and is cleared first, then the index and exposure limits change, PLInit runs with
// the new values, and RestoreRoi comes last because it looks the kept region up by the new
// resolution.
HRESULT BaseImpl::putESizeLocked(uint32_t index)
{
    static constexpr char kTag[] = "put_eSize";
    if (captureActive()) {
        PHARNOX_LOG_ERROR("%s: unexpected", kTag);
        return E_UNEXPECTED;
    }
    if (index == params_->resolution_)
        return S_OK;
    cam()->ClearRoi();
    PHARNOX_TRACE("%s: res = %hhu", "SetRes", uint8_t(index));
    params_->resolution_ = uint8_t(index);
    if (const ExposureLimits* table = modelEntry()->priv.exposureTable; table != nullptr) {
        params_->expoMin_ = table[index].min;
        params_->expoMax_ = table[index].max;
        params_->expoDef_ = table[index].def;
    }
    if (cfg() != nullptr && cfg()->tree() != nullptr && modelFlag(kFlagPreciseFrameRate))
        params_->precise_ = 0;
    params_->PLInit(params_->pixelFormat_, false);
    RestoreRoi();
    return S_OK;
}

HRESULT BaseImpl::get_Size(int32_t* width, int32_t* height)
{
    if (modelEntry() == nullptr || params_ == nullptr)
        return E_UNEXPECTED;
    return writeResolution(liveResolution(), width, height);
}

HRESULT BaseImpl::get_eSize(uint32_t* index)
{
    if (index == nullptr)
        return E_POINTER;
    if (params_ == nullptr)
        return E_UNEXPECTED;
    *index = liveResolution();
    return S_OK;
}

HRESULT BaseImpl::get_Resolution(uint32_t index, int32_t* width, int32_t* height)
{
    if (modelEntry() == nullptr || index >= modelEntry()->v2.preview)
        return E_INVALIDARG;
    return writeResolution(index, width, height);
}

HRESULT BaseImpl::writeResolution(uint32_t index, int32_t* width, int32_t* height) const
{
    // The modulo keeps any index inside the table, also one the caller did not check. Either
    // output may be null.
    const PharnoxResolution& r = modelEntry()->v2.res[index % PHARNOX_MAX_RESOLUTIONS];
    if (width != nullptr)
        *width = int32_t(r.width);
    if (height != nullptr)
        *height = int32_t(r.height);
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(uint32_t index, int32_t* numerator, int32_t* denominator)
{
    if (modelEntry() == nullptr || index >= modelEntry()->v2.preview)
        return E_INVALIDARG;
    const ResolutionSource* table = modelEntry()->priv.resolutionSource;
    if (numerator != nullptr)
        *numerator = table != nullptr ? int32_t(table[index].ratioNum) : 1;
    if (denominator != nullptr)
        *denominator = table != nullptr ? int32_t(table[index].ratioDen) : 1;
    return S_OK;
}

// ---- Still resolutions ------------------------------------------------------------------

HRESULT BaseImpl::put_StillSize(int32_t width, int32_t height)
{
    return putBySize(width, height, "put_StillSize", &BaseImpl::put_eStillSize);
}

HRESULT BaseImpl::put_eStillSize(uint32_t index)
{
    if (modelEntry() == nullptr || index >= modelEntry()->v2.still)
        return E_INVALIDARG;
    stillResolution_ = uint8_t(index);
    return S_OK;
}

HRESULT BaseImpl::get_eStillSize(uint32_t* index)
{
    if (modelEntry() == nullptr || modelEntry()->v2.still == 0)
        return E_INVALIDARG;
    if (index == nullptr)
        return E_POINTER;
    *index = stillResolution_;
    return S_OK;
}

HRESULT BaseImpl::get_StillSize(int32_t* width, int32_t* height)
{
    const ModelEntry* m = modelEntry();
    if (m == nullptr || m->v2.still == 0 || stillResolution_ >= m->v2.still || stillResolution_ >= m->v2.preview)
        return E_INVALIDARG;
    return writeResolution(stillResolution_, width, height);
}

HRESULT BaseImpl::get_StillResolution(uint32_t index, int32_t* width, int32_t* height)
{
    const ModelEntry* m = modelEntry();
    if (m == nullptr || index >= m->v2.still || index >= m->v2.preview)
        return E_INVALIDARG;
    return writeResolution(index, width, height);
}

// ---- Region of interest --------------------------------------------------------------------

HRESULT BaseImpl::put_Roi(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (cam() == nullptr || params_ == nullptr)
        return E_UNEXPECTED;
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused("put_Roi");
    return putRoiLocked(x, y, w, h);
}

HRESULT BaseImpl::putRoiLocked(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    static constexpr char kTag[] = "put_Roi";
    Cam& c = *cam();
    // The lowest bit of the OR is set as soon as one value is odd, so 100, 0, 641, 480 is refused.
    if (((x | y | w | h) & 1) != 0) {
        PHARNOX_TRACE("%s: %u, %u, %u, %u, odd number", kTag, x, y, w, h);
        return E_INVALIDARG;
    }
    // One zero side is an error. Both sides zero pass here, but the size check below then lets
    // them through only with x and y at 0 as well, which means the whole image.
    if (w * h == 0 && (w != 0 || h != 0)) {
        PHARNOX_TRACE("%s: %u, %u, %u, %u, bad width or height", kTag, x, y, w, h);
        return E_INVALIDARG;
    }
    // Checked and turned in the live resolution's frame, also while a still
    // grab has the transport at another.
    const uint8_t live = liveResolution();
    // Held in 64 bits so that the sums below cannot wrap. With a binned width of 1920, x = 1000
    // and w = 1000 give 2000 and are refused.
    const uint64_t bw = c.binnedWidth(live);
    const uint64_t bh = c.binnedHeight(live);
    const bool all0 = (x | y | w | h) == 0;
    if (!all0 && (w < kMinRoiSide || h < kMinRoiSide || x >= bw || y >= bh || w > bw || h > bh ||
                  uint64_t(x) + w > bw || uint64_t(y) + h > bh)) {
        PHARNOX_TRACE("%s: %u, %u, %u, %u, overflow", kTag, x, y, w, h);
        return E_INVALIDARG;
    }
    PHARNOX_TRACE("%s: %u, %u, %u, %u", kTag, x, y, w, h);
    if (const HRESULT refused = CheckWrongThread(); refused < 0)
        return refused;

    Implcfg* store = cfg() != nullptr && cfg()->tree() != nullptr ? cfg() : nullptr;
    CamRect rect{};
    // The whole image is stored as an all-zero rectangle, whether asked for by zeros or by its
    // full size, so both requests compare equal, and get_Roi and get_FinalSize turn zeros back
    // into the full size.
    const bool whole = x == 0 && y == 0 && (all0 || (w == bw && h == bh));
    if (!whole) {
        rect = {int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
        // With upsideDown_ set the rows are counted from the other edge. With bh = 1000, y = 100
        // and h = 200 become top 700 and bottom 900; get_Roi reverses this as 1000 - 900 = 100.
        if (params_->upsideDown_ != 0) {
            rect.top = int32_t(bh - y - h);
            rect.bottom = int32_t(bh - y);
        }
    }
    // Kept for the resolution once the region is the camera's (a restart
    // from a callback may refuse it).
    auto keep = [&] {
        if (store == nullptr)
            return;
        if (whole) {
            store->PutInt(roiKey("roi"), -1);
            return;
        }
        store->PutInt(roiKey("roi"), live);
        store->PutInt(roiKey("xOffset"), int32_t(x));
        store->PutInt(roiKey("xWidth"), int32_t(w));
        store->PutInt(roiKey("yOffset"), int32_t(y));
        store->PutInt(roiKey("yHeight"), int32_t(h));
    };
    // The same region needs no restart, yet it is written to the store, where the entry may be
    // absent or from an earlier region.
    if (rect == c.requestedRoi()) {
        keep();
        return S_FALSE;
    }
    // Set inside the callback, so it tells whether the region was really changed. If the restart
    // fails after that point, the region is still kept although the error is returned.
    bool stored = false;
    const HRESULT hr = applyRoi([&] {
        c.requestedRoi() = rect;
        // requestedRoi holds what was asked for, currentRoi what RealRoi makes of it. The two and
        // the changed flag are set together under the geometry lock that applyRoi takes.
        c.RealRoi(&c.currentRoi(), rect);
        c.setRoiChanged();
        stored = true;
    });
    if (stored)
        keep();
    if (hr < 0)
        return hr;
    PHARNOX_TRACE("%s: ok", kTag);
    return S_OK;
}

// Runs the store callback on one of two paths. A started capture goes through restartAround, whose
// result is returned and which may refuse before the callback has run. On an idle camera the
// region is stored directly. The lifecycle lock must be held.
HRESULT BaseImpl::applyRoi(const std::function<void()>& store)
{
    Cam& c = *cam();
    // The region changes as one, for the getters on other threads.
    auto storeLocked = [&c, &store] {
        const std::unique_lock<std::mutex> geometry = c.lockGeometry();
        store();
    };
    if (started()) {
        return restartAround([&](bool) {
            storeLocked();
            // Calibration maps belong to the geometry they were taken at.
            params_->SetFfcStatus(-1);
            params_->SetDfcStatus(-1);
            params_->SetFpncStatus(-1);
        });
    }
    storeLocked();
    // takeRoiChanged is asked only for frame grabbers because of the short-circuit, so on other
    // models the flag stays set for the next start.
    if ((modelFlags() & kFrameGrabberMask) != 0 && c.takeRoiChanged())
        writeRoi();
    return S_OK;
}

HRESULT BaseImpl::get_Roi(uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height)
{
    Cam* c = cam();
    if (c == nullptr || params_ == nullptr)
        return E_UNEXPECTED;
    const uint8_t live = liveResolution();
    const uint32_t bw = c->binnedWidth(live);
    const uint32_t bh = c->binnedHeight(live);
    const std::unique_lock<std::mutex> geometry = c->lockGeometry();
    // Copied under the geometry lock, since applyRoi may replace the rectangle on another thread.
    // All zeros stand for the whole image.
    CamRect r = c->requestedRoi();
    if (r == CamRect{})
        r = {0, 0, int32_t(bw), int32_t(bh)};
    if (xOffset != nullptr)
        *xOffset = uint32_t(r.left);
    if (yOffset != nullptr)
        *yOffset = params_->upsideDown_ != 0 ? bh - uint32_t(r.bottom) : uint32_t(r.top);
    if (width != nullptr)
        *width = uint32_t(r.right - r.left);
    if (height != nullptr)
        *height = uint32_t(r.bottom - r.top);
    return S_OK;
}

HRESULT BaseImpl::put_RoiN(const uint32_t* x, const uint32_t* y, const uint32_t* w, const uint32_t* h, uint32_t num)
{
    static constexpr char kTag[] = "put_RoiN";
    if (num > 0 && (x == nullptr || y == nullptr || w == nullptr || h == nullptr))
        return E_POINTER;
    if (cam() == nullptr || params_ == nullptr || modelEntry() == nullptr)
        return E_UNEXPECTED;
    const uint16_t most = modelEntry()->priv.multiRoiCount;
    // Cameras without multi-region support fall back to put_Roi with its stricter checks, even
    // numbers and the minimum side of 8; no regions at all means the whole image.
    if (most == 0) {
        if (num == 0)
            return put_Roi(0, 0, 0, 0);
        if (num == 1)
            return put_Roi(x[0], y[0], w[0], h[0]);
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    PHARNOX_TRACE("%s: Num = %u", kTag, num);
    if (num > most) {
        PHARNOX_TRACE("%s: num too big, %u > %hu", kTag, num, most);
        return E_INVALIDARG;
    }
    Cam& c = *cam();
    const uint8_t live = liveResolution();
    const uint64_t bw = c.binnedWidth(live);
    const uint64_t bh = c.binnedHeight(live);
    // Every rectangle is checked before anything changes, and one fault refuses the whole call.
    // Even numbers and the minimum side are not asked for here; RealRoiN may still refuse the set.
    for (uint32_t i = 0; i < num; ++i) {
        const char* fault = nullptr;
        if (w[i] == 0 || h[i] == 0)
            fault = "bad width or height";
        else if (uint64_t(x[i]) + w[i] > bw)
            fault = "width overflow";
        else if (uint64_t(y[i]) + h[i] > bh)
            fault = "height overflow";
        if (fault != nullptr) {
            PHARNOX_TRACE("%s: %u = [%u, %u, %u, %u], %s", kTag, i, x[i], y[i], w[i], h[i], fault);
            return E_INVALIDARG;
        }
        PHARNOX_TRACE("%s: %u = [%u, %u, %u, %u]", kTag, i, x[i], y[i], w[i], h[i]);
    }
    std::vector<CamRect> rects(num);
    for (uint32_t i = 0; i < num; ++i) {
        rects[i] = {int32_t(x[i]), int32_t(y[i]), int32_t(x[i] + w[i]), int32_t(y[i] + h[i])};
        if (params_->upsideDown_ != 0) {
            rects[i].top = int32_t(bh - y[i] - h[i]);
            rects[i].bottom = int32_t(bh - y[i]);
        }
    }
    CamRect combined{};
    // RealRoiN also yields one combined rectangle. It becomes both the requested and the current
    // region, so get_Roi and get_FinalSize report that one rather than the list.
    HRESULT hr = c.RealRoiN(&combined, rects.data(), num);
    if (hr < 0) {
        PHARNOX_TRACE("%s: real roi failed, hr = 0x%08x", kTag, uint32_t(hr));
        return hr;
    }
    const bool grabber = (modelFlags() & kFrameGrabberMask) != 0;
    std::vector<CamSpan> cols, rows;
    // Frame grabbers keep the regions as column and row spans instead of rectangles. A failure
    // here leaves the stored regions as they were, since nothing has been changed yet.
    if (grabber && (hr = GenTLRoiN(rects.data(), num, cols, rows)) < 0)
        return hr;

    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused(kTag);
    if (const HRESULT refused = CheckWrongThread(); refused < 0)
        return refused;
    bool unchanged;
    if (grabber) {
        auto same = [](const std::vector<CamSpan>& a, const std::vector<CamSpan>& b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(), [](const CamSpan& p, const CamSpan& q) {
                       return p.start == q.start && p.end == q.end;
                   });
        };
        // An empty column or row list means no regions, so two such states are equal even if the
        // other list differs.
        unchanged = (same(cols, c.columnList()) && same(rows, c.rowList())) ||
                    ((cols.empty() || rows.empty()) && (c.columnList().empty() || c.rowList().empty()));
    } else {
        // The rectangles are compared byte by byte and in order, so the same regions listed in
        // another order count as a change. The memcmp is skipped for 0 regions.
        unchanged = (num == c.roiList().size() &&
                     (num == 0 || std::memcmp(rects.data(), c.roiList().data(), num * sizeof(CamRect)) == 0)) ||
                    (num == 0 && c.roiList().empty());
    }
    if (unchanged)
        return S_FALSE;
    // Nothing is written to the settings store here, so RestoreRoi cannot bring several regions
    // back after a resolution or binning change.
    hr = applyRoi([&] {
        c.requestedRoi() = combined;
        c.currentRoi() = combined;
        if (grabber) {
            c.columnList() = cols;
            c.rowList() = rows;
        } else {
            c.roiList() = rects;
        }
        c.setRoiChanged();
    });
    if (hr < 0)
        return hr;
    PHARNOX_TRACE("%s: ok", kTag);
    return S_OK;
}

HRESULT BaseImpl::get_FinalSize(int32_t* width, int32_t* height)
{
    if (width == nullptr || height == nullptr)
        return E_POINTER;
    Cam* c = cam();
    if (c == nullptr || params_ == nullptr)
        return E_UNEXPECTED;
    const uint8_t live = liveResolution();
    const uint32_t bw = c->binnedWidth(live);
    const uint32_t bh = c->binnedHeight(live);
    const std::unique_lock<std::mutex> geometry = c->lockGeometry();
    const CamRect r = c->requestedRoi();
    uint32_t w = bw, h = bh;
    if (!(r == CamRect{})) {
        w = uint32_t(r.right - r.left);
        h = uint32_t(r.bottom - r.top);
    }
    if (w >= bw && h >= bh) {
        w = bw;
        h = bh;
    }
    // The low four bits of binning() are the divisor, and 0 and 1 leave the size alone. With 3, a
    // 1000 x 750 region becomes 333 x 250 and, made even, 332 x 250.
    const uint32_t factor = c->binning() & 0x0F;
    if (factor > 1) {
        w /= factor;
        h /= factor;
        w -= w & 1;
        h -= h & 1;
    }
    // Raw images are never turned: only a processed image's sides swap.
    if (!rawOutput() && rotatedQuarter())
        std::swap(w, h);
    *width = int32_t(w);
    *height = int32_t(h);
    return S_OK;
}

// Runs with the lifecycle lock held by the caller, as putRoiLocked needs. The result of that call
// is dropped: a kept region that no longer fits is refused there, and the camera's region stays as
// it was.
void BaseImpl::RestoreRoi()
{
    Implcfg* store = cfg();
    if (store == nullptr || store->tree() == nullptr || store->switches().god != 0 || cam() == nullptr ||
        params_ == nullptr)
        return;
    // The marker must name the live resolution; a missing entry gives -1, as does a kept whole
    // image, and nothing is restored.
    if (store->GetIntDef(roiKey("roi"), -1) != int32_t(liveResolution()))
        return;
    const int32_t x = store->GetIntDef(roiKey("xOffset"), 0);
    const int32_t w = store->GetIntDef(roiKey("xWidth"), 0);
    const int32_t y = store->GetIntDef(roiKey("yOffset"), 0);
    const int32_t h = store->GetIntDef(roiKey("yHeight"), 0);
    if (x >= 0 && w >= 0 && y >= 0 && h >= 0)
        putRoiLocked(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
}

// ---- Hardware binning ---------------------------------------------------------------------

HRESULT BaseImpl::get_BinningNumber()
{
    // The number itself is the return value, not a status, so 0 means no transport or an empty
    // list.
    if (cam() == nullptr)
        return 0;
    TextList bins{};
    cam()->GetBinList(&bins);
    return listCount(bins.count);
}

HRESULT BaseImpl::get_BinningValue(uint32_t index, const char** text)
{
    if (cam() == nullptr)
        return E_NOTIMPL;
    TextList list{};
    cam()->GetBinList(&list);
    return binListEntry(list, index, text);
}

HRESULT BaseImpl::get_BinningMethod(uint32_t index, const char** text)
{
    if (cam() == nullptr)
        return E_NOTIMPL;
    TextList list{};
    cam()->GetBinMethodList(&list);
    return binListEntry(list, index, text);
}

// Hands out the list's own pointer without copying the text. The index must be below the count and
// below 64, also when the count is larger.
HRESULT BaseImpl::binListEntry(const TextList& list, uint32_t index, const char** text)
{
    const uint16_t n = listCount(list.count);
    if (n == 0)
        return E_NOTIMPL;
    if (index >= n || index >= 64)
        return E_INVALIDARG;
    if (text != nullptr)
        *text = list.items[index];
    return S_OK;
}

HRESULT BaseImpl::get_Binning(const char** value, const char** method)
{
    Cam* c = cam();
    if (c == nullptr)
        return E_NOTIMPL;
    TextList bins{}, methods{};
    c->GetBinList(&bins);
    c->GetBinMethodList(&methods);
    if (listCount(bins.count) == 0)
        return E_NOTIMPL;
    // An index beyond its list gives a null text rather than an error; an empty binning list,
    // however, has already refused the call.
    if (value != nullptr)
        *value = c->binIndex() < listCount(bins.count) ? bins.items[c->binIndex()] : nullptr;
    if (method != nullptr)
        *method = c->binMethodIndex() < listCount(methods.count) ? methods.items[c->binMethodIndex()] : nullptr;
    return S_OK;
}

HRESULT BaseImpl::put_Binning(const char* value, const char* method)
{
    static constexpr char kTag[] = "put_Binning";
    Cam* c = cam();
    if (c == nullptr || params_ == nullptr)
        return E_NOTIMPL;
    TextList bins{}, methods{};
    c->GetBinList(&bins);
    c->GetBinMethodList(&methods);
    const uint16_t binCount = std::min<uint16_t>(listCount(bins.count), 64);
    const uint16_t methodCount = std::min<uint16_t>(listCount(methods.count), 64);
    if (binCount == 0)
        return E_NOTIMPL;
    PHARNOX_TRACE("%s: %s, %s", kTag, value != nullptr ? value : "(null)", method != nullptr ? method : "(null)");
    if (value == nullptr && method == nullptr)
        return S_FALSE;
    // null keeps the current entry, "" picks the first, else the named one.
    auto find = [](const TextList& list, uint16_t n, const char* text, uint8_t current) -> int32_t {
        if (text == nullptr)
            return current;
        if (*text == '\0')
            return 0;
        for (uint16_t i = 0; i < n; ++i) {
            if (list.items[i] != nullptr && std::strcmp(list.items[i], text) == 0)
                return i;
        }
        return -1;
    };
    // The result is signed and wider than the index, so -1 for an unknown name stays apart from
    // index 255.
    const int32_t bin = find(bins, binCount, value, c->binIndex());
    if (bin < 0) {
        PHARNOX_TRACE("%s: bad, %s", kTag, value);
        return E_INVALIDARG;
    }
    const int32_t meth = find(methods, methodCount, method, c->binMethodIndex());
    if (meth < 0) {
        PHARNOX_TRACE("%s: bad, %s", kTag, method);
        return E_INVALIDARG;
    }
    // Factors divide every size: an entry that does not name two factors of
    // at least 1 is refused before anything changes.
    uint8_t hf = 0, vf = 0;
    // The entry is parsed only when the binning changes. 2x3 gives hf = 2 and vf = 3; a plain 2
    // yields one number instead of two and is refused, as is a factor of 0.
    if (uint8_t(bin) != c->binIndex() &&
        (bins.items[bin] == nullptr || std::sscanf(bins.items[bin], "%hhux%hhu", &hf, &vf) != 2 || hf < 1 ||
         vf < 1)) {
        PHARNOX_TRACE("%s: bad, %s", kTag, bins.items[bin] != nullptr ? bins.items[bin] : "(null)");
        return E_INVALIDARG;
    }
    if (uint8_t(bin) == c->binIndex() && uint8_t(meth) == c->binMethodIndex()) {
        PHARNOX_TRACE("%s: sfalse, %hhu, %hhu", kTag, uint8_t(bin), uint8_t(meth));
        return S_FALSE;
    }
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused(kTag);
    c->setBinMethodIndex(uint8_t(meth));
    if (uint8_t(bin) != c->binIndex()) {
        // Only a new binning needs the capture stopped and its threads joined; the method alone
        // may change while frames arrive.
        if (captureActive()) {
            PHARNOX_LOG_ERROR("%s: unexpected", kTag);
            return E_UNEXPECTED;
        }
        // The same order as in putESizeLocked. The region was in pixels of the old binning, and
        // roiKey uses the factors, so they must be set before RestoreRoi looks the new region up.
        c->ClearRoi();
        c->setBinIndex(uint8_t(bin));
        c->setBinFactors(hf, vf);
        PHARNOX_TRACE("%s: bin = %hhux%hhu", "SetHwBin", hf, vf);
        params_->PLInit(params_->pixelFormat_, false);
        RestoreRoi();
    }
    c->bApplyBinning();
    // Missing names are printed as empty texts, because %s must not be given a null pointer.
    PHARNOX_TRACE("%s: ok, %s, %s", kTag, bins.items[c->binIndex()] != nullptr ? bins.items[c->binIndex()] : "",
                  c->binMethodIndex() < methodCount && methods.items[c->binMethodIndex()] != nullptr
                      ? methods.items[c->binMethodIndex()]
                      : "");
    return S_OK;
}

HRESULT BaseImpl::put_XY(int32_t x, int32_t y)
{
    return cam() != nullptr ? cam()->bSetXY(x, y) : E_NOTIMPL;
}

HRESULT BaseImpl::put_RoiMode(int32_t mode, int32_t a, int32_t b)
{
    // Negative arguments reach the transport as large unsigned numbers, -1 as 4294967295; no range
    // is checked here.
    return cam() != nullptr ? cam()->bSetRoiMode(uint32_t(mode), uint32_t(a), uint32_t(b)) : E_NOTIMPL;
}

HRESULT BaseImpl::get_RoiMode(int32_t*, int32_t*, int32_t*)
{
    // No transport reads a region mode back.
    return E_NOTIMPL;
}

}  // namespace pharnox
