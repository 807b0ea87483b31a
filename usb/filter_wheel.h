// CFILTERWHEEL: the USB filter wheel of 5, 7 or 8 slots. It turns to a slot
// on command, reports where it stands or that it turns, and keeps its slot
// count in its own EEPROM.
#pragma once

#include <cstdint>

#include "camera/filter_wheel.h"
#include "usb/accessory.h"

namespace pharnox {

// Thread-compatible, as every accessory: one operation at a time.
class CFILTERWHEEL final : public CAccessory, public IFilterWheel {
public:
    static constexpr int32_t kDefaultSlots = 7;

    CFILTERWHEEL(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path);

    HRESULT OpenUSB(PlBase& params);

    // ---- IFilterWheel ------------------------------------------------------------
    HRESULT SetPosition(int32_t position) override;
    int32_t GetPosition() override;
    HRESULT SetSlot(int32_t count) override { return setSlot(count, true); }
    int32_t GetSlot() override { return slots_; }

    HRESULT ResetFilter();
    int32_t commandedPosition() const { return commanded_; }

private:
    HRESULT setSlot(int32_t count, bool save);

    int32_t slots_ = kDefaultSlots;
    int32_t commanded_ = 0;  // slot of the last accepted move; 0 after a reset
};

}  // namespace pharnox
