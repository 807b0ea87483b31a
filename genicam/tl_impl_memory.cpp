// The GenICam camera object's device memory and I/O lines: flash zones behind
// per-zone registers, the EEPROM and UART windows, hardware events, and the
// table that turns I/O-control codes into features and registers per line.
#include <algorithm>
#include <cstdint>

#include "genicam/tl_impl.h"
#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Index of the model flag that bSetHwEvent tests before it touches the device.
constexpr unsigned kFlagHwEvent = 42;
// 64 KiB. Action 1 reports this value, and action 6 demands that both the address and the length
// be multiples of it.
constexpr uint32_t kFlashEraseBlock = 0x10000;
constexpr uint32_t kFlashRwBlock = 1024;
constexpr HRESULT kFlashAction84 = 3000;
// The line whose trigger delay is the software trigger's.
constexpr uint32_t kSoftwareLine = 4;

// One I/O item: its set and get codes (0: none) and whether each line has
// its own register.
struct IoRow {
    const char* feature;
    // Set codes are even and get codes odd; ioRow relies on that parity to pick the column, so a
    // new row must keep to it.
    uint8_t set;
    uint8_t get;
    bool perLine;
};

constexpr IoRow kIoRows[] = {
    {"SupportedMode", 0, 1, true},        {"GPIODir", 4, 3, true},
    {"IOFormat", 6, 5, true},             {"OutputInverter", 8, 7, true},
    {"InputActivation", 10, 9, false},    {"DebouncerTime", 12, 11, true},
    {"TriggerSource", 14, 13, true},      {"TriggerDelay", 16, 15, true},
    {"BurstCounter", 18, 17, false},      {"CounterSource", 20, 19, false},
    {"CounterValue", 22, 21, false},      {"ResetCounter", 24, 0, true},
    {"PWMFreq", 26, 25, true},            {"PWMDutyRatio", 28, 27, true},
    {"PWMSource", 30, 29, false},         {"OutputMode", 32, 31, true},
    {"StrobeDelayMode", 34, 33, true},    {"StrobeDelayTime", 36, 35, true},
    {"StrobeDuration", 38, 37, true},     {"UserValue", 40, 39, true},
    {"UARTEnable", 42, 41, true},         {"UARTBaudrate", 44, 43, true},
    {"UARTLineMode", 46, 45, true},       {"ExpoActiveMode", 48, 47, false},
    {"ExpoStartLine", 50, 49, true},      {"ExpoEndLine", 52, 51, false},
    {"ExpoEvtActiveMode", 54, 53, false}, {"OutputCounterValue", 56, 55, false},
    {"OutputPause", 58, 0, true},         {"InputState", 0, 59, true},
    {"UserPulseHigh", 62, 61, true},      {"UserPulseLow", 64, 63, true},
    {"UserPulseNumber", 66, 65, true},    {"ExternalTriggerNumber", 0, 67, true},
    {"DebouncerTriggerNumber", 0, 69, true}, {"EffectiveTriggerNumber", 0, 71, true},
};

// Finds the row whose set or get code equals type, or null. Code 14 is even and matches the set
// column of TriggerSource; 13 matches its get column; 2 is in no row.
const IoRow* ioRow(uint32_t type)
{
    const bool set = type % 2 == 0;
    // Zero marks an absent code, so type 0 is excluded here; otherwise it would match the first
    // row without a set code, SupportedMode.
    for (const IoRow& row : kIoRows)
        if ((set ? row.set : row.get) == type && type != 0)
            return &row;
    return nullptr;
}

}  // namespace

// Turns an even code into a register write of value and an odd one into a read into out. The table
// names the feature, and line selects the register where the feature has one per line.
HRESULT TLImpl::bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out)
{
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    const IoRow* row = ioRow(type);
    if (row == nullptr)
        return E_INVALIDARG;
    // The test uses the table's name even when the software line is about to switch to another
    // feature, so the camera must describe TriggerDelay for codes 15 and 16 on that line too.
    if (!a.remote->hasNode(row->feature))
        return E_NOTIMPL;
    const char* feature = row->feature;
    uint64_t offset = 0;
    if ((type == 15 || type == 16) && line == kSoftwareLine)
        feature = "SoftwareTriggerDelay";
    else if (row->perLine)
        offset = uint64_t(line) * a.remote->ioInc();
    const bool set = type % 2 == 0;
    if (set) {
        // The by-name write takes no offset, so the node is looked up here and handed to
        // WriteIntegral directly.
        const TLNode* node = a.remote->findNode(feature);
        if (node == nullptr || !node->hasRegister) {
            PHARNOX_TRACE("%s: notimpl, %s", "TLWriteIntegral", feature);
            return E_NOTIMPL;
        }
        return WriteIntegral<int32_t>(a.remoteWrite, *node, value, offset);
    }
    // Checked for get codes alone; a set may pass null, as bSetTriggerSource does.
    if (out == nullptr)
        return E_POINTER;
    return get_integral(a, feature, reinterpret_cast<uint32_t*>(out), offset);
}

HRESULT TLImpl::bSetTriggerSource(uint8_t source)
{
    return bIoControl(0, 14, source, nullptr);
}

HRESULT TLImpl::bIoUartWrite(const uint8_t* data, uint32_t length)
{
    // The mask keeps the low 16 bits of the length: 0x10005 would send 5 bytes.
    return writeData(access(), "UART", data, length & 0xFFFF);
}

HRESULT TLImpl::bIoUartRead(uint16_t* out)
{
    const TLAccess a = access();
    // Reads two bytes as they come, without byte-order conversion. Success is the byte count, so a
    // full read answers 2, not S_OK.
    return TLReadData(a.remoteRead, a.remote.get(), "UART", out, sizeof *out);
}

HRESULT TLImpl::bWriteUart(const void* data, uint16_t length)
{
    return bIoUartWrite(static_cast<const uint8_t*>(data), length);
}

HRESULT TLImpl::bReadUart(void* buffer, uint16_t length)
{
    const TLAccess a = access();
    return TLReadData(a.remoteRead, a.remote.get(), "UART", buffer, length);
}

// The size travels in the result itself: a negative value is an error, and zero makes eepromRange
// answer E_NOTIMPL.
HRESULT TLImpl::GetEEPROMSize()
{
    uint32_t size = 0;
    const HRESULT hr = readInto("EEPROMLength", &size);
    return FAILED(hr) ? hr : HRESULT(size);
}

namespace {

// The EEPROM window: [address, address + length) must lie below size.
HRESULT eepromRange(HRESULT size, uint32_t address, uint32_t length)
{
    // Must come before the casts below: a negative result seen as uint32_t would be a huge size
    // that lets nearly any address through.
    if (FAILED(size))
        return size;
    if (size == 0)
        return E_NOTIMPL;
    // The sum is taken in 64 bits. In 32 bits, address 16 with length 0xFFFFFFF8 would wrap to 8
    // and pass.
    if (address >= uint32_t(size) || uint64_t(address) + length >= uint32_t(size))
        return E_INVALIDARG;
    return S_OK;
}

}  // namespace

HRESULT TLImpl::bRdEEPROM(uint32_t address, void* buffer, uint32_t length)
{
    const HRESULT hr = eepromRange(GetEEPROMSize(), address, length);
    if (FAILED(hr))
        return hr;
    const TLAccess a = access();
    // The feature's register is the start of the window and address the byte offset into it.
    // Success answers the number of bytes read.
    return TLReadData(a.remoteRead, a.remote.get(), "EEPROMAddress", buffer, length, address);
}

HRESULT TLImpl::bWrEEPROM(uint32_t address, const void* buffer, uint32_t length)
{
    const HRESULT hr = eepromRange(GetEEPROMSize(), address, length);
    if (FAILED(hr))
        return hr;
    const TLAccess a = access();
    return TLWriteData(a.remoteWrite, a.remote.get(), "EEPROMAddress", buffer, length, address);
}

HRESULT TLImpl::GetHwEvent(uint16_t)
{
    uint32_t v = 0;
    const HRESULT hr = readInto("HwEvent", &v);
    return FAILED(hr) ? hr : HRESULT(v);
}

HRESULT TLImpl::bSetHwEvent(uint16_t id, uint8_t on, uint32_t)
{
    if (!Cam::modelFlag(kFlagHwEvent))
        return E_NOTIMPL;
    // The block is two 32-bit words, the id and then the switch, 8 bytes in all, laid out in the
    // host's byte order.
    const uint32_t block[2] = {id, on};
    return writeData(access(), "HwEvent", block, sizeof block);
}

// The top byte of action selects the flash zone and the low 24 bits the operation: 0x02000005 is
// operation 5 on selector 2. The camera's map translates the selector to a zone index, and a
// negative index is refused.
HRESULT TLImpl::bRwcFlash(uint32_t action, uint32_t address, uint32_t length, void* buffer)
{
    const TLAccess a = access();
    if (!a.remote)
        return E_UNEXPECTED;
    const int zone = a.remote->flashzone(action >> 24);
    if (zone < 0)
        return E_INVALIDARG;
    return flashAction(a, uint32_t(zone), action & 0xFFFFFF, address, length, buffer);
}

HRESULT TLImpl::flashAction(const TLAccess& a, uint32_t zone, uint32_t action, uint32_t address, uint32_t length,
                             void* buffer)
{
    const TLCamXml& cam = *a.remote;
    // Distance from the first zone's registers to this zone's; used for the size and address
    // registers.
    const uint64_t zoneOffset = uint64_t(zone) * cam.flashZoneInc();
    switch (action) {
    case 0: {
        uint32_t size = 0;
        const HRESULT hr = get_integral(a, "FlashZoneSize", &size, zoneOffset);
        return FAILED(hr) ? hr : HRESULT(size);
    }
    case 1:
        return HRESULT(kFlashEraseBlock);
    case 2:
        return HRESULT(kFlashRwBlock);
    case 3: {
        uint32_t status = 0;
        // The status register is read without the zone offset, so one status serves all zones.
        const HRESULT hr = get_integral(a, "FlashStatus", &status);
        if (FAILED(hr))
            return hr;
        // E_PENDING is a failing HRESULT, so a caller that polls must tell it apart from a real
        // error.
        return status != 0 ? E_PENDING : S_OK;
    }
    case 4:
    case 5: {
        if (buffer == nullptr)
            return E_INVALIDARG;
        HRESULT hr = cam.FlashCheckSize(zone, address, length, a.remoteRead);
        if (FAILED(hr))
            return hr;
        uint32_t zoneAddress = 0;
        if (FAILED(hr = get_integral(a, "FlashZoneAddress", &zoneAddress, zoneOffset)))
            return hr;
        // The zone's base comes from the device and address counts from it: base 0x100000 and
        // address 0x200 give 0x100200. The data then moves straight through the port, not through
        // a feature's register.
        const uint64_t at = uint64_t(zoneAddress) + address;
        size_t moved = length;
        const TLPort& port = action == 4 ? a.remoteRead : a.remoteWrite;
        hr = port(at, buffer, &moved);
        if (FAILED(hr))
            return hr;
        // Answers the bytes moved, capped at the request in case the port reports more.
        return HRESULT(std::min<size_t>(moved, length));
    }
    case 6: {
        // Address 0x20000 passes, 0x18000 does not. This comes before the size check, which reads
        // from the device.
        if (address % kFlashEraseBlock != 0 || length % kFlashEraseBlock != 0) {
            PHARNOX_TRACE("%s: invalidarg, block = %d, addr = %u, len = %u", "FlashCheckEBlock",
                          int(kFlashEraseBlock), address, length);
            return E_INVALIDARG;
        }
        const HRESULT hr = cam.FlashCheckSize(zone, address, length, a.remoteRead);
        if (FAILED(hr))
            return hr;
        return cam.flasherase(a.remoteRead, a.remoteWrite, zone, address, length);
    }
    case 84:
        return kFlashAction84;
    default:
        return E_INVALIDARG;
    }
}

}  // namespace pharnox
