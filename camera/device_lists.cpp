// BaseImpl: the pixel-format lists an application can read one entry at a
// time: the formats the device itself reports (query_List) and the formats
// the camera supports (get_PixelFormatSupport). Index -1 asks for the count.
#include <algorithm>
#include <iterator>

#include "camera/base_impl.h"
#include "imaging/pixel_format.h"
#include "params/pl_base.h"

namespace pharnox {

HRESULT BaseImpl::query_List(int8_t index, void* out)
{
    ByteList list{};
    cam()->GetSupportList(&list);
    const uint16_t count = std::min<uint16_t>(list.count, uint16_t(std::size(list.items)));
    if (count == 0)
        return E_NOTIMPL;
    if (out == nullptr)
        return E_POINTER;
    // One byte either way: the count is at most 8.
    if (index == -1)
        *static_cast<uint8_t*>(out) = uint8_t(count);
    else if (index >= 0 && index < count)
        *static_cast<uint8_t*>(out) = list.items[index];
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT BaseImpl::get_PixelFormatSupport(int8_t index, int32_t* format)
{
    if (format == nullptr)
        return E_POINTER;
    if (index == -1) {
        *format = int32_t(params_->supportedCount_);
        return S_OK;
    }
    int32_t n = index;
    for (uint8_t f = 0; f < kPixelFormatCount; ++f) {
        if (params_->supported_[f] != 0 && n-- == 0) {
            *format = f;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

}  // namespace pharnox
