// The microscope host's device kit, as the plug-in sees it: its one way in.
// The kit's headers are named by file alone, so that the build can put
// either the plug-in's own kit (kit/) or the host's published one first on
// the include path (PHARNOX_MMDEVICE_DIR) and nothing else changes.
#pragma once

#include "DeviceBase.h"
#include "ModuleInterface.h"
