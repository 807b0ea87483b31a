// The filter-wheel interface of the camera object: what its slot-count and
// position options reach on a filter-wheel accessory.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace pharnox {

// Runs on the caller's thread; callers issue one operation at a time.
class IFilterWheel {
public:
    // Low 8 bits the slot index, bit 8 the direction; -1 resets the wheel.
    // S_FALSE when the slot is the one last commanded (nothing is sent).
    virtual HRESULT SetPosition(int32_t position) = 0;
    // The slot once the wheel stands at the one last commanded, -1 while it
    // turns or stands elsewhere, a failure (below -1) when it cannot tell.
    virtual int32_t GetPosition() = 0;
    // Sets and stores the number of slots.
    virtual HRESULT SetSlot(int32_t count) = 0;
    virtual int32_t GetSlot() = 0;

protected:
    ~IFilterWheel() = default;
};

}  // namespace pharnox
