// Text helpers a device uses to answer the host.
#pragma once

#include "MMDeviceConstants.h"

class CDeviceUtils {
public:
    // Copies `source` into a host buffer of MM::MaxStrLength bytes, cut to
    // fit and always terminated; false when it had to be cut.
    static bool CopyLimitedString(char* target, const char* source);
};
