// BaseImpl: the operations whose behaviour arrives with the later parts of
// the camera object (geometry, properties, options, capture, pulling,
// device access, presets, versions, update, lens and auto focus). Until
// then each answers E_NOTIMPL, the answer of a feature the camera lacks, so
// no caller mistakes it for success.
#include "camera/base_impl.h"

namespace pharnox {

HRESULT BaseImpl::fw_Flash(const void*, uint32_t, uint32_t) { return E_NOTIMPL; }

}  // namespace pharnox
