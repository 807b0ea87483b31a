// The microscope host's device kit, as the plug-in sees it: its one way in,
// so that building against another copy of the kit changes only the kit
// folder.
#pragma once

#include "mmadapter/kit/DeviceBase.h"
#include "mmadapter/kit/ImageMetadata.h"
#include "mmadapter/kit/MMDevice.h"
#include "mmadapter/kit/MMDeviceConstants.h"
#include "mmadapter/kit/ModuleInterface.h"
