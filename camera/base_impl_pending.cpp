// BaseImpl: the operations whose behaviour arrives with the later parts of
// the camera object (geometry, properties, options, capture, pulling,
// device access, presets, versions, update, lens and auto focus). Until
// then each answers E_NOTIMPL, the answer of a feature the camera lacks, so
// no caller mistakes it for success.
#include "camera/base_impl.h"

namespace pharnox {

HRESULT BaseImpl::IoControl(uint32_t, uint32_t, int32_t, int32_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::put_SelfTrigger(const SelfTriggerParams*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_SelfTrigger(SelfTriggerParams*) { return E_NOTIMPL; }
HRESULT BaseImpl::get_PixelFormatSupport(int8_t, int32_t*) { return E_NOTIMPL; }
HRESULT BaseImpl::reset_Defect() { return E_NOTIMPL; }
HRESULT BaseImpl::query_List(uint32_t, void*) { return E_NOTIMPL; }
HRESULT BaseImpl::fw_Flash(const void*, uint32_t, uint32_t) { return E_NOTIMPL; }

}  // namespace pharnox
