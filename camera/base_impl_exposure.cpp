// BaseImpl: the exposure properties: exposure time and gain, the real
// exposure time, the light frequency, and automatic exposure with its target
// and limits. The parameter object does the work; these check the model and
// read the pipeline.
#include <mutex>

#include "camera/base_impl.h"
#include "camera/pipe_access.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

// Exposure calls split by direction: setters go to the parameter object, while time, gain, target,
// light frequency and the automatic switch are read back from the pipeline's param block. The
// limits of automatic exposure are read from the parameter object instead. Gain access depends on
// this test, which is also false without a parameter object, so a true answer lets callers use
// params_ unchecked.
bool BaseImpl::gainRange() const
{
    return params_ != nullptr && params_->gainRange();
}

HRESULT BaseImpl::get_ExpoTime(uint32_t* us)
{
    return readPipe(params_, us, [](auto* pipe) {
        // aeMutex guards the exposure fields; the value is copied out before the lock is released.
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        return pipe->param.ExpoTime;
    });
}

HRESULT BaseImpl::put_ExpoTime(uint32_t us)
{
    return params_ != nullptr ? params_->SetExpoTime(us) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_RealExpoTime(uint32_t* us)
{
    if (us == nullptr)
        return E_POINTER;
    return params_ != nullptr ? params_->QueryRealExpoTime(us) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_ExpoAGain(uint16_t* gain)
{
    if (!gainRange())
        return E_NOTIMPL;
    return readPipe(params_, gain, [](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        return pipe->param.AeGain;
    });
}

HRESULT BaseImpl::put_ExpoAGain(uint16_t gain)
{
    if (!gainRange()) {
        PHARNOX_TRACE("%s: notimpl", "SetExpoGain");
        return E_NOTIMPL;
    }
    // gainRange() has already shown that params_ is not null.
    return params_->SetExpoGain(gain);
}

HRESULT BaseImpl::put_HZ(int32_t hz)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // Tested at full width before the cast, since 256 would otherwise narrow to 0 and be accepted.
    return hz < 0 || hz > 2 ? E_INVALIDARG : params_->SetHZ(uint8_t(hz));
}

HRESULT BaseImpl::get_HZ(int32_t* hz)
{
    if (hz == nullptr)
        return E_POINTER;
    *hz = 0;
    // The result is ignored on purpose of the contract: if the lambda does not run, the caller
    // gets the 0 set above with S_OK.
    onPipe(params_, [&](auto* pipe) {
        *hz = pipe->param.HZ50;
        return S_OK;
    });
    return S_OK;
}

HRESULT BaseImpl::get_AutoExpoEnable(int32_t* enable)
{
    return readPipe(params_, enable, [](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        return int32_t(pipe->param.AeEnable);
    });
}

HRESULT BaseImpl::put_AutoExpoEnable(int32_t enable)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    const HRESULT hr = params_->SetAutoExpoEnable(uint32_t(enable));
    // With ddrDepth_ at 0 the realtime setting is worked out again after the switch, even if the
    // switch failed; the caller sees only the switch's result.
    if (params_->ddrDepth_ == 0)
        SetDdrRealtime();
    return hr;
}

HRESULT BaseImpl::get_AutoExpoTarget(uint16_t* target)
{
    const HRESULT hr = readPipe(params_, target, [](auto* pipe) {
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        return pipe->param.AeTarget;
    });
    // This getter reports E_FAIL where the other pipeline getters let E_UNEXPECTED through. Other
    // codes are unchanged.
    return hr == E_UNEXPECTED ? E_FAIL : hr;
}

HRESULT BaseImpl::put_AutoExpoTarget(uint16_t target)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // Above a byte the value is out of range as a whole, not its low byte.
    return target > 0xFF ? E_INVALIDARG : params_->SetAutoExpoTarget(uint8_t(target));
}

HRESULT BaseImpl::put_AutoExpoRange(uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain)
{
    return params_ != nullptr ? params_->SetAutoExpoRange(maxTime, minTime, maxGain, minGain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_AutoExpoRange(uint32_t* maxTime, uint32_t* minTime, uint16_t* maxGain, uint16_t* minGain)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    // Each pointer is optional, and a null one is skipped. The limits come from the parameter
    // object, so they can be read without a pipeline.
    if (maxTime != nullptr)
        *maxTime = params_->aeMaxTime_;
    if (minTime != nullptr)
        *minTime = params_->aeMinTime_;
    // Without a gain range the two gain outputs stay untouched although the call returns S_OK, so
    // callers should initialise them.
    if (gainRange()) {
        if (maxGain != nullptr)
            *maxGain = params_->aeMaxGain_;
        if (minGain != nullptr)
            *minGain = params_->aeMinGain_;
    }
    return S_OK;
}

HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(uint32_t time, uint16_t gain)
{
    return params_ != nullptr ? params_->SetMaxAutoExpoTimeGain(time, gain) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_MinAutoExpoTimeAGain(uint32_t time, uint16_t gain)
{
    return params_ != nullptr ? params_->SetMinAutoExpoTimeGain(time, gain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(uint32_t* time, uint16_t* gain)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    if (time != nullptr)
        *time = params_->aeMaxTime_;
    // A gain that the model does not support is left unwritten here as well, with S_OK returned.
    if (gain != nullptr && gainRange())
        *gain = params_->aeMaxGain_;
    return S_OK;
}

HRESULT BaseImpl::get_MinAutoExpoTimeAGain(uint32_t* time, uint16_t* gain)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    if (time != nullptr)
        *time = params_->aeMinTime_;
    // Follows the same rule as the upper limits: a null pointer or a missing gain range skips the
    // output without an error.
    if (gain != nullptr && gainRange())
        *gain = params_->aeMinGain_;
    return S_OK;
}

}  // namespace pharnox
