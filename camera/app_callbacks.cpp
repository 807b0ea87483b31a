// AppCallbacks: the call of the application's data callback in the form it
// takes.
#include "camera/app_callbacks.h"

#include <cstring>

namespace pharnox {

// Hands one frame to a single registered callback, trying V4, then V2, then V1, and returns false
// when none is set. Only V1 receives the bitmap header.
static_assert(sizeof(PharnoxFrameInfoV4) == kFrameInfoV4Bytes && sizeof(PharnoxFrameInfoV2) == kFrameInfoV2Bytes);

bool AppCallbacks::deliver(const void* data, const FrameInfo* info, const BITMAPINFOHEADER* header,
                           int32_t still) const
{
    if (pushV4 != nullptr) {
        // The callback gets a pointer to this local copy, valid only during the call, or null when
        // info is null.
        PharnoxFrameInfoV4 v4{};
        if (info != nullptr)
            std::memcpy(&v4, info, sizeof v4);
        pushV4(data, info != nullptr ? &v4 : nullptr, still, userData);
    } else if (pushV2 != nullptr) {
        PharnoxFrameInfoV2 v2{};
        // Copies the leading sizeof v2 bytes, so FrameInfo must begin with the V2 layout.
        if (info != nullptr)
            std::memcpy(&v2, info, sizeof v2);
        pushV2(data, info != nullptr ? &v2 : nullptr, still, userData);
    } else if (pushV1 != nullptr) {
        pushV1(data, header, still, userData);
    } else {
        return false;
    }
    return true;
}

}  // namespace pharnox
