// BaseImpl: the self-trigger settings of the cameras that trigger
// themselves on a change in a sensing window. The parameter object checks,
// keeps and sends them; they read back unchanged.
#include <cstring>

#include "camera/base_impl.h"
#include "params/pl_base.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagSelfTrigger = 54;

}  // namespace

HRESULT BaseImpl::put_SelfTrigger(const SelfTriggerParams* params)
{
    if (!modelFlag(kFlagSelfTrigger))
        return E_NOTIMPL;
    if (params == nullptr)
        return E_POINTER;
    return params_->SetSelfTrigger(*params);
}

HRESULT BaseImpl::get_SelfTrigger(SelfTriggerParams* params)
{
    if (!modelFlag(kFlagSelfTrigger))
        return E_NOTIMPL;
    if (params == nullptr)
        return E_POINTER;
    std::memcpy(params, &params_->selfTrigger_, sizeof *params);
    return S_OK;
}

}  // namespace pharnox
