// The GenICam camera object's image geometry both transports share: the
// binning and region-of-interest writes (one rectangle or a grid), the
// alignment of a requested rectangle to the camera's steps, and format
// changes outside a running stream.
#include <cstdint>
#include <string>

#include "camera/roi_grid.h"
#include "genicam/tl_impl.h"
#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// The Inc (or Min) of a camera feature; fallback when the camera does not
// describe the feature, so alignment never divides by zero.
uint32_t featureInc(const TLXml& xml, const char* name)
{
    const TLNode* node = xml.findNode(name);
    return node != nullptr && node->integer.inc > 1 ? node->integer.inc : 1;
}

uint32_t featureMin(const TLXml& xml, const char* name)
{
    const TLNode* node = xml.findNode(name);
    return node != nullptr ? node->integer.min : 0;
}

// Rounds low down and high up to multiples of step.
void align(int32_t& low, int32_t& high, uint32_t step)
{
    if (step <= 1)
        return;
    const auto s = int64_t(step);
    low = int32_t(int64_t(low) / s * s);
    if (int64_t(high) % s != 0)
        high = int32_t(s * (int64_t(high) / s + 1));
}

// Grows [low, high) to at least min toward the side with more room.
void grow(int32_t& low, int32_t& high, uint32_t min, uint32_t frame)
{
    if (min == 0 || int64_t(high) - low >= int64_t(min))
        return;
    if (int64_t(low) < int64_t(frame) - high)
        high = int32_t(int64_t(low) + min);
    else
        low = int32_t(int64_t(high) - min);
}

}  // namespace

void TLImpl::bApplyMode(bool)
{
    // A running stream keeps its format.
    if (!streaming())
        (void)ApplyPixelFormat();
}

void TLImpl::bApplyMode2(uint8_t)
{
    if (!streaming())
        (void)ApplyPixelFormat();
}

HRESULT TLImpl::WriteBinning()
{
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    const std::vector<std::string>& names = a.remote->binningNames();
    if (names.size() < 2)
        return S_FALSE;
    // The camera object checks the indexes when it stores them; a stale one
    // must still not read past the list.
    if (binIndex() >= names.size())
        return E_INVALIDARG;
    HRESULT hr = put_enum(a, "Binning", names[binIndex()]);
    if (FAILED(hr))
        return hr;
    const std::vector<std::string>& modes = a.remote->binningModeNames();
    if (modes.size() > 1) {
        if (binMethodIndex() >= modes.size())
            return E_INVALIDARG;
        hr = put_enum(a, "BinningMode", modes[binMethodIndex()]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT TLImpl::WriteRoi(const CamRect& rect)
{
    static constexpr char kTag[] = "WriteRoi";
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    const std::vector<CamSpan>& cols = columnList();
    const std::vector<CamSpan>& rows = rowList();
    HRESULT hr = S_OK;
    if (cols.empty() || rows.empty()) {
        const auto bw = int32_t(binnedWidth()), bh = int32_t(binnedHeight());
        const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
        if (roiSet(rect) && (w < bw || h < bh)) {
            PHARNOX_TRACE("%s: %d, %d, %d, %d", kTag, rect.left, rect.top, w, h);
            if (FAILED(hr = put_integral<int32_t>(a, "OffsetX", rect.left)) ||
                FAILED(hr = put_integral<int32_t>(a, "OffsetY", rect.top)) ||
                FAILED(hr = put_integral<int32_t>(a, "Width", w)) ||
                FAILED(hr = put_integral<int32_t>(a, "Height", h)))
                return hr;
        } else {
            PHARNOX_TRACE("%s: %d, %d, %d, %d", kTag, 0, 0, bw, bh);
            if (FAILED(hr = put_integral<int32_t>(a, "OffsetX", 0)) ||
                FAILED(hr = put_integral<int32_t>(a, "OffsetY", 0)) ||
                FAILED(hr = put_integral<uint32_t>(a, "Width", uint32_t(bw))) ||
                FAILED(hr = put_integral<uint32_t>(a, "Height", uint32_t(bh))))
                return hr;
        }
        if (a.remote->hasNode("ROIEnable") && FAILED(hr = writeCommand(a, "ROIEnable")))
            return hr;
        return S_OK;
    }
    if (FAILED(hr = put_integral<uint64_t>(a, "HorizontalMultiROINumber", cols.size())) ||
        FAILED(hr = put_integral<uint64_t>(a, "VerticalMultiROINumber", rows.size())))
        return hr;
    const uint64_t step = a.remote->multiRoiInc();
    auto spans = [&](const std::vector<CamSpan>& list, const char* offset, const char* size) {
        for (size_t i = 0; i < list.size(); ++i) {
            const uint64_t at = uint64_t(i) * step;
            HRESULT r = put_integral<int32_t>(a, offset, int32_t(list[i].start), at);
            if (SUCCEEDED(r))
                r = put_integral<int32_t>(a, size, int32_t(list[i].end - list[i].start), at);
            if (FAILED(r))
                return r;
        }
        return S_OK;
    };
    if (FAILED(hr = spans(cols, "HorizontalMultiROIOffset", "HorizontalMultiROIWidth")) ||
        FAILED(hr = spans(rows, "VerticalMultiROIOffset", "VerticalMultiROIHeight")))
        return hr;
    return S_OK;
}

HRESULT TLImpl::bWriteRoiN(const CamRect*, uint32_t, const CamRect&)
{
    // A grid reaches the camera through the row and column lists.
    return E_NOTIMPL;
}

HRESULT TLImpl::bWriteRoi(const CamRect& rect)
{
    const HRESULT hr = WriteRoi(rect);
    if (FAILED(hr))
        return hr;
    bEvtCallback(kEvtRoiWritten);
    return S_OK;
}

HRESULT TLImpl::RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n)
{
    return CalcRoiN(combined, rects, n, 1, 1, 1, 1);
}

CamRect* TLImpl::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    *out = requested;
    const TLAccess a = access();
    if (!a.remote)
        return out;
    align(out->top, out->bottom, featureInc(*a.remote, "OffsetY"));
    align(out->left, out->right, featureInc(*a.remote, "OffsetX"));
    if (!roiSet(*out)) {
        out->right = int32_t(binnedWidth());
        out->bottom = int32_t(binnedHeight());
        return out;
    }
    grow(out->left, out->right, featureMin(*a.remote, "Width"), binnedWidth());
    grow(out->top, out->bottom, featureMin(*a.remote, "Height"), binnedHeight());
    return out;
}

}  // namespace pharnox
