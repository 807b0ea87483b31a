// Enumeration of the devices that can be opened now, across every transport.
#include "pharnox.h"

// No transport is attached to the enumeration yet, so there is nothing to list.
PHARNOX_API unsigned PHARNOX_CALL Pharnox_EnumV2(PharnoxDeviceV2* arr)
{
    (void)arr;
    return 0;
}
