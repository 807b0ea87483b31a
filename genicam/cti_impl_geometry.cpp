// The GenTL camera object's own image geometry: the set-up after open, the
// pixel format with the Camera Link taps a grabber needs, and the image size
// a grabber is told after a binning change.
#include <cstdint>
#include <string>

#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "genicam/tl_register.h"
#include "imaging/pixel_format.h"
#include "sdk/log.h"

namespace pharnox {

// Runs the set-up in a fixed order: camera type, pixel format, binning, region. The first failure
// from the pixel format onwards ends it, and what was written before stays written.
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

HRESULT CtiImpl::ApplyPixelFormat()
{
    static constexpr char kTag[] = "ApplyPixelFormat";
    // One snapshot serves the whole sequence, so its references keep both node maps alive even if
    // the camera is closed meanwhile.
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    // The name is looked up before anything is written, so an unsupported format leaves camera and
    // grabber as they were.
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
    // A camera without this feature needs no tap set-up, and the pixel format alone is enough.
    const TLNode* tap = a.remote->findNode("DeviceTapGeometry");
    if (tap == nullptr)
        return S_OK;
    const std::vector<TLEnumEntry>& entries = tap->enumeration.entries;
    uint32_t value = 0;
    // With a single entry the value is already known, which saves a read from the camera.
    if (entries.size() == 1) {
        value = entries[0].value;
    } else if (FAILED(hr = get_integral(a, "DeviceTapGeometry", &value))) {
        return hr;
    }
    // The entry itself is needed, not just its value, because the grabber is told the geometry by
    // name.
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
    // Tested only here because the earlier exits need no grabber. The camera's pixel format has
    // already been written by now.
    if (!a.local)
        return E_UNEXPECTED;
    if (vendor.activeSilicon)
        return TLWriteEnum(a.localWrite, a.local.get(), "DeviceTapGeometry", geometry->name);
    // The tap count is the product of the top two hex digits: 0x12000000 gives 1 * 2 = 2, which at
    // 8 bits becomes "BASE_2T8".
    const uint32_t taps = ((value >> 28) & 0xF) * ((value >> 24) & 0xF);
    // The modulo keeps the index inside the depth table.
    hr = TLWriteEnum(a.localWrite, a.local.get(), "CLTapConfiguration",
                     CLTapConfiguration(taps, FormatBitDepth[pixelFormat_ % FormatBitDepth.size()]));
    if (FAILED(hr))
        return hr;
    // Only the text up to the first underscore is dropped: "Geometry_1X2_1Y" becomes "1X2_1Y". A
    // name without one fails after the tap configuration has been written.
    const size_t cut = geometry->name.find('_');
    if (cut == std::string::npos) {
        PHARNOX_TRACE("%s: invalidarg, %s", kTag, geometry->name.c_str());
        return E_INVALIDARG;
    }
    return TLWriteEnum(a.localWrite, a.local.get(), "SelectAreaGeometry", geometry->name.substr(cut + 1));
}

HRESULT CtiImpl::bApplyBinning()
{
    const HRESULT hr = WriteBinning();
    if (FAILED(hr))
        return hr;
    const TLAccess a = access();
    // With at most one binning name there is no binning to choose, so the grabber's size is left
    // alone.
    if (!module_->vendor().magewell || !a.remote || a.remote->binningNames().size() <= 1)
        return S_OK;
    writeGrabberSize(a);
    return S_OK;
}

// Best effort: the grabber learns the binned (or cropped) image size.
void CtiImpl::writeGrabberSize(const TLAccess& a)
{
    uint32_t w = 0, h = 0;
    imageSize(&w, &h);
    if (!a.local)
        return;
    // Width and height are written independently: a missing node skips only its own value, and a
    // failed write is ignored.
    for (const auto& [name, value] : {std::pair{"CLPixelWidth", w}, std::pair{"CLPixelHeight", h}}) {
        const TLNode* node = a.local->findNode(name);
        if (node == nullptr) {
            PHARNOX_TRACE("%s: notimpl, %s", "TLWriteIntegral", name);
            continue;
        }
        (void)WriteIntegral<uint32_t>(a.localWrite, *node, value);
    }
}

}  // namespace pharnox
