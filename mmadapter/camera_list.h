// The connected devices as the plug-in offers them: the library's
// enumeration, and the cameras by serial number.
#pragma once

#include <string>
#include <vector>

#include "pharnox.h"

// One connected camera: its serial number (the id the host selects it by)
// and the record it is opened from.
struct CameraListEntry {
    std::string cameraId;
    PharnoxDeviceV2 device;
};

std::vector<PharnoxDeviceV2> enumerateDevices();

// A model that is a filter wheel is never opened here: opening a device
// restores its saved settings and closing an idle camera switches its cooler
// and fan off, so only cameras pay that. Entries whose serial number cannot
// be read keep an empty id.
std::vector<CameraListEntry> querySerialNumbers(const std::vector<PharnoxDeviceV2>& devices);

// The cameras with a serial number, in enumeration order.
std::vector<CameraListEntry> listCameras();

// The camera whose serial number equals the text exactly; PharNoxException
// "Failed to find device with ID <id>" when none does.
PharnoxDeviceV2 findDevice(const std::string& cameraId);

bool isFilterWheel(const PharnoxDeviceV2& device);

// The record's id as a text (bounded by the record's field).
std::string deviceId(const PharnoxDeviceV2& device);
