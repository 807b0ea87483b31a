/* Finding a camera for the samples: the enumerated list, and what to do when
 * it is empty. */
#ifndef PHARNOX_SAMPLES_FIND_CAMERA_H
#define PHARNOX_SAMPLES_FIND_CAMERA_H

#include "pharnox.h"

/* What a sample returns when no camera is attached, so that a script can
 * tell it from a failure and try again on a simulated camera. */
#define SAMPLE_EXIT_NO_CAMERA 2

/* Enumerates into devices (PHARNOX_MAX_DEVICES records), prints the cameras
 * found, and when there is none says how to attach a simulated one.
 * Returns the number found. */
unsigned find_cameras(PharnoxDeviceV2* devices, const char* program);

#endif
