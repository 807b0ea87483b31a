// BaseImpl: the primitive steps of a firmware update (IUpdate) and the raw
// vendor request. The update engine calls the steps one at a time from its
// own thread. USB cameras answer them with vendor requests; other transports
// reach their flash through bRwcFlash, whose operation word carries the zone
// in its top byte and the operation in its low byte.
#include <algorithm>

#include "camera/base_impl.h"
#include "camera/cam.h"
#include "camera/flash_action.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/wire/update.h"

namespace pharnox {

namespace {

namespace upd = usb::wire::update;

// Control transfers of the update memory move at most this many bytes.
constexpr uint32_t kPieceBytes = 64;
// fw_Write addresses the update memory with a 16-bit offset.
constexpr uint32_t kWriteLimit = 0x10000;
constexpr uint32_t kRebootDelayMs = 30;
constexpr uint32_t kErasePollMs = 100;

// The two plain queries of bRwcFlash.
constexpr uint32_t kFlashSectorSize = 1;
constexpr uint32_t kFlashTimeout = 84;
constexpr uint32_t kZoneAll = 255;
constexpr uint32_t kZoneWhole = 3;

constexpr uint32_t flashWord(uint32_t zone, uint32_t op) { return (zone << 24) | op; }

}  // namespace

HRESULT BaseImpl::VendorRequest(uint8_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value,
                                void* data, uint32_t length, uint32_t* transferred)
{
    if (usb_ == nullptr)
        return E_NOTIMPL;
    return usbVendorRequest(UsbVendorRequest{direction, request, value, index, scramble != 0}, data, length,
                            transferred);
}

HRESULT BaseImpl::fw_ReqMem(uint32_t zone, const void* data, uint32_t length, uint32_t address)
{
    if (usb_ != nullptr)
        return usbFwUpload(data, length, address);
    return cam() != nullptr ? cam()->bRwcFlash(flashWord(zone, kFlashWrite), address, length, const_cast<void*>(data))
                            : E_NOTIMPL;
}

// A status request that fails answers its failure; a non-zero status byte
// means busy, and the engine polls again.
HRESULT BaseImpl::fw_ReqStatus(uint32_t zone)
{
    if (usb_ == nullptr)
        return cam() != nullptr ? cam()->bRwcFlash(flashWord(zone, kFlashStatus), 0, 0, nullptr) : E_NOTIMPL;
    uint8_t status = 0xFF;
    const HRESULT hr = usbVendorRequest({1, upd::kReqStatus, 0, 0, false}, &status, 1, nullptr);
    if (hr < 0)
        return hr;
    return status != 0 ? E_PENDING : S_OK;
}

HRESULT BaseImpl::fw_SetMode(uint32_t mode)
{
    if (usb_ == nullptr)
        return E_NOTIMPL;
    return usbVendorRequest({0, upd::kReqMode, 0, uint16_t(mode & 0xFF), false}, nullptr, 0, nullptr);
}

HRESULT BaseImpl::fw_Finish()
{
    return cam() != nullptr ? cam()->bDeviceReset() : E_NOTIMPL;
}

HRESULT BaseImpl::fw_Reboot()
{
    if (usb_ == nullptr)
        return E_NOTIMPL;
    plat::sleepMs(kRebootDelayMs);
    return usbVendorRequest({0, upd::kReqReboot, 0, 0, false}, nullptr, 0, nullptr);
}

// The bytes read, 0 when the request failed or reported more than asked.
HRESULT BaseImpl::fw_ReadBlock(uint32_t zone, void* data, uint32_t length, uint32_t address)
{
    if (usb_ == nullptr)
        return cam() != nullptr ? cam()->bRwcFlash(flashWord(zone, kFlashRead), address, length, data) : E_NOTIMPL;
    uint32_t got = 0;
    const HRESULT hr = usbVendorRequest({1, upd::kReqReadBack, 0, uint16_t(address), false}, data, length, &got);
    if (hr < 0 || got > length)
        return 0;
    return HRESULT(got);
}

HRESULT BaseImpl::fw_Erase(uint32_t zone, uint32_t sector)
{
    if (usb_ != nullptr) {
        uint8_t status = 0;
        return usbVendorRequest({1, upd::kReqErase, 0, uint16_t(sector & 0xFF), false}, &status, 1, nullptr);
    }
    Cam* c = cam();
    if (c == nullptr)
        return E_NOTIMPL;
    HRESULT hr;
    if (zone == kZoneAll || zone == kZoneWhole) {
        hr = c->bRwcFlash(flashWord(zone, kFlashErase), 0, 0, nullptr);
    } else {
        const uint32_t size = uint32_t(c->bRwcFlash(kFlashSectorSize, 0, 0, nullptr));
        hr = c->bRwcFlash(flashWord(zone, kFlashErase), size * sector, size, nullptr);
    }
    if (hr < 0)
        return hr;
    // Polled until the status reads 0. A time-out status may go on for the
    // device's time-out from its first report; any other busy status is
    // given the same time from the start of the polling, so a device stuck
    // busy cannot hold the update engine for ever.
    uint32_t timeout = uint32_t(c->bRwcFlash(kFlashTimeout, 0, 0, nullptr));
    HRESULT status = c->bRwcFlash(flashWord(zone, kFlashStatus), 0, 0, nullptr);
    const int64_t pollStart = plat::steadyMs64();
    int64_t timeoutSince = -1;
    while (status != 0) {
        const int64_t now = plat::steadyMs64();
        if (status == RPC_E_TIMEOUT) {
            if (timeoutSince < 0)
                timeoutSince = now;
            if (now - timeoutSince > int64_t(timeout))
                return RPC_E_TIMEOUT;
        } else {
            timeoutSince = -1;
            if (now - pollStart > int64_t(timeout))
                return RPC_E_TIMEOUT;
        }
        plat::sleepMs(kErasePollMs);
        timeout = uint32_t(c->bRwcFlash(kFlashTimeout, 0, 0, nullptr));
        status = c->bRwcFlash(flashWord(zone, kFlashStatus), 0, 0, nullptr);
    }
    return S_OK;
}

// Both move the data in pieces of at most 64 bytes at a running offset and
// answer length once every piece went whole, 0 when one came up short.
HRESULT BaseImpl::updateTransfer(bool write, uint32_t length, uint8_t* data)
{
    for (uint32_t offset = 0; offset < length; offset += kPieceBytes) {
        const uint32_t n = std::min(kPieceBytes, length - offset);
        const UsbVendorRequest req = write ? UsbVendorRequest{0, upd::kReqMemoryWrite, uint16_t(offset), 0, false}
                                           : UsbVendorRequest{1, upd::kReqMemoryRead, uint16_t(offset & 0xFFFF),
                                                              uint16_t(offset >> 16), false};
        uint32_t got = 0;
        const HRESULT hr = usbVendorRequest(req, data + offset, n, &got);
        if (hr < 0)
            return hr;
        if (got != n)
            return 0;
    }
    return HRESULT(length);
}

// The 16-bit offset would wrap onto the start of the memory past 64 KiB:
// such a write is refused before anything is sent.
HRESULT BaseImpl::fw_Write(uint32_t length, const void* data)
{
    PHARNOX_TRACE("%s: %u", "fw_Write", length);
    if (usb_ == nullptr)
        return E_NOTIMPL;
    if (length > kWriteLimit)
        return E_INVALIDARG;
    if (length != 0 && data == nullptr)
        return E_POINTER;
    return updateTransfer(true, length, static_cast<uint8_t*>(const_cast<void*>(data)));
}

HRESULT BaseImpl::fw_Read(uint32_t length, void* data)
{
    PHARNOX_TRACE("%s: %u", "fw_Read", length);
    if (usb_ == nullptr)
        return E_NOTIMPL;
    if (length != 0 && data == nullptr)
        return E_POINTER;
    return updateTransfer(false, length, static_cast<uint8_t*>(data));
}

HRESULT BaseImpl::fw_Flash(uint32_t target, const void* image, uint32_t length, FlashProgress progress, void* ctx)
{
    PHARNOX_TRACE("%s: %u, %u", "fw_Flash", target, length);
    if (image == nullptr)
        return E_POINTER;
    return usbFlashProgram(target, image, length, progress, ctx);
}

}  // namespace pharnox
