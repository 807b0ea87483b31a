// Exports that describe the library itself and need no camera handle.
#include "pharnox.h"
#include "sdk/version.h"

PHARNOX_API const char* PHARNOX_CALL Pharnox_Version(void)
{
    return pharnox::kVersionText;
}
