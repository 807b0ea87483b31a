// The GenTL camera object's image geometry: the set-up after open, the pixel
// format with the Camera Link taps a grabber needs, hardware binning, the
// region of interest (one rectangle or a grid) and the alignment of a
// requested rectangle to the camera's steps.
#include <cstdint>
#include <string>

#include "camera/roi_grid.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "genicam/tl_register.h"
#include "imaging/pixel_format.h"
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

bool rectSet(const CamRect& r)
{
    return r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0;
}

}  // namespace

HRESULT CtiImpl::bPostOpen()
{
    const std::shared_ptr<CtiCam> rec = record();
    if (module_->vendor().magewell && rec && rec->iface()->tltype == "CL") {
        // Best effort: a grabber that does not know the camera type still
        // takes the rest.
        const TLAccess a = access();
        (void)TLWriteEnum(a.localWrite, a.local.get(), "CLCameraType", "AreaScan");
    }
    HRESULT hr = ApplyPixelFormat();
    if (FAILED(hr))
        return hr;
    hr = WriteBinning();
    if (FAILED(hr))
        return hr;
    return WriteRoi(currentRoi());
}

void CtiImpl::bApplyMode(bool)
{
    // A running stream keeps its format.
    if (!engine())
        (void)ApplyPixelFormat();
}

void CtiImpl::bApplyMode2(uint8_t)
{
    if (!engine())
        (void)ApplyPixelFormat();
}

HRESULT CtiImpl::ApplyPixelFormat()
{
    static constexpr char kTag[] = "ApplyPixelFormat";
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    const char* name = GenICamFormatName(pixelFormat_, bayerPhase_);
    if (name == nullptr) {
        PHARNOX_TRACE("%s: notimpl, format = %u", kTag, unsigned(pixelFormat_));
        return E_NOTIMPL;
    }
    HRESULT hr = put_enum(a, "PixelFormat", name);
    if (FAILED(hr))
        return hr;
    const CtiVendor& vendor = module_->vendor();
    if (!vendor.activeSilicon && !vendor.magewell)
        return S_OK;
    const TLNode* tap = a.remote->findNode("DeviceTapGeometry");
    if (tap == nullptr)
        return S_OK;
    const std::vector<TLEnumEntry>& entries = tap->enumeration.entries;
    uint32_t value = 0;
    if (entries.size() == 1) {
        value = entries[0].value;
    } else if (FAILED(hr = get_integral(a, "DeviceTapGeometry", &value))) {
        return hr;
    }
    const TLEnumEntry* geometry = nullptr;
    for (const TLEnumEntry& e : entries)
        if (e.value == value) {
            geometry = &e;
            break;
        }
    if (geometry == nullptr) {
        PHARNOX_TRACE("%s: invalidarg, DeviceTapGeometry = 0x%x", kTag, value);
        return E_INVALIDARG;
    }
    if (!a.local)
        return E_UNEXPECTED;
    if (vendor.activeSilicon)
        return TLWriteEnum(a.localWrite, a.local.get(), "DeviceTapGeometry", geometry->name);
    const uint32_t taps = ((value >> 28) & 0xF) * ((value >> 24) & 0xF);
    hr = TLWriteEnum(a.localWrite, a.local.get(), "CLTapConfiguration",
                     CLTapConfiguration(taps, FormatBitDepth[pixelFormat_ % FormatBitDepth.size()]));
    if (FAILED(hr))
        return hr;
    const size_t cut = geometry->name.find('_');
    if (cut == std::string::npos) {
        PHARNOX_TRACE("%s: invalidarg, %s", kTag, geometry->name.c_str());
        return E_INVALIDARG;
    }
    return TLWriteEnum(a.localWrite, a.local.get(), "SelectAreaGeometry", geometry->name.substr(cut + 1));
}

HRESULT CtiImpl::WriteBinning()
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

HRESULT CtiImpl::bApplyBinning()
{
    const HRESULT hr = WriteBinning();
    if (FAILED(hr))
        return hr;
    const TLAccess a = access();
    if (!module_->vendor().magewell || !a.remote || a.remote->binningNames().size() <= 1)
        return S_OK;
    writeGrabberSize(a);
    return S_OK;
}

// Best effort: the grabber learns the binned (or cropped) image size.
void CtiImpl::writeGrabberSize(const TLAccess& a)
{
    uint32_t w = binnedWidth(), h = binnedHeight();
    const CamRect& r = currentRoi();
    if (rectSet(r) && (uint32_t(r.right - r.left) < w || uint32_t(r.bottom - r.top) < h)) {
        w = uint32_t(r.right - r.left);
        h = uint32_t(r.bottom - r.top);
    }
    if (!a.local)
        return;
    for (const auto& [name, value] : {std::pair{"CLPixelWidth", w}, std::pair{"CLPixelHeight", h}}) {
        const TLNode* node = a.local->findNode(name);
        if (node == nullptr) {
            PHARNOX_TRACE("%s: notimpl, %s", "TLWriteIntegral", name);
            continue;
        }
        (void)WriteIntegral<uint32_t>(a.localWrite, *node, value);
    }
}

HRESULT CtiImpl::WriteRoi(const CamRect& rect)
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
        if (rectSet(rect) && (w < bw || h < bh)) {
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

HRESULT CtiImpl::bWriteRoiN(const CamRect*, uint32_t, const CamRect&)
{
    // A grid reaches the camera through the row and column lists.
    return E_NOTIMPL;
}

HRESULT CtiImpl::bWriteRoi(const CamRect& rect)
{
    const HRESULT hr = WriteRoi(rect);
    if (FAILED(hr))
        return hr;
    bEvtCallback(kEvtRoiWritten);
    return S_OK;
}

HRESULT CtiImpl::RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n)
{
    return CalcRoiN(combined, rects, n, 1, 1, 1, 1);
}

CamRect* CtiImpl::RealRoi(CamRect* out, const CamRect& requested)
{
    if (out == nullptr)
        return nullptr;
    *out = requested;
    const TLAccess a = access();
    if (!a.remote)
        return out;
    align(out->top, out->bottom, featureInc(*a.remote, "OffsetY"));
    align(out->left, out->right, featureInc(*a.remote, "OffsetX"));
    if (!rectSet(*out)) {
        out->right = int32_t(binnedWidth());
        out->bottom = int32_t(binnedHeight());
        return out;
    }
    grow(out->left, out->right, featureMin(*a.remote, "Width"), binnedWidth());
    grow(out->top, out->bottom, featureMin(*a.remote, "Height"), binnedHeight());
    return out;
}

}  // namespace pharnox
