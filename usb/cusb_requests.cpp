// Vendor requests on the default pipe and the register layer built on them:
// keyed single writes and reads, register lists, bulk register and hardware
// writes, and the small fixed requests.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/wire/register_key.h"

namespace pharnox {

namespace {

// Runs vendor control transfers on the default pipe and builds register, bulk and small fixed
// requests on them. Every device access here ends in VenReq, which checks the length, repeats a
// failed data transfer once, counts time-outs and turns system errors into HRESULTs. Single and
// list register accesses mask the register number, and for writes the value, with a key derived
// from session_; bulk writes go out unkeyed. Extra tracing needs its own flag and at least one bit
// of kTraceMask together. bSetStandby keeps standby_, which decides whether bWriteRegTwice writes
// at all.
bool extraTrace()
{
    const uint32_t flags = logFlags();
    return (flags & kLogExtraTrace) != 0 && (flags & kTraceMask) != 0;
}

}  // namespace

uint16_t CUsb::registerKey() const
{
    return usb::wire::registerKey(session_);
}

HRESULT CUsb::VenReq(const UsbRequest& req, void* data, uint32_t length, uint32_t* transferred,
                     bool countFailures)
{
    static constexpr char kTag[] = "VenReq";
    // Zeroed before anything can fail, so a caller that looks at the count after an error finds 0.
    if (transferred != nullptr)
        *transferred = 0;
    if (usb_ == nullptr)
        return E_UNEXPECTED;
    const bool trace = extraTrace();
    if (trace) {
        LogPrintf("%s: %s, req = 0x%02hhx, index = 0x%04hx, value = 0x%04hx, byte = %u", kTag,
                  req.in ? "IN" : "OUT", req.request, req.index, req.value, length);
    }
    // A setup packet carries at most 65535 bytes of data.
    if (length > 0xFFFF)
        return E_INVALIDARG;

    plat::UsbSetupPacket setup;
    setup.requestType = req.in ? plat::kUsbVendorIn : plat::kUsbVendorOut;
    setup.request = req.request;
    setup.value = req.value;
    setup.index = req.index;
    // Without a buffer the length field is 0 whatever the caller passed, so the setup packet
    // announces no data that has no memory behind it.
    setup.length = uint16_t(data != nullptr ? length : 0);
    uint8_t* bytes = static_cast<uint8_t*>(data);

    uint32_t got = 0;
    uint32_t error = usb_->controlTransfer(setup, setup.length != 0 ? bytes : nullptr, &got);
    if (error != 0 && bytes != nullptr && setup.length != 0) {
        // Once more from a copy of the caller's bytes. What an IN transfer
        // brings back this time is the caller's answer, so it goes back.
        std::vector<uint8_t> copy(bytes, bytes + setup.length);
        got = 0;
        error = usb_->controlTransfer(setup, copy.data(), &got);
        // The copy is capped at the setup length, so a larger reported count cannot overrun the
        // caller's buffer. If the second attempt fails too, the buffer stays as the first one left
        // it.
        if (error == 0 && req.in)
            std::memcpy(bytes, copy.data(), std::min<uint32_t>(got, setup.length));
    }
    if (trace)
        LogPrintf("%s: req = 0x%02hhx, errno = %u", kTag, req.request, error);
    else if (error != 0)
        PHARNOX_LOG_ERROR("%s: errno = %u", kTag, error);

    if (error == 0) {
        if (transferred != nullptr)
            *transferred = got;
        return 0;
    }
    // Both codes reach the caller as the general failure, and only these two raise
    // vendorTimeouts_. The relaxed increment is atomic but orders no other memory.
    if (error == plat::kErrorSemTimeout || error == plat::kErrorGenFailure) {
        if (countFailures)
            vendorTimeouts_.fetch_add(1, std::memory_order_relaxed);
        return plat::hresultFromWin32(plat::kErrorGenFailure);
    }
    return plat::hresultFromWin32(error);
}

// Sends index and value as given, so the caller applies the key first, as bWriteReg does.
HRESULT CUsb::bWriteRegRaw(uint8_t request, uint16_t index, uint16_t value)
{
    // Older devices answer a register write with one byte, which says nothing.
    if (!IsNewStart()) {
        uint8_t discard = 0;
        return VenReq({1, request, value, index}, &discard, 1, nullptr, true);
    }
    return VenReq({0, request, value, index}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::bReadRegRaw(uint16_t reg, uint16_t* value)
{
    const uint16_t key = registerKey();
    // The key itself travels in the value field and the masked register number in the index field.
    const UsbRequest req{1, kReqReadReg, key, usb::wire::applyKey(reg, key)};
    uint8_t reply[2] = {0, 0};
    // The first answer may still carry the previous read; the second counts.
    HRESULT hr = VenReq(req, reply, 2, nullptr, true);
    if (FAILED(hr))
        return hr;
    plat::sleepMs(1);
    // Cleared so that no byte of the first answer can pass for one of the second.
    reply[0] = reply[1] = 0;
    hr = VenReq(req, reply, 2, nullptr, true);
    if (FAILED(hr))
        return hr;
    // The high byte comes first: 0x12, 0x34 gives 0x1234. With a null pointer both reads still
    // take place.
    if (value != nullptr)
        *value = uint16_t(reply[0] << 8 | reply[1]);
    return 0;
}

HRESULT CUsb::bWriteReg(uint16_t reg, uint16_t value)
{
    const uint16_t key = registerKey();
    return bWriteRegRaw(kReqWriteReg, usb::wire::applyKey(reg, key), usb::wire::applyKey(value, key));
}

HRESULT CUsb::bReadReg(uint16_t reg, uint16_t* value)
{
    return bReadRegRaw(reg, value);
}

// The length counts 16-bit words, two to a pair: 6 words are 3 pairs, and an odd last word is
// ignored. One key serves the whole list, and the first failure ends it with the earlier writes
// already done.
HRESULT CUsb::bWriteRegList(const RegPair* pairs, uint32_t words)
{
    const uint16_t key = registerKey();
    for (uint32_t i = 0; i < words / 2; ++i) {
        const RegPair& p = pairs[i];
        // A pause entry is not sent; its value is the wait in milliseconds before the next pair.
        if (p.reg == kRegPause) {
            plat::sleepMs(p.value);
            continue;
        }
        const HRESULT hr =
            bWriteRegRaw(kReqWriteReg, usb::wire::applyKey(p.reg, key), usb::wire::applyKey(p.value, key));
        if (FAILED(hr))
            return hr;
    }
    return 0;
}

// Here the length is in bytes, unlike bWriteRegList, and the pairs go out as they lie in memory,
// so kRegPause gets no special treatment.
HRESULT CUsb::bWriteRegBulk(uint32_t bytes, const RegPair* pairs)
{
    if (extraTrace()) {
        for (uint32_t i = 0; i < bytes / sizeof(RegPair); ++i)
            LogPrintf("%s: 0x%04x, 0x%04x", "bWriteRegBulk", pairs[i].reg, pairs[i].value);
    }
    // The cast only fits VenReq's signature: an OUT request does not write to the buffer.
    auto* data = reinterpret_cast<uint8_t*>(const_cast<RegPair*>(pairs));
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t n = std::min(bytes - done, kRegBulkChunk);
        const HRESULT hr = VenReq({0, kReqRegBulk, 0, 0}, data + done, n, nullptr, true);
        if (FAILED(hr))
            return hr;
        done += n;
    }
    return 0;
}

HRESULT CUsb::bWriteHwBulk(uint32_t bytes, const void* records)
{
    if (extraTrace()) {
        const auto* r = static_cast<const HwBulkRecord*>(records);
        for (uint32_t i = 0; i < bytes / sizeof(HwBulkRecord); ++i)
            LogPrintf("%s: 0x%04x, 0x%04x, 0x%04x", "bWriteHwBulk", r[i].target, r[i].reg, r[i].value);
    }
    auto* data = static_cast<uint8_t*>(const_cast<void*>(records));
    for (uint32_t done = 0; done < bytes;) {
        // The last chunk takes just the remainder, so done ends exactly at bytes; a length of 0
        // sends nothing and succeeds.
        const uint32_t n = std::min(bytes - done, kHwBulkChunk);
        const HRESULT hr = VenReq({0, kReqHwBulk, 0, 0}, data + done, n, nullptr, true);
        if (FAILED(hr))
            return hr;
        done += n;
    }
    return 0;
}

HRESULT CUsb::bReadFPGA(uint16_t address, uint16_t* value)
{
    uint8_t reply[4] = {0, 0, 0, 0};
    const HRESULT hr = VenReq({1, kReqReadFpga, 0, address}, reply, 4, nullptr, true);
    if (FAILED(hr))
        return hr;
    // The third byte must be 8 for the first two to count as a value; otherwise the caller's
    // variable stays untouched.
    if (reply[2] != 8) {
        PHARNOX_LOG_ERROR("%s: err, 0x%02hhx", "bReadFPGA", reply[0]);
        return E_FAIL;
    }
    if (value != nullptr)
        *value = uint16_t(reply[0] << 8 | reply[1]);
    return 0;
}

// Returns the register as 0 to 65535, so -1 is free to mean failure. Outside mode 0 the two writes
// are skipped and only the read remains.
int32_t CUsb::bWriteRegTwice(uint16_t reg)
{
    if (standby_ == 0) {
        for (int i = 0; i < 2; ++i) {
            if (FAILED(bWriteReg(reg, 0)))
                return -1;
            plat::sleepMs(1);
        }
    }
    uint16_t value = 0;
    if (FAILED(bReadRegRaw(reg, &value)))
        return -1;
    return value;
}

HRESULT CUsb::bSetStandby(uint8_t mode)
{
    plat::sleepMs(20);
    // Set before the write, so bWriteRegTwice follows the new mode even when the write below
    // fails.
    standby_ = mode;
    const HRESULT hr = bWriteReg(0x2700, mode);
    if (FAILED(hr))
        return hr;
    plat::sleepMs(100);
    return 0;
}

HRESULT CUsb::bFlushReq()
{
    // The same split as in bWriteRegRaw: older devices answer with a byte that has to be fetched.
    if (!IsNewStart()) {
        uint8_t discard = 0;
        return VenReq({1, kReqFlush, 0, 0}, &discard, 1, nullptr, true);
    }
    return VenReq({0, kReqFlush, 0, 0}, nullptr, 0, nullptr, true);
}

float CUsb::ReadTemperature()
{
    uint8_t reply[2] = {0, 0};
    if (FAILED(VenReq({1, kReqTemperature, 0, 0}, reply, 2, nullptr, true)))
        return -2732.0f;
    // An 11-bit two's-complement number of eighths of a degree in bits 15..5.
    int t = (reply[0] << 8 | reply[1]) >> 5;
    // Values from 1024 up are negative. Bytes 0xE7, 0x00 give 0xE700 >> 5 = 1848, then 1848 - 2048
    // = -200, which is -25.0 degrees. The range is -128 to 127.875, so the failure value above
    // cannot be a reading.
    if (t >= 1024)
        t -= 2048;
    return float(t) * 0.125f;
}

HRESULT CUsb::bDeviceReset()
{
    return VenReq({0, kReqDeviceReset, 0, 0}, nullptr, 0, nullptr, true);
}

}  // namespace pharnox
