// Copying texts into the host's fixed-size buffers.
#include "DeviceUtils.h"

#include <cstring>

// Copies a text, a null one as empty, into the host's buffer; beyond 1023 characters it is cut,
// still terminated, and returns false.
bool CDeviceUtils::CopyLimitedString(char* target, const char* source)
{
    if (target == nullptr)
        return false;
    const char* text = source != nullptr ? source : "";
    const size_t length = std::strlen(text);
    const size_t n = length < size_t(MM::MaxStrLength) ? length : size_t(MM::MaxStrLength) - 1;
    std::memcpy(target, text, n);
    target[n] = '\0';
    return n == length;
}
