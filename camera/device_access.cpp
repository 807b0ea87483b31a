// BaseImpl: raw access to the device (EEPROM, flash, pipes, serial port, LED,
// ST4 guide port), the serial number and model name, the mode times and the
// LUT mode. Most operations check their arguments, open the transport on
// demand and hand the request to one transport operation, whose result they
// return unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/cio.h"
#include "camera/flash_action.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "pipeline/pl_pipe.h"
#include "platform/text.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// A USB camera's EEPROM: bytes 72..191 are the 120-byte window of
// RdEEPROM/WrEEPROM, the area of read_EEPROM/write_EEPROM starts at 192.
constexpr uint32_t kUsbWindowStart = 72;
constexpr uint32_t kUsbWindowBytes = 120;
constexpr uint32_t kUsbAreaStart = kUsbWindowStart + kUsbWindowBytes;

constexpr unsigned kFeatureUart = 29;
constexpr uint64_t kModeTimeFlags = (1ull << kFlagTriggerSoftware) | (1ull << kFlagTriggerExternal);

// ST4 directions 0..3 move; 4 stops and may come without a duration.
constexpr uint32_t kSt4Stop = 4;

// Longest text get_ModelName writes, its terminator aside.
constexpr size_t kModelNameMax = 63;

bool inUsbWindow(uint32_t address, uint32_t length)
{
    return address <= kUsbWindowBytes && length <= kUsbWindowBytes - address;
}

// The part every EEPROM access shares: argument checks before the device
// is opened (inRange: the address range fits its space), the open, the
// transfer at the device address at; traceTag names the traced ones.
HRESULT eepromTransfer(BaseImpl& camera, bool inRange, uint32_t at, void* buffer, uint32_t length, bool write,
                       const char* traceTag)
{
    if (buffer == nullptr)
        return E_POINTER;
    if (length == 0 || !inRange)
        return E_INVALIDARG;
    if (const HRESULT hr = camera.LazyOpen(); FAILED(hr))
        return hr;
    Cam& cam = *camera.cam();
    const HRESULT hr = write ? cam.bWrEEPROM(at, buffer, length) : cam.bRdEEPROM(at, buffer, length);
    if (traceTag != nullptr)
        PHARNOX_TRACE("%s: addr = 0x%04x, bufferlen = %u, hr = %d", traceTag, at, length, int(hr));
    return hr;
}

}  // namespace

// ---- EEPROM -------------------------------------------------------------------------

HRESULT BaseImpl::RdEEPROM(uint32_t address, uint8_t* buffer, uint32_t length)
{
    const bool usb = usb_ != nullptr;
    return eepromTransfer(*this, !usb || inUsbWindow(address, length), usb ? address + kUsbWindowStart : address,
                          buffer, length, false, nullptr);
}

HRESULT BaseImpl::WrEEPROM(uint32_t address, const uint8_t* data, uint32_t length)
{
    const bool usb = usb_ != nullptr;
    // The transport only reads the bytes of a write.
    return eepromTransfer(*this, !usb || inUsbWindow(address, length), usb ? address + kUsbWindowStart : address,
                          const_cast<uint8_t*>(data), length, true, nullptr);
}

uint32_t BaseImpl::eepromDeviceAddress(int32_t address) const
{
    // A negative address is a raw device address on every transport.
    if (address < 0)
        return uint32_t(address) & 0x7FFFFFFFu;
    return usb_ != nullptr ? uint32_t(address) + kUsbAreaStart : uint32_t(address);
}

HRESULT BaseImpl::read_EEPROM(int32_t address, uint8_t* buffer, uint32_t length)
{
    return eepromTransfer(*this, true, eepromDeviceAddress(address), buffer, length, false, "read_EEPROM");
}

HRESULT BaseImpl::write_EEPROM(int32_t address, const uint8_t* data, uint32_t length)
{
    return eepromTransfer(*this, true, eepromDeviceAddress(address), const_cast<uint8_t*>(data), length, true,
                          "write_EEPROM");
}

HRESULT BaseImpl::get_EEPROMSize()
{
    if (cam() == nullptr)
        return E_UNEXPECTED;
    const HRESULT size = cam()->GetEEPROMSize();
    if (size < 0 || usb_ == nullptr)
        return size;
    // The size of the area above the window.
    return uint32_t(size) <= kUsbAreaStart ? 0 : HRESULT(uint32_t(size) - kUsbAreaStart);
}

// ---- Flash ----------------------------------------------------------------------------

HRESULT BaseImpl::rwc_Flash(uint32_t action, uint32_t address, uint32_t length, void* buffer)
{
    const uint32_t a = action & 0xFFFFFF;
    if (a > kFlashLastAction)
        return E_INVALIDARG;
    if ((a == kFlashRead || a == kFlashWrite) && (buffer == nullptr || length == 0))
        return E_INVALIDARG;
    if (a == kFlashErase && length == 0)
        return E_INVALIDARG;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return cam()->bRwcFlash(action, address, length, buffer);
}

// ---- Pipes, serial port, LED -------------------------------------------------------------

HRESULT BaseImpl::read_Pipe(uint32_t pipe, void* buffer, uint32_t length)
{
    if (buffer == nullptr)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    // The stop sequence sets the abort event, which ends a blocking read.
    return cam()->bReadPipe(pipe, buffer, length, abortEvent());
}

HRESULT BaseImpl::write_Pipe(uint32_t pipe, const void* data, uint32_t length)
{
    if (data == nullptr)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return cam()->bWritePipe(pipe, data, length);
}

HRESULT BaseImpl::feed_Pipe(uint32_t pipe)
{
    if ((modelFlags() & kOwnEngineMask) != 0)
        return E_NOTIMPL;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return cam()->bFeedPipe(pipe);
}

bool BaseImpl::uartOnIoLines(HRESULT* refusal) const
{
    const ModelEntry* model = modelEntry();
    if (model == nullptr || model->v2.iolines == 0)
        return false;
    *refusal = ((cam()->GetFeatures() >> kFeatureUart) & 1) != 0 && io_ != nullptr ? S_OK : E_NOTIMPL;
    return true;
}

HRESULT BaseImpl::read_UART(uint8_t* buffer, uint32_t length)
{
    if (buffer == nullptr)
        return E_POINTER;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    const uint16_t n = uint16_t(length);
    HRESULT refusal = S_OK;
    if (!uartOnIoLines(&refusal))
        return cam()->bReadUart(buffer, n);
    if (refusal != S_OK)
        return refusal;
    // The I/O block holds one receive word; the caller gets what fits.
    uint16_t word = 0;
    const HRESULT hr = io_->bIoUartRead(&word);
    if (SUCCEEDED(hr))
        std::memcpy(buffer, &word, std::min<size_t>(n, sizeof word));
    return hr;
}

HRESULT BaseImpl::write_UART(const uint8_t* data, uint32_t length)
{
    if (data == nullptr)
        return E_POINTER;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    const uint16_t n = uint16_t(length);
    HRESULT refusal = S_OK;
    if (!uartOnIoLines(&refusal))
        return cam()->bWriteUart(data, n);
    if (refusal != S_OK)
        return refusal;
    return io_->bIoUartWrite(data, n);
}

HRESULT BaseImpl::put_LEDState(uint16_t index, uint16_t state, uint16_t period)
{
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return cam()->bSetLedState(index, state, period);
}

// ---- ST4 guide port ------------------------------------------------------------------------

HRESULT BaseImpl::ST4PlusGuide(uint32_t direction, uint32_t duration)
{
    if (direction > kSt4Stop || (direction < kSt4Stop && duration == 0))
        return E_INVALIDARG;
    if (const HRESULT hr = LazyOpen(); FAILED(hr))
        return hr;
    return cam()->bST4PlusGuide(direction, duration);
}

HRESULT BaseImpl::ST4PlusGuideState()
{
    // 0 while a pulse runs, 1 otherwise (the stand-alone port answers the
    // other way round).
    return cam() != nullptr && cam()->bST4PlusGuideState() != 0 ? 0 : 1;
}

// ---- Serial number and model name ------------------------------------------------------------

HRESULT BaseImpl::get_SerialNumber(char sn[32])
{
    if (sn == nullptr)
        return E_POINTER;
    const char* serial = params_ != nullptr ? params_->serialNumber() : "";
    const size_t length = std::strlen(serial);
    if (length == 0)
        return E_NOTIMPL;
    std::memcpy(sn, serial, length + 1);
    return S_OK;
}

HRESULT BaseImpl::get_ModelName(char name[64])
{
    if (name == nullptr)
        return E_POINTER;
    const ModelEntry* model = modelEntry();
    const char* text = model != nullptr && model->v2.name != nullptr ? model->v2.name : "";
    const size_t n = plat::utf8Prefix(text, kModelNameMax).size();
    std::memcpy(name, text, n);
    name[n] = '\0';
    return S_OK;
}

// ---- Mode times and LUT mode ----------------------------------------------------------------

HRESULT BaseImpl::put_ModeTime(int32_t trigger, uint32_t us)
{
    if ((modelFlags() & kModeTimeFlags) == 0 || params_ == nullptr || cam() == nullptr)
        return E_NOTIMPL;
    const bool triggerTime = trigger != 0;
    (triggerTime ? params_->triggerModeTime_ : params_->videoModeTime_) = us;
    // The time of the mode the camera is in applies at once.
    if (triggerTime == (cam()->GetOpenFlag() != 0))
        params_->SetExpoTime(us);
    if (cfg() != nullptr)
        cfg()->PutUInt(triggerTime ? "TriggerModeTime" : "VideoModeTime", us);
    return S_OK;
}

HRESULT BaseImpl::get_ModeTime(int32_t trigger, uint32_t* us)
{
    if (us == nullptr)
        return E_POINTER;
    if ((modelFlags() & kModeTimeFlags) == 0 || params_ == nullptr)
        return E_NOTIMPL;
    *us = trigger != 0 ? params_->triggerModeTime_ : params_->videoModeTime_;
    return S_OK;
}

HRESULT BaseImpl::put_LutMode(uint8_t mode)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    return params_->SetLutFlags(mode);
}

HRESULT BaseImpl::get_LutMode(uint8_t* mode)
{
    if (mode == nullptr)
        return E_POINTER;
    *mode = 0;
    if (params_ != nullptr)
        *mode = params_->GetLutFlags();
    return S_OK;
}

}  // namespace pharnox
