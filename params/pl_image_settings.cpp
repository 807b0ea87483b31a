// PlBase: how the pipeline renders (rotation, curve, LUT mode, sharpening,
// byte order, pseudo colour), the auxiliary rectangles and neutral settings
// handed to a camera with its own image processor, and the pixel-format
// switch of the format options.
#include <algorithm>
#include <array>
#include <vector>
#include <mutex>

#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "imaging/pseudo_color.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "pipeline/pl_setters.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

// These are bit numbers from two separate sets: the kFeature ones go to transportFeature(), the
// kFlag ones to modelFlag().
constexpr unsigned kFeatureNoIspGamma = 2;
constexpr unsigned kFeatureCameraSharpen = 3;
constexpr unsigned kFeatureIspBlackBalance = 17;
constexpr unsigned kFlagIspAe1 = 53;
constexpr unsigned kFlagIspAe2 = 57;


}  // namespace

// Stores the rectangle in the pipeline, then passes it on to cameras that measure for themselves.
// S_FALSE counts as success for SUCCEEDED, so the camera is sent the rectangle even when
// setMeasuringRect returned false.
HRESULT PlBase::SetStatRect(int which, const PlRect& r)
{
    const HRESULT hr = onPipe([&](auto* pipe) -> HRESULT {
        if (!auxRectFits(r))
            return E_INVALIDARG;
        return setMeasuringRect(pipe, which, r) ? S_OK : S_FALSE;
    });
    if (SUCCEEDED(hr) && (modelFlag(kFlagIsp) || (which == 0 && (modelFlag(kFlagIspAe1) || modelFlag(kFlagIspAe2)))))
        ApplyStatRect(which);
    return hr;
}

// Reads the rectangle back from the pipeline and turns it into coordinates relative to the
// camera's current window. The value of which selects exposure (0), white balance (1) or black
// balance (any other value).
void PlBase::ApplyStatRect(int which)
{
    if (cam_ == nullptr || !hasPipeline())
        return;
    if (which == 2 && !transportFeature(kFeatureIspBlackBalance))
        return;
    const CamRect& roi = cam_->currentRoi();
    const int32_t H = int32_t(cam_->binnedHeight());
    PlRect window{roi.left, roi.top, roi.right, roi.bottom};
    // An all-zero region means that no window is set, so the whole binned image is used.
    if (window == PlRect{})
        window = PlRect{0, 0, int32_t(cam_->binnedWidth()), H};
    if (upsideDown_ != 0)
        window = PlRect{window.left, H - window.bottom, window.right, H - window.top};
    PlRect aux{};
    withPipe([&](auto* pipe) { aux = measuringRect(pipe, which); });
    // A rectangle that reaches outside the window is not clipped but not sent at all, which leaves
    // the camera with its earlier one. The check also keeps the unsigned conversions below from
    // seeing negative differences.
    const bool inside = aux.left >= window.left && aux.top >= window.top && aux.right <= window.right &&
                        aux.bottom <= window.bottom;
    // Normally ispRectAllowed_ must be set; the exposure rectangle of a ready camera with either
    // exposure flag goes out without it.
    const bool aeAlone = which == 0 && ready_ != 0 && (modelFlag(kFlagIspAe1) || modelFlag(kFlagIspAe2));
    if (!inside || (ispRectAllowed_ == 0 && !aeAlone))
        return;
    // The vertical start is counted from the bottom edge of the window, and each start is followed
    // by its extent in the calls. In a window of 1000 by 800, a rectangle from (100, 200) to (300,
    // 500) gives x 100, w 200, y 300, h 300.
    const uint16_t x = uint16_t(aux.left - window.left), w = uint16_t(aux.right - aux.left);
    const uint16_t y = uint16_t(window.bottom - aux.bottom), h = uint16_t(aux.bottom - aux.top);
    if (which == 0)
        cam_->bIspSetAERect(x, w, y, h);
    else if (which == 1)
        cam_->bIspSetAWBRect(x, w, y, h);
    else
        cam_->bIspSetABBRect(x, w, y, h);
}

// Sends neutral values for each camera step that is not meant to act, so that step leaves the
// image unchanged. A step is left alone only if the image processor is in use and, black balance
// aside, its own setting is on.
void PlBase::ApplyIspDefaults()
{
    if (!modelFlag(kFlagIsp) || cam_ == nullptr)
        return;
    const bool isp = ispInUse();
    const DllCfgSettings& g = dllCfg();
    if (ispRectAllowed_ != 0) {
        if (!(isp && g.IspWB)) {
            static constexpr int32_t kUnity[3] = {256, 256, 256};
            cam_->bIspSetWB(kUnity);
        }
        if (!isp) {
            static constexpr uint16_t kZero[3] = {0, 0, 0};
            cam_->bIspSetBB(kZero);
        }
        if (!(isp && g.IspMatrix)) {
            static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            cam_->bIspSetMatrix(kIdentity);
        }
        if (!transportFeature(kFeatureNoIspGamma) && !(isp && g.IspGamma)) {
            const uint8_t depth = ispGammaDepth();
            // Up to 8 bits the table has 256 byte entries. Deeper ones have two to the power of
            // the depth, so 4096 for 12 bits, capped at 16 bits because the entries are uint16_t.
            if (depth <= 8) {
                std::array<uint8_t, 256> table;
                for (int i = 0; i < 256; ++i)
                    table[i] = uint8_t(i);
                ApplyIspGamma(table.data());
            } else {
                std::vector<uint16_t> table(size_t(1) << std::min<uint8_t>(depth, 16));
                for (size_t i = 0; i < table.size(); ++i)
                    table[i] = uint16_t(i);
                ApplyIspGamma(table.data());
            }
        }
    }
    // The pipeline's own colour settings go out through its callbacks.
    withPipe([&](auto* pipe) {
        if ((pipe->modelFlags() & kModelIspWb) == 0)
            return;
        // The matrix is copied out of the image state first, so the callback does not run inside
        // read(). It goes out after the identity matrix above and would be overwritten by it in
        // the reverse order.
        const std::array<double, 9> matrix = image_->read([](const PlImageState& s) { return s.ColorMatrix; });
        pipe->callbacks.ispMatrix(matrix.data());
        RebuildTables(pipe);
    });
}

// Sends the stored rectangles to the camera again. Mono models skip both balance rectangles, and
// cameras with only an exposure flag get just the exposure one.
void PlBase::ApplyAuxRect()
{
    if (modelFlag(kFlagIsp)) {
        ApplyStatRect(0);
        if (!modelFlag(kFlagMono)) {
            ApplyStatRect(1);
            ApplyStatRect(2);
        }
    } else if (modelFlag(kFlagIspAe1) || modelFlag(kFlagIspAe2)) {
        ApplyStatRect(0);
    }
}

// Angles other than 90, 180 and 270 are not an error: 0 and 45 alike clear the rotation. The mask
// replaces all rotation bits at once, so two angles cannot be set together.
HRESULT PlBase::SetRotate(int32_t degrees)
{
    PHARNOX_TRACE("%s: %d", "PL_SetRotate", degrees);
    if (!hasPipeline())
        return E_UNEXPECTED;
    const uint32_t bits = degrees == 90    ? kPlRotate90
                          : degrees == 180 ? kPlRotate180
                          : degrees == 270 ? kPlRotate270
                                           : 0;
    return setImageFlags(kPlRotateMask, bits) ? S_OK : S_FALSE;
}

// Accepts -1 to 26, and refuses with E_NOTIMPL when the pipeline has a single component. The
// tables are rebuilt only if the stored value really changed, and only after update() has
// returned.
HRESULT PlBase::SetPseudoEnable(int8_t v)
{
    PHARNOX_TRACE("%s: %hhu", "SetPseudoEnable", uint8_t(v));
    if (v < -1 || v > 26)
        return E_INVALIDARG;
    return onPipe([&](auto* pipe) -> HRESULT {
        if (pipe->comp == 1)
            return E_NOTIMPL;
        const bool changed = image_->update([&](PlImageState& s) {
            if (s.param.PseudoEnable == v)
                return false;
            s.param.PseudoEnable = v;
            return true;
        });
        if (!changed)
            return S_FALSE;
        rebuildTables(pipe, kTablesPseudo);
        return S_OK;
    });
}

HRESULT PlBase::SetPseudoColor(bool end, uint32_t rgb)
{
    PHARNOX_TRACE("%s: 0x%08x", end ? "SetPseudoEnd" : "SetPseudoStart", rgb);
    if (rgb > 0xFFFFFF)
        return E_INVALIDARG;
    return onPipe([&](auto* pipe) -> HRESULT {
        if (pipe->comp == 1)
            return E_NOTIMPL;
        // The top bit marks the colour as set, so black is stored as 0x80000000 and differs from a
        // zero field. The comparison below includes the mark.
        const uint32_t v = rgb | 0x80000000u;
        const bool changed = image_->update([&](PlImageState& s) {
            uint32_t& field = end ? s.param.PseudoEnd : s.param.PseudoStart;
            if (field == v)
                return false;
            field = v;
            return true;
        });
        if (!changed)
            return S_FALSE;
        rebuildTables(pipe, kTablesPseudo);
        return S_OK;
    });
}

// Strength is in the low 16 bits, radius in the next 8 and threshold in the top 8: 0x05020064
// means strength 100, radius 2, threshold 5. Strength above 500 or radius above 10 is refused
// before anything is stored, and radius 0 becomes 2.
HRESULT PlBase::SetUSM(uint32_t packed, bool force)
{
    static constexpr char kTag[] = "SetUSM";
    const uint16_t strength = uint16_t(packed & 0xFFFF);
    uint8_t radius = uint8_t(packed >> 16);
    const uint8_t threshold = uint8_t(packed >> 24);
    if (strength > 500)
        return E_INVALIDARG;
    if (radius == 0)
        radius = 2;
    else if (radius > 10)
        return E_INVALIDARG;
    PHARNOX_TRACE("%s: strength = %d, radius = %d, threshold = %d", kTag, int(strength), int(radius), int(threshold));
    // Held to the end, so that the comparison, the three fields and the configuration entries
    // belong to one call. With force set, equal values are stored and sent again.
    const SettingsLock lock(*this);
    if (!force && strength == usmStrength_ && radius == usmRadius_ && threshold == usmThreshold_) {
        PHARNOX_TRACE("%s: sfalse", kTag);
        return S_FALSE;
    }
    usmStrength_ = strength;
    usmRadius_ = radius;
    usmThreshold_ = threshold;
    if (cfg_ != nullptr) {
        cfg_->PutUShort("UsmStrength", strength);
        cfg_->PutUChar("UsmRadius", radius);
        cfg_->PutUChar("UsmThreshold", threshold);
    }
    if (!transportFeature(kFeatureCameraSharpen)) {
        // Packed afresh rather than passing the argument on, because a radius of 0 has been
        // replaced by 2.
        const uint32_t v = uint32_t(strength) | uint32_t(radius) << 16 | uint32_t(threshold) << 24;
        return onPipe([&](auto* pipe) { return PL_SetUSM(pipe, v); });
    }
    // If the camera does the sharpening but is not ready, the values stay stored and the caller
    // gets S_FALSE.
    return ready_ != 0 && cam_ != nullptr ? cam_->bSetSharpen(strength, radius, threshold) : S_FALSE;
}

// Uses the same packing as SetUSM, but a radius set as 0 reads back as 2.
uint32_t PlBase::GetUSM()
{
    const SettingsLock lock(*this);
    return uint32_t(usmStrength_) | uint32_t(usmRadius_) << 16 | uint32_t(usmThreshold_) << 24;
}

// Requests for an unknown, unsupported or current format are dropped without an error, as are all
// requests when fewer than two formats exist or there is no camera.
void PlBase::PutPixelFormat(uint8_t f, bool apply)
{
    PHARNOX_TRACE("%s: newformat = %hhu(%s)", "PutPixelFormat", f, f < kPixelFormatCount ? PixelFormatNames[f] : "?");
    if (f >= kPixelFormatCount || supported_[f] == 0 || f == pixelFormat_ || supportedCount_ < 2 || cam_ == nullptr)
        return;
    // Saved before the switch because applyDeviceMode needs the format that was in use until now.
    const uint8_t previous = pixelFormat_;
    SwitchPipeline(f, false, apply);
    // Without apply, only frame-grabber models still have their device mode set here.
    if (!apply && (modelFlags() & kFrameGrabberMask) == 0)
        return;
    applyDeviceMode(FormatBitDepth[f] > 8, previous);
}

// With exactly two formats the sample width alone identifies the mode; otherwise the camera is
// told the previous format. The black level is sent after the mode change. Callers must have
// checked cam_.
void PlBase::applyDeviceMode(bool deep, uint8_t previous)
{
    if (supportedCount_ == 2)
        cam_->bApplyMode(deep);
    else
        cam_->bApplyMode2(previous);
    modeSetUps_.fetch_add(1, std::memory_order_acq_rel);
    ApplyBlackLevel();
}

// Here pixelFormat_ already holds the wanted format and the caller supplies the old one, the
// reverse of PutPixelFormat. With two formats, a pipeline that already fits the sample width means
// neither a switch nor a new device mode.
void PlBase::PresetPixelFormat(uint8_t previous)
{
    const uint8_t c = pixelFormat_;
    PHARNOX_TRACE("%s: oldformat = %hhu(%s)", "PresetPixelFormat", previous,
                  previous < kPixelFormatCount ? PixelFormatNames[previous] : "?");
    if (cam_ == nullptr || c >= kPixelFormatCount)
        return;
    const bool deep = FormatBitDepth[c] > 8;
    if (supportedCount_ == 2) {
        // Only a change of sample width needs the other pipeline.
        if ((pipe8_ != nullptr && deep) || (pipe16_ != nullptr && !deep))
            SwitchPipeline(c, true, true);
        else
            return;
    } else if (supportedCount_ > 2 && supported_[c] != 0) {
        SwitchPipeline(c, true, true);
    } else {
        return;
    }
    applyDeviceMode(deep, previous);
}

HRESULT PlBase::SetCurve(int32_t curve)
{
    return onPipe([&](auto* pipe) { return PL_SetCurve(pipe, curve); });
}

// Gives 0 when the model has no default curve, whatever the flags say. If both tone-map flags are
// set, the first one wins.
int32_t PlBase::GetCurve() const
{
    if (model_ == nullptr || model_->priv.defCurve == 0 || !hasPipeline())
        return 0;
    const uint32_t f = imageFlags();
    return (f & kPlToneMap1) != 0 ? 1 : (f & kPlToneMap2) != 0 ? 2 : 0;
}

// Makes no comparison with the old flags, so each call on an existing pipeline rebuilds the
// tables, even for an equal value.
HRESULT PlBase::SetLutFlags(uint8_t flags)
{
    return onPipe([&](auto* pipe) {
        image_->update([&](PlImageState& s) { s.param.LutFlags = flags; });
        // The LUT and, on colour models, the white-balance tables follow.
        RebuildTables(pipe);
        return S_OK;
    });
}

uint8_t PlBase::GetLutFlags() const
{
    if (!hasPipeline())
        return 0;
    return image_->read([](const PlImageState& s) { return s.param.LutFlags; });
}

bool PlBase::IsHighBitDepth() const
{
    return model_ != nullptr && model_->priv.maxBitDepth > 8 && pixelFormat_ < kPixelFormatCount &&
           FormatBitDepth[pixelFormat_] > 8;
}

// A depth of its own for the camera's table takes precedence over the model's maximum bit depth;
// without a model the answer is 8.
uint8_t PlBase::ispGammaDepth() const
{
    if (model_ == nullptr)
        return 8;
    return model_->priv.ispLutDepth != 0 ? model_->priv.ispLutDepth : model_->priv.maxBitDepth;
}

// The pointer carries no type, so the caller must build the table to match ispGammaDepth(): bytes
// up to 8 bits, uint16_t above. The table is dropped silently when the camera may not take one.
void PlBase::ApplyIspGamma(const void* table)
{
    if (ispRectAllowed_ == 0 || cam_ == nullptr || transportFeature(kFeatureNoIspGamma))
        return;
    cam_->bIspSetGamma(table, ispGammaDepth());
}

}  // namespace pharnox
