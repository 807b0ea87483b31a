// BaseImpl: reset_Defect, which drops the defect map read so far and reads
// the camera's factory map again; cameras that correct defects themselves
// reset their own correction instead.
#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "sdk/log.h"

namespace pharnox {

HRESULT BaseImpl::reset_Defect()
{
    PHARNOX_TRACE("%s", "reset_Defect");
    if (((cam()->GetFeatures() >> kFeatureDefectHw) & 1) != 0)
        return cam()->bResetDefect();
    // A running capture restarts around the reload; from one of this
    // object's own threads that would join the caller.
    if (const HRESULT hr = CheckWrongThread(); hr != 0)
        return hr;
    const LifecycleLock lock = lockLifecycle();
    if (!lock.owns_lock())
        return lifecycleRefused("reset_Defect");
    HRESULT loaded = E_FAIL;
    const HRESULT restarted = restartAround([&](bool) {
        params_->DefectClear();
        params_->PutDefectData(nullptr, 0);
        loaded = params_->InitDefect();
    });
    return FAILED(restarted) ? restarted : loaded;
}

}  // namespace pharnox
