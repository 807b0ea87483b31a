// Extra bulk pipes of a USB camera (the hardware-event pipe among them) and
// its serial port, as CUsb reaches them.
#include <memory>

#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/cusb.h"

namespace pharnox {

namespace {

constexpr uint8_t kReqFeedPipe = 0x36;
constexpr uint8_t kReqUartRead = 0xEB;
constexpr uint8_t kReqUartWrite = 0xEC;

constexpr uint32_t kErrorInvalidFunction = 1;
// The pipe the device's hardware events arrive on.
constexpr uint32_t kHwEventPipeNumber = 2;
// Byte counts travel in an HRESULT: longer transfers are refused.
constexpr uint32_t kMaxPipeTransfer = 0x7FFFFFFF;

}  // namespace

HRESULT CUsb::bFeedPipe(uint32_t pipe)
{
    PHARNOX_LOG_VERBOSE("%s: %u", "bFeedPipe", pipe);
    const BusyJob job(busyJobs_);
    return VenReq({0, kReqFeedPipe, uint16_t(pipe), 0}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::bReadPipe(uint32_t pipe, void* buffer, uint32_t size, void* wakeEvent)
{
    static constexpr char kTag[] = "bReadPipe";
    if (usb_ == nullptr)
        return E_UNEXPECTED;
    if (size != 0 && buffer == nullptr)
        return E_POINTER;
    if (size > kMaxPipeTransfer)
        return E_INVALIDARG;
    // Devices with a hardware-event pipe have their event from the open;
    // a read of another device's pipe brings its own.
    std::unique_ptr<plat::Event> ownEvent;
    plat::Event* done = pipeEvent_.get();
    if (done == nullptr) {
        ownEvent = std::make_unique<plat::Event>(plat::Event::Reset::Manual);
        done = ownEvent.get();
    }
    auto* wake = static_cast<plat::Event*>(wakeEvent);
    // The event thread's standing read of the hardware-event pipe is no
    // one-shot job: counting it would keep the device busy for the whole run.
    const bool eventPipe = pipeEvent_ != nullptr && pipe == kHwEventPipeNumber;
    const BusyJob job(busyJobs_, !eventPipe);
    const uint8_t endpoint = uint8_t(pipe | 0x80);

    done->reset();
    plat::UsbOverlapped overlapped;
    overlapped.prepare(done);
    uint32_t error = usb_->readPipe(endpoint, static_cast<uint8_t*>(buffer), size, &overlapped);
    uint32_t got = 0;
    if (error == plat::kErrorSuccess || error == plat::kErrorIoPending) {
        if (error == plat::kErrorIoPending) {
            const int signalled =
                wake != nullptr ? plat::waitAny({done, wake}, plat::kInfinite) : plat::waitAny({done}, plat::kInfinite);
            if (signalled == 0 && overlapped.result(&got, false) == plat::kErrorSuccess)
                return HRESULT(got);
        } else {
            error = overlapped.result(&got, true);
            if (error == plat::kErrorSuccess)
                return HRESULT(got);
        }
        // Woken, or the read failed: the pipe is aborted so the waiting
        // thread can end, and the read must be over before its record goes.
        PHARNOX_LOG_ERROR("%s: abort pipe = %u", kTag, pipe);
        usb_->abortPipe(endpoint);
        overlapped.result(&got, true);
        return E_UNEXPECTED;
    }
    PHARNOX_LOG_ERROR("%s: errno = %u", kTag, error);
    if (error == kErrorInvalidFunction)
        return E_INVALIDARG;
    return plat::hresultFromWin32(error);
}

HRESULT CUsb::bWritePipe(uint32_t pipe, const void* data, uint32_t size)
{
    PHARNOX_LOG_VERBOSE("%s: %u, %p, %u", "bWritePipe", pipe, data, size);
    if (usb_ == nullptr)
        return E_UNEXPECTED;
    if (size != 0 && data == nullptr)
        return E_POINTER;
    if (size > kMaxPipeTransfer)
        return E_INVALIDARG;
    const BusyJob job(busyJobs_);
    uint32_t written = 0;
    const uint32_t error = usb_->writePipe(uint8_t(pipe), static_cast<const uint8_t*>(data), size, &written);
    if (error != plat::kErrorSuccess)
        return plat::hresultFromWin32(error);
    return HRESULT(written);
}

HRESULT CUsb::bWriteUart(const void* data, uint16_t length)
{
    if (length != 0 && data == nullptr)
        return E_POINTER;
    uint32_t sent = 0;
    const HRESULT hr = VenReq({0, kReqUartWrite, 0, 0}, const_cast<void*>(data), length, &sent, true);
    if (FAILED(hr))
        return hr;
    // The port may take fewer bytes than offered: the caller sends the rest.
    return HRESULT(sent);
}

HRESULT CUsb::bReadUart(void* buffer, uint16_t length)
{
    if (length != 0 && buffer == nullptr)
        return E_POINTER;
    uint32_t got = 0;
    const HRESULT hr = VenReq({1, kReqUartRead, 0, 0}, buffer, length, &got, true);
    if (FAILED(hr))
        return hr;
    return HRESULT(got);
}

}  // namespace pharnox
