// The filter wheel's open, moves, status and slot count.
#include "usb/filter_wheel.h"

#include <cstring>

#include "sdk/log.h"

namespace pharnox {

namespace fw = usb::wire::wheel;

namespace {

// Drives the wheel with accessory commands and checks them against two values, slots_ and
// commanded_. OpenUSB takes over a stored slot count if it is allowed, initialises the wheel and
// ends with a reset. SetPosition records the target once the wheel has accepted the move, and
// GetPosition compares the reported slot with it.
constexpr uint8_t kSlotImageVersion = 1;
constexpr uint32_t kSlotImageMax = 192;

bool storedCountAllowed(int32_t n) { return n == 5 || n == 7 || n == 8; }

}  // namespace

CFILTERWHEEL::CFILTERWHEEL(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CAccessory(currentMode, 1, false, model, cfg, path)
{
}

HRESULT CFILTERWHEEL::OpenUSB(PlBase&)
{
    HRESULT hr = bOpenUSB(false);
    if (FAILED(hr))
        return hr;
    const AccCfg stored = loadSettings();
    if (stored.block.size() >= sizeof(int32_t) && stored.version >= kSlotImageVersion) {
        int32_t n = 0;
        std::memcpy(&n, stored.block.data(), sizeof n);
        if (storedCountAllowed(n)) {
            // The count has just come from storage, so setSlot is told not to save it again.
            setConfigRestored();
            (void)setSlot(n, false);
        }
    }
    hr = accCommand(fw::kInit, fw::kInitArgument);
    if (FAILED(hr))
        return hr;
    return ResetFilter();
}

HRESULT CFILTERWHEEL::SetPosition(int32_t position)
{
    if (position == -1)
        return ResetFilter();
    // The low byte is the slot and bit 8 the direction: 0x103 means slot 3, direction 1.
    const uint8_t slot = uint8_t(position);
    const uint8_t direction = uint8_t((position >> 8) & 1);
    PHARNOX_TRACE("%s: slot = %hhu, dir = %hhu", "SetPosition", slot, direction);
    if (int32_t(slot) >= slots_)
        return E_INVALIDARG;
    if (int32_t(slot) == commanded_)
        return S_FALSE;
    HRESULT hr = accCommand(fw::kDirection, direction);
    if (FAILED(hr))
        return hr;
    hr = accCommand(fw::kMove, slot);
    if (FAILED(hr))
        return hr;
    // Reached only when both commands were accepted; after a failure the same move can be
    // requested again.
    commanded_ = slot;
    return S_OK;
}

int32_t CFILTERWHEEL::GetPosition()
{
    usb::wire::AccessoryReply r{};
    const HRESULT hr = accRead(fw::kStatusRegister, &r);
    if (FAILED(hr))
        return hr;
    if (r[0] == fw::kTurning && r[1] == fw::kTurning)
        return -1;
    // A slot other than the commanded one is reported as -1, just like a turning wheel.
    return int32_t(r[0]) == commanded_ ? commanded_ : -1;
}

HRESULT CFILTERWHEEL::ResetFilter()
{
    PHARNOX_TRACE("%s", "ResetFilter");
    commanded_ = 0;
    (void)accCommand(fw::kReset, 1);
    // Only this second reset decides the result; the first one's is dropped.
    return accCommand(fw::kReset, 1);
}

HRESULT CFILTERWHEEL::setSlot(int32_t count, bool save)
{
    PHARNOX_TRACE("%s: %d", "SetSlot", count);
    // A wheel has at least one slot: with none, every later move would be
    // refused, and a stored 0 would only be dropped at the next open.
    if (count < 1)
        return E_INVALIDARG;
    slots_ = count;
    commanded_ = 0;
    if (save)
        saveSettings(kSlotImageVersion, &count, sizeof count, kSlotImageMax);
    return accCommand(fw::kSlotCount, uint16_t(count));
}

}  // namespace pharnox
