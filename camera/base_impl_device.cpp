// BaseImpl: the device properties: speed, bin/skip mode, fan, cooler and its
// target, and the sensor temperature with the last good reading kept for a
// second.
#include <algorithm>

#include "camera/base_impl.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox {

namespace {

// Each setter checks the model flag or entry, then brings the request into range or swaps in a
// default. The fan and cooler setters go on to answer S_FALSE when a started camera already holds
// the value, and otherwise call LazyOpen before the parameter object applies it. Getters mostly
// read what the parameter object keeps; the cooler target and the temperature may ask the
// transport instead. Temperature readings share one kept value and its time under
// temperatureMutex_.
constexpr unsigned kFlagTemperature = 10;
// The limit itself still counts as valid: 1000 is 100.0 degrees and passes, 1001 is treated as a
// failed reading.
constexpr int16_t kTemperatureLimit = 1000;  // tenths of a degree
constexpr int64_t kTemperatureKeepMs = 1000;
constexpr uint16_t kFanDefault = 0x8000;

}  // namespace

HRESULT BaseImpl::put_Speed(uint16_t s)
{
    // A missing parameter object or model entry counts as a top speed of 0, so it is answered like
    // a model without speed levels.
    const int32_t max = params_ != nullptr && params_->modelEntry() != nullptr ? params_->modelEntry()->v2.maxspeed : 0;
    if (max <= 0 || params_ == nullptr)
        return E_NOTIMPL;
    // Too high a speed is lowered, not refused: with a maximum of 3, a request for 7 sets 3 and
    // can still return S_OK.
    if (s > max) {
        PHARNOX_TRACE("%s: %hu, out of range, force to %hu", "put_Speed", s, uint16_t(max));
        s = uint16_t(max);
    }
    if (Implcfg* cfg = params_->cfg())
        cfg->PutUShort("FrameRate", s);
    // The speed level takes charge of the frame rate, with the settings
    // that follow it.
    const PlBase::SettingsLock settings = params_->lockSettings();
    // The settings lock is held until the function returns, so the new speed and the cleared
    // bandwidthSpeed_ change as one step. On failure bandwidthSpeed_ keeps its value.
    if (const HRESULT hr = params_->tSetSpeed(s, false); FAILED(hr))
        return hr;
    params_->bandwidthSpeed_ = 0;
    return S_OK;
}

HRESULT BaseImpl::get_Speed(uint16_t* s)
{
    if (params_ == nullptr || params_->modelEntry() == nullptr || params_->modelEntry()->v2.maxspeed <= 0)
        return E_UNEXPECTED;
    if (s == nullptr)
        return E_POINTER;
    *s = params_->speed_;
    return S_OK;
}

HRESULT BaseImpl::put_Mode(int32_t mode)
{
    if (!modelFlag(kFlagBinSkip) || params_ == nullptr)
        return E_NOTIMPL;
    const HRESULT hr = params_->SetBinSkipMode(uint32_t(mode));
    // The value stored is skip_ as it stands after the call, the same field get_Mode reports, and
    // not the caller's argument.
    if (SUCCEEDED(hr) && params_->cfg() != nullptr)
        params_->cfg()->PutInt("Skip", int32_t(params_->skip_));
    return hr;
}

HRESULT BaseImpl::get_Mode(int32_t* mode)
{
    if (!modelFlag(kFlagBinSkip) || params_ == nullptr)
        return E_NOTIMPL;
    if (mode == nullptr)
        return E_POINTER;
    *mode = int32_t(params_->skip_);
    return S_OK;
}

HRESULT BaseImpl::put_Fan(uint16_t speed)
{
    static constexpr char kTag[] = "put_Fan";
    if (!modelFlag(kFlagFan) || params_ == nullptr || params_->modelEntry() == nullptr) {
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    // Bit 15 asks for the model's default speed.
    if ((speed & kFanDefault) != 0) {
        // The remaining bits are ignored once bit 15 is set: 0x8000 and 0x8003 both give
        // defFanSpeed.
        speed = params_->modelEntry()->priv.defFanSpeed;
        PHARNOX_TRACE("%s: default, %hu", kTag, speed);
    }
    // Compared after the default is resolved, so asking for the default while already running at
    // it is S_FALSE too. Before the start the value is passed on even when equal.
    if (started() && speed == params_->fan_)
        return S_FALSE;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return params_->SetFan(speed);
}

HRESULT BaseImpl::get_Fan(uint8_t* speed)
{
    if (!modelFlag(kFlagFan) || params_ == nullptr)
        return E_NOTIMPL;
    if (speed == nullptr)
        return E_POINTER;
    *speed = uint8_t(params_->fan_);
    return S_OK;
}

HRESULT BaseImpl::get_FanMaxSpeed()
{
    // The speed travels in the return value itself, so callers must test for failure before using
    // it as a number.
    return modelFlag(kFlagFan) && params_ != nullptr && params_->modelEntry() != nullptr
               ? HRESULT(params_->modelEntry()->v2.maxfanspeed)
               : E_NOTIMPL;
}

int32_t BaseImpl::tecState() const
{
    // A cooler that cannot be switched reads as off, whatever tecOn_ holds.
    return params_ != nullptr && params_->tecSwitchable() ? int32_t(params_->tecOn_) : 0;
}

HRESULT BaseImpl::put_TEC(int32_t on)
{
    if (!modelFlag(kFlagTec) || params_ == nullptr) {
        PHARNOX_TRACE("%s: notimpl", "put_TEC");
        return E_NOTIMPL;
    }
    if (started() && on == tecState())
        return S_FALSE;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return params_->SetTEC(uint32_t(on));
}

HRESULT BaseImpl::get_TEC(int32_t* on)
{
    // No test of params_ is needed here: tecState() answers 0 without it.
    if (!modelFlag(kFlagTec))
        return E_NOTIMPL;
    if (on == nullptr)
        return E_POINTER;
    *on = tecState();
    return S_OK;
}

HRESULT BaseImpl::put_TECTarget(int16_t target)
{
    static constexpr char kTag[] = "put_TECTarget";
    if (!modelFlag(kFlagTec) || params_ == nullptr || params_->modelEntry() == nullptr) {
        PHARNOX_TRACE("%s: notimpl", kTag);
        return E_NOTIMPL;
    }
    int32_t t = target;
    // Any target at or below kTecTargetMin asks for the default. The global setting wins if it is
    // at least kTecTargetMin, else the model's own default is taken.
    if (t <= kTecTargetMin) {
        const int32_t global = dllCfg().DefTecTarget;
        t = global >= kTecTargetMin ? global : params_->modelEntry()->priv.tecTargetDef;
        PHARNOX_TRACE("%s: default, %d", kTag, t);
    }
    if (started() && t == params_->tecTarget_)
        return S_FALSE;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return params_->SetTECTarget(t);
}

HRESULT BaseImpl::get_TECTarget(int16_t* target)
{
    if (!modelFlag(kFlagTec) || params_ == nullptr)
        return E_NOTIMPL;
    if (target == nullptr)
        return E_POINTER;
    // A USB camera may know its own target; the kept one stands in otherwise.
    if (cam() != nullptr && !params_->ownEngine()) {
        int32_t device = 0;
        const HRESULT hr = cam()->GetTecTarget(&device);
        // Only E_NOTIMPL falls through to the kept target. Any other failure goes to the caller
        // with *target unwritten.
        if (hr != E_NOTIMPL) {
            if (SUCCEEDED(hr))
                *target = int16_t(device);
            return hr;
        }
    }
    *target = int16_t(params_->tecTarget_);
    return S_OK;
}

HRESULT BaseImpl::put_Temperature(int16_t t)
{
    return put_TECTarget(t);
}

HRESULT BaseImpl::get_Temperature(int16_t* t)
{
    if (!modelFlag(kFlagTemperature) || params_ == nullptr)
        return E_NOTIMPL;
    if (t == nullptr)
        return E_POINTER;
    // A running job refuses the call outright; the kept reading is not offered in that case.
    if (cam() != nullptr && cam()->busyWithJob())
        return E_UNEXPECTED;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    int16_t value = 0;
    HRESULT hr;
    // A transport that is not open gives S_FALSE, which is no reading but no error either, so the
    // kept value below may still answer.
    if (params_->tecSwitchable())
        hr = params_->QueryTemperature(&value);
    else
        hr = cam()->IsOpened() ? cam()->GetSensorTemperature(&value) : S_FALSE;
    const int64_t now = plat::steadyMs64();
    // Taken only after the query, so a slow sensor does not block other callers on this mutex.
    std::lock_guard<std::mutex> lock(temperatureMutex_);
    if (hr == S_OK && value >= -kTemperatureLimit && value <= kTemperatureLimit) {
        lastTemperature_ = value;
        lastTemperatureMs_ = now;
        *t = value;
        return S_OK;
    }
    // Zero means no good reading yet. One taken at 5000 ms serves up to and including 6000 ms;
    // serving it does not renew its time.
    if (lastTemperatureMs_ != 0 && now - lastTemperatureMs_ <= kTemperatureKeepMs) {
        *t = lastTemperature_;
        return S_OK;
    }
    // S_FALSE, or S_OK with a value out of range, must not pass for success, so both become
    // E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace pharnox
