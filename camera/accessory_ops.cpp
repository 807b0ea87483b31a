// BaseImpl: the operation that reaches an auto-focuser accessory.
#include "camera/base_impl.h"
#include "camera/zrf.h"

namespace pharnox {

HRESULT BaseImpl::ZRF(int32_t action, int32_t value, void* data)
{
    if ((modelFlags() & PHARNOX_FLAG_AUTOFOCUSER) == 0 || zrf_ == nullptr)
        return E_NOTIMPL;
    return zrf_->bZRF(action, value, static_cast<int32_t*>(data));
}

}  // namespace pharnox
