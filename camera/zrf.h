// The auto-focuser interface of the camera object: the one call through
// which the ZRF operation reaches an auto-focuser accessory.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace pharnox {

// Runs on the caller's thread; callers issue one action at a time.
class IZRF {
public:
    // action: what to do; value: its argument; out: where a getter writes
    // (may be null). S_FALSE: a setter found the value unchanged, or a
    // getter had nowhere to write.
    virtual HRESULT bZRF(int32_t action, int32_t value, int32_t* out) = 0;

protected:
    ~IZRF() = default;
};

}  // namespace pharnox
