// The network camera's geometry and timing: the region of interest aligned
// to the camera's steps, and the precise frame rate computed from the
// descriptor's clock, line lengths and resolution timing.
#include <algorithm>
#include <mutex>

#include "camera/roi_grid.h"
#include "imaging/pixel_format.h"
#include "netcam/gimpl.h"
#include "params/pl_base.h"
#include "sdk/model_registry.h"

namespace pharnox::net {

namespace {

// Index for descFlag, while kFlagPrecise below is one for modelFlag: the two numbers belong to
// different flag sets.
constexpr unsigned kFlagRoi = 3;
constexpr unsigned kFlagPrecise = 38;

// Steps of 0, 1 and 2 leave the value alone, which also keeps a zero step out of the modulo. With
// step 8, 101 becomes 96.
int32_t alignDown(int32_t v, uint16_t step)
{
    return step > 2 ? v - v % step : v;
}

// The counterpart for right and bottom edges: with step 8, 101 becomes 104 and 104 stays.
int32_t alignUp(int32_t v, uint16_t step)
{
    return step > 2 && v % step != 0 ? v + (step - v % step) : v;
}

// Grows [lo, hi) within [0, size) to at least minimum, toward the side
// with more room.
void growTo(int32_t& lo, int32_t& hi, int32_t size, uint16_t minimum)
{
    // A minimum of 2 or less counts as none.
    if (minimum <= 2 || hi - lo >= minimum)
        return;
    // With size 1000 and minimum 64, [100, 110) has more room above and becomes [100, 164), while
    // [900, 910) becomes [846, 910).
    if (lo < size - hi)
        hi = lo + minimum;
    else
        lo = hi - minimum;
}

}  // namespace

// Points into the descriptor, so the result is good only as long as desc_ is. Null means no
// descriptor or an index beyond its list, and callers must check for it.
const GResolution* GImpl::resolution() const
{
    if (desc_ == nullptr)
        return nullptr;
    const uint8_t res = currentResolution();
    return res < desc_->body.reslist.size() ? &desc_->body.reslist[res] : nullptr;
}

HRESULT GImpl::RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n)
{
    const std::vector<uint16_t>* steps = desc_ != nullptr ? &desc_->body.multiroi : nullptr;
    // Only a list of exactly five entries is used, and its first entry is not passed on. Otherwise
    // steps of 1 apply.
    if (steps != nullptr && steps->size() == 5)
        return CalcRoiN(combined, rects, n, (*steps)[1], (*steps)[2], (*steps)[3], (*steps)[4]);
    return CalcRoiN(combined, rects, n, 1, 1, 1, 1);
}

// Out is cleared before the request is read, so the two must not be the same object. An all-zero
// result means the region could not be worked out.
CamRect* GImpl::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return out;
    *out = {};
    if (!descFlag(kFlagRoi))
        return out;
    const auto& step = desc_->body.roifactor;
    // Left and top round down, right and bottom round up, so the aligned region still covers the
    // request.
    CamRect r{alignDown(requested.left, step[0]), alignDown(requested.top, step[1]),
              alignUp(requested.right, step[2]), alignUp(requested.bottom, step[3])};
    const int32_t width = int32_t(binnedWidth());
    const int32_t height = int32_t(binnedHeight());
    // An all-zero region stands for the whole binned frame. The test follows the alignment, so a
    // request that rounds to zeros counts too.
    if (r == CamRect{})
        r = {0, 0, width, height};
    growTo(r.left, r.right, width, desc_->body.roimin[0]);
    growTo(r.top, r.bottom, height, desc_->body.roimin[1]);
    *out = r;
    return out;
}

// ---- Precise frame rate --------------------------------------------------------

bool GImpl::wideFormat() const
{
    return params_ != nullptr && params_->pixelFormat_ < kPixelFormatCount &&
           FormatBitDepth[params_->pixelFormat_] > 8;
}

// Speed 0 or an empty ext32 uses the sensor clock. Otherwise speed counts from 1 and stops at the
// last entry: speed 3 with two entries reads ext[1]. Requires desc_.
uint64_t GImpl::clock() const
{
    const auto& ext = desc_->body.ext32;
    const uint16_t speed = params_ != nullptr ? params_->speed_.load() : uint16_t(0);
    if (speed != 0 && !ext.empty())
        return ext[std::min<size_t>(speed, ext.size()) - 1];
    return desc_->body.sensorclock;
}

// A list holds one value for all formats, one per supported format, or a pair for narrow and wide
// formats. Its length decides which, and an empty list gives 0.
uint64_t GImpl::pick(const std::vector<uint32_t>& list) const
{
    if (list.empty())
        return 0;
    if (list.size() == 1)
        return list[0];
    if (params_ != nullptr && list.size() == params_->supportedCount_) {
        // The current format's place among the formats the model supports.
        size_t place = 0;
        // Counts the supported formats before the current one: with 0, 2 and 5 supported and 5
        // current, place is 2.
        for (uint8_t f = 0; f < params_->pixelFormat_ && f < params_->supported_.size(); ++f)
            place += params_->supported_[f] != 0 ? 1 : 0;
        return place < list.size() ? list[place] : 0;
    }
    const ModelEntry* entry = params_ != nullptr ? params_->modelEntry() : nullptr;
    // The list has at least two entries by now, so index 1 is in range.
    if (entry != nullptr && entry->priv.maxBitDepth > 8)
        return list[wideFormat() ? 1 : 0];
    return list[0];
}

// Returns a copy taken under the geometry lock. A std::mutex is not recursive, so callers such as
// lineLength must not hold that lock already.
CamRect GImpl::currentRegion() const
{
    const std::unique_lock<std::mutex> geometry = lockGeometry();
    return roiCurrent_;
}

// Length of one line in clock ticks: the larger of the listed minimum and the length that keeps
// the frame rate within factor. In low noise mode the "LN" entry's lists replace the resolution's
// own.
uint64_t GImpl::lineLength(const GResolution& r) const
{
    const GResFmt* ln = nullptr;
    if (params_ != nullptr && params_->GetLowNoise()) {
        for (const GResFmt& f : r.fmts) {
            if (f.name == "LN")
                ln = &f;
        }
    }
    const uint64_t factor = pick(ln != nullptr ? ln->maxfps : r.rlist);
    const uint64_t base = pick(ln != nullptr ? ln->hmin : r.hmin);
    if (r.rlist.empty())
        return base;
    const CamRect roi = currentRegion();
    const bool roiSet = !(roi == CamRect{}) && roi.right > roi.left;
    const unsigned __int128 w = roiSet ? uint32_t(roi.right - roi.left) : r.width;
    const unsigned __int128 d =
        r.rval2 != 0 ? r.rval2 : (unsigned __int128)(uint64_t(desc_->body.vminmargin) + r.height) * r.width;
    const unsigned __int128 e = d * factor;
    if (e == 0)
        return base;
    // Rounded to nearest. Clock 74250000, full width, 1080 + 45 lines and factor 30 give 74250000
    // / (1125 * 30) = 2200; half the width gives 1100. The 128-bit types keep the products from
    // overflowing.
    const unsigned __int128 q = (w * clock() + e / 2) / e;
    if (q >= (unsigned __int128)1 << 32)
        return base;
    return std::max<uint64_t>(base, uint64_t(q));
}

// Highest rate as clock / (lines * line length), or 0 when it cannot be computed. A bandwidth
// below 100 stretches the line: 2200 ticks at 50 percent become 4400, which halves the rate.
uint32_t GImpl::GetMaxPrecise()
{
    const GResolution* r = resolution();
    const uint8_t bandwidth = params_ != nullptr ? params_->bandwidth_ : 0;
    if (r == nullptr || bandwidth == 0)
        return 0;
    uint64_t n = r->rval1;
    if (n == 0) {
        const CamRect roi = currentRegion();
        const bool roiSet = !(roi == CamRect{}) && roi.bottom > roi.top;
        n = uint64_t(roiSet ? uint32_t(roi.bottom - roi.top) : r->height) + desc_->body.vminmargin;
    }
    uint64_t c = std::min<uint64_t>(lineLength(*r) * 100 / bandwidth, 65534);
    // Rounds an odd length up to even. The cap of 65534 is even itself, so the result stays within
    // 16 bits.
    c += c & 1;
    if (n == 0 || c == 0)
        return 0;
    return uint32_t(std::min<uint64_t>(clock() / (n * c), UINT32_MAX));
}

uint32_t GImpl::GetMinPrecise()
{
    const GResolution* r = resolution();
    if (r == nullptr)
        return 1;
    const ModelEntry* entry = params_ != nullptr ? params_->modelEntry() : nullptr;
    const size_t index = entry != nullptr && entry->priv.maxBitDepth >= 9 && wideFormat() ? 1 : 0;
    if (index >= r->hmin.size())
        return 1;
    const uint64_t divisor = uint64_t(r->hmin[index]) * desc_->body.vminmax;
    if (divisor == 0)
        return 1;
    // The whole number just above the quotient: 74250000 / (550 * 65535) is about 2.06 and gives
    // 3. Missing data gives 1 instead.
    return uint32_t(std::min<uint64_t>(clock() / divisor + 1, UINT32_MAX));
}

HRESULT GImpl::bSetPrecise(uint32_t rate)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!modelFlag(kFlagPrecise))
        return E_NOTIMPL;
    const GResolution* r = resolution();
    const uint64_t line = r != nullptr ? lineLength(*r) : 0;
    // The line length goes along with the rate, as 0 when there is no resolution.
    return setblock(4113, int32_t(rate), int32_t(std::min<uint64_t>(line, INT32_MAX)));
}

HRESULT GImpl::bSetBandwidth(uint32_t percent, uint8_t precise)
{
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    if (!modelFlag(kFlagPrecise))
        return E_NOTIMPL;
    // The bandwidth is sent first, and the stored rate is applied again only if that succeeds.
    // This method does not update params_->bandwidth_, which GetMaxPrecise divides by.
    const HRESULT hr = put(4112, int32_t(percent & 0xFF));
    if (FAILED(hr))
        return hr;
    if (precise != 0 && params_ != nullptr)
        params_->SetPrecise(params_->precise_);
    return 0;
}

}  // namespace pharnox::net
