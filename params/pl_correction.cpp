// PlBase: the calibrated corrections of the pipeline (flat field, dark field,
// fixed-pattern noise), the size their frames have, and the dynamic defect
// correction. Each calibration call takes its kind's lock in the pipeline.
#include "params/pl_base.h"
#include "pipeline/calibration.h"
#include "pipeline/outlier_filter.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

constexpr unsigned kFeatureDynamicDefect = 33;

struct KindTags {
    const char* once;
    const char* status;
};

// Gives the log names for a calibration kind; anything other than kFfc and kDfc takes the default
// and is logged under the Fpnc names.
KindTags tagsOf(CalibKindId kind)
{
    switch (kind) {
    case CalibKindId::kFfc:
        return {"OnceFfc", "SetFfcStatus"};
    case CalibKindId::kDfc:
        return {"OnceDfc", "SetDfcStatus"};
    default:
        return {"OnceFpnc", "SetFpncStatus"};
    }
}

}  // namespace

HRESULT PlBase::OnceCalib(CalibKindId kind)
{
    PHARNOX_TRACE("%s", tagsOf(kind).once);
    return onPipe([kind](auto* pipe) { return PL_CalibOnce(pipe, kind); });
}

HRESULT PlBase::SetCalibStatus(CalibKindId kind, int32_t value)
{
    PHARNOX_TRACE("%s: %d", tagsOf(kind).status, value);
    return onPipe([kind, value](auto* pipe) { return PL_SetCalibStatus(pipe, kind, uint32_t(value)); });
}

uint32_t PlBase::GetCalibStatus(CalibKindId kind)
{
    // 0 is the answer when there is no pipeline to run the lambda on.
    uint32_t status = 0;
    withPipe([&](auto* pipe) { status = PL_GetCalibStatus(pipe, kind); });
    return status;
}

void PlBase::GetCalibSize(int32_t* width, int32_t* height) const
{
    int32_t w = 0, h = 0;
    if (cam_ != nullptr) {
        const CamRect& roi = cam_->currentRoi();
        // Four zeros mean no region is set, and the preview resolution divided by the camera's
        // binning is used instead: a 1920-wide mode at hBin 2 gives 960. Without a model or a
        // valid resolution index the size stays 0 x 0.
        if (roi.left != 0 || roi.top != 0 || roi.right != 0 || roi.bottom != 0) {
            w = roi.right - roi.left;
            h = roi.bottom - roi.top;
        } else if (model_ != nullptr && resolution_ < model_->v2.preview) {
            w = int32_t((model_->v2.res[resolution_].width / cam_->hBin()) & ~1u);
            h = int32_t((model_->v2.res[resolution_].height / cam_->vBin()) & ~1u);
        }
        // Software binning sums blocks of the frame the camera sends.
        const uint8_t soft = cam_->binning() & 0x0F;
        // Factors 0 and 1 leave the size alone. Larger ones divide and round down to even: 1000
        // wide with factor 3 gives 333, then 332.
        if (soft > 1) {
            w = (w / soft) & ~1;
            h = (h / soft) & ~1;
        }
    }
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

HRESULT PlBase::SetDynamicDefect(uint16_t t1, uint16_t t2)
{
    PHARNOX_TRACE("%s: %hu, %hu", "SetDynamicDefect", t1, t2);
    const HRESULT hr = onPipe([t1, t2](auto* pipe) { return PL_SetDynamicDefect(pipe, t1, t2); });
    // The camera gets the thresholds only after the pipeline answered exactly S_OK, and its result
    // then replaces the pipeline's.
    if (hr == S_OK && cam_ != nullptr && ((cam_->GetFeatures() >> kFeatureDynamicDefect) & 1) != 0)
        return cam_->bSetDynamicDefect(t1, t2);
    return hr;
}

uint32_t PlBase::GetDynamicDefect() const
{
    if (!hasPipeline())
        return 0;
    // T1 fills the high half and T2 the low: 10 and 3 give 0x000A0003.
    return image_->read(
        [](const PlImageState& s) { return (uint32_t(s.param.DefectT1) << 16) | s.param.DefectT2; });
}

}  // namespace pharnox
