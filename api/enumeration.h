// Enumeration of the devices that can be opened now: USB devices found by
// their interface class and matched against the model registry, sorted by
// their instance ids, then the devices the other transports know, with equal
// display names made distinct.
#pragma once

#include <cstdint>
#include <vector>

#include "pharnox.h"

namespace pharnox {

// The vendor interface class of the library's USB devices, and the generic
// USB device class scanned when no legacy device was found.
inline constexpr char kVendorInterfaceGuid[] = "{05476310-0000-0000-0000-000000000000}";
inline constexpr char kUsbInterfaceGuidText[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Appends the USB devices (unsorted).
void EnumUsb(std::vector<PharnoxDeviceV2>& list);
// One interface-class scan; a device already listed under the same id is
// not listed twice.
void EnumUsbSetupApi(std::vector<PharnoxDeviceV2>& list, const char* guidText);
// Sort order of USB records: by the instance part of device paths (from the
// second "#"), paths before legacy ids, legacy ids by their whole text.
bool CompareDeviceId(const PharnoxDeviceV2& a, const PharnoxDeviceV2& b);
// EnumUsb, sort, EnumBottomHalf. arr holds PHARNOX_MAX_DEVICES records or is
// null; the result is the number of records, at most PHARNOX_MAX_DEVICES.
unsigned EnumAll(PharnoxDeviceV2* arr);
// Appends the other transports' devices, makes equal names distinct and
// copies the list out.
unsigned EnumBottomHalf(PharnoxDeviceV2* arr, std::vector<PharnoxDeviceV2>& list);

}  // namespace pharnox
