// BaseImpl: the level range with its automatic forms, and the one-frame
// histogram request.
#include "camera/base_impl.h"
#include "camera/pipe_access.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

HRESULT BaseImpl::put_LevelRangeV2(uint16_t mode, const CamRect* rect, const uint16_t* low, const uint16_t* high)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    if (rect != nullptr) {
        // The camera maps levels in column steps; the window must keep to them.
        const uint16_t step = cam() != nullptr ? cam()->GetLevelRangeStep(int16_t(mode), rect, low) : 1;
        if (step == 0 || rect->right < rect->left || rect->left % step != 0 || (rect->right - rect->left) % step != 0)
            return E_INVALIDARG;
    }
    const int32_t r[4] = {rect ? rect->left : 0, rect ? rect->top : 0, rect ? rect->right : 0, rect ? rect->bottom : 0};
    return params_->SetLevelRangeV2(int16_t(mode), rect != nullptr ? r : nullptr, low, high);
}

HRESULT BaseImpl::get_LevelRangeV2(uint16_t* mode, CamRect* rect, uint16_t* low, uint16_t* high)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    int16_t m = 0;
    int32_t r[4] = {};
    const HRESULT hr = params_->GetLevelRangeV2(&m, r, low, high);
    if (mode != nullptr)
        *mode = uint16_t(m);
    if (rect != nullptr)
        *rect = CamRect{r[0], r[1], r[2], r[3]};
    return hr;
}

HRESULT BaseImpl::LevelRangeAuto()
{
    if (!started() || params_ == nullptr)
        return E_UNEXPECTED;
    PHARNOX_TRACE("%s", "LevelRangeAuto");
    params_->DoLevelRangeAuto();
    return S_OK;
}

// The kind option 5 ("histogram") chooses: 3 with it on, else 1.
HRESULT BaseImpl::GetHistogram(HistogramCallback fn, void* ctx)
{
    return put_HistogramMode(fn, ctx, histogramFlag_ != 0 ? 3 : 1);
}

HRESULT BaseImpl::put_HistogramMode(HistogramCallback fn, void* ctx, uint32_t kind)
{
    if (!started() || params_ == nullptr)
        return E_UNEXPECTED;
    params_->RequestHistogram(fn, ctx, kind);
    return S_OK;
}

}  // namespace pharnox
