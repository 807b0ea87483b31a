// The information and action keys of a USB device (QueryByName and
// PutByName): ids, boot-loader state, the stored name, OEM id, MCU, firmware
// and hardware versions, and the boot-loader requests.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/sync.h"
#include "sdk/log.h"
#include "usb/cusb.h"
#include "usb/name_block.h"
#include "usb/wire/update.h"

namespace pharnox {

namespace {

// Answers keyed questions about a USB device and carries out keyed actions on it, comparing the
// key text with one name after another. Some answers come from what the object already holds,
// others from vendor requests or raw register reads, and text answers are cut to the caller's
// buffer by copyText. An unknown key gives E_NOTIMPL, as does a value the model or device does not
// have.
constexpr uint8_t kReqFwVersion = 0x1E;
constexpr uint8_t kReqHwVersion = 0x1F;
using usb::wire::update::kReqEnterBootLoader;
constexpr uint8_t kReqRestartBootLoader = usb::wire::update::kReqLeaveBootLoader;

constexpr uint32_t kFeatureOemId = 0x80000;
constexpr unsigned kFlagFan = 16;
constexpr unsigned kFlagCooler = 17;
// What a device answers for a word it does not have.
constexpr uint16_t kNotSupported = 0x9999;
// Version texts arrive in 16 bytes.
constexpr uint32_t kVersionBytes = 16;

// Copies a text answer, cut to the caller's buffer and always terminated.
void copyText(char* out, uint32_t size, const char* text, uint32_t length)
{
    // The size must be at least 1, or size - 1 would wrap; sizeOr in QueryByName sees to that.
    const uint32_t n = std::min(length, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

HRESULT CUsb::readVersionText(uint8_t request, char* out, uint32_t size)
{
    if (out == nullptr)
        return E_POINTER;
    uint8_t reply[kVersionBytes] = {};
    uint32_t got = 0;
    const HRESULT hr = VenReq({1, request, 0, 0}, reply, kVersionBytes, &got, true);
    if (FAILED(hr))
        return hr;
    if (got == 0)
        return E_FAIL;
    // The answer stays within the 16 bytes and always ends in a NUL, also
    // when the device filled all 16.
    const uint32_t length = uint32_t(strnlen(reinterpret_cast<const char*>(reply), got));
    // The cut to 16 bytes holds even for a larger caller buffer, so a reply that fills all 16
    // gives 15 characters and the NUL.
    copyText(out, std::min(size, kVersionBytes), reinterpret_cast<const char*>(reply), length);
    return 0;
}

HRESULT CUsb::readMcuVersion(char* out, uint32_t size)
{
    // The model is checked before the pointer, so an unsuitable model answers E_NOTIMPL even for a
    // null buffer.
    if (!(modelFlag(kFlagFan) || modelFlag(kFlagCooler)) || !IsNewStart())
        return E_NOTIMPL;
    if (out == nullptr)
        return E_POINTER;
    // This write and the 1 ms pause come before the three reads; if it fails, nothing is read.
    HRESULT hr = bWriteReg(0x4F00, 1);
    if (FAILED(hr))
        return hr;
    plat::sleepMs(1);
    uint16_t words[3] = {};
    const uint16_t regs[3] = {0xFD00, 0xFB00, 0xF900};
    for (int i = 0; i < 3; ++i) {
        hr = bReadRegRaw(regs[i], &words[i]);
        if (FAILED(hr))
            return hr;
    }
    // Only three markers together mean there is no version; a single 0x9999 is formatted like any
    // other word.
    if (words[0] == kNotSupported && words[1] == kNotSupported && words[2] == kNotSupported)
        return E_NOTIMPL;
    char text[kMcuVersionBytes];
    // Each word holds two numbers, low byte first except that the year sits in the high byte of
    // the second: 0x0201, 0x1803, 0x0F06 give "1.2.3.20240615".
    std::snprintf(text, sizeof text, "%d.%d.%d.%04d%02d%02d", words[0] & 0xFF, words[0] >> 8, words[1] & 0xFF,
                  (words[1] >> 8) + 2000, words[2] & 0xFF, words[2] >> 8);
    copyText(out, size, text, uint32_t(std::strlen(text)));
    return 0;
}

// The keys "bootloader" and "revision" answer in the return value and ignore out; the others fill
// out and return a status.
HRESULT CUsb::QueryByName(const char* key, void* out, int32_t outSize)
{
    // A string_view must not be built from a null pointer, so this check comes first.
    if (key == nullptr)
        return E_INVALIDARG;
    const std::string_view k = key;
    // The caller's buffer size; 0 (not given) stands for the documented one.
    auto sizeOr = [outSize](uint32_t documented) { return outSize > 0 ? uint32_t(outSize) : documented; };
    if (k == "bootloader")
        return isBootLoader() ? 1 : 0;
    if (k == "revision")
        return HRESULT(revision_);
    if (k == "pid" || k == "vid") {
        if (out == nullptr)
            return E_POINTER;
        if (sizeOr(sizeof(uint16_t)) < sizeof(uint16_t))
            return E_INVALIDARG;
        const uint16_t id = k == "pid" ? pid_ : vid_;
        std::memcpy(out, &id, sizeof id);
        return 0;
    }
    if (k == "name") {
        if (out == nullptr)
            return E_POINTER;
        char name[kNameBytes];
        const HRESULT hr = bReadName(name);
        // Tests for exactly 0, not SUCCEEDED: S_FALSE, parseNameBlock's answer for a block without
        // a name, must not lead to a copy of an unfilled buffer.
        if (hr == 0)
            copyText(static_cast<char*>(out), sizeOr(kNameBytes), name, uint32_t(std::strlen(name)));
        return hr;
    }
    if (k == "oemid") {
        if ((GetFeatures() & kFeatureOemId) == 0)
            return E_NOTIMPL;
        if (out == nullptr)
            return E_POINTER;
        if (sizeOr(sizeof(uint32_t)) < sizeof(uint32_t))
            return E_INVALIDARG;
        uint16_t high = 0;
        uint16_t low = 0;
        HRESULT hr = bReadRegRaw(0xF700, &high);
        if (SUCCEEDED(hr))
            hr = bReadRegRaw(0xF500, &low);
        if (FAILED(hr))
            return hr;
        // One half may be 0x9999 in a real id; only both together mean there is none.
        if (high == kNotSupported && low == kNotSupported)
            return E_NOTIMPL;
        // The first register gives the upper half: 0x0012 and 0x3456 make 0x00123456.
        const uint32_t id = uint32_t(high) << 16 | low;
        std::memcpy(out, &id, sizeof id);
        return 0;
    }
    if (k == "mcuversion")
        return readMcuVersion(static_cast<char*>(out), sizeOr(kMcuVersionBytes));
    if (k == "fwversion")
        return readVersionText(kReqFwVersion, static_cast<char*>(out), sizeOr(kVersionBytes));
    if (k == "hwversion")
        return readVersionText(kReqHwVersion, static_cast<char*>(out), sizeOr(kVersionBytes));
    return E_NOTIMPL;
}

// Only "name" uses the text; the two boot-loader keys send a request without data.
HRESULT CUsb::PutByName(const char* key, const char* text, int32_t)
{
    if (key == nullptr)
        return E_INVALIDARG;
    const std::string_view k = key;
    if (k == "name")
        return bWriteName(text);
    if (k == "bootloader")
        return VenReq({0, kReqEnterBootLoader, 0, 0}, nullptr, 0, nullptr, true);
    if (k == "rebootloader")
        return VenReq({0, kReqRestartBootLoader, 0, 0}, nullptr, 0, nullptr, true);
    return E_NOTIMPL;
}

}  // namespace pharnox
