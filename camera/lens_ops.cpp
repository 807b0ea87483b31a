// BaseImpl: the lens controller's life in the camera object (creation at
// open, idle at stop, end at close), the register and EEPROM access it is
// given (IAF), and the lens operations that reach it.
#include <cstring>
#include <iterator>
#include <new>

#include "camera/base_impl.h"
#include "camera/lens_controller.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/wire/lens.h"

namespace pharnox {

namespace {

constexpr unsigned kFlagHwEventPipe = 42;
constexpr uint16_t kLensMotionEvent = 0xF001;
constexpr uint16_t kLensStatisticEvent = 0xF002;
constexpr uint32_t kParkLimitMs = 1000;
constexpr uint32_t kParkPollMs = 10;
// The smallest AF window the camera measures, each way.
constexpr uint32_t kMinAfWindow = 8;
// EEPROM addresses of the lens state lie behind the name block on USB cameras.
constexpr uint32_t kUsbLensStateOffset = 106;

}  // namespace

void BaseImpl::createAfController()
{
    if (af_ != nullptr || !modelFlag(kFlagAutoFocusLens) || (cfg() != nullptr && cfg()->switches().disableaf != 0))
        return;
    Cam* transport = cam();
    if (modelFlag(kFlagHwEventPipe)) {
        // The camera sends the lens's motion reports and focus statistics
        // as hardware events; the event thread hands them on.
        if (!isAccessory())
            hwEvent_ = 1;
        (void)transport->bSetHwEvent(kLensMotionEvent, 1, 0);
        (void)transport->bSetHwEvent(kLensStatisticEvent, 1, 0);
    }
    // A controller that cannot start its thread fails the open.
    af_ = new AfController((modelFlags() & kNetworkMask) != 0, this);
}

void BaseImpl::parkAfController()
{
    if (af_ == nullptr)
        return;
    static constexpr char kTag[] = "stop";
    AF_Set_Mode(af_, kAfIdle, 0, 0, 0);
    const uint32_t old = receivedFrames();
    PHARNOX_TRACE("%s: begin to wait af, old = %u", kTag, old);
    const uint32_t start = plat::steadyMs32();
    while (af_->acknowledgedMode() != kAfIdle && receivedFrames() - old <= 1) {
        if (plat::steadyMs32() - start >= kParkLimitMs) {
            PHARNOX_TRACE("%s: end to wait af, timeout", kTag);
            break;
        }
        plat::sleepMs(kParkPollMs);
    }
    PHARNOX_TRACE("%s: end to wait af, old = %u, new = %u", kTag, old, receivedFrames());
}

void BaseImpl::deleteAfController()
{
    delete af_;
    af_ = nullptr;
}

// ---- IAF ------------------------------------------------------------------------

HRESULT BaseImpl::af_WriteReg(uint16_t reg, uint16_t value)
{
    return cam() != nullptr ? cam()->bWriteReg(reg, value) : E_UNEXPECTED;
}

HRESULT BaseImpl::af_ReadReg(uint16_t reg, uint16_t* value)
{
    return cam() != nullptr ? cam()->bReadReg(reg, value) : E_UNEXPECTED;
}

// The checks both lens EEPROM operations make, and the open they may need.
HRESULT BaseImpl::afEepromReady(const void* buffer, uint32_t length)
{
    if (buffer == nullptr)
        return E_POINTER;
    if (length == 0)
        return E_INVALIDARG;
    const HRESULT open = LazyOpen();
    return FAILED(open) ? open : S_OK;
}

HRESULT BaseImpl::af_WriteEEPROM(uint32_t address, const void* data, uint32_t length)
{
    const HRESULT ready = afEepromReady(data, length);
    if (FAILED(ready))
        return ready;
    return cam()->bWrEEPROM(address + (usb_ != nullptr ? kUsbLensStateOffset : 0), data, length);
}

HRESULT BaseImpl::af_ReadEEPROM(uint32_t address, void* buffer, uint32_t length)
{
    const HRESULT ready = afEepromReady(buffer, length);
    if (FAILED(ready))
        return ready;
    return cam()->bRdEEPROM(address + (usb_ != nullptr ? kUsbLensStateOffset : 0), buffer, length);
}

// ---- Lens operations ------------------------------------------------------------

HRESULT BaseImpl::get_LensInfo(void* info)
{
    if (af_ == nullptr)
        return E_NOTIMPL;
    if (info == nullptr)
        return E_POINTER;
    uint8_t block[kLensInfoBytes];
    af_->lensBlock(block);
    // The application sees the travel from the near end.
    auto le16 = [&](size_t at) { return int16_t(block[at] | block[at + 1] << 8); };
    const int16_t farEnd = le16(10), position = le16(12), nearEnd = le16(14);
    const auto put = [&](size_t at, int16_t v) {
        block[at] = uint8_t(v);
        block[at + 1] = uint8_t(uint16_t(v) >> 8);
    };
    put(10, int16_t(farEnd - nearEnd));
    put(12, int16_t(position - nearEnd));
    put(14, 0);
    std::memcpy(info, block, kLensInfoBytes);
    return S_OK;
}

HRESULT BaseImpl::afPutRefusal() const
{
    if (af_ == nullptr)
        return E_NOTIMPL;
    return started() ? S_OK : E_UNEXPECTED;
}

HRESULT BaseImpl::put_AFMode(uint32_t mode, uint8_t fixedDistance, uint16_t nearCm, uint16_t farCm)
{
    if (const HRESULT refused = afPutRefusal(); refused != S_OK)
        return refused;
    if (mode > kAfToManual)
        return E_INVALIDARG;
    AF_Set_Mode(af_, mode, fixedDistance != 0 ? 1 : 0, nearCm, farCm);
    return S_OK;
}

HRESULT BaseImpl::get_AFState(void* state)
{
    if (af_ == nullptr)
        return E_NOTIMPL;
    if (state == nullptr)
        return E_POINTER;
    PharnoxAFState out{};
    out.mode = uint32_t(af_->mode());
    out.state = uint32_t(af_->result());
    out.status = af_->apertureListReady() ? 1 : 0;
    std::memcpy(state, &out, sizeof out);
    return S_OK;
}

HRESULT BaseImpl::put_AFRoi(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (const HRESULT refused = afPutRefusal(); refused != S_OK)
        return refused;
    if (x == 0 && y == 0 && width == 0) {
        // No window: the camera measures where it chooses.
        af_->clearWindow();
        return S_OK;
    }
    const uint32_t w = cam()->binnedWidth(), h = cam()->binnedHeight();
    if (width < kMinAfWindow || height < kMinAfWindow || x >= w || y >= h || width > w || height > h ||
        x + width > w || y + height > h)
        return E_INVALIDARG;
    // The camera counts rows from the bottom of the frame, columns in
    // groups of four.
    const AfWindow window{uint16_t(x), uint16_t(h - y - height), uint16_t(width), uint16_t(height)};
    PHARNOX_TRACE("%s: %hu, %hu, %hu, %hu", "CL_Set_AF_ROI", uint16_t(x / 4), window.bottom, uint16_t(width / 4),
                  window.height);
    const uint16_t registers[] = {1, uint16_t(x / 4), window.bottom, uint16_t(width / 4), window.height};
    for (uint16_t i = 0; i < std::size(registers); ++i)
        (void)af_WriteReg(uint16_t(usb::wire::lens::kWindowFirst + i), registers[i]);
    af_->setWindow(window);
    return S_OK;
}

HRESULT BaseImpl::get_AFRoi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height)
{
    if (af_ == nullptr)
        return E_NOTIMPL;
    const AfWindow window = af_->window();
    if (x != nullptr)
        *x = window.left;
    if (y != nullptr)
        *y = cam()->binnedHeight() - window.bottom - window.height;
    if (width != nullptr)
        *width = window.width;
    if (height != nullptr)
        *height = window.height;
    return S_OK;
}

HRESULT BaseImpl::put_AFAperture(int32_t value)
{
    if (const HRESULT refused = afPutRefusal(); refused != S_OK)
        return refused;
    PHARNOX_TRACE("%s: %u", "AF_Set_Aperture", uint32_t(value));
    af_->setApertureIndex(uint8_t(value));
    return S_OK;
}

HRESULT BaseImpl::put_AFFMPos(int32_t position)
{
    if (const HRESULT refused = afPutRefusal(); refused != S_OK)
        return refused;
    PHARNOX_TRACE("%s: %d", "AF_Set_FMPos", position);
    af_->setTargetPosition(position);
    return S_OK;
}

}  // namespace pharnox
