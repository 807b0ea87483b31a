// BaseImpl: one calibration capture of flat field, dark field or fixed-pattern
// noise, and the calibration files of each kind, written and read at the
// size calibration frames have now.
#include "camera/base_impl.h"
#include "params/pl_base.h"
#include "pipeline/cal_file.h"
#include "pipeline/pl_pipe.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// A capture needs frames flowing; the parameter object starts it.
HRESULT onceWhileRunning(bool started, PlBase* params, CalibKindId kind)
{
    if (!started || params == nullptr)
        return E_UNEXPECTED;
    return params->OnceCalib(kind);
}

// The file operation on the 8-bit pipeline when there is one, else the
// 16-bit one, at the current calibration size.
HRESULT calibFile(PlBase* params, CalibKindId kind, const char* path, bool import)
{
    if (params == nullptr || !params->hasPipeline())
        return E_UNEXPECTED;
    int32_t width = 0, height = 0;
    params->GetCalibSize(&width, &height);
    return params->onPipe([&](auto* pipe) {
        return import ? PL_CalImport(pipe, kind, path, width, height) : PL_CalExport(pipe, kind, path, width, height);
    });
}

// The status of each kind is its option.
constexpr uint32_t kOptionFfcStatus = 0x1B;
constexpr uint32_t kOptionDfcStatus = 0x1D;
constexpr uint32_t kOptionFpncStatus = 0x67;

HRESULT writeStatus(BaseImpl& camera, uint32_t option, int32_t status)
{
    return camera.isAccessory() ? E_NOTIMPL : camera.put_Option(option, status);
}

HRESULT readStatus(BaseImpl& camera, uint32_t option, int32_t* status)
{
    if (status == nullptr)
        return E_POINTER;
    return camera.isAccessory() ? E_NOTIMPL : camera.get_Option(option, status);
}

}  // namespace

HRESULT BaseImpl::FfcOnce() { return onceWhileRunning(started(), params_, CalibKindId::kFfc); }
HRESULT BaseImpl::DfcOnce() { return onceWhileRunning(started(), params_, CalibKindId::kDfc); }
HRESULT BaseImpl::FpncOnce() { return onceWhileRunning(started(), params_, CalibKindId::kFpnc); }

// The statuses are the calibration options; an accessory has none.
HRESULT BaseImpl::put_FfcStatus(int32_t status) { return writeStatus(*this, kOptionFfcStatus, status); }
HRESULT BaseImpl::put_DfcStatus(int32_t status) { return writeStatus(*this, kOptionDfcStatus, status); }
HRESULT BaseImpl::put_FpncStatus(int32_t status) { return writeStatus(*this, kOptionFpncStatus, status); }
HRESULT BaseImpl::get_FfcStatus(int32_t* status) { return readStatus(*this, kOptionFfcStatus, status); }
HRESULT BaseImpl::get_DfcStatus(int32_t* status) { return readStatus(*this, kOptionDfcStatus, status); }
HRESULT BaseImpl::get_FpncStatus(int32_t* status) { return readStatus(*this, kOptionFpncStatus, status); }

HRESULT BaseImpl::FfcExport(const char* path) { return calibFile(params_, CalibKindId::kFfc, path, false); }
HRESULT BaseImpl::DfcExport(const char* path) { return calibFile(params_, CalibKindId::kDfc, path, false); }
HRESULT BaseImpl::FpncExport(const char* path) { return calibFile(params_, CalibKindId::kFpnc, path, false); }

HRESULT BaseImpl::FfcImport(const char* path)
{
    PHARNOX_TRACE("%s: %s", "FfcImport", path != nullptr ? path : "");
    return calibFile(params_, CalibKindId::kFfc, path, true);
}
HRESULT BaseImpl::DfcImport(const char* path)
{
    PHARNOX_TRACE("%s: %s", "DfcImport", path != nullptr ? path : "");
    return calibFile(params_, CalibKindId::kDfc, path, true);
}
HRESULT BaseImpl::FpncImport(const char* path)
{
    PHARNOX_TRACE("%s: %s", "FpncImport", path != nullptr ? path : "");
    return calibFile(params_, CalibKindId::kFpnc, path, true);
}

}  // namespace pharnox
